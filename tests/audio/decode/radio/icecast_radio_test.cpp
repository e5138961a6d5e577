#include "audio/decode/radio_stream.h"
#include "hears_sound.h"
#include "icecast_fixture.h"
#include "net/radio/radio_resolver.h"
#include "platform/log.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

using radiotest::HearsSound;

class IcecastRadioTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(icecast.start(error)) << error;
    }
    IcecastFixture icecast;
};

TEST_F(IcecastRadioTest, AnMp3MountPlaysWithItsTitlesAndSurvivesASourceRestart) {
    ASSERT_TRUE(icecast.startSource("/radio.mp3"));
    ASSERT_TRUE(icecast.setTitle("/radio.mp3", "First Artist - First Song"));

    const auto resolved = net::ResolveRadioAddress(icecast.url("/radio.mp3"));
    EXPECT_EQ(resolved.kind, net::RadioAddressKind::Stream);
    EXPECT_EQ(resolved.stationName, "Loopback Radio");

    RadioStream stream;
    ASSERT_TRUE(stream.open(icecast.url("/radio.mp3"))) << stream.lastError();
    EXPECT_EQ(stream.sampleRate(), 44100u);
    EXPECT_TRUE(HearsSound(stream));
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "First Artist - First Song"; }, 10000))
        << stream.currentTitle();

    // The source goes away (the server drops its listeners) and comes back.
    icecast.stopSource("/radio.mp3");
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.reconnecting.load(); }, 15000));
    ASSERT_TRUE(icecast.startSource("/radio.mp3"));
    ASSERT_TRUE(icecast.setTitle("/radio.mp3", "Second Artist - Second Song"));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !stream.reconnecting.load(); }, 20000));
    const uint64_t before = stream.bytesReceived();
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.bytesReceived() > before + 16000; }, 10000));
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "Second Artist - Second Song"; }, 10000))
        << stream.currentTitle();
    EXPECT_TRUE(HearsSound(stream));
}

TEST_F(IcecastRadioTest, AnOggVorbisMountPlaysWithTheTitleOfItsComments) {
    ASSERT_TRUE(icecast.startSource("/radio.ogg", "-metadata\x1f"
                                                  "artist=Ogg Band\x1f-metadata\x1ftitle=Ogg Tune"));
    RadioStream stream;
    ASSERT_TRUE(stream.open(icecast.url("/radio.ogg"))) << stream.lastError();
    EXPECT_EQ(stream.channels(), 2u);
    EXPECT_TRUE(HearsSound(stream));
    EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "Ogg Band - Ogg Tune"; }, 10000))
        << stream.currentTitle();
}

// The FFmpeg programs this process runs on a station's bytes (they read their standard input).
std::vector<pid_t> FfmpegOnStationBytes() {
    return testsupport::ChildProcessesWith({"ffmpeg", "pipe:0"});
}

// An Ogg Opus station, which no decoder of the program's own takes: the external FFmpeg decodes it from the bytes
// the connection receives. It is heard as the source's tone at its level, the title of its comments arrives, and
// closing the station ends FFmpeg and collects it. Without FFmpeg the station's connection fails with its reason and
// leaves the log line of a failed station to its opener.
TEST_F(IcecastRadioTest, AnOpusMountPlaysThroughFfmpegWithItsTitle) {
    ASSERT_TRUE(icecast.startSource("/radio.opus", "-metadata\x1f"
                                                   "artist=Opus Band\x1f-metadata\x1ftitle=Opus Tune"));
    {
        testsupport::ScopedAppFolders folders;
        platform::OpenLog("tests");
        RadioStream stream;
        ASSERT_TRUE(stream.open(icecast.url("/radio.opus"))) << stream.lastError();
        EXPECT_TRUE(stream.viaFfmpeg());
        EXPECT_EQ(stream.sampleRate(), 48000u);
        EXPECT_EQ(stream.channels(), 2u);
        ASSERT_TRUE(HearsSound(stream));
        // A second of sound: the source's level (a sine at 1/8 of full scale, spread to two channels at -3 dB: RMS
        // 0.0625) and its pitch by zero crossings.
        std::vector<float> left;
        std::vector<float> block(1024 * 2);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                const uint64_t got = stream.readAvailable(block.data(), 1024);
                for (uint64_t f = 0; f < got; ++f)
                    left.push_back(block[f * 2]);
                return left.size() >= 48000;
            },
            10000));
        double sum = 0;
        int crossings = 0;
        for (size_t i = 0; i < 48000; ++i) {
            sum += left[i] * left[i];
            if (i > 0 && (left[i - 1] < 0) != (left[i] < 0)) ++crossings;
        }
        EXPECT_NEAR(std::sqrt(sum / 48000), 0.0625, 0.01);
        EXPECT_NEAR(crossings / 2.0, 440.0, 10.0);
        EXPECT_TRUE(testsupport::WaitFor([&] { return stream.currentTitle() == "Opus Band - Opus Tune"; }, 10000))
            << stream.currentTitle();
        const std::vector<pid_t> decoding = FfmpegOnStationBytes();
        EXPECT_EQ(decoding.size(), 1u);
        stream.close();
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                for (pid_t pid : decoding)
                    if (std::filesystem::exists("/proc/" + std::to_string(pid))) return false;
                return true;
            },
            5000))
            << "FFmpeg was not ended and collected";
        const std::string log = testsupport::ReadFile(platform::LogFilePath());
        EXPECT_NE(log.find("radio: hraje pres externi FFmpeg (48000 Hz, 2 kanalu)"), std::string::npos) << log;
        platform::CloseLog();
    }
    {
        testsupport::ScopedAppFolders folders;
        platform::OpenLog("tests");
        testsupport::TempDir empty("ulvo-no-ffmpeg");
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", empty.str().c_str(), 1);
        RadioStream stream;
        EXPECT_FALSE(stream.open(icecast.url("/radio.opus")));
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(stream.lastError(), "stanice nevysila zvuk, ktery umime dekodovat");
        // Not yet the station's failure: the opener may still hand the address itself to FFmpeg, and says so when
        // that fails too.
        const std::string log = testsupport::ReadFile(platform::LogFilePath());
        EXPECT_EQ(log.find("radio: ani externi FFmpeg adresu neotevrel"), std::string::npos) << log;
        platform::CloseLog();
    }
}

// Icecast answers 404 with a page for a mount without a source: the page is no sound, so the station does not open.
TEST_F(IcecastRadioTest, AMountWithoutASourceDoesNotOpen) {
    RadioStream stream;
    EXPECT_FALSE(stream.open(icecast.url("/nothing.mp3")));
    EXPECT_EQ(stream.lastError(), "stanice nevysila zvuk, ktery umime dekodovat");
}

} // namespace
