#include "platform/network_path.h"

#include "support/wait.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kMounts = "sysfs /sys sysfs rw 0 0\n"
                      "/dev/vda / ext4 rw 0 0\n"
                      "server:/export /mnt/nas nfs4 rw 0 0\n"
                      "//box/share /media/my\\040music cifs rw 0 0\n"
                      "/dev/vdb /mnt/nas/local ext4 rw 0 0\n"
                      "user@host:/ /home/u/remote fuse.sshfs rw 0 0\n";

TEST(NetworkPath, DecidedByTheLongestMountPointOnly) {
    struct Case {
        const char* path;
        bool network;
    } cases[] = {
        {"//server/share/a.wav", true},
        {"\\\\server\\share\\a.wav", true},
        {"/\\server\\share\\a.wav", true}, // a slash and a backslash, in either order
        {"\\/server/share/a.wav", true},
        {"/", false},
        {"/home/u/a.wav", false},
        {"/mnt/nas/a.wav", true},
        {"/mnt/nas", true},
        {"/mnt/nas/local/a.wav", false}, // a local disk mounted inside the share
        {"/mnt/nasty/a.wav", false},     // a prefix of the name is not a mount point
        {"/media/my music/a.wav", true}, // escaped blank in the mount table
        {"/home/u/remote/x.flac", true},
        {"relative/a.wav", false},
        {"", false},
        {"http://host/a.mp3", false},
    };
    // The table parsed once decides every path the same way.
    const std::vector<platform::MountPoint> parsed = platform::ParseMountTable(kMounts);
    for (const Case& c : cases) {
        EXPECT_EQ(platform::IsNetworkPathIn(c.path, kMounts), c.network) << c.path;
        EXPECT_EQ(platform::IsNetworkPathAmong(c.path, parsed), c.network) << c.path;
    }
}

// The table the decisions below read instead of the system's, and the threads that read it.
std::mutex gTableMutex;
std::string gTable;
std::vector<std::thread::id> gReaders;

std::string TestTable() {
    std::lock_guard<std::mutex> lock(gTableMutex);
    gReaders.push_back(std::this_thread::get_id());
    return gTable;
}

void SetTestTable(const std::string& table) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    gTable = table;
}

// The kept copy decides as the table does, follows a changed table once asked to read it again, and is never read
// on the asking thread (the interface thread asks every frame and must not read a file).
TEST(NetworkPath, KeptTableIsReadByTheWatcherOnly) {
    SetTestTable(kMounts);
    platform::SetMountTableReader(TestTable);
    platform::StartMountWatch();
    platform::RefreshMountTable();
    ASSERT_TRUE(testsupport::WaitFor([] { return platform::IsNetworkPathKnown("/mnt/nas/a.wav"); }, 10000));
    EXPECT_TRUE(platform::IsNetworkPathKnown("/media/my music/a.wav"));
    EXPECT_FALSE(platform::IsNetworkPathKnown("/mnt/nas/local/a.wav"));
    EXPECT_TRUE(platform::IsNetworkPathKnown("//server/share/a.wav"));

    // The share is unmounted: the next reading no longer counts it.
    SetTestTable("/dev/vda / ext4 rw 0 0\n");
    const unsigned before = platform::MountTableReadings();
    platform::RefreshMountTable();
    ASSERT_TRUE(testsupport::WaitFor([&] { return platform::MountTableReadings() > before; }, 10000));
    EXPECT_FALSE(platform::IsNetworkPathKnown("/mnt/nas/a.wav"));

    platform::SetMountTableReader(nullptr);
    platform::RefreshMountTable();
    std::lock_guard<std::mutex> lock(gTableMutex);
    EXPECT_FALSE(gReaders.empty());
    for (const std::thread::id& id : gReaders)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(NetworkPath, ReadsThisProcessMountTable) {
    EXPECT_TRUE(platform::IsNetworkPath("//server/share/x.wav"));
    EXPECT_FALSE(platform::IsNetworkPath("/proc/self/mounts"));
}

} // namespace
