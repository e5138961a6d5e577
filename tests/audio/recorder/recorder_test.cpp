/*
 * Exercises the recorder without a JACK server. Plain tests cover refused starts, file naming,
 * folder creation and idle calls, using a Recorder built with null context and registry. The disk
 * tests run real captures through SDL's disk driver: their fixture writes a known ramp of samples,
 * points SDL at it through the environment and then initialises the audio context. The files of a
 * take are read back and compared with the ramp sample by sample.
 */
#include "audio/recorder/recorder.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using audio::RecordChannel;
using audio::Recorder;

TEST(RecorderTest, StartChecksRunInOrder) {
    testsupport::TempDir dir;
    Recorder rec(nullptr, nullptr);
    const std::vector<RecordChannel> one = {{0, "Kick"}};
    const struct {
        std::vector<RecordChannel> channels;
        std::string folder;
        const char* message;
    } cases[] = {
        {{}, "", "Není vybraný žádný kanál k nahrávání."},
        {one, "", "Není nastavená cílová složka (Nastavení -> Nahrávání)."},
        {one, dir.str(), "Vstupní zařízení se nepodařilo otevřít."}, // no sound system: nothing opens
        {one, dir.str(), "Vstupní zařízení se nepodařilo otevřít."},
    };
    // The first case lacks both channels and folder yet expects the channel message, which pins
    // the order of those two checks. The last two cases are identical, so a failed open must fail
    // the same way when tried again on the same recorder.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(rec.start(c.channels.empty() ? "" : "ASIO: none", c.folder, c.channels, 0, &error));
        EXPECT_EQ(error, c.message);
    }
    EXPECT_FALSE(rec.recording());
    // A device that cannot be opened must not leave an empty take folder behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RecorderTest, SafeFileNames) {
    // Each forbidden character becomes one underscore, while dots and spaces at the end are cut,
    // so a name made only of them comes out empty. Accented letters pass unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Kick/in:side. ", "Kick_in_side"},
        {"a<b>c\"d\\e|f?g*h", "a_b_c_d_e_f_g_h"},
        {" . .", ""},
        {"Vokál Jana", "Vokál Jana"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Recorder::SafeFileName(c.in), c.out) << c.in;
}

TEST(RecorderTest, CreatesNestedFolders) {
    testsupport::TempDir dir;
    EXPECT_TRUE(Recorder::CreateFolder((dir / "a" / "b" / "c").string()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(Recorder::CreateFolder(dir.str())); // existing is fine
    EXPECT_FALSE(Recorder::CreateFolder(""));
    std::FILE* f = std::fopen((dir / "file").string().c_str(), "wb");
    std::fclose(f);
    // A plain file already holding the name counts as failure, unlike an existing folder.
    EXPECT_FALSE(Recorder::CreateFolder((dir / "file").string()));
}

TEST(RecorderTest, PeaksAreTakenOnceAndOutOfRangeIsZero) {
    Recorder rec(nullptr, nullptr);
    EXPECT_EQ(rec.takePeak(64), 0.0f);
    EXPECT_EQ(rec.takePeak(-1), 0.0f);
    EXPECT_EQ(rec.recordedSeconds(), 0.0);
    rec.stop(); // not recording: nothing happens
    rec.closeDevice();
}

namespace disk {

// A capture device of SDL's disk driver, which reads interleaved 32-bit floats from a file and reports no channel
// layout of its own: frame k of channel c carries k * 8 + c + 1.
class DiskCapture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string file = (dir_ / "input.raw").string();
        std::vector<float> samples(48000 * 4);
        // The ramp starts at 1, so a zero read back can only be silence. Frame 10 of channel 2
        // holds 10 * 8 + 2 + 1 = 83, and the largest value, 383996, is still exact in a float.
        for (size_t k = 0; k < 48000; ++k)
            for (size_t c = 0; c < 4; ++c)
                samples[k * 4 + c] = static_cast<float>(k * 8 + c + 1);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(samples.data(), sizeof(float), samples.size(), f), samples.size());
        std::fclose(f);
        // SDL picks its driver from the environment when audio is initialised, so these must be
        // set before init.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        ASSERT_EQ(context_.init(), audio::core::Result::Success);
    }
    void TearDown() override {
        context_.uninit();
        // Cleared so that later tests in this process do not inherit the disk driver.
        unsetenv("SDL_DISKAUDIOFILEIN");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_AUDIODRIVER");
    }

    // Declared before the context, so the folder with the input file is destroyed after it.
    testsupport::TempDir dir_;
    audio::core::Context context_;
};

std::vector<float> FloatSamples(const std::string& path) {
    std::vector<float> s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return s;
    // The samples of a float take start at byte 56.
    std::fseek(f, 56, SEEK_SET);
    float v;
    while (std::fread(&v, sizeof v, 1, f) == 1)
        s.push_back(v);
    std::fclose(f);
    return s;
}

TEST_F(DiskCapture, ArmedInputsCarryExactlyTheirOwnChannelAndMissingOnesAreLeftOut) {
    Recorder rec(&context_, nullptr);
    rec.setUnreportedDeviceChannels(4);
    const std::string out = (dir_ / "takes").string();
    std::string error;
    // Indexes are zero-based: 1 and 3 exist among four inputs, 4 does not, so two files remain.
    ASSERT_TRUE(rec.start("", out, {{1, "B"}, {4, "E"}, {3, "D"}}, 1, &error)) << error;
    EXPECT_EQ(rec.deviceChannels(), 4);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rec.framesWritten() < 4800 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rec.stop();
    ASSERT_GE(rec.framesWritten(), 4800u);
    ASSERT_EQ(rec.files().size(), 2u);
    const auto second = FloatSamples(rec.files()[0]);
    const auto fourth = FloatSamples(rec.files()[1]);
    ASSERT_EQ(second.size(), rec.framesWritten());
    ASSERT_EQ(fourth.size(), second.size());
    // Past the end of the file the driver delivers silence; up to there every frame is the file's, in order.
    ASSERT_NE(second[0], 0.0f);
    // The take may begin at any frame of the input, so the first sample tells which. If it is 802,
    // k0 is 100, and at i = 5 the two files must hold 842 and 844.
    const auto k0 = static_cast<uint64_t>(second[0]) / 8;
    for (size_t i = 0; i < second.size() && second[i] != 0.0f; ++i) {
        ASSERT_EQ(second[i], static_cast<float>((k0 + i) * 8 + 2)) << i;
        ASSERT_EQ(fourth[i], static_cast<float>((k0 + i) * 8 + 4)) << i;
    }
}

// A device that reports no layout and is not told otherwise opens with two inputs: arming only inputs 3 and 4
// leaves nothing to record, which is said after the take's folder was made.
TEST_F(DiskCapture, ArmingOnlyInputsTheDeviceLacksIsRefused) {
    Recorder rec(&context_, nullptr);
    const std::string out = (dir_ / "takes").string();
    std::string error;
    EXPECT_FALSE(rec.start("", out, {{2, ""}, {3, ""}}, 0, &error));
    EXPECT_EQ(error, "Žádný vybraný kanál není v rozsahu zařízení.");
    EXPECT_EQ(rec.deviceChannels(), 2);
    EXPECT_FALSE(rec.recording());
    EXPECT_TRUE(std::filesystem::exists(out));
}

} // namespace disk

} // namespace
