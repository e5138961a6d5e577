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

// The process's mount table (/proc/self/mounts) as text; empty when it cannot be read. Any thread; reads a file
// (through the reader set by SetMountTableReader, when one is).
std::string ReadMountTable();

// The same decision as IsNetworkPath from a copy of the mount table kept by a watcher thread, so that the caller
// reads no file: for the interface thread. The watcher reads the table when it starts, whenever the system reports a
// change of the mounts, and when RefreshMountTable asks. Until its first reading only paths starting with two
// slashes count as network ones. Starts the watcher when it does not run yet. Any thread.
bool IsNetworkPathKnown(const std::string& path);
// Starts the watcher (once; later calls do nothing). Any thread.
void StartMountWatch();
// Has the watcher read the table again soon; never waits for it. Any thread.
void RefreshMountTable();
// Ends the watcher's thread (it answers within a moment: it only waits for a change or this call). A later
// IsNetworkPathKnown decides from the last copy. Any thread.
void StopMountWatch();
// How many times the watcher has read the table (for tests and the log). Any thread.
unsigned MountTableReadings();
// Replaces where the mount table is read from (null = /proc/self/mounts), for tests. Any thread.
using MountTableReader = std::string (*)();
void SetMountTableReader(MountTableReader reader);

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
