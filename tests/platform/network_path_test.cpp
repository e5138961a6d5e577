#include "platform/network_path.h"

#include <gtest/gtest.h>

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

TEST(NetworkPath, ReadsThisProcessMountTable) {
    EXPECT_TRUE(platform::IsNetworkPath("//server/share/x.wav"));
    EXPECT_FALSE(platform::IsNetworkPath("/proc/self/mounts"));
}

} // namespace
