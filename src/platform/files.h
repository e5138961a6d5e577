#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Naming, opening, reading and writing files. Paths are UTF-8 std::string.
// Nothing here keeps state (apart from the test seam at the end) and every
// function may be called from any thread. No function throws for I/O: each
// answers false, null or an empty text, and the writers log one line.
namespace platform {

// Path forms. The file system here takes long paths directly, so the long-path
// form is the path itself; the functions exist so that callers name files the
// same way on every system.
std::string ToLongPath(const std::string& path);
// fopen of the long-path form; null on failure.
FILE* OpenLongPathFile(const std::string& path, const char* mode);
// Null for a null path, else OpenLongPathFile.
FILE* OpenFile(const char* path, const char* mode);
// Opens an existing regular file for binary reading without ever waiting:
// anything else is refused (errno EISDIR for a folder, EINVAL for a FIFO, a
// device or a socket), because opening a FIFO for reading blocks until some
// writer appears. Null with errno set on failure.
FILE* OpenRegularFileForReading(const std::string& path);

// True when nothing is found under the path (it or a folder on its way was deleted, moved or renamed, or it is a
// link to nothing); false for an empty path and when the answer is anything else (a file, no permission, an I/O
// error). Asks the file system, so it waits where the file system waits.
bool PathIsMissing(const std::string& path);

// Reads the whole file into out (sized once, then shrunk to what was read).
// False when the file cannot be opened or sized or is not a regular file; out
// then keeps its old content.
bool ReadWholeFile(const std::string& path, std::string& out);
// The same for files that may not be bigger than maxBytes: a bigger file is
// not read at all (reading gigabytes would hold the caller for as long as the
// disk takes). False then too, with *size (when given) set to the file's size;
// *size is 0 after any other failure.
bool ReadWholeFile(const std::string& path, std::string& out, uint64_t maxBytes, uint64_t* size);

// Bytes handed to a writer; the writer does not own them.
struct ByteView {
    const void* data = nullptr;
    size_t size = 0;

