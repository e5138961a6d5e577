#pragma once

#include <string>

// Opening the file manager with a file selected: the FileManager1 call of
// the session bus (ShowItems), and when no file manager answers there, the
// file's folder opened with xdg-open. The file manager's properties dialog of
// a file (ShowItemProperties), with the same fallback. The bus call waits at
// most 1 s, xdg-open is started and not waited for. Shows no message: false
// is for the caller.
namespace platform {

// False for an empty path, a path holding any of " < > | CR LF TAB, a path
// that does not exist or is a folder, and when neither way could be started.
bool ShowInExplorer(const std::string& path);

// The properties dialog (size, place, dates, permissions) of the file manager
// that answers on the session bus; when none answers, the file's folder opened
// with xdg-open (logged), so that the user still sees the file. False for the
// paths ShowInExplorer refuses and when neither way could be started.
bool ShowFileProperties(const std::string& path);

// The two requests above made on a worker of their own, in order, so that the caller (the interface) never waits
// on the file system or the session bus. The worker is joined at exit (given up after 2 s).
void ShowInExplorerLater(const std::string& path);
void ShowFilePropertiesLater(const std::string& path);

// "file://" + the absolute path with every byte outside the unreserved set
// (and "/") percent-encoded.
std::string FileUri(const std::string& absolutePath);

} // namespace platform
