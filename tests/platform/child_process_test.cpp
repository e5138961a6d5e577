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

// Each program prints its process number first. Programs that keep running, one that ignores the polite signals, and one that already ended: each is
// killed and collected (none is left behind as a zombie), and the kills return without waiting for the reaper.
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

} // namespace
