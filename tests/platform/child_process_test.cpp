// Helper programs read through a pipe: killing one never waits for it to go, and every killed one is collected.

#include "platform/child_process.h"
#include "support/wait.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

namespace {

// True while pid is still a child of this process that nobody has collected (running or a zombie).
bool Uncollected(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Each program prints its process number first. Programs that keep running, one that ignores the polite signals, and
// one that already ended: each is killed and collected (none is left behind as a zombie), and the kills return without
// waiting for the reaper.
TEST(ChildProcess, KilledProgramsAreAllCollected) {
    const std::vector<std::vector<std::string>> scripts = {
        {"-c", "echo $$; exec sleep 30"},
        {"-c", "trap '' TERM INT HUP; echo $$; while :; do sleep 1; done"},
        {"-c", "echo $$"},
    };
    std::vector<pid_t> pids;
    std::vector<std::unique_ptr<platform::ChildProcess>> children;
    for (const auto& args : scripts) {
        auto child = std::make_unique<platform::ChildProcess>();
        ASSERT_TRUE(child->start("/bin/sh", args, false));
        char text[32] = {};
        ASSERT_GT(child->read(text, sizeof text - 1, 10000), 0);
        const pid_t pid = static_cast<pid_t>(std::atol(text));
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
        children.push_back(std::move(child));
    }
    ASSERT_TRUE(testsupport::WaitFor([&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pids[2]), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pids[2];
    }));
    for (auto& child : children) {
        const auto start = std::chrono::steady_clock::now();
        child->kill();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_FALSE(child->isRunning());
        EXPECT_EQ(child->read(nullptr, 0, 0), -1); // the pipe is closed
    }
    for (pid_t pid : pids)
        EXPECT_TRUE(testsupport::WaitFor([pid] { return !Uncollected(pid); }, 10000)) << pid;
    EXPECT_EQ(platform::ChildrenAwaitingReap(), 0u);
}

// A program fed through its input: what is written comes back out, the end of the input ends it, and writing to a
// program that no longer reads answers 0 instead of raising SIGPIPE (which would end the player).
TEST(ChildProcess, InputChannelFeedsTheProgramAndNeverRaisesSigpipe) {
    platform::ChildProcess cat;
    ASSERT_TRUE(cat.start("/bin/cat", {}, false, nullptr, true));
    const std::string sent(300000, 'x'); // more than the channel holds: written in parts while the output is read
    std::string echoed;
    size_t at = 0;
    while (at < sent.size() || echoed.size() < sent.size()) {
        if (at < sent.size()) {
            const long n = cat.writeInput(sent.data() + at, sent.size() - at, 20);
            ASSERT_NE(n, 0);
            if (n > 0) at += static_cast<size_t>(n);
        }
        char buffer[65536];
        const long got = cat.read(buffer, sizeof buffer, 20);
        ASSERT_NE(got, 0) << "cat ended early";
        if (got > 0) echoed.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(echoed, sent);
    cat.closeInput();
    EXPECT_EQ(cat.readAll(16, 10000, nullptr), "");
    EXPECT_TRUE(cat.waitExit(5000));

    platform::ChildProcess gone;
    ASSERT_TRUE(gone.start("/bin/sh", {"-c", "exec 0<&-; echo closed; sleep 30"}, false, nullptr, true));
    char text[16] = {};
    ASSERT_GT(gone.read(text, sizeof text, 10000), 0);
    long last = -1;
    for (int i = 0; i < 100 && last != 0; ++i)
        last = gone.writeInput(sent.data(), 4096, 20);
    EXPECT_EQ(last, 0);

    platform::ChildProcess without;
    ASSERT_TRUE(without.start("/bin/sh", {"-c", "sleep 30"}, false));
    EXPECT_EQ(without.writeInput("a", 1, 20), 0);
}

} // namespace
