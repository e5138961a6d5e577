/*
 * Decides whether a path is on a network from its spelling and the text of the mount table,
 * without touching the path itself. IsNetworkPath reads the table on the calling thread, while
 * IsNetworkPathKnown uses a copy kept by a watcher thread that it starts on demand. Both end in
 * IsNetworkPathAmong, where the longest matching mount point decides. The watcher parses each new
 * table aside and swaps it in under a mutex, so a caller keeps a complete snapshot even while a
 * newer one arrives.
 */
#include "platform/network_path.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Exact comparison: a type missing from the list counts as local, and FUSE types need their
// subtype in the name.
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
        // Needs three octal digits after the backslash; anything else is copied as it stands. \040
        // gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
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

// A share address: the first two characters are each a slash or a backslash, in any combination.
bool StartsLikeShare(const std::string& path) {
    return path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
}

bool UnderMountPoint(const std::string& path, const std::string& mountPoint) {
    // Root needs its own case: in /home the character after the matched "/" is h, so the boundary
    // test below would refuse it.
    if (mountPoint == "/") return true;
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    // The match must end at a path component: /mnt/nas covers /mnt/nas/a but not /mnt/nas2.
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
        // Unescaped only after the line is split, since a decoded blank would break the mount
        // point into two fields.
        mounts.push_back({Unescape(mountPoint), IsNetworkFileSystem(type)});
    }
    return mounts;
}

bool IsNetworkPathAmong(const std::string& path, const std::vector<MountPoint>& mounts) {
    if (StartsLikeShare(path)) return true;
    if (path.empty() || path[0] != '/') return false;
    // With / local and /mnt/nas on nfs, /mnt/nas/a matches lengths 1 and 8, and the 8 decides
    // whichever comes first in the table.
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
    if (StartsLikeShare(path)) return true;
    if (path.empty() || path[0] != '/') return false;
    return IsNetworkPathAmong(path, ParseMountTable(mountTable));
}

namespace {

std::string ReadProcMounts() {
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

// Atomic because the watcher thread loads it too; a reader set here may therefore be called from
// that thread.
std::atomic<MountTableReader> gReader{nullptr};

// Keeps the parsed mount table for IsNetworkPathKnown. Made on first use and never destroyed (a caller may ask
// during the program's static destruction); StopMountWatch ends its thread.
class MountWatch {
public:
    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) return;
        // Never reset, so the watcher is not started again after stop().
        started_ = true;
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }

    void refresh() {
        // Set before the wake-up, so that the woken thread finds the request.
        refreshAsked_.store(true);
        poke();
    }

    void stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
            // Taken out under the lock but joined outside it: run() locks the same mutex to
            // publish a table, so joining while holding it could deadlock. A second call finds
            // nothing to join.
            t = std::move(thread_);
        }
        poke();
        if (t.joinable()) t.join();
    }

    std::shared_ptr<const std::vector<MountPoint>> table() {
        std::lock_guard<std::mutex> lock(mutex_);
        return table_;
    }

    unsigned readings() const { return readings_.load(); }

private:
    void poke() {
        if (wake_[1] >= 0) {
            // The result can be ignored: when the non-blocking pipe is full, the bytes already in
            // it wake the thread.
            const char c = 0;
            (void)!::write(wake_[1], &c, 1);
        }
    }

    void run() {
        // The system marks the table as changed (POLLPRI) when a file system is mounted or unmounted.
        const int mounts = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
        while (!stop_.load()) {
            // Cleared before the reading, so a request arriving during it leads to another one;
            // clearing afterwards could lose that request.
            refreshAsked_.store(false);
            auto parsed = std::make_shared<const std::vector<MountPoint>>(ParseMountTable(ReadMountTable()));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                table_ = std::move(parsed);
            }
            readings_.fetch_add(1);
            for (;;) {
                // poll skips negative descriptors, so a failed pipe or open leaves the timeout to
                // drive the readings.
                pollfd fds[2] = {{wake_[0], POLLIN, 0}, {mounts, POLLPRI, 0}};
                // Without a way to be woken, it looks again now and then.
                const int ready = ::poll(fds, 2, wake_[0] >= 0 ? 60000 : 500);
                if (stop_.load()) break;
                if (fds[0].revents & POLLIN) {
                    char drain[64];
                    // Emptied completely, because leftover bytes would end the next poll at once;
                    // the read end is non-blocking, so the loop stops when nothing is left.
                    while (::read(wake_[0], drain, sizeof drain) > 0) {
                    }
                }
                // A timeout also leads to a reading, which bounds the age of the copy if no change
                // is reported. A wake-up whose request was already served by the last reading just
                // waits again.
                if (ready <= 0 || (fds[1].revents & (POLLPRI | POLLERR)) != 0 || refreshAsked_.load()) break;
            }
        }
        if (mounts >= 0) ::close(mounts);
    }

    std::mutex mutex_; // guards table_, thread_ and started_; held only to swap or copy a pointer
    std::shared_ptr<const std::vector<MountPoint>> table_;
    std::thread thread_;
    bool started_ = false;
    // Read end polled by run(), write end used by poke(); both -1 when there is no pipe.
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> refreshAsked_{false};
    std::atomic<unsigned> readings_{0};
};

MountWatch& TheMountWatch() {
    static MountWatch* watch = new MountWatch(); // deliberately never destroyed, see MountWatch
    return *watch;
}

} // namespace

std::string ReadMountTable() {
    if (MountTableReader reader = gReader.load()) return reader();
    return ReadProcMounts();
}

void SetMountTableReader(MountTableReader reader) {
    gReader.store(reader);
}

bool IsNetworkPathKnown(const std::string& path) {
    if (StartsLikeShare(path)) return true;
    if (path.empty() || path[0] != '/') return false;
    MountWatch& watch = TheMountWatch();
    watch.start();
    const auto table = watch.table();
    // The table is null until the watcher's first reading, and the answer is then false.
    return table != nullptr && IsNetworkPathAmong(path, *table);
}

void StartMountWatch() {
    TheMountWatch().start();
}

// Before the watcher runs there is no pipe to write to, but its start reads the table anyway.
void RefreshMountTable() {
    TheMountWatch().refresh();
}

void StopMountWatch() {
    TheMountWatch().stop();
}

unsigned MountTableReadings() {
    return TheMountWatch().readings();
}

bool IsNetworkPath(const std::string& path) {
    if (StartsLikeShare(path)) return true;
    if (path.empty() || path[0] != '/') return false;
    // Read afresh for each such path, so a new mount counts at once, where IsNetworkPathKnown may
    // lag until the watcher has read it.
    return IsNetworkPathIn(path, ReadMountTable());
}

} // namespace platform
