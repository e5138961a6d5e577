#pragma once

#include <string>
#include <vector>

// The folder scan behind adding a dropped or chosen folder to a playlist.
// Paths are UTF-8. Runs on the caller's thread and only reads the file system.
namespace platform {

// Whether the path exists and is a folder (a link to a folder counts).
bool IsDirectory(const std::string& path);

// Every media file of the folder tree, in scan order: the files of a folder
// (sorted by their UTF-16 code units, so upper case before lower case) before
// those of its subfolders, which follow in the same order. Hidden entries are
// treated like any others; links are followed, but a folder already visited
// (same device and inode) is never entered again, so a link loop ends. Only
// regular files with a media extension are listed. Unreadable folders add
// nothing. An empty result when the path is not a readable folder.
std::vector<std::string> CollectMediaFiles(const std::string& folder);

// The recursive scan behind CollectMediaFiles; appends to out.
void ScanFolderForMedia(const std::string& folder, std::vector<std::string>& out);

} // namespace platform
