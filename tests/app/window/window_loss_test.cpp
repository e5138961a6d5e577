// Windows taken away from outside the program, on a display of the test's own
// with a window manager: a tool window destroyed by another client counts as
// closed and the rest of the program draws on; the program's whole connection
// closed by the server (xkill), or the X server itself ending under it (a
// desktop session that crashed or restarted), ends the program through its own
// shutdown, with its state saved, instead of a crash or a hang.

#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "audio/engine/player.h"
#include "platform/build_paths.h"
#include "platform/gui_window.h"
#include "platform/x11_window_loss.h"
#include "support/child_program.h"
#include "support/stress_rounds.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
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

// The window maker of the case below, run in a process of its own (this test binary started again, with
// ULVO_TEST_WINDOW_MAKER set): a window of its own, then windows with their GL contexts made, drawn once and
// destroyed over and over until the connection goes. Ends with 0 once it has seen the connection lost.
TEST(WindowLoss, WindowMakerOfTheCaseBelow) {
    if (std::getenv("ULVO_TEST_WINDOW_MAKER") == nullptr)
        GTEST_SKIP() << "run by the case below in a process of its own";
    platform::GuiWindow main;
    if (!main.create("Ulvo — Loss maker", 320, 240, true)) _exit(2);
    for (;;) {
        platform::GuiWindow window;
        if (!window.create("Ulvo — Made", 320, 240, true)) break;
        if (window.beginFrame()) window.endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
        window.destroy();
    }
    _exit(platform::DisplayConnectionLost() ? 0 : 3);
}

