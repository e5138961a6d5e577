// One player per user, with real processes: the lock belongs to a process,
// and the "show" travels from one process to the other.
#include "support/temp_dir.h"
#include "platform/build_paths.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A running shell_child with its standard output on a pipe.
struct InstanceChild {
    pid_t pid = -1;
    FILE* out = nullptr;

    std::string readLine() {
        char line[64] = {};
        if (!out || !std::fgets(line, sizeof line, out)) return {};
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    int wait() {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~InstanceChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out) std::fclose(out);
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    testsupport::TempDir runtime{"ulvo-single"};

    void start(InstanceChild& child, std::vector<std::string> args) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
        env.push_back("XDG_RUNTIME_DIR=" + runtime.str());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), ULVO_SHELL_CHILD);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        ASSERT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        child.out = fdopen(fds[0], "r");
    }
};

TEST_F(SingleInstanceTest, TwoStartsTogetherGiveOnePlayerThatIsAskedToShowItself) {
    InstanceChild a, b;
    start(a, {"instance", "20"});
    start(b, {"instance", "20"});
    const std::string roleA = a.readLine(), roleB = b.readLine();
    ASSERT_TRUE((roleA == "first" && roleB == "second") || (roleA == "second" && roleB == "first"))
        << roleA << " / " << roleB;
    InstanceChild& first = roleA == "first" ? a : b;
    InstanceChild& second = roleA == "first" ? b : a;
    EXPECT_EQ(second.wait(), 0) << "the second start did not reach the first";
    EXPECT_EQ(first.readLine(), "show");
    EXPECT_EQ(first.wait(), 0);
}

TEST_F(SingleInstanceTest, LockOfAKilledPlayerDoesNotBlockTheNextStart) {
    {
        InstanceChild holder;
        start(holder, {"hold"});
        ASSERT_EQ(holder.readLine(), "first");
        InstanceChild refused;
        start(refused, {"instance", "0"});
        EXPECT_EQ(refused.readLine(), "second");
        kill(holder.pid, SIGKILL);
    }
    // The lock file stays behind; its lock went with the killed process.
    ASSERT_TRUE(std::filesystem::exists(runtime / "ulvo.lock"));
    InstanceChild next;
    start(next, {"instance", "0"});
    EXPECT_EQ(next.readLine(), "first");
    EXPECT_EQ(next.wait(), 0);
}

} // namespace
