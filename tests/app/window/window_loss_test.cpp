// Windows taken away from outside the program, on a display of the test's own
// with a window manager: a tool window destroyed by another client counts as
// closed and the rest of the program draws on; the program's whole connection
// closed by the server (xkill) ends the program through its own shutdown,
// with its state saved, instead of a crash.

#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "audio/engine/player.h"
#include "platform/build_paths.h"
#include "platform/gui_window.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

int g_lossDraws = 0;
void CountLossDraw(FrameContext&) {
    ++g_lossDraws;
}

const ToolWindowKind kLossWindow[] = {{.label = "TestWindow",
                                       .slot = &FrameContext::recorderWindow,
                                       .group = 2,
                                       .openFlag = &AppUiState::recorderWindowOpen,
                                       .placement = &WindowGeometry::recorder,
                                       .savePlacementOnClose = true,
                                       .spec = {.fixedTitle = "Ulvo — Test", .defaultWidth = 320, .defaultHeight = 240},
                                       .body = CountLossDraw}};

TEST(WindowLoss, AToolWindowDestroyedFromOutsideIsTakenAsClosed) {
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    // A window system left running by an earlier test would still be on that test's display.
    platform::ShutdownWindowSystem();
    // Whatever fails below, the window system ends before the display does.
    struct WindowSystemEnd {
        ~WindowSystemEnd() { platform::ShutdownWindowSystem(); }
    } windowSystemEnd;
    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    platform::GuiWindow main;
    Player player;
    AppUiState state;
    ASSERT_TRUE(main.create("Ulvo", 900, 600, true));
    auto ctx = std::make_unique<FrameContext>(main, player, state);
    auto pass = [&] {
        platform::PumpWindowEvents();
        RunToolWindowSlots(*ctx, kLossWindow, 2);
        ASSERT_TRUE(main.beginFrame());
        main.endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first opening" : "opened again");
        state.recorderWindowOpen = true;
        pass();
        ASSERT_TRUE(ctx->recorderWindow);
        const unsigned long xwindow = x11.waitForWindow("Ulvo — Test", 5000);
        ASSERT_NE(xwindow, 0u);
        g_lossDraws = 0;
        ASSERT_TRUE(testsupport::WaitFor([&] {
            pass();
            return g_lossDraws > 3;
        }));

        // Destroyed while the program keeps drawing it: no crash, the slot empties and the flag goes off.
        ASSERT_TRUE(x11.destroyWindow(xwindow));
        EXPECT_TRUE(testsupport::WaitFor([&] {
            pass();
            return !ctx->recorderWindow;
        })) << "the destroyed window was not taken as closed";
        EXPECT_FALSE(state.recorderWindowOpen);
        for (int i = 0; i < 5; ++i)
            pass();
    }
    DestroyAllToolWindows(*ctx);
    ctx.reset();
    main.destroy();
}

// xkill on the lighting window closes the player's connection to the X server, and every window with it: the player
// ends within 5 s with exit code 0, its state saved, and no crash recorded.
TEST(WindowLoss, TheConnectionKilledFromOutsideEndsTheProgramCleanly) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir media("ulvo-loss");
    const std::string errors = (media / "stderr.txt").string();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const pid_t pid = testsupport::StartChildProgram(ULVO_BINARY, errors);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_GT(pid, 0);
    struct Reaper {
        pid_t pid;
        bool done = false;
        ~Reaper() {
            if (!done) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    const unsigned long main = x11.waitForWindow("Ulvo", 20000, true);
    ASSERT_NE(main, 0u) << "the main window did not appear";
    const std::filesystem::path log = folders.dataFolder() / "ulvo.log";
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadFile(log).find("hlavni smycka: start") != std::string::npos; }, 20000));
    const std::string id = std::to_string(main);
    unsigned long lighting = 0;
    for (int attempt = 0; attempt < 5 && lighting == 0; ++attempt) {
        testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + id + " key ctrl+shift+l >/dev/null 2>&1");
        lighting = x11.waitForWindow("Ulvo — Osvětlovač", 3000);
    }
    ASSERT_NE(lighting, 0u) << "Ctrl+Shift+L did not open the lighting window";

    ASSERT_TRUE(x11.killClient(lighting));
    int status = 0;
    const bool ended = testsupport::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000);
    ASSERT_TRUE(ended) << "the player did not end within 5 s";
    reaper.done = true;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string logged = testsupport::ReadFile(log);
    EXPECT_NE(logged.find("spojeni s X serverem"), std::string::npos);
    EXPECT_NE(logged.find("ulozeni stavu"), std::string::npos) << "the state was not saved at exit";
    EXPECT_FALSE(testsupport::ReadFile(folders.dataFolder() / "ukonceno.ok").empty()) << "no clean-exit marker";
    EXPECT_TRUE(testsupport::ReadFile(folders.dataFolder() / "crash.log").empty())
        << testsupport::ReadFile(folders.dataFolder() / "crash.log");
    EXPECT_FALSE(testsupport::ReadFile(folders.configFolder() / "state.json").empty());
}

} // namespace