// The connection killed at a random moment while windows and their GL contexts are made one after another (most of
// the time goes into making the context): the libraries that make them read the empty answers of the closed
// connection, and the making gives up instead of crashing; the program sees the connection lost.
TEST(WindowLoss, WindowsMadeWhileTheConnectionIsKilledGiveUpWithoutACrash) {
    testsupport::PrivateDisplay display{false};
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    testsupport::ScopedAppFolders folders; // the window maker's log goes there
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    std::mt19937 random(std::random_device{}());
    const int rounds = testsupport::StressRounds(6);
    for (int round = 0; round < rounds; ++round) {
        const int after = std::uniform_int_distribution<int>(0, 400)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(after) + " ms into the making");
        const pid_t pid =
            testsupport::StartOwnCase("WindowLoss.WindowMakerOfTheCaseBelow", "ULVO_TEST_WINDOW_MAKER", "1");
        ASSERT_GT(pid, 0);
        testsupport::ChildReaper reaper{pid};
        const unsigned long main = x11.waitForWindow("Ulvo — Loss maker", 30000);
        ASSERT_NE(main, 0u) << "the window maker did not start";
        ASSERT_NE(x11.waitForWindow("Ulvo — Made", 30000), 0u) << "the window maker made no window";
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        ASSERT_TRUE(x11.killClient(main));
        int status = 0;
        ASSERT_TRUE(testsupport::WaitForChild(pid, 20000, status))
            << "the window maker did not end within 20 s of its connection";
        reaper.done = true;
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

// The window shower of the case below, run in a process of its own (ULVO_TEST_WINDOW_SHOWER names what it does):
// windows made (said by the file ULVO_TEST_KILLED names, with ".ready"), then, once the case has killed their
// connection and said so (the file in ULVO_TEST_KILLED), one of
// them shown, hidden or brought forward as the program does. Each of these makes SDL wait for the server's map or
// unmap notice. Ends with 0 once it has seen the connection lost, 3 when it has not; never, when the wait is not left.
TEST(WindowLoss, WindowShowerOfTheCaseBelow) {
    const char* what = std::getenv("ULVO_TEST_WINDOW_SHOWER");
    const char* killed = std::getenv("ULVO_TEST_KILLED");
    if (what == nullptr || killed == nullptr) GTEST_SKIP() << "run by the case below in a process of its own";
    const std::string action = what;
    // The window shown or hidden, then the one the case finds (and kills the connection through) once both are made.
    platform::GuiWindow window, found;
    if (!window.create("Ulvo — Shown", 320, 240, action == "hide")) _exit(2);
    if (!found.create("Ulvo — Shower", 320, 240, true)) _exit(2);
    std::ofstream(std::string(killed) + ".ready") << "ready";
    while (!std::filesystem::exists(killed))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (action == "show") window.showIfHidden();
    if (action == "showNoActivate") window.showNoActivate();
    if (action == "raise") window.raise();
    if (action == "restore") window.restore();
    if (action == "hide") window.hide(false);
    _exit(platform::DisplayConnectionLost() ? 0 : 3);
}

// The connection killed just before a window is shown, hidden or brought forward (the main window shows last thing
// in the start, after the state is read): SDL waits for the server's notice of it over the closed connection. The
// wait is left at once, and the program sees the connection lost, instead of waiting for ever.
TEST(WindowLoss, AWindowShownOrHiddenOverAKilledConnectionDoesNotWaitForIt) {
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    testsupport::ScopedAppFolders folders; // the shower's log goes there
    testsupport::TempDir dir("ulvo-shower");
    for (const char* action : {"show", "showNoActivate", "raise", "restore", "hide"}) {
        SCOPED_TRACE(action);
        const std::string killed = (dir / (std::string(action) + ".killed")).string();
        setenv("ULVO_TEST_KILLED", killed.c_str(), 1);
        const pid_t pid =
            testsupport::StartOwnCase("WindowLoss.WindowShowerOfTheCaseBelow", "ULVO_TEST_WINDOW_SHOWER", action);
        unsetenv("ULVO_TEST_KILLED");
        ASSERT_GT(pid, 0);
        testsupport::ChildReaper reaper{pid};
        ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(killed + ".ready"); }, 30000))
            << "the shower did not make its windows";
        {
            testsupport::X11Display x11;
            ASSERT_TRUE(x11.ok());
            const unsigned long window = x11.waitForWindow("Ulvo — Shower", 30000);
            ASSERT_NE(window, 0u) << "the shower made no window";
            ASSERT_TRUE(x11.killClient(window));
        }
        std::ofstream(killed) << "killed";
        int status = 0;
        ASSERT_TRUE(testsupport::WaitForChild(pid, 10000, status))
            << "the shower still waited for the server 10 s after it was told its connection was gone";
        reaper.done = true;
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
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
    // No playlists (the default one is made, as at a first start) and no plug-in folders to scan.
    std::filesystem::create_directories(folders.configFolder());
    const std::string stored = "{\"version\": 1, " + folders.noPluginFoldersMember() + ", \"playlists\": []}";
    testsupport::WriteFile(folders.configFolder() / "state.json", stored);
    const std::string errors = (media / "stderr.txt").string();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const pid_t pid = testsupport::StartChildProgram(ULVO_BINARY, errors);
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_GT(pid, 0);
    testsupport::ChildReaper reaper{pid};

    const unsigned long main = x11.waitForWindow("Ulvo", 20000, true);
    ASSERT_NE(main, 0u) << "the main window did not appear";
    const std::filesystem::path log = folders.dataFolder() / "ulvo.log";
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadFile(log).find("hlavni smycka: start") != std::string::npos; }, 20000));
    const std::string id = std::to_string(main);
    unsigned long lighting = 0;
    // The shortcut opens and closes the window: a second press while a busy machine is still making the window would
    // close it again, so each press waits as long as a user would for the window to come.
    for (int attempt = 0; attempt < 3 && lighting == 0; ++attempt) {
        testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + id + " key ctrl+shift+l >/dev/null 2>&1");
        lighting = x11.waitForWindow("Ulvo — Osvětlovač", 15000);
    }
    ASSERT_NE(lighting, 0u) << "Ctrl+Shift+L did not open the lighting window";

    ASSERT_TRUE(x11.killClient(lighting));
    int status = 0;
    const bool ended = testsupport::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000);
    ASSERT_TRUE(ended) << "the player did not end within 5 s; its log:\n" << testsupport::ReadFile(log);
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
    const std::string saved = testsupport::ReadFile(folders.configFolder() / "state.json");
    EXPECT_FALSE(saved.empty());
    EXPECT_NE(saved, stored) << "the state was not written at exit";
}

// The player as a user runs it on the test's display: its own folders, a stored playlist with one film (made here,
// with sound), the dummy sound driver. What is open when its display goes away is one of the cases below.
enum class OpenThing { Nothing, ToolWindow, Film };

struct LossCase {
    const char* name;
    OpenThing open;
};

class PlayerOnOwnDisplay {
public:
    explicit PlayerOnOwnDisplay(const std::string& film) {
        const std::filesystem::path config = folders_.configFolder();
        std::filesystem::create_directories(config);
        stored_ = "{" + folders_.noPluginFoldersMember() +
                  R"(,"selected":0,"playlists":[{"name":"Show","current":0,"tracks":[")" + film + R"("]}]})";
        std::ofstream(config / "state.json") << stored_;
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        pid_ = testsupport::StartChildProgram(ULVO_BINARY, (folders_.root() / "stderr.txt").string());
        unsetenv("SDL_AUDIODRIVER");
        started_ = std::chrono::steady_clock::now();
    }
    ~PlayerOnOwnDisplay() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PlayerOnOwnDisplay(const PlayerOnOwnDisplay&) = delete;
    PlayerOnOwnDisplay& operator=(const PlayerOnOwnDisplay&) = delete;

