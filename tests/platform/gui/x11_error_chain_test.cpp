// An X error the program does not take goes on to the handler that was there before its own. SDL's handler hands
// errors on to the handler it found when the window system started, which was the program's: an error must still
// come to an end instead of going round between the two (a busy main thread that never draws again, seen when a
// window of the program was destroyed by another client).

#include "platform/x11_window_loss.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

namespace {

XErrorHandler g_found = nullptr;
int g_handedOn = 0;

int HandsOnToWhatItFound(Display* display, XErrorEvent* error) {
    ++g_handedOn;
    return g_found ? g_found(display, error) : 0;
}

TEST(X11Errors, AnErrorHandedBackByTheHandlerBeforeOursComesToAnEnd) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    // In a child: an error that goes round never returns, and the handlers are the whole process's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) _exit(2);
        platform::WatchForLostWindows(display);
        g_found = XSetErrorHandler(HandsOnToWhatItFound); // the window system's start
        platform::WatchForLostWindows(display);           // ours back in front
        XFreePixmap(display, 0x1234567);                  // BadPixmap: not about a window, so handed on
        XSync(display, False);
        _exit(g_handedOn == 1 ? 0 : 3);
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the error went round between the handlers for 30 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no display, 3: the handler before ours was not called exactly once";
}

} // namespace
