#include "platform/build_paths.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

using testsupport::WatchdogsOf;

// The player as a child process with the test's folders.
class PlayerProcess {
public:
    PlayerProcess() {
        char* argv[] = {const_cast<char*>(ULVO_BINARY), nullptr};
        if (posix_spawn(&pid_, ULVO_BINARY, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~PlayerProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The watchdog ends by itself once the player is gone; one that does
        // not is not left running after the test.
        if (pid_ > 0 && !watchdogEnded(10s))
            for (pid_t watchdog : WatchdogsOf(pid_))
                kill(watchdog, SIGKILL);
    }
    bool started() const { return pid_ > 0; }
    // Exit status, or -1 when it did not end within the limit.
    int waitExit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // Polls until no watchdog of this player runs any more.
    bool watchdogEnded(std::chrono::milliseconds limit) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!WatchdogsOf(pid_).empty()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    void killHard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

bool WaitForText(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (testsupport::ReadFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        if (!x11.ok()) GTEST_SKIP() << "cannot open the display";
    }
    // Starts the player and waits until its window shows drawn content.
    unsigned long startAndWaitDrawn(PlayerProcess& player) {
        EXPECT_TRUE(player.started());
        unsigned long window = x11.waitForWindow("Ulvo", 20000, true); // the title grows with the version and figures
        EXPECT_NE(window, 0u) << "the main window did not appear";
        if (!window) return 0;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        int colours = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            int w = 0, h = 0;
            colours = testsupport::CountColours(x11.grab(window, w, h));
            if (colours >= 3) break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_GE(colours, 3) << "the window stayed blank";
        return window;
    }
    // A stored state of no playlists (the player makes its default one, as at a first start) and an empty plug-in
    // folder, for the cases about other things than the first start.
    void storeNoPlugins() {
        std::filesystem::create_directories(folders.configFolder());
        testsupport::WriteFile(folders.configFolder() / "state.json",
                               "{\"version\": 1, " + folders.noPluginFoldersMember() + ", \"playlists\": []}");
    }

    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
};

TEST_F(PlayerWindow, StartsDrawsAndEndsCleanlyWhenClosed) {
    PlayerProcess player;
    unsigned long window = startAndWaitDrawn(player);
    ASSERT_NE(window, 0u);

    int w = 0, h = 0;
    x11.grab(window, w, h);
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 700);

    ASSERT_TRUE(x11.requestClose(window));
    EXPECT_EQ(player.waitExit(15s), 0);
    EXPECT_TRUE(player.watchdogEnded(10s)) << "the watchdog outlived a clean exit";

    std::string log = testsupport::ReadFile(folders.dataFolder() / "ulvo.log");
    EXPECT_NE(log.find("===== start: Ulvo 1.0.0 | ImGui "), std::string::npos) << log;
    EXPECT_NE(log.find("audio init: ok"), std::string::npos);
    EXPECT_NE(log.find("hlavni smycka: start"), std::string::npos);
    EXPECT_NE(log.find("> ukonceni: zavirani"), std::string::npos);
    // The workers are joined in this order, once the windows' services are closed.
    size_t at = log.find("> ukonceni: zavirani");
    for (const char* step : {"> ukonceni: kes vlnovek", "> ukonceni: metadata", "> ukonceni: kopie samplu",
                             "> ukonceni: katalog pluginu"}) {
        const size_t next = log.find(step);
        EXPECT_TRUE(next != std::string::npos && at != std::string::npos && next > at) << step << "\n" << log;
        at = next;
    }
    EXPECT_NE(log.find("===== konec ====="), std::string::npos);

    std::string running = testsupport::ReadFile(folders.dataFolder() / "bezi.txt");
    EXPECT_FALSE(running.empty());
    EXPECT_EQ(running, testsupport::ReadFile(folders.dataFolder() / "ukonceno.ok"));
}

TEST_F(PlayerWindow, AKilledRunIsRecordedByTheWatchdogAndReportedAtTheNextStart) {
    storeNoPlugins();
    {
        PlayerProcess first;
        ASSERT_NE(startAndWaitDrawn(first), 0u);
        first.killHard();
        EXPECT_TRUE(WaitForText(folders.dataFolder() / "crash.log", "=== hlidac ", 10s))
            << testsupport::ReadFile(folders.dataFolder() / "crash.log");
        EXPECT_TRUE(first.watchdogEnded(10s)) << "the watchdog did not end after recording the crash";
    }

    PlayerProcess second;
    unsigned long window = startAndWaitDrawn(second);
    ASSERT_NE(window, 0u);
    x11.requestClose(window);
    EXPECT_EQ(second.waitExit(15s), 0);
    EXPECT_TRUE(second.watchdogEnded(10s));

    std::string log = testsupport::ReadFile(folders.dataFolder() / "ulvo.log");
    EXPECT_NE(log.find("POZOR: predchozi beh skoncil padem (zaznam v crash.log)"), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(folders.dataFolder() / "crash.log").find("=== pad predchoziho behu "),
              std::string::npos);
}

// Without a window system the main window cannot be created: with no such video driver, or started with no display
// at all (from a terminal over ssh, a service, a script), whatever driver SDL would fall back to then (its offscreen
// driver shows nothing). The player ends with code 1 within seconds, the run marker stays so the next start reports
// this run, and the single-instance lock goes with it: a start on the desktop right after it opens its window.
TEST_F(PlayerWindow, AMainWindowThatCannotBeCreatedEndsWithCodeOne) {
    struct Case {
        const char* name;
        const char* display;     // DISPLAY for the start, nullptr: none
        const char* videoDriver; // SDL_VIDEODRIVER for the start, nullptr: none
    };
    const std::string desktop = std::getenv("DISPLAY");
    static const Case kCases[] = {{"no such video driver", desktop.c_str(), "zadny-takovy"},
                                  {"no display", nullptr, nullptr},
                                  {"no display, the offscreen driver asked for", nullptr, "offscreen"}};
    storeNoPlugins();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folders.dataFolder() / "ukonceno.ok");
        std::filesystem::remove(folders.dataFolder() / "ulvo.log");
        const char* previous = std::getenv("SDL_VIDEODRIVER");
        const std::string kept = previous ? previous : "";
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        c.videoDriver ? setenv("SDL_VIDEODRIVER", c.videoDriver, 1) : unsetenv("SDL_VIDEODRIVER");
        PlayerProcess player;
        setenv("DISPLAY", desktop.c_str(), 1);
        previous ? setenv("SDL_VIDEODRIVER", kept.c_str(), 1) : unsetenv("SDL_VIDEODRIVER");
        ASSERT_TRUE(player.started());
        EXPECT_EQ(player.waitExit(10s), 1) << testsupport::ReadFile(folders.dataFolder() / "ulvo.log");
        EXPECT_TRUE(player.watchdogEnded(10s));
        EXPECT_FALSE(testsupport::ReadFile(folders.dataFolder() / "bezi.txt").empty());
        EXPECT_TRUE(testsupport::ReadFile(folders.dataFolder() / "ukonceno.ok").empty());
        EXPECT_EQ(testsupport::ReadFile(folders.dataFolder() / "ulvo.log").find("hlavni smycka: start"),
                  std::string::npos);

        PlayerProcess next;
        const unsigned long window = startAndWaitDrawn(next);
        ASSERT_NE(window, 0u) << testsupport::ReadFile(folders.dataFolder() / "ulvo.log");
        ASSERT_TRUE(x11.requestClose(window));
        EXPECT_EQ(next.waitExit(15s), 0);
        EXPECT_TRUE(next.watchdogEnded(10s));
    }
}