    pid_t pid() const { return pid_; }
    std::string log() const { return testsupport::ReadFile(folders_.dataFolder() / "ulvo.log"); }
    bool logged(const char* text) const { return log().find(text) != std::string::npos; }
    // The main loop runs (the window is up and drawn).
    bool running(int ms = 30000) const {
        return testsupport::WaitFor([&] { return logged("hlavni smycka: start"); }, ms);
    }
    double secondsSinceStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    // A key chord sent to the main window as a user types it.
    void type(const std::string& chord) const {
        // Its title is "Ulvo" and then the version with the load figures (xdotool's names ignore case: not the
        // hidden "ulvo-root").
        testsupport::RunCommand("timeout 10 xdotool search --sync --name '^Ulvo( v|$)' windowfocus --sync key " +
                                chord + " >/dev/null 2>&1");
    }

    // Waits for the end; the way it ended, for the messages.
    bool ended(int ms) {
        ended_ = testsupport::WaitFor([&] { return waitpid(pid_, &status_, WNOHANG) == pid_; }, ms);
        return ended_;
    }
    // The main loop ran before the end.
    bool loopRan() const { return logged("hlavni smycka: start"); }
    // Checks that the start was given up without a main window, as the program does when it cannot make one: exit
    // code 1, no signal, the state file as it was (nothing was read into the program, so nothing may be saved over
    // it), no crash record, and the run marker left without its clean-exit marker.
    void expectStartGivenUp() const {
        EXPECT_TRUE(WIFEXITED(status_)) << "ended by signal " << (WIFSIGNALED(status_) ? WTERMSIG(status_) : 0) << "\n"
                                        << testsupport::ReadFile(folders_.root() / "stderr.txt");
        if (WIFEXITED(status_)) {
            EXPECT_EQ(WEXITSTATUS(status_), 1);
        }
        const std::string text = log();
        EXPECT_NE(text.find("spojeni s X serverem"), std::string::npos) << text;
        EXPECT_EQ(text.find("ulozeni stavu"), std::string::npos) << text;
        EXPECT_EQ(testsupport::ReadFile(folders_.configFolder() / "state.json"), stored_);
        const std::string running = testsupport::ReadFile(folders_.dataFolder() / "bezi.txt");
        EXPECT_FALSE(running.empty());
        EXPECT_NE(testsupport::ReadFile(folders_.dataFolder() / "ukonceno.ok"), running);
        expectNoCrashRecord();
    }
    // Checks that the end was the program's own: exit code 0, no signal, the state saved, the clean-exit marker of
    // this run written, no crash record.
    void expectOwnEnd() const {
        EXPECT_TRUE(WIFEXITED(status_)) << "ended by signal " << (WIFSIGNALED(status_) ? WTERMSIG(status_) : 0) << "\n"
                                        << testsupport::ReadFile(folders_.root() / "stderr.txt");
        if (WIFEXITED(status_)) {
            EXPECT_EQ(WEXITSTATUS(status_), 0);
        }
        const std::string text = log();
        EXPECT_NE(text.find("ulozeni stavu"), std::string::npos) << "the state was not saved at exit:\n" << text;
        const std::string running = testsupport::ReadFile(folders_.dataFolder() / "bezi.txt");
        EXPECT_FALSE(running.empty());
        EXPECT_EQ(testsupport::ReadFile(folders_.dataFolder() / "ukonceno.ok"), running) << "no clean-exit marker";
        expectNoCrashRecord();
        EXPECT_NE(testsupport::ReadFile(folders_.configFolder() / "state.json").find("\"Show\""), std::string::npos);
    }
    // No crash record: a busy machine may leave the record of a slow stretch of the start, which is no crash.
    void expectNoCrashRecord() const {
        const std::string records = testsupport::ReadFile(folders_.dataFolder() / "crash.log");
        for (size_t at = records.find("\n=== "); at != std::string::npos; at = records.find("\n=== ", at + 1))
            EXPECT_EQ(records.compare(at, std::strlen("\n=== zasek"), "\n=== zasek"), 0) << records.substr(at, 600);
    }

private:
    testsupport::ScopedAppFolders folders_;
    std::string stored_; // the state file the player starts on
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::chrono::steady_clock::time_point started_;
};

