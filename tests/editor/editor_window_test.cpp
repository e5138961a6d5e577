/*
 * Runs the built program as a child process and follows its window from appearing to closing. It
 * samples the window's pixels until enough colours show, requests a close, then polls for the exit
 * status. Without a usable display it skips before spawning anything.
 */
#include "platform/build_paths.h"
#include "support/temp_dir.h"
#include "support/x11_window.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

TEST(EditorWindow, OpensDrawsAndClosesOnRequest) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::X11Display x11;
    if (!x11.ok()) GTEST_SKIP() << "cannot open the display";
    testsupport::ScopedAppFolders folders;

    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(VELLOQ_BINARY), nullptr};
    ASSERT_EQ(posix_spawn(&pid, VELLOQ_BINARY, nullptr, nullptr, argv, environ), 0);

    unsigned long window = x11.waitForWindow("Velloq", 20000, true);
    // EXPECT, not ASSERT: returning here would leave the child running, while the steps below
    // still reap or kill it.
    EXPECT_NE(window, 0u);
    int colours = 0;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (window && std::chrono::steady_clock::now() < deadline && colours < 3) {
        int w = 0, h = 0;
        colours = testsupport::CountColours(x11.grab(window, w, h));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(colours, 3);
    if (window) x11.requestClose(window);

    int status = -1;
    deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(20ms);
    // If the loop already reaped the child, this call returns -1 and leaves status untouched; 0
    // means it is still running.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "Velloq did not end after the close request";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
