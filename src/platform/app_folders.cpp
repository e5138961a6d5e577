/*
 * Derives the data and settings folders from the XDG variables, falling back to HOME, and creates
 * them on request. KnownDataFolder reports a missing base as an empty string, which DataFolder
 * turns into "."; AppDataFolder also moves a folder with an older name into place.
 */
#include "platform/app_folders.h"

#include "platform/files.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace platform {

namespace {

// An absolute value of the variable, or empty (the base-directory rules ignore
// relative values).
std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // The test of the first character also covers an empty value, which begins with the
    // terminating zero.
    if (!value || value[0] != '/') return {};
    return value;
}

// $variable, else $HOME/fallback, else empty.
std::string BaseFolder(const char* variable, const char* homeRelative) {
    std::string base = AbsoluteEnv(variable);
    if (!base.empty()) return base;
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) return {};
    return home + "/" + homeRelative;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat does not follow links, so even a dangling link under the name counts as existing and
// AppDataFolder leaves it alone.
bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

void CreateFolders(const std::string& path) {
    std::error_code ec;
    // The overload with an error code reports a failed creation there instead of throwing.
    std::filesystem::create_directories(path, ec);
}

} // namespace

std::string KnownDataFolder() {
    const std::string base = BaseFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return {};
    std::string folder = base + "/ulvo";
    CreateFolders(folder);
    return folder;
}

std::string DataFolder() {
    const std::string folder = KnownDataFolder();
    return folder.empty() ? "." : folder;
}

std::string AppDataFolder(const char* name, const char* oldName) {
    std::string base = BaseFolder("XDG_CONFIG_HOME", ".config");
    if (base.empty()) base = ".";
    const std::string folder = base + "/" + (name ? name : "");
    if (Exists(folder)) return folder;
    if (oldName && oldName[0]) {
        const std::string older = base + "/" + oldName;
        if (IsDirectory(older)) RenameNoReplace(older, folder);
    }
    // Changes nothing after a successful rename; creates the folder when there was nothing to move
    // or the rename failed.
    CreateFolders(folder);
    return folder;
}

} // namespace platform
