#include "audio/engine/asio_bus.h"
#include "audio/engine/jack/jack_fixture.h"
#include "audio/recorder/jack/tone_source.h"
#include "audio/recorder/recorder.h"
#include "audio/recorder/wav_files.h"
#include "platform/build_paths.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using rectest::kChannels;
using rectest::ToneHz;
using rectest::ToneSource;
// The helper script SlowHelper slows down, named while the program is one thread.
[[maybe_unused]] const bool kSlowHelperNamedForTakes = jacktest::SlowHelper::Install();

// Mean power of one frequency over 100 ms windows (Goertzel), normalised so that a sine of amplitude a gives a^2/4.
// The power of one tone in each 0.1 s window.
std::vector<double> ToneLevels(const std::vector<float>& s, double hz, double rate) {
    const size_t window = 4800;
    const double w = 2.0 * M_PI * hz / rate, coeff = 2.0 * std::cos(w);
    std::vector<double> levels;
    for (size_t start = 0; start + window <= s.size(); start += window) {
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = start; i < start + window; ++i) {
            const double s0 = s[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        levels.push_back((s1 * s1 + s2 * s2 - coeff * s1 * s2) / (static_cast<double>(window) * window));
    }
    return levels;
}

double ToneLevel(const std::vector<float>& s, double hz, double rate) {
    const std::vector<double> levels = ToneLevels(s, hz, rate);
    double total = 0.0;
    for (double l : levels)
        total += l;
    return levels.empty() ? 0.0 : total / static_cast<double>(levels.size());
}

// The level most windows reach: a short recording's first windows can be quiet while the tone's own client has not
// run yet on a busy machine.
double TypicalToneLevel(const std::vector<float>& s, double hz, double rate) {
    std::vector<double> levels = ToneLevels(s, hz, rate);
    if (levels.empty()) return 0.0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

class RecorderJackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new jacktest::JackServer("rec", kChannels);
        ASSERT_TRUE(server_->start()) << "jackd did not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    std::string driver() const { return "ASIO: " + server_->name(); }

    static jacktest::JackServer* server_;
    audio::core::Context context_;
    audio::AsioBusRegistry registry_;
    testsupport::TempDir dir_;
};
jacktest::JackServer* RecorderJackTest::server_ = nullptr;

std::vector<audio::RecordChannel> AllChannels() {
    std::vector<audio::RecordChannel> list;
    for (int i = 0; i < kChannels; ++i)
        list.push_back({i, i == 2 ? "Kick" : ""});
    return list;
}

TEST_F(RecorderJackTest, SixteenChannelsForTenSecondsEachHoldItsOwnTone) {
    audio::Recorder rec(&context_, &registry_);
    ASSERT_TRUE(rec.selectDevice(driver()));
    ASSERT_EQ(rec.channels(), kChannels);
    ToneSource tones;
    ASSERT_TRUE(tones.open(server_->name(), rec.asioBus()->clientName()));

    std::string error;
    ASSERT_TRUE(rec.start(driver(), dir_.str(), AllChannels(), audio::WavWriter::kFormatFloat, &error)) << error;
    ASSERT_TRUE(testsupport::WaitWhileAdvancing([&] { return rec.recordedSeconds(); }, 10.0));
    EXPECT_GT(rec.takePeak(5), 0.4f);
    rec.stop();
    EXPECT_FALSE(rec.incomplete());
    EXPECT_EQ(rec.droppedFrames(), 0u);

    ASSERT_EQ(rec.files().size(), static_cast<size_t>(kChannels));
    EXPECT_EQ(std::filesystem::path(rec.files()[2]).filename(), "03 Kick.wav");
    EXPECT_EQ(std::filesystem::path(rec.files()[0]).filename(), "01 Kanal 1.wav");
    const std::vector<std::vector<float>> decoded = rectest::DecodeAllWithFfmpeg(rec.files());
    for (int c = 0; c < kChannels; ++c) {
        const auto bytes = rectest::ReadBytes(rec.files()[c]);
        ASSERT_GT(bytes.size(), 56u);
        // Everything captured reached the file, and the header says so.
        EXPECT_EQ(rectest::Le32(bytes, 52), bytes.size() - 56);
        EXPECT_EQ(rectest::Le32(bytes, 44), rec.framesWritten());
        const std::vector<float>& samples = decoded[c];
        ASSERT_GE(samples.size(), 480000u) << c;
        // The tone's own client may miss cycles of a dummy server slowed by a busy machine, leaving quiet windows
        // that say nothing about the recorder (its lost frames are counted above).
        const double own = TypicalToneLevel(samples, ToneHz(c), 48000.0);
        EXPECT_GT(own, 0.05) << "channel " << c; // 0.0625 for a half-scale sine
        const double other = ToneLevel(samples, ToneHz((c + 1) % kChannels), 48000.0);
        EXPECT_LT(other, own / 1000.0) << "channel " << c;
    }
}

// Each take keeps the list of its files while it runs (for a repair after a crash) and removes it when it stops.
TEST_F(RecorderJackTest, StopAndRestartWithinOneSecondKeepsBothTakes) {
    audio::Recorder rec(&context_, &registry_);
    const std::string list = (dir_ / "running.txt").string();
    rec.setUnfinishedListPath(list);
    const std::vector<audio::RecordChannel> one = {{0, "Take"}};
    std::string error;
    ASSERT_TRUE(rec.start(driver(), dir_.str() + "/", one, 0, &error)) << error;
    ASSERT_TRUE(testsupport::WaitFor([&] { return rec.framesWritten() >= 4800; }));
    EXPECT_EQ(testsupport::ReadFile(list), rec.files()[0] + "\n");
    rec.stop();
    EXPECT_FALSE(std::filesystem::exists(list));
    const std::string first = rec.folder();
    const std::string firstFile = rec.files()[0];
    const auto firstBytes = rectest::ReadBytes(firstFile);

    ASSERT_TRUE(rec.start(driver(), dir_.str(), one, 0, &error)) << error;
    ASSERT_TRUE(testsupport::WaitFor([&] { return rec.framesWritten() >= 4800; }));
    rec.stop();
    EXPECT_NE(rec.folder(), first);
    EXPECT_EQ(std::filesystem::path(rec.folder()).parent_path(), dir_.path());
    EXPECT_EQ(rectest::ReadBytes(firstFile), firstBytes);
    const auto second = rectest::ReadBytes(rec.files()[0]);
    EXPECT_EQ(rectest::Le32(second, 40), second.size() - 44);

    // An armed input the driver does not have is left out; with none left the take is refused.
    const struct {
        std::vector<audio::RecordChannel> channels;
        std::vector<std::string> files; // empty: refused
    } armed[] = {
        {{{16, "x"}}, {}},
        {{{-1, "y"}}, {}},
        {{{0, "a"}, {20, "c"}, {1, "b"}}, {"01 a.wav", "02 b.wav"}},
    };
    for (const auto& c : armed) {
        const bool started = rec.start(driver(), dir_.str(), c.channels, 0, &error);
        EXPECT_EQ(started, !c.files.empty());
        if (!started) {
            EXPECT_EQ(error, "Žádný vybraný kanál není v rozsahu zařízení.");
            EXPECT_FALSE(rec.recording());
            continue;
        }
        rec.stop();
        std::vector<std::string> names;
        for (const std::string& file : rec.files())
            names.push_back(std::filesystem::path(file).filename().string());
        EXPECT_EQ(names, c.files);
    }
}

// The developer tool records through the same recorder: one file per listed input, 1-based, ranges allowed.
TEST_F(RecorderJackTest, RecordToolWritesOneFilePerListedInput) {
    const std::string cmd = std::string(ULVO_RECORD_PATH) + " --driver '" + server_->name() +
                            "' --channels 1,3-4 --seconds 0.5 --float '" + dir_.str() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> names;
    for (const auto& folder : std::filesystem::directory_iterator(dir_.path()))
        for (const auto& file : std::filesystem::directory_iterator(folder.path()))
            names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"01 Kanal 1.wav", "03 Kanal 3.wav", "04 Kanal 4.wav"}));
    const std::string bad = std::string(ULVO_RECORD_PATH) + " --driver x --channels 0 --seconds 1 /tmp 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

