#include "support/own_jack_space.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

// Its own namespace: the file is compiled together with the test files of the executable it goes into.
namespace own_jack_space {
namespace {

// Set in the environment once a process has left the machine's /dev/shm: what it starts (this executable started
// again on one of its cases among it) stays in the same space instead of making one more of its own.
constexpr const char* kMarker = "ULVO_TEST_OWN_JACK_SPACE";

int g_machineFolder = -1;

bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A namespace of mounts of its own for this process, with an empty /dev/shm. The mounts are made private first, so
// that the new /dev/shm never shows in the machine's namespace.
bool MountOwnSharedMemory() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("ulvo-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

bool LeaveMachineSharedMemory(std::string& why) {
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) == 0) {
            if (MountOwnSharedMemory()) return true;
            why = std::string("mount: ") + std::strerror(errno);
            return false;
        }
        why = std::string("unshare: ") + std::strerror(errno);
    }
    // Without root: a user namespace that maps this process's own user and group onto themselves gives the right to
    // mount within it, and nothing else.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why += (why.empty() ? "" : "; ") + std::string("user namespace: ") + std::strerror(errno);
        return false;
    }
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        why = std::string("user namespace map: ") + std::strerror(errno);
        return false;
    }
    if (!MountOwnSharedMemory()) {
        why = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Before main, while the process still has one thread: a namespace left later would be the calling thread's alone.
__attribute__((constructor)) void EnterOwnJackSpace() {
    if (std::getenv(kMarker) != nullptr) return;
    const int machine = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string why;
    if (!LeaveMachineSharedMemory(why)) {
        if (machine >= 0) ::close(machine);
        std::fprintf(stderr, "own_jack_space: /dev/shm stays the machine's (%s)\n", why.c_str());
        return;
    }
    g_machineFolder = machine;
    setenv(kMarker, "1", 1);
}

} // namespace
} // namespace own_jack_space

namespace testsupport {

bool InOwnJackSpace() {
    return std::getenv(own_jack_space::kMarker) != nullptr;
}

int MachineSharedMemoryFolder() {
    return own_jack_space::g_machineFolder;
}

} // namespace testsupport
