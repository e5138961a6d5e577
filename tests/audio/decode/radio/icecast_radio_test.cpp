#include "audio/core/decoder.h"
#include "audio/decode/radio_stream.h"
#include "hears_sound.h"
#include "icecast_fixture.h"
#include "media/containers/decoder_backends.h"
#include "net/radio/radio_resolver.h"
#include "platform/log.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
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

TEST_F(IcecastRadioTest, AnOggVorbisMountPlays) {
    ASSERT_TRUE(icecast.startSource("/radio.ogg"));
    RadioStream stream;
    ASSERT_TRUE(stream.open(icecast.url("/radio.ogg"))) << stream.lastError();
    EXPECT_EQ(stream.channels(), 2u);
    EXPECT_TRUE(HearsSound(stream));
}

// An Ogg Opus station, which no decoder of the program's own takes: the station's own connection gives it up as soon
// as its first bytes are refused, with its reason and without a log line of a failed station, and the address itself
// plays through the external FFmpeg as its opener hands it on: the source's tone at its level.
TEST_F(IcecastRadioTest, AnOpusMountIsLeftToFfmpegByItsAddress) {
    ASSERT_TRUE(icecast.startSource("/radio.opus"));
    testsupport::ScopedAppFolders folders;
    platform::OpenLog("tests");
    {
        RadioStream stream;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(stream.open(icecast.url("/radio.opus")));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << "refused at its first bytes";
        EXPECT_EQ(stream.lastError(), "stanice nevysila zvuk, ktery umime dekodovat");
    }
    audio::core::Decoder decoder;
    uint32_t rate = 0, channels = 0;
    ASSERT_EQ(audio::OpenStationThroughFfmpeg(decoder, icecast.url("/radio.opus"),
                                              audio::core::DecoderConfigInit(audio::core::SampleFormat::F32, 2, 0),
                                              nullptr, &rate, &channels),
              audio::core::Result::Success);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 2u);
    // A second of sound after the first: the source's level (a sine at 1/8 of full scale, spread to two channels at
    // -3 dB: RMS 0.0625) and its pitch by zero crossings.
    std::vector<float> frames(48000 * 2 * 2);
    uint64_t got = 0;
    ASSERT_EQ(decoder.readFrames(frames.data(), 48000 * 2, &got), audio::core::Result::Success);
    ASSERT_EQ(got, 48000u * 2);
    double sum = 0;
    int crossings = 0;
    for (size_t i = 48000; i < 96000; ++i) {
        const float v = frames[i * 2];
        sum += static_cast<double>(v) * v;
        if ((frames[(i - 1) * 2] < 0) != (v < 0)) ++crossings;
    }
    EXPECT_NEAR(std::sqrt(sum / 48000), 0.0625, 0.01);
    EXPECT_NEAR(crossings / 2.0, 440.0, 10.0);
    decoder.uninit();
    const std::string log = testsupport::ReadFile(platform::LogFilePath());
    EXPECT_EQ(log.find("radio: ani externi FFmpeg adresu neotevrel"), std::string::npos) << log;
    platform::CloseLog();
}

// Icecast answers 404 with a page for a mount without a source: the page is no sound, so the station does not open.
TEST_F(IcecastRadioTest, AMountWithoutASourceDoesNotOpen) {
    RadioStream stream;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(stream.open(icecast.url("/nothing.mp3")));
    EXPECT_EQ(stream.lastError(), "stanice nevysila zvuk, ktery umime dekodovat");
    // Given up when the decoder's search for sound reaches its 6 s deadline, with nothing tried after it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

} // namespace