// Inputs the driver does not have are left out; when none is left the tool says so and fails.
TEST_F(RecorderJackTest, RecordToolFailsWhenNoListedInputIsThere) {
    const std::string errors = (dir_ / "errors.txt").string();
    const std::string cmd = std::string(ULVO_RECORD_PATH) + " --driver '" + server_->name() +
                            "' --channels 17,20 --seconds 1 '" + (dir_ / "takes").string() + "' >/dev/null 2>'" +
                            errors + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(testsupport::ReadFile(errors).find("Žádný vybraný kanál není v rozsahu zařízení."), std::string::npos)
        << testsupport::ReadFile(errors);
}

double ProbedSeconds(const std::string& file) {
    const std::string cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1.0;
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return got ? std::atof(line) : -1.0;
}

// The tool killed outright in the middle of a take: its files are readable up to about a second before the end, and
// the repair, by hand or at the next run into the same folder, makes all of their data count.
TEST_F(RecorderJackTest, KilledRecordToolLeavesReadableFilesThatRepairMends) {
    const std::string folder = (dir_ / "takes").string();
    pid_t pid = -1;
    const std::string name = server_->name();
    const char* argv[] = {ULVO_RECORD_PATH, "--driver", name.c_str(),   "--channels", "1,2",
                          "--seconds",      "120",      folder.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, ULVO_RECORD_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    std::vector<std::string> files;
    const auto listFiles = [&] {
        files.clear();
        if (!std::filesystem::exists(folder)) return;
        for (const auto& take : std::filesystem::directory_iterator(folder))
            if (take.is_directory())
                for (const auto& file : std::filesystem::directory_iterator(take.path()))
                    files.push_back(file.path().string());
        std::sort(files.begin(), files.end());
    };
    // Five seconds of samples on disk, however long the start took.
    const bool recorded = testsupport::WaitFor(
        [&] {
            listFiles();
            return files.size() == 2 && std::filesystem::file_size(files[0]) >= 44 + 5 * 48000 * 3;
        },
        60000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(std::filesystem::exists(folder + "/.ulvo-record-bezi.txt"));
    for (const std::string& file : files) {
        const double seconds = ProbedSeconds(file);
        EXPECT_GE(seconds, 4.0) << file;
        EXPECT_LE(seconds, (std::filesystem::file_size(file) - 44) / (3.0 * 48000) + 0.001) << file;
    }

    const std::string repair = std::string(ULVO_RECORD_PATH) + " --repair '" + files[0] + "' >/dev/null";
    ASSERT_EQ(std::system(repair.c_str()), 0);
    const double all0 = (std::filesystem::file_size(files[0]) - 44) / (3.0 * 48000);
    EXPECT_NEAR(ProbedSeconds(files[0]), all0, 0.001);
    EXPECT_GE(all0, 5.0);

    // The next run into the same folder mends what the killed one left.
    const std::string next = std::string(ULVO_RECORD_PATH) + " --driver '" + name + "' --channels 1 --seconds 0.2 '" +
                             folder + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(next.c_str()), 0);
    EXPECT_NEAR(ProbedSeconds(files[1]), (std::filesystem::file_size(files[1]) - 44) / (3.0 * 48000), 0.001);
    EXPECT_FALSE(std::filesystem::exists(folder + "/.ulvo-record-bezi.txt"));

    const std::string notWav = std::string(ULVO_RECORD_PATH) + " --repair '" + folder + "/.none' 2>/dev/null";
    EXPECT_NE(std::system(notWav.c_str()), 0);
}

// A disk that stalls for longer than the ring lasts loses the frames that do not fit, counted and marked, and the
// recording then goes on; the files declare exactly what reached them.
TEST_F(RecorderJackTest, StalledDiskDropsOnlyWhatDoesNotFit) {
    audio::Recorder rec(&context_, &registry_);
    std::string error;
    ASSERT_TRUE(rec.start(driver(), dir_.str(), {{0, "A"}}, 0, &error)) << error;
    rec.holdWriterForTest(true);
    // The ring lasts four seconds of the server's clock, which on a busy machine runs slower than the wall clock.
    const auto cycles = [&] {
        uint64_t n = 0;
        rec.asioBus()->cycleStatistics(&n, nullptr);
        return n;
    };
    ASSERT_TRUE(testsupport::WaitWhileMoving([&] { return rec.droppedFrames() > 0; }, cycles));
    EXPECT_TRUE(rec.incomplete());
    EXPECT_FALSE(rec.deviceLost());
    rec.holdWriterForTest(false);
    const uint64_t written = rec.framesWritten();
    ASSERT_TRUE(testsupport::WaitWhileAdvancing([&] { return static_cast<double>(rec.framesWritten()); },
                                                static_cast<double>(written + 4 * 48000 + 1)));
    rec.stop();
    const auto bytes = rectest::ReadBytes(rec.files()[0]);
    EXPECT_EQ(rectest::Le32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(bytes.size() - 44, 3 * rec.framesWritten());
}

// A driver with more inputs than the recorder takes at once: the JACK seam hands over all of them, any 64 of them can
// be recorded, each input from its own place in the frames (here the first, the 64th and the last of 70); a 65th
// input armed at once is left out, as is one beyond the driver's inputs.
TEST_F(RecorderJackTest, WideDriverRecordsAnySixtyFourOfItsInputs) {
    jacktest::JackServer wide("wide", 70);
    ASSERT_TRUE(wide.start());
    audio::Recorder rec(&context_, &registry_);
    ASSERT_TRUE(rec.selectDevice("ASIO: " + wide.name()));
    EXPECT_EQ(rec.channels(), 64); // the inputs with a level meter
    EXPECT_EQ(rec.deviceChannels(), 70);
    ToneSource tones;
    ASSERT_TRUE(tones.open(wide.name(), rec.asioBus()->clientName()));
    std::string error;
    ASSERT_TRUE(rec.start("ASIO: " + wide.name(), dir_.str(), {{1, ""}, {63, ""}, {70, ""}, {69, ""}}, 1, &error))
        << error;
    // The dummy server's clock: on a busy machine it runs slower than the wall clock, so it is waited for while it
    // moves.
    ASSERT_TRUE(testsupport::WaitWhileAdvancing([&] { return rec.recordedSeconds(); }, 1.0));
    rec.stop();
    ASSERT_EQ(rec.files().size(), 3u);
    const auto second = rectest::DecodeWithFfmpeg(rec.files()[0]);
    ASSERT_GE(second.size(), 48000u);
    EXPECT_GT(TypicalToneLevel(second, ToneHz(1), 48000.0), 0.05);
    EXPECT_LT(ToneLevel(second, ToneHz(0), 48000.0), 0.001);
    for (size_t f = 1; f < 3; ++f) {
        const auto other = rectest::DecodeWithFfmpeg(rec.files()[f]);
        ASSERT_EQ(other.size(), second.size());
        EXPECT_LT(ToneLevel(other, ToneHz(1), 48000.0), 0.001);
    }
    EXPECT_NE(rec.files()[2].find("/70 "), std::string::npos) << rec.files()[2];
    std::vector<audio::RecordChannel> tooMany;
    for (int c = 0; c <= 64; ++c)
        tooMany.push_back({c, ""});
    ASSERT_TRUE(rec.start("ASIO: " + wide.name(), dir_.str(), tooMany, 1, &error)) << error;
    rec.stop();
    EXPECT_EQ(rec.files().size(), 64u);
    rec.closeDevice();
}

// Runs last: it ends a server of its own while recording.
TEST_F(RecorderJackTest, DeviceLostMidTakeIsReportedAndTheFilesStayComplete) {
    jacktest::JackServer lost("lost", 2);
    ASSERT_TRUE(lost.start());
    audio::Recorder rec(&context_, &registry_);
    std::string error;
    ASSERT_TRUE(rec.start("ASIO: " + lost.name(), dir_.str(), {{0, "A"}, {1, "B"}}, 0, &error)) << error;
    ASSERT_TRUE(testsupport::WaitFor([&] { return rec.framesWritten() >= 9600; }));
    lost.stop();
    ASSERT_TRUE(testsupport::WaitFor([&] { return rec.deviceLost(); }, 10000));
    EXPECT_TRUE(rec.incomplete());
    EXPECT_TRUE(rec.recording()); // the take goes on until the user stops it
    rec.stop();
    for (const std::string& file : rec.files()) {
        const auto bytes = rectest::ReadBytes(file);
        EXPECT_EQ(rectest::Le32(bytes, 40), bytes.size() - 44);
        EXPECT_GE(bytes.size() - 44, 3u * 9600u);
    }
    rec.closeDevice();
}

// The window's way: a driver's inputs that are not open yet open beside the frame while the helper takes its time.
// The choice and every frame (finishOpening) return at once and the inputs are there once the client runs; a driver
// that does not run ends the opening with no input open; closing the window while it opens gives the opening up and
// leaves no client behind.
TEST_F(RecorderJackTest, AChosenDriverOpensBesideTheFrame) {
    using Clock = std::chrono::steady_clock;
    audio::Recorder rec(&context_, &registry_);
    rec.setOpenInBackground(true);
    double slowest = 0.0;
    auto timed = [&](auto&& call) {
        const auto t0 = Clock::now();
        call();
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
    };
    auto framesUntil = [&](auto pred) {
        return testsupport::WaitFor(
            [&] {
                timed([&] { rec.finishOpening(); });
                return pred();
            },
            15000);
    };

    {
        jacktest::SlowHelper slow(1.5);
        timed([&] { EXPECT_FALSE(rec.selectDevice(driver())); });
        EXPECT_TRUE(rec.opening());
        EXPECT_FALSE(rec.deviceOpen());
        // Chosen again meanwhile (the window's next frame): the same opening is waited for.
        timed([&] { EXPECT_FALSE(rec.selectDevice(driver())); });
        ASSERT_TRUE(framesUntil([&] { return rec.deviceOpen(); }));
    }
    EXPECT_FALSE(rec.opening());
    EXPECT_EQ(rec.channels(), kChannels);
    EXPECT_EQ(rec.deviceName(), driver());
    EXPECT_EQ(registry_.users(server_->name()), 1);
    ToneSource tones;
    ASSERT_TRUE(tones.open(server_->name(), rec.asioBus()->clientName()));
    EXPECT_TRUE(testsupport::WaitFor([&] { return rec.takePeak(3) > 0.4f; }, 10000));

    // A driver that does not run: the opening ends with no input open, and the first one is given back.
    timed([&] { EXPECT_FALSE(rec.selectDevice(driver() + "-absent")); });
    EXPECT_EQ(registry_.users(server_->name()), 0);
    ASSERT_TRUE(framesUntil([&] { return !rec.opening(); }));
    EXPECT_FALSE(rec.deviceOpen());

    // The window closed while the driver opens.
    {
        jacktest::SlowHelper slow(1.0);
        timed([&] { rec.selectDevice(driver()); });
        EXPECT_TRUE(rec.opening());
        timed([&] { rec.closeDevice(); });
        EXPECT_FALSE(rec.opening());
        // The player's frame takes over the openings that ended.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                registry_.settleOpenings();
                return !registry_.opening(server_->name());
            },
            15000));
    }
    EXPECT_EQ(registry_.find(server_->name()), nullptr);
    EXPECT_FALSE(rec.deviceOpen());
    EXPECT_LT(slowest, 0.5);
}

} // namespace
