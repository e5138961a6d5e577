#include "platform/network_path.h"

#include <cstdio>
#include <sstream>

namespace platform {

namespace {

bool IsNetworkFileSystem(const std::string& type) {
    static const char* const kTypes[] = {"nfs",   "nfs4",      "cifs",       "smb3",      "smbfs", "9p",
                                         "afs",   "ceph",      "glusterfs",  "davfs",     "ncpfs", "coda",
                                         "lustre", "fuse.sshfs", "fuse.davfs2", "fuse.rclone", "fuse.glusterfs"};
    for (const char* t : kTypes)
        if (type == t) return true;
    return false;
}

// Mount points escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '7' && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
            field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool UnderMountPoint(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

} // namespace

std::vector<MountPoint> ParseMountTable(const std::string& mountTable) {
    std::vector<MountPoint> mounts;
    std::istringstream lines(mountTable);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type)) continue;
        mounts.push_back({Unescape(mountPoint), IsNetworkFileSystem(type)});
    }
    return mounts;
}

bool IsNetworkPathAmong(const std::string& path, const std::vector<MountPoint>& mounts) {
    if (path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0) return true;
    if (path.empty() || path[0] != '/') return false;
    size_t bestLength = 0;
    bool bestIsNetwork = false;
    for (const MountPoint& mount : mounts) {
        if (!UnderMountPoint(path, mount.path)) continue;
        // The last of equally long matches wins: a later mount hides an earlier one.
        if (mount.path.size() >= bestLength) {
            bestLength = mount.path.size();
            bestIsNetwork = mount.network;
        }
    }
    return bestIsNetwork;
}

bool IsNetworkPathIn(const std::string& path, const std::string& mountTable) {
    if (path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0) return true;
    if (path.empty() || path[0] != '/') return false;
    return IsNetworkPathAmong(path, ParseMountTable(mountTable));
}

std::string ReadMountTable() {
    // The mount table reports no size, so it is read until its end.
    FILE* f = std::fopen("/proc/self/mounts", "re");
    if (!f) return {};
    std::string table;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) table.append(buffer, n);
    std::fclose(f);
    return table;
}

bool IsNetworkPath(const std::string& path) {
    if (path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0) return true;
    if (path.empty() || path[0] != '/') return false;
    return IsNetworkPathIn(path, ReadMountTable());
}

} // namespace platform
