#pragma once

#include <string>
#include <vector>

namespace platform {

// Whether a path lies on a network: a path starting with two slashes or two
// backslashes, or an absolute path whose longest matching mount point in the
// process's mount table has a network file system (NFS, SMB/CIFS, 9P, AFS,
// Ceph, sshfs, WebDAV …). Reads the mount table only, never the mount itself,
// so a hung server cannot stall the caller. Any thread.
bool IsNetworkPath(const std::string& path);

// The process's mount table (/proc/self/mounts) as text; empty when it cannot be read. Any thread; reads a file.
std::string ReadMountTable();

// The same decision against a given mount table in /proc/self/mounts form
// (device, mount point with octal escapes, type, …, one mount a line).
bool IsNetworkPathIn(const std::string& path, const std::string& mountTable);

// A mount table parsed once for many decisions: each mount point (unescaped) in the table's order and whether its
// file system is a network one. IsNetworkPathAmong decides as IsNetworkPathIn does, without parsing or I/O.
struct MountPoint {
    std::string path;
    bool network = false;
};
std::vector<MountPoint> ParseMountTable(const std::string& mountTable);
bool IsNetworkPathAmong(const std::string& path, const std::vector<MountPoint>& mounts);

} // namespace platform
