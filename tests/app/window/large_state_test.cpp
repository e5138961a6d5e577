// The real player started on state files that are huge or hostile: a file of 300 MB is refused by its size, unread,
// and the player answers SIGTERM at once (the temporary files of writes killed with an earlier run are gone); a state
// with a 20 MB playlist name and a library of 60,000 tracks starts, keeps its frames under a second and the watchdog
// quiet through an autosave, stores the name cut to its cap and every track, and answers SIGTERM; a state of 50 MB
// answers a SIGTERM that comes while it is read, without saving over it. Run on a display of the test's own with a
// window manager, as on a desktop.

#include "platform/build_paths.h"
#include "support/child_program.h"
#include "support/parse_json.h"
#include "support/stress_rounds.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The player on the test's display and folders, with sound going to a file; killed on the way out when still running.
class RunningPlayer {
public:
    explicit RunningPlayer(const testsupport::TempDir& media) {
        const std::string output = (media / "vystup.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        pid_ = testsupport::StartChildProgram(ULVO_BINARY, "/dev/null");
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    ~RunningPlayer() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // Bytes the player has read from files and pipes so far (the kernel's count).
    uint64_t bytesRead() const {
        const std::string io = testsupport::ReadFile("/proc/" + std::to_string(pid_) + "/io");
        const size_t at = io.find("rchar:");
        return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
    }
    // The player has ended (by itself); how, for the messages.
    bool endedByItself(std::string& how) {
        int status = 0;
        if (ended_ || waitpid(pid_, &status, WNOHANG) != pid_) return false;
        ended_ = true;
        how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                  : "exit code " + std::to_string(WEXITSTATUS(status));
        return true;
    }
    // Sends SIGTERM; true when the player then ended by itself, with exit code 0, within limit.
    bool terminate(std::chrono::milliseconds limit) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

struct LargeState : ::testing::Test {
    void SetUp() override {
        if (!display.ok()) GTEST_SKIP() << "Xvfb or openbox did not start";
        std::filesystem::create_directories(folders.configFolder());
    }
    std::string log() const { return testsupport::ReadFile(folders.dataFolder() / "ulvo.log"); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    testsupport::PrivateDisplay display{true};
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir media{"ulvo-large-state"};
    std::filesystem::path state = folders.configFolder() / "state.json";
};

TEST_F(LargeState, AFileOf300MegabytesIsRefusedUnreadAndTheStopAnswered) {
    testsupport::WriteFile(state, "{");
    std::filesystem::resize_file(state, uintmax_t(300) << 20); // sparse: no disk is used
    // What writes killed with an earlier run left in the program's folders goes at the start.
    std::filesystem::create_directories(folders.dataFolder());
    const std::filesystem::path leftovers[] = {folders.configFolder() / "state.json.tmp-Ab3dEfGh9j",
                                               folders.dataFolder() / "playlist_templates.json.tmp-0123456789"};
    for (const auto& leftover : leftovers)
        testsupport::WriteFile(leftover, "{\"playl");
    RunningPlayer player(media);
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(testsupport::WaitFor([&] { return logHas("> nacteni stavu"); }, 20000)) << "the player did not start";
    // The start-up reads none of it (a start that read it whole would leave a stop unanswered for as long as that
    // takes), and the stop is answered.
    ASSERT_TRUE(testsupport::WaitFor([&] { return logHas("hlavni smycka: start"); }, 20000)) << log();
    EXPECT_LT(player.bytesRead(), uint64_t(100) << 20) << "the file was read";
    EXPECT_TRUE(player.terminate(5000ms)) << log();
    const std::string logged = log();
    EXPECT_NE(logged.find("ODMITNUT (dokument ma 314572800 bajtu"), std::string::npos) << logged;
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(folders.configFolder()))
        if (entry.path().filename().string().rfind("state.json.bad-", 0) == 0)
            keptAside = entry.file_size() == (uintmax_t(300) << 20);
    EXPECT_TRUE(keptAside);
    for (const auto& leftover : leftovers)
        EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
}

TEST_F(LargeState, AHugeNameAndALargeLibraryKeepTheWindowGoing) {
    const std::string hugeName(size_t(20) << 20, 'N');
    nlohmann::json library = nlohmann::json::array();
    for (int i = 0; i < 60000; ++i)
        library.push_back("/srv/hudba/sbirka/Interpret " + std::to_string(i) + "/" + std::to_string(i) + ".flac");
    const nlohmann::json document = {{"version", 1},
                                     {"selected", 0},
                                     {"vstScanFolders", nlohmann::json::array({folders.emptyPluginFolder().string()})},
                                     {"playlists", nlohmann::json::array({{{"name", hugeName}, {"tracks", library}},
                                                                          {{"name", "Sal"}, {"tracks", {}}}})}};
    testsupport::WriteFile(state, document.dump());

    RunningPlayer player(media);
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(testsupport::WaitFor([&] { return logHas("hlavni smycka: start"); }, 60000)) << log();
    // The first autosave (10 s after the loop started) writes the state with the name cut to its cap.
    const auto saved = [&] {
        const auto stored = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(state));
        return stored.is_object() && stored["playlists"].is_array() && !stored["playlists"].empty() &&
               stored["playlists"][0]["name"] == std::string(1024, 'N');
    };
    ASSERT_TRUE(testsupport::WaitFor(saved, 40000)) << "no autosave";
    const auto stored = testsupport::ParseJson(testsupport::ReadFile(state));
    EXPECT_EQ(stored["playlists"][0]["tracks"].size(), 60000u);
    EXPECT_TRUE(player.terminate(5000ms)) << log();

    // No pass of a second or more after the start-up, and nothing the watchdog noticed. The first frame is the
    // start-up's last phase ("prvni snimek"): the software GL driver builds its shaders and the fonts go up to it, as
    // long for an empty state as for this one (several seconds on a busy machine), so the first pass counts without it.
    const std::string logged = log();
    const size_t firstFrame = logged.find("< prvni snimek (");
    ASSERT_NE(firstFrame, std::string::npos) << logged;
    int firstFrameMs = std::stoi(logged.substr(firstFrame + std::strlen("< prvni snimek (")));
    // A pass of 200 ms or more is logged as it ends: with a first frame that long, the first line is the first pass.
    if (firstFrameMs < 200) firstFrameMs = 0;
    for (size_t at = logged.find("zadrhnuti hlavni smycky", firstFrame); at != std::string::npos;
         at = logged.find("zadrhnuti hlavni smycky", at + 1)) {
        EXPECT_LT(std::stoi(logged.substr(at + 24)) - firstFrameMs, 1000) << logged.substr(at, 200);
        firstFrameMs = 0;
    }
    EXPECT_EQ(logged.find("neodpovida"), std::string::npos) << logged;
}

// A show of 50,000 short files the player has never seen: its background work reads every length and tag and
// computes the waveforms meanwhile. The player stays running all the while (a run of a benchmark once saw it end by
// itself within two minutes, leaving nothing behind), its window answers the desktop's pings every few seconds,
// nothing crashes, and it answers a stop at the end. The ordinary run (CI's) lasts 20 s; the full check leaves the
// show running for 10 minutes at load: ULVO_STRESS_SECONDS=600 (scripts/stress-tests.sh -s 600).
TEST_F(LargeState, AShowOf50000NewFilesStaysRunningAndAnswers) {
    const std::string one = (media / "one.wav").string();
    ASSERT_EQ(testsupport::RunCommand("sox -n -r 44100 -c 2 -b 16 '" + one + "' synth 0.5 sine 440 vol 0.5"), 0);
    const std::filesystem::path rows = media / "rows";
    std::filesystem::create_directories(rows);
    nlohmann::json tracks = nlohmann::json::array();
    for (int i = 0; i < 50000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Skladba %05d.wav", i);
        std::filesystem::create_hard_link(one, rows / name);
        tracks.push_back((rows / name).string());
    }
    const nlohmann::json document = {
        {"selected", 0},
        {"vstScanFolders", nlohmann::json::array({folders.emptyPluginFolder().string()})},
        {"playlists", nlohmann::json::array({{{"name", "Show"}, {"current", 0}, {"tracks", tracks}}})}};
    testsupport::WriteFile(state, document.dump());

    RunningPlayer player(media);
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(testsupport::WaitFor([&] { return logHas("hlavni smycka: start"); }, 60000)) << log();
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    const unsigned long window = x11.waitForWindow("Ulvo", 30000, true);
    ASSERT_NE(window, 0u) << "the main window did not appear";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(testsupport::StressSeconds(20));
    auto nextPing = std::chrono::steady_clock::now();
    int pings = 0;
    std::string how;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(player.endedByItself(how)) << "the player ended by itself (" << how << "); the end of its log:\n"
                                                << log().substr(log().size() > 4000 ? log().size() - 4000 : 0) << "\n"
                                                << testsupport::ReadFile(folders.dataFolder() / "crash.log");
        if (std::chrono::steady_clock::now() >= nextPing) {
            // A window manager takes a program that leaves its ping unanswered for a few seconds for hung.
            ASSERT_TRUE(x11.answersPing(window, 5000)) << "the window did not answer within 5 s; the end of the log:\n"
                                                       << log().substr(log().size() > 4000 ? log().size() - 4000 : 0);
            ++pings;
            nextPing = std::chrono::steady_clock::now() + 3s;
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GT(pings, 1);
    EXPECT_TRUE(player.terminate(10000ms)) << log();
    // Nothing crashed and nothing ended it (a busy machine may leave the record of a slow stretch, which is no end).
    const std::string records = testsupport::ReadFile(folders.dataFolder() / "crash.log");
    for (size_t at = records.find("\n=== "); at != std::string::npos; at = records.find("\n=== ", at + 1))
        EXPECT_EQ(records.compare(at, std::strlen("\n=== zasek"), "\n=== zasek"), 0) << records.substr(at, 300);
}

// A state of 50 MB (180,000 tracks) takes seconds to read on a busy machine: a stop asked meanwhile ends the reading
// and the program within 5 s, and what was read only in part is never saved: the user's file stays as it was, and is
// not set aside as damaged.
TEST_F(LargeState, AStopWhileAHugeStateIsReadEndsTheProgramAndKeepsTheFile) {
    nlohmann::json playlists = nlohmann::json::array();
    for (int p = 0; p < 3; ++p) {
        nlohmann::json tracks = nlohmann::json::array();
        for (int i = 0; i < 60000; ++i)
            tracks.push_back({{"path", "/srv/hudba/sbirka/Interpret " + std::to_string(i % 900) + "/Album " +
                                           std::to_string(i % 37) + "/" + std::to_string(i) + " - Skladba.flac"},
                              {"startOffset", 1.5},
                              {"endOffset", 183.25},
                              {"played", true},
                              {"fadeInSec", 2.0},
                              {"fadeInShape", 1},
                              {"fadeOutSec", 4.0},
                              {"fadeOutShape", 2},
                              {"loopStart", 10.0},
                              {"loopEnd", 20.0},
                              {"loopEnabled", false}});
        playlists.push_back({{"name", "Sbirka " + std::to_string(p)}, {"tracks", std::move(tracks)}});
    }
    const std::string text =
        nlohmann::json{{"version", 1}, {"selected", 0}, {"playlists", std::move(playlists)}}.dump(2);
    ASSERT_GE(text.size(), size_t(50) << 20);
    testsupport::WriteFile(state, text);

    RunningPlayer player(media);
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(testsupport::WaitFor([&] { return logHas("> nacteni stavu"); }, 60000)) << log();
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(player.terminate(5000ms)) << "no end within 5 s of the stop\n" << log();
    std::cout
        << "ended "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAt).count()
        << " ms after the stop\n";
    const std::string logged = log();
    // The stop came during the reading (the file is far too large for it to be over so soon).
    ASSERT_NE(logged.find("zastaveno zadosti o konec"), std::string::npos) << logged;
    EXPECT_TRUE(testsupport::ReadFile(state) == text) << "the state file changed";
    for (const auto& entry : std::filesystem::directory_iterator(folders.configFolder()))
        EXPECT_EQ(entry.path().filename().string().find(".bad-"), std::string::npos) << entry.path();
}

} // namespace