// A film with sound for the cases that play one.
const std::string& LossFilm() {
    static testsupport::TempDir dir("ulvo-loss-film");
    static const std::string path = [] {
        const std::string file = (dir / "film.mp4").string();
        testsupport::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=30 -f lavfi -i "
                                "sine=frequency=440:duration=30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                                "-c:a aac -shortest '" +
                                file + "'");
        return file;
    }();
    return path;
}

// Opens what the case asks for: the lighting window (Ctrl+Shift+L), or the picture window (V) on the current film,
// which then plays (Space). True once it shows.
bool OpenForCase(PlayerOnOwnDisplay& player, OpenThing open) {
    if (open == OpenThing::Nothing) return true;
    const char* chord = open == OpenThing::ToolWindow ? "ctrl+shift+l" : "v";
    const char* title = open == OpenThing::ToolWindow ? "Osvětlovač" : "film\\.mp4";
    for (int attempt = 0; attempt < 3; ++attempt) {
        player.type(chord);
        // Both keys switch their window: typed again only when it did not come.
        if (testsupport::RunCommand("timeout 10 xdotool search --sync --name '" + std::string(title) +
                                    "' >/dev/null 2>&1") != 0)
            continue;
        if (open == OpenThing::ToolWindow) return true;
        player.type("space");
        return testsupport::WaitFor([&] { return player.logged("obraz: openOnWorker start"); }, 10000);
    }
    return false;
}

class DisplayGone : public ::testing::TestWithParam<LossCase> {};

// The X server ends under the running player 1 to 5 s after its start, with nothing, a tool window or a playing
// film open: the player ends within 10 s by its own shutdown, exit code 0, its state saved and its clean-exit
// marker written, without a crash record. Alternately the server crashes (SIGKILL) and is stopped (SIGTERM).
TEST_P(DisplayGone, TheXServerEndingUnderThePlayerEndsItByItsOwnShutdown) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    const LossCase& c = GetParam();
    const std::string& film = LossFilm();
    ASSERT_TRUE(std::filesystem::exists(film));
    std::mt19937 random(std::random_device{}());
    const int rounds = testsupport::StressRounds(1);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::PrivateDisplay display{true};
        ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
        PlayerOnOwnDisplay player(film);
        ASSERT_GT(player.pid(), 0);
        ASSERT_TRUE(player.running()) << player.log();
        ASSERT_TRUE(OpenForCase(player, c.open)) << player.log();
        const double at = std::uniform_real_distribution<double>(1.0, 5.0)(random);
        while (player.secondsSinceStart() < at)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(display.endServer(round % 2 == 0));
        ASSERT_TRUE(player.ended(10000)) << "the player did not end within 10 s of its display:\n" << player.log();
        player.expectOwnEnd();
        EXPECT_NE(player.log().find("spojeni s X serverem"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(WhatIsOpen, DisplayGone,
                         ::testing::Values(LossCase{"Nothing", OpenThing::Nothing},
                                           LossCase{"ToolWindow", OpenThing::ToolWindow},
                                           LossCase{"Film", OpenThing::Film}),
                         [](const auto& info) { return std::string(info.param.name); });

// The player's connection killed from outside (xkill) at a random moment: before its first frame, while it draws,
// while a tool window opens, while a film plays. Every time it ends by its own shutdown with its state saved; never
// a crash. The ordinary run (CI's) has 4 rounds, one per moment; the full check is 200 rounds at load:
// ULVO_STRESS_ROUNDS=200 (scripts/stress-tests.sh -r 200).
TEST(WindowLoss, TheConnectionKilledAtRandomMomentsEndsTheProgramCleanlyEveryTime) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    const std::string& film = LossFilm();
    ASSERT_TRUE(std::filesystem::exists(film));
    std::mt19937 random(std::random_device{}());
    const int rounds = testsupport::StressRounds(4);
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    for (int round = 0; round < rounds; ++round) {
        const int moment = round % 4;
        static const char* const kMoments[] = {"before the first frame", "while drawing", "while a tool window opens",
                                               "while a film plays"};
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " + kMoments[moment]);
        PlayerOnOwnDisplay player(film);
        ASSERT_GT(player.pid(), 0);
        unsigned long target = 0;
        {
            // The test's own connection lives only while it looks for the window.
            testsupport::X11Display x11;
            ASSERT_TRUE(x11.ok());
            target = x11.waitForWindow("Ulvo", 30000, true);
            ASSERT_NE(target, 0u) << "no window of the player appeared";
            if (moment >= 1) {
                ASSERT_TRUE(player.running()) << player.log();
            }
            if (moment == 1)
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
            if (moment == 2) {
                player.type("ctrl+shift+l");
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
            }
            if (moment == 3) {
                ASSERT_TRUE(OpenForCase(player, OpenThing::Film)) << player.log();
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1000)(random)));
            }
            ASSERT_TRUE(x11.killClient(target));
        }
        ASSERT_TRUE(player.ended(10000)) << "the player did not end within 10 s:\n" << player.log();
        player.expectOwnEnd();
    }
}

