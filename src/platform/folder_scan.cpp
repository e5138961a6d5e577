/*
 * Walks a folder tree depth first and gathers the paths of its media files. One set of device and
 * inode pairs is shared by the whole recursion, so each folder is read at most once per scan,
 * whichever path or link reaches it first. Failures are skipped silently, so a caller cannot tell
 * an unreadable folder from an empty one.
 */
#include "platform/folder_scan.h"

#include "platform/files.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace platform {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

void SortByUtf16(std::vector<std::string>& paths) {
    std::vector<std::pair<std::u16string, std::string>> keyed;
    keyed.reserve(paths.size());
    // The key is complete before the pair's constructor moves p, so the path is not emptied too
    // early.
    for (auto& p : paths)
        keyed.emplace_back(Utf8ToWide(p), std::move(p));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        paths[i] = std::move(keyed[i].second);
}

void Scan(const std::string& folder, std::vector<std::string>& out, std::set<FolderId>& visited) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // Recorded before descending, so a link back to an ancestor is already known and ends here.
    if (!visited.insert({st.st_dev, st.st_ino}).second) return;

    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Avoids a doubled slash: "/" gives "/a.wav", "/m" gives "/m/a.wav".
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    std::vector<std::string> files, folders;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string full = prefix + name;
        struct stat est {};
        if (::stat(full.c_str(), &est) != 0) continue; // a dangling link
        if (S_ISDIR(est.st_mode))
            folders.push_back(std::move(full));
        else if (S_ISREG(est.st_mode) && IsMediaExtension(name))
            files.push_back(std::move(full));
    }
    ::closedir(dir);

    // The handle is closed before recursing, so deep trees do not pile up open folders.
    SortByUtf16(files);
    SortByUtf16(folders);
    out.insert(out.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    for (const auto& sub : folders)
        Scan(sub, out, visited);
}

} // namespace

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ScanFolderForMedia(const std::string& folder, std::vector<std::string>& out) {
    // Fresh for each call: scanning one folder twice into the same out lists its files twice.
    std::set<FolderId> visited;
    Scan(folder, out, visited);
}

std::vector<std::string> CollectMediaFiles(const std::string& folder) {
    std::vector<std::string> out;
    ScanFolderForMedia(folder, out);
    return out;
}

} // namespace platform
