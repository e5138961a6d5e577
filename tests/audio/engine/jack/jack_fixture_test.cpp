// The tests' own JACK servers: one started by a test process that then dies must not outlive it. JACK lists its
// running servers in /dev/shm with room for only a few, so a server left behind by a crashed or timed-out test takes
// a place the rest of the suite needs, and keeps a processor busy with its cycles.

#include "audio/core/multichannel_driver.h"
#include "jack_fixture.h"
#include "support/own_jack_space.h"
#include "support/wait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True while a process of that number exists and has not ended (a zombie has ended).
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool Answers(const std::string& server) {
    jack_status_t status{};
    jack_client_t* c =
        jack_client_open("look", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, server.c_str());
    if (c == nullptr) return false;
    jack_client_close(c);
    return true;
}

TEST(JackFixture, AServerEndsWithTheTestProcessThatStartedItEvenWhenThatProcessIsKilled) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        jacktest::JackServer server("orphan");
        pid_t pid = server.start() ? server.pid() : -1;
        const std::string name = server.name();
        (void)!write(fds[1], &pid, sizeof pid);
        (void)!write(fds[1], name.c_str(), name.size());
        close(fds[1]);
        raise(SIGKILL); // no destructor runs, as in a crash
        _exit(1);
    }
    close(fds[1]);
    pid_t server = -1;
    ASSERT_EQ(read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    char name[256] = {};
    ASSERT_GT(read(fds[0], name, sizeof name - 1), 0);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(server, 0) << "jackd did not start";
    EXPECT_TRUE(testsupport::WaitFor([&] { return !Alive(server); }, 20000)) << "jackd " << server << " outlived its test";
    EXPECT_FALSE(Answers(name));
    if (Alive(server)) kill(server, SIGKILL);
    unlink(("/tmp/" + std::string(name) + ".jackd.log").c_str());
}

// The test's servers and the machine's are out of each other's reach. A server of the machine, as another developer's
// or another test run's leaves its socket in /dev/shm (a stand-in here: a socket that takes connections, under JACK's
// name for it), is not among the servers the program lists; and nothing of the test's running server shows in the
// machine's /dev/shm, where the machine's programs look for servers.
TEST(JackFixture, TheTestsServersAndTheMachinesAreOutOfEachOthersReach) {
    ASSERT_TRUE(testsupport::InOwnJackSpace()) << "the test process stayed in the machine's /dev/shm";
    const int machine = testsupport::MachineSharedMemoryFolder();
    ASSERT_GE(machine, 0);
    const std::string outside = "ulvo-test-" + std::to_string(getpid()) + "-machine";
    const std::string socketName = "jack_" + outside + "_" + std::to_string(getuid()) + "_0";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(machine) + "/" + socketName;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    struct Remove {
        int folder, socket;
        std::string name;
        ~Remove() {
            close(socket);
            unlinkat(folder, name.c_str(), 0);
        }
    } remove{machine, listener, socketName};
    ASSERT_EQ(listen(listener, 4), 0);

    jacktest::JackServer ours("own");
    ASSERT_TRUE(ours.start());
    // The program lists this process's servers (the one every case of the executable shares among them), and no
    // other.
    const std::vector<std::string> listed = audio::core::ListDriverServers();
    EXPECT_NE(std::find(listed.begin(), listed.end(), ours.name()), listed.end());
    for (const std::string& server : listed)
        EXPECT_EQ(server.rfind("ulvo-test-" + std::to_string(getpid()) + "-", 0), 0u) << "listed: " << server;

    const int folder = dup(machine);
    ASSERT_GE(folder, 0);
    DIR* dir = fdopendir(folder);
    ASSERT_NE(dir, nullptr);
    rewinddir(dir);
    bool standInSeen = false;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        EXPECT_EQ(name.find(ours.name()), std::string::npos) << "the machine's /dev/shm holds " << name;
        standInSeen = standInSeen || name == socketName;
    }
    closedir(dir);
    EXPECT_TRUE(standInSeen) << "the stand-in was not made where the machine's servers are";
}

} // namespace
