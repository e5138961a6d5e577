// The tests' own JACK servers: one started by a test process that then dies must not outlive it. JACK lists its
// running servers in /dev/shm with room for only a few, so a server left behind by a crashed or timed-out test takes
// a place the rest of the suite needs, and keeps a processor busy with its cycles.

#include "jack_fixture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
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

} // namespace
