#include "platform/single_instance.h"

#include "platform/log.h"

#include <SDL.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kShowMessage[] = "show\n";

int g_lockFd = -1;
int g_listenFd = -1;
std::atomic<int> g_showPending{0};

// The socket's name: one per lock file (so per user and runtime folder).
sockaddr_un SocketAddress(socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "ulvo-show-" + std::to_string(std::hash<std::string>{}(SingleInstanceLockPath()));
    // Abstract namespace: a leading zero byte; the name vanishes with its process.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

void Wake() {
    // Wakes a main loop that waits for input (SDL_PushEvent is thread-safe).
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
    }
}

void ServeConnections(int listenFd) {
    for (;;) {
        const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // the socket is gone
        }
        // A sender writes its few bytes at once; a silent one does not hold us long.
        pollfd p{client, POLLIN, 0};
        char buffer[16] = {};
        if (poll(&p, 1, 500) > 0) {
            const ssize_t n = read(client, buffer, sizeof buffer - 1);
            if (n > 0 && std::strncmp(buffer, "show", 4) == 0) {
                g_showPending.fetch_add(1);
                Wake();
            }
        }
        close(client);
    }
}

void StartListening() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    socklen_t length = 0;
    sockaddr_un address = SocketAddress(length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
        Log("jedna instance: soket pro vytazeni okna nejde otevrit (%s)", std::strerror(errno));
        close(fd);
        return;
    }
    g_listenFd = fd;
    std::thread(ServeConnections, fd).detach();
}

} // namespace

std::string SingleInstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/ulvo.lock";
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/ulvo-" + std::to_string(getuid()) + ".lock";
}

bool AcquireSingleInstance() {
    if (g_lockFd >= 0) return true;
    const std::string path = SingleInstanceLockPath();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log("jedna instance: zamek %s nejde otevrit (%s) - bezim jako prvni", path.c_str(), std::strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        close(fd);
        if (taken) return false;
        Log("jedna instance: zamek nejde zamknout (%s) - bezim jako prvni", std::strerror(errno));
        return true;
    }
    g_lockFd = fd;
    // The holder's process id, for a person looking at the file.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0 && write(fd, pid.data(), pid.size()) < 0) {
        // Only informative; the lock itself is what counts.
    }
    StartListening();
    return true;
}

bool SignalExistingInstance() {
    socklen_t length = 0;
    const sockaddr_un address = SocketAddress(length);
    // Two starts at the same moment: the first may hold the lock a moment
    // before its socket listens, so a refused connection is tried again.
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool sent = false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            sent = write(fd, kShowMessage, sizeof kShowMessage - 1) == static_cast<ssize_t>(sizeof kShowMessage - 1);
        close(fd);
        if (sent) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool TakeShowExistingRequest() {
    int pending = g_showPending.load();
    while (pending > 0)
        if (g_showPending.compare_exchange_weak(pending, pending - 1)) return true;
    return false;
}

} // namespace platform
