// The system's stop requests end the player through its own shutdown: SIGTERM (logout, shutdown, a service stop),
// SIGINT and SIGHUP fade out what plays, save the state and exit 0 within 5 s, without the quit confirmation that
// the window's close button asks. Run on a display of the test's own with a window manager, as on a desktop.

#include "support/temp_dir.h"
#include "platform/build_paths.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct StopCase {
    const char* name;
    int signal;
    bool playing;
    // The next item is a FIFO nobody writes: when the short current item ends, its opening hangs for good.
    bool hungNext = false;
};

// The last lines of a log, for the message of a failed case.
std::string LogTail(const std::string& text, size_t lines = 25) {
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsWithStateSavedAndNoQuestion) {
    const StopCase c = GetParam();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    testsupport::PrivateDisplay display{true};
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir media("ulvo-stop");
    const std::string track = (media / "ton.wav").string();
    ASSERT_EQ(testsupport::RunCommand("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + track + "' synth " +
                                      (c.hungNext ? "2" : "60") + " square 0 vol 0.5 >/dev/null 2>&1"),
              0);
    const std::string fifo = (media / "visi.wav").string();
    if (c.hungNext) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    std::filesystem::create_directories(folders.configFolder());
    const std::string stored = "{\"version\": 1, \"selected\": 0, \"playlists\": [{\"name\": \"Sal\", \"current\": 0, "
                               "\"tracks\": [{\"path\": \"" +
                               track + "\"}" + (c.hungNext ? ", {\"path\": \"" + fifo + "\"}" : std::string()) +
                               "]}]}";
    testsupport::WriteFile(folders.configFolder() / "state.json", stored);

    const std::string output = (media / "vystup.raw").string();
    const std::string errors = (media / "stderr.txt").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    char* argv[] = {const_cast<char*>(ULVO_BINARY), nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The player dies with the test process however that ends, so that it never holds the runner's output.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
        execv(ULVO_BINARY, argv);
        _exit(127);
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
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

    const unsigned long window = x11.waitForWindow("Ulvo", 20000, true);
    ASSERT_NE(window, 0u) << "the main window did not appear";
    const std::filesystem::path log = folders.dataFolder() / "ulvo.log";
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadFile(log).find("hlavni smycka: start") != std::string::npos; }, 20000));

    if (c.playing) {
        auto sounding = [&] {
            const std::string bytes = testsupport::ReadFile(output);
            const float* samples = reinterpret_cast<const float*>(bytes.data());
            for (size_t i = bytes.size() / sizeof(float); i-- > 0 && i + 48000 > bytes.size() / sizeof(float);)
                if (samples[i] > 0.25f) return true;
            return false;
        };
        const std::string id = std::to_string(window);
        int focused = -1;
        for (int attempt = 0; attempt < 5 && focused != 0; ++attempt)
            focused = testsupport::RunCommand("timeout 10 xdotool windowfocus --sync " + id + " key space >/dev/null 2>&1");
        ASSERT_EQ(focused, 0) << "the player's window never got the keyboard";
        ASSERT_TRUE(testsupport::WaitFor(sounding, 10000)) << "Space did not start the playlist";
        if (c.hungNext) {
            // The 2 s item has ended and the FIFO's opening hangs (it was asked for ahead of the end): the stop below
            // must not wait for that opening.
            ASSERT_TRUE(testsupport::WaitFor([&] { return !sounding(); }, 10000)) << "the first item did not end";
            std::this_thread::sleep_for(500ms);
        }
    }

    kill(pid, c.signal);
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(20ms);
    }
    // A player still running is killed by the reaper on the way out, so that it never outlives the test.
    ASSERT_TRUE(ended) << "the player did not end within 5 s; its log ends with:\n"
                       << LogTail(testsupport::ReadFile(folders.dataFolder() / "ulvo.log"));
    reaper.done = true;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    const std::string logged = testsupport::ReadFile(log);
    EXPECT_NE(logged.find("ukonceni: signal " + std::to_string(c.signal)), std::string::npos);
    EXPECT_NE(logged.find("ulozeni stavu"), std::string::npos) << "the state was not saved at exit";
    EXPECT_FALSE(testsupport::ReadFile(folders.dataFolder() / "ukonceno.ok").empty()) << "no clean-exit marker";
    const std::string saved = testsupport::ReadFile(folders.configFolder() / "state.json");
    EXPECT_NE(saved, stored);
    EXPECT_NE(saved.find(track), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(errors).find("terminate called"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{"TermWhilePlaying", SIGTERM, true},
                                           StopCase{"IntWhilePlaying", SIGINT, true},
                                           StopCase{"HangUpWhileIdle", SIGHUP, false},
                                           StopCase{"TermWhileTheNextItemHangs", SIGTERM, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
