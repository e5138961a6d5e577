#include "audio/core/media_fixture.h"
#include "audio/core/mpeg_audio_frame_decoder.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace audio::core;
using audiotest::Quote;

namespace {

struct MpegCase {
    const char* name;
    const char* encoder;
    int layer;
    int rate;
    int channels;
};

class MpegFrames : public ::testing::TestWithParam<MpegCase> {};

// Frames are handed over one at a time, as a container reader finds them.
TEST_P(MpegFrames, DecodesFramesHandedOverOneByOne) {
    const MpegCase c = GetParam();
    testsupport::TempDir dir("ulvo-mpeg");
    const std::string path = dir.str() + "/tone." + c.name;
    ASSERT_TRUE(audiotest::RunQuiet(
        "ffmpeg -y -v error -f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(c.rate) +
        ":duration=2 -ac " + std::to_string(c.channels) + " -c:a " + c.encoder +
        " -b:a 128k -write_xing 0 -id3v2_version 0 -f " + (c.layer == 3 ? "mp3" : "mp2") + " " + Quote(path)));
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_GT(bytes.size(), 1000u);
    MpegAudioFrameDecoder dec;
    ASSERT_TRUE(dec.isReady());
    std::vector<float> pcm(MaxSamplesPerMpegAudioFrame * 2), all;
    size_t pos = 0;
    int frames = 0;
    MpegAudioFrameInfo info;
    while (pos < bytes.size()) {
        const int32_t n = dec.decodeFrame(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, bytes.size() - pos,
                                          pcm.data(), &info);
        if (info.frameBytes == 0) break;
        ++frames;
        EXPECT_EQ(info.layer, c.layer);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        all.insert(all.end(), pcm.begin(), pcm.begin() + n * info.channels);
        pos += static_cast<size_t>(info.frameBytes);
    }
    EXPECT_EQ(pos, bytes.size());
    const double seconds = static_cast<double>(all.size()) / c.channels / c.rate;
    EXPECT_NEAR(seconds, 2.0, 0.1);
    EXPECT_NEAR(audiotest::ZeroCrossingFrequency(all.data() + c.channels * 2000, all.size() / c.channels - 4000,
                                                 c.channels, 0, c.rate),
                1000.0, 2.0);

    // After a reset the decoder starts clean from any frame; a partial frame is not consumed.
    dec.reset();
    const int32_t n = dec.decodeFrame(reinterpret_cast<const uint8_t*>(bytes.data()), 100, pcm.data(), &info);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(info.frameBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Layers, MpegFrames,
                         ::testing::Values(MpegCase{"mp3", "libmp3lame", 3, 44100, 2},
                                           MpegCase{"mp3", "libmp3lame", 3, 22050, 1},
                                           MpegCase{"mp2", "mp2", 2, 48000, 2}),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.param.rate);
                         });

TEST(MpegFrameDecoder, GarbageNeverCrashesOrLoops) {
    MpegAudioFrameDecoder dec;
    std::mt19937 rng(3);
    std::vector<uint8_t> junk(200000);
    for (auto& b : junk)
        b = static_cast<uint8_t>(rng());
    std::vector<float> pcm(MaxSamplesPerMpegAudioFrame * 2);
    size_t pos = 0;
    int calls = 0;
    MpegAudioFrameInfo info;
    while (pos < junk.size() && calls < 100000) {
        dec.decodeFrame(junk.data() + pos, junk.size() - pos, pcm.data(), &info);
        ++calls;
        if (info.frameBytes <= 0) break;
        pos += static_cast<size_t>(info.frameBytes);
    }
    EXPECT_LT(calls, 100000);
    EXPECT_EQ(dec.decodeFrame(nullptr, 10, pcm.data(), &info), 0);
    EXPECT_EQ(dec.decodeFrame(junk.data(), 3, pcm.data(), &info), 0);
}

} // namespace