// Space plays the selected playlist: the player starts on a stored playlist
// with one track, its window gets the keyboard, one tap of Space, and the
// track's sound arrives in the output file of the disk audio driver.
TEST_F(PlayerWindow, SpacePlaysTheSelectedPlaylist) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    testsupport::TempDir media("ulvo-space");
    const std::string track = (media / "ton.wav").string();
    ASSERT_EQ(testsupport::RunCommand("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + track +
                                      "' synth 20 square 0 vol 0.5 >/dev/null 2>&1"),
              0);
    std::filesystem::create_directories(folders.configFolder());
    testsupport::WriteFile(folders.configFolder() / "state.json",
                           "{" + folders.noPluginFoldersMember() +
                               ", \"version\": 1, \"selected\": 0, \"playlists\": [{\"name\": \"Sal\", \"current\": 0, "
                               "\"tracks\": [{\"path\": \"" +
                               track + "\"}]}]}");
    const std::string output = (media / "vystup.raw").string();
    struct Env {
        const char* name;
        std::string value, kept;
        bool had;
    } env[] = {{"SDL_AUDIODRIVER", "disk", "", false}, {"SDL_DISKAUDIOFILE", output, "", false}};
    for (Env& e : env) {
        const char* old = std::getenv(e.name);
        e.had = old != nullptr;
        e.kept = old ? old : "";
        setenv(e.name, e.value.c_str(), 1);
    }
    PlayerProcess player;
    for (const Env& e : env)
        e.had ? setenv(e.name, e.kept.c_str(), 1) : unsetenv(e.name);
    const unsigned long window = startAndWaitDrawn(player);
    ASSERT_NE(window, 0u);

    // Any sample of the track's level in what the player has written so far.
    auto sounding = [&] {
        const std::string bytes = testsupport::ReadFile(output);
        const float* samples = reinterpret_cast<const float*>(bytes.data());
        for (size_t i = 0; i < bytes.size() / sizeof(float); ++i)
            if (samples[i] > 0.25f) return true;
        return false;
    };
    EXPECT_FALSE(sounding()) << "the player played before Space";
    const std::string id = std::to_string(window);
    // Other window tests share the display and may take the focus meanwhile: a focus that does not arrive is
    // asked for again (bounded), instead of waiting for it for ever.
    int focused = -1;
    for (int attempt = 0; attempt < 5 && focused != 0; ++attempt)
        focused = testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + id + " key space >/dev/null 2>&1");
    ASSERT_EQ(focused, 0) << "the player's window never got the keyboard";
    EXPECT_TRUE(testsupport::WaitFor(sounding, 10000)) << "Space did not start the selected playlist";
}

} // namespace