// The player's connection killed while it makes a window and its GL context: the hidden window the window system
// makes at the start (before any window shows), the popup it makes a second after its start, the lighting window
// (Ctrl+Shift+L), the picture window of a film (V). The libraries that make them read the empty answers of the closed
// connection; the player never crashes. The kill comes 0 to 50 ms after the server made the window, while the program
// is still at it. Once its main loop runs, the player ends by its own shutdown with its state saved; at the start,
// with no main window to draw in, it gives up the start as for any main window that cannot be made: exit code 1, the
// state file untouched, and the run left marked as not ended cleanly, so that the next start reports it.
TEST(WindowLoss, TheConnectionKilledWhileAWindowIsMadeEndsTheProgramCleanlyEveryTime) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    const std::string& film = LossFilm();
    ASSERT_TRUE(std::filesystem::exists(film));
    struct MadeCase {
        const char* window;
        const char* chord; // typed for it once the main loop runs; none for the windows the player makes by itself
        bool atStart;      // made while the player starts, before any window of its own shows
        int latestMicros;  // the kill comes up to this long after the server made the window
    };
    // The hidden window and its context take a few milliseconds to make, a window that shows tens of them.
    static const MadeCase kCases[] = {{"the hidden window of the start", nullptr, true, 10000},
                                      {"the popup", nullptr, false, 50000},
                                      {"the lighting window", "ctrl+shift+l", false, 50000},
                                      {"a film's picture window", "v", false, 50000}};
    constexpr int kCaseCount = static_cast<int>(std::size(kCases));
    std::mt19937 random(std::random_device{}());
    const int rounds = testsupport::StressRounds(2 * kCaseCount);
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    for (int round = 0; round < rounds; ++round) {
        const MadeCase& c = kCases[round % kCaseCount];
        const int delay = std::uniform_int_distribution<int>(0, c.latestMicros)(random);
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " + c.window + ", " + std::to_string(delay) +
                     " us after the window was made");
        std::unique_ptr<PlayerOnOwnDisplay> player;
        {
            testsupport::X11Display x11;
            ASSERT_TRUE(x11.ok());
            if (c.atStart) {
                // Watched from before the start: the first windows the player makes are its hidden window and the
                // probe its GL library makes on the way.
                x11.watchWindowsMade();
                player = std::make_unique<PlayerOnOwnDisplay>(film);
                ASSERT_GT(player->pid(), 0);
                ASSERT_TRUE(x11.killClientWhileItMakesWindow(0, delay, 30000))
                    << "the player made no window to kill it under:\n"
                    << player->log();
            } else {
                player = std::make_unique<PlayerOnOwnDisplay>(film);
                ASSERT_GT(player->pid(), 0);
                const unsigned long main = x11.waitForWindow("Ulvo", 30000, true);
                ASSERT_NE(main, 0u) << "no window of the player appeared";
                ASSERT_TRUE(player->running()) << player->log();
                // The popup comes a second after the main loop starts; a key typed asks for the other windows.
                // Either way the next window the player makes is the one killed under it.
                x11.watchWindowsMade();
                bool killed = false;
                for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
                    if (c.chord != nullptr || attempt > 0) player->type(c.chord ? c.chord : "ctrl+shift+l");
                    killed = x11.killClientWhileItMakesWindow(main, delay, 10000);
                }
                ASSERT_TRUE(killed) << "the player made no window to kill it under:\n" << player->log();
            }
        }
        if (!player->ended(10000)) {
            // A player that ends a little later was slow; one that does not end at all waits for the gone server.
            const bool later = player->ended(30000);
            FAIL() << "the player did not end within 10 s"
                   << (later ? " (it did within 40 s)" : " (nor within 40 s: it hangs)") << ":\n"
                   << player->log();
        }
        // Killed at the start, the connection may still go only once the main window is made and the start has
        // gone on to its main loop: then the end is the loop's own.
        if (c.atStart && !player->loopRan()) {
            std::cout << "round " << round << ": the start was given up"
                      << (player->logged("skryteho korenoveho okna") ? " while its hidden window was made" : "")
                      << "\n";
            player->expectStartGivenUp();
        } else {
            player->expectOwnEnd();
        }
    }
}

} // namespace