    ByteView() = default;
    ByteView(const void* bytes, size_t length) : data(bytes), size(length) {}
    ByteView(std::string_view text) : data(text.data()), size(text.size()) {}
    ByteView(const std::string& text) : data(text.data()), size(text.size()) {}
    ByteView(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}
};

// Creates or truncates path and writes data. True only when every byte was
// written and the file closed cleanly; on any failure one line is logged
// (label names the caller's document, null becomes "?"; briefLog leaves out
// the error text) and the partly written file is deleted.
bool WriteFileBytes(const std::string& path, const char* label, bool briefLog, ByteView data);

// The file a path names after its symbolic links (each followed, a relative
// one from the folder of the link); the path itself when it is no link, when
// a link cannot be read, or when the links go round in a loop.
std::string FileBehindLinks(const std::string& path);

// The safe writer: writes a temporary file of a name no one else uses in the
// same folder (path + ".tmp-" + random letters, created exclusively, never
// through a symbolic link), gives it the mode of the file it replaces (a new
// file gets 0666 less the umask), flushes it to disk, renames it over path and
// flushes the folder. Two writers of one path at once each write their own
// temporary file; the last rename wins, whole. The rename is retried (20 ms
// apart, 5 attempts in all) while it fails with a transient error (EBUSY,
// EACCES, ETXTBSY); any other error ends at once. On failure the old file
// keeps its old content, the temporary file is removed and one line is logged.
// A path that is a symbolic link is written through: the file behind it
// (FileBehindLinks) is replaced in its own folder, by a temporary file beside
// it, and the link stays as it was.
bool WriteFileAtomic(const std::string& path, const char* label, bool briefLog, ByteView data);
// The same for a file that may hold a secret (a sign-in, an address with its
// token): it is written with mode 0600, readable by its owner only, whatever
// the mode of the file it replaces.
bool WriteFileAtomicPrivate(const std::string& path, const char* label, bool briefLog, ByteView data);

// Renames from to `to`, replacing an existing `to` in one atomic step (a
// plain rename; it goes through the test seam below). False with errno set.
bool RenameReplacing(const std::string& from, const std::string& to);

// Renames from to `to` only when `to` does not exist (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, link + unlink, or for a
// folder a checked rename). False with errno set on failure (EEXIST when the
// target exists).
bool RenameNoReplace(const std::string& from, const std::string& to);

// Copies a regular file to `to`, replacing a file of that name; a partly
// written copy is removed. A target that is the source itself is left as it
// is (true). False with errno set when the source is missing or
// not a regular file, or the copy could not be written whole. Logs nothing
// (the caller reports which file it was).
bool CopyFileReplacing(const std::string& from, const std::string& to);

// Creates one folder (not its parents). True when it was created or a folder
// of that name already exists; false with errno set otherwise.
bool CreateFolder(const std::string& path);

// Moves a damaged file out of the way so that nothing overwrites it: it is
// renamed to "<path>.bad-<YYYYMMDD-HHMMSS>" (local time), with "-1", "-2", ...
// added when that name is taken. A path that is a symbolic link stays: the
// file behind it is copied to that name instead (mode 0600), for the next
// save to replace through the link. The new name, or empty when the rename
// or copy failed (errno set).
std::string SetDamagedFileAside(const std::string& path);

// Makes an existing file readable and writable by its owner only (mode
// 0600), as the private writer leaves its files. False with errno set.
bool MakeFilePrivate(const std::string& path);

// Removes what a safe write of path left behind when the process was killed
// between creating its temporary file and renaming it: regular files named
// path + ".tmp-" + a suffix of the form the safe writer makes. Only for files
// whose one writer is this process (a second writer's temporary file would
// vanish under it); for a symbolic link, beside the file behind it too.
// Returns the names removed.
std::vector<std::string> RemoveLeftoverTemporaries(const std::string& path);
// The same for every file of a folder (not its subfolders): for the
// program's own folders, at a start, before anything of the program writes.
std::vector<std::string> RemoveLeftoverTemporariesInFolder(const std::string& folder);

// Name tests. They look at the text only, never at the file system.

// For a web address ("http://" or "https://", any ASCII case) the index of its
// first '?' or '#' (its length when there is none); for anything else its
// length. This is the part of a path or address that names the file.
size_t PathPartLength(const std::string& text);
// Whether the part given by PathPartLength ends with suffix, compared without
// regard to ASCII case. A null suffix never matches.
bool HasExtension(const std::string& path, const char* suffix);
// The text after the last '.' of the file part, ASCII lower case, without the
// dot; empty when there is no dot or a '/' or '\' follows it.
std::string LowerExtension(const std::string& path);
// Whether LowerExtension is one of the playable media extensions.
bool IsMediaExtension(const std::string& path);
// The playable media extensions, lower case with their dot (".wav"), in the
// order of the table behind IsMediaExtension (the file dialogs list them).
const std::vector<std::string>& MediaExtensions();
// Whether the text after the last '.' of the whole string, lower-cased, is a
// picture extension (png, jpg, jpeg, bmp, gif, tif, tiff, webp, jxr, ico).
bool IsImagePath(const std::string& path);
// A copy without the leading and trailing bytes found in blanks; by default
// blanks, tabs and carriage returns (a line feed is kept).
std::string Trim(const std::string& text, std::string_view blanks = " \t\r");
// A copy without the trailing bytes found in blanks.
std::string TrimEnd(const std::string& text, std::string_view blanks);

// Test seam: the rename behind RenameReplacing, used by the safe writer and the
// log rotation (::rename when null). Lets tests force the failures that
// another process holding a file would cause.
using RenameFunction = int (*)(const char* from, const char* to);
void SetRenameFunctionForTesting(RenameFunction function);
// Test seam: the random part of the safe writer's temporary names (null
// restores the random one). Lets a test plant something at the name.
using TemporarySuffixFunction = std::string (*)();
void SetTemporarySuffixFunctionForTesting(TemporarySuffixFunction function);

} // namespace platform
