#pragma once

#include <string>
#include <vector>

// Files leaving and entering the player through the desktop: dragging files
// out to another program, the file clipboard (copy here, paste in the file
// manager and back), and the "text/uri-list" text both of them carry.
//
// The clipboard and the drag speak the X11 selection protocols over
// connections of their own, apart from the one the windows use. The
// clipboard is served by one background thread for as long as the player
// owns it; everything else runs on the caller's thread.
//
// Paths are UTF-8 and absolute. Failure convention: false or an empty list,
// never an exception; missing files are left out without a message.
namespace platform {

// "file://" URI of an absolute path: every byte other than A-Z a-z 0-9 - . _ ~
// and '/' is written as %XX (upper-case hex), so spaces and non-ASCII names
// survive any reader.
std::string FileUriFromPath(const std::string& path);
// Local path of a file URI, percent-escapes decoded: "file:///a%20b",
// "file:/a", "file://localhost/a" and "file://<this host>/a". Empty for other
// schemes, other hosts, a relative or empty path and an escape that decodes to
// a zero byte.
std::string PathFromFileUri(const std::string& uri);

// A "text/uri-list": one file URI per path, each line ended by CR LF.
std::string BuildUriList(const std::vector<std::string>& paths);
// The local paths of a "text/uri-list" (lines ended by CR LF or LF, '#'
// comment lines and blank lines skipped, URIs that are not local files left
// out), in order.
std::vector<std::string> ParseUriList(const std::string& text);
// The file managers' copy list "x-special/gnome-copied-files": "copy", then
// one URI per line, lines joined by LF.
std::string BuildGnomeCopiedFiles(const std::vector<std::string>& paths);
// The paths of such a list; its first line ("copy" or "cut") is the action.
std::vector<std::string> ParseGnomeCopiedFiles(const std::string& text);

// The paths of the list that exist as files or folders, in order, empty
// paths and missing files left out.
std::vector<std::string> ExistingPaths(const std::vector<std::string>& paths);

// Puts the existing files of the list on the clipboard as a copy (offered as
// "text/uri-list" and "x-special/gnome-copied-files"), so that pasting in the
// file manager makes copies and never moves anything. False when no file
// exists, without a display, or when the clipboard could not be taken.
// UI thread.
bool CopyFilesToClipboard(const std::vector<std::string>& utf8Paths);

// The files on the clipboard, whoever put them there; empty when it holds no
// file list or the owner does not answer within a second. UI thread.
std::vector<std::string> ReadClipboardFiles();

// Drags the existing files of the list out of the player, following the
// pointer until the left button is released (drop, as a copy) or Escape or
// the right button cancels; returns when the drag has ended. The player's own
// windows are not drop targets here, because they cannot answer while this
// runs. A list without an existing file starts nothing. UI thread.
void DragFilesOut(const std::vector<std::string>& utf8Paths);

} // namespace platform
