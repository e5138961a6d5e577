#include "audio/core/damaged_frame_guard.h"
#include "audio/core/media_fixture.h"
#include "audio/core/mpeg_audio_frame_decoder.h"
#include "audio/core/mpeg_audio_header.h"

#include <algorithm>
#include <cmath>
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

// CRC-16 of MPEG audio (polynomial 0x8005, start 0xFFFF) over the header's last two bytes and the Layer III side
// information of an MPEG-1 stereo frame, written out from the standard.
uint16_t LayerThreeStereoCrc(const uint8_t* frame) {
    uint32_t crc = 0xFFFF;
    auto feed = [&crc](uint8_t byte) {
        for (int i = 7; i >= 0; --i) {
            const bool flip = (((crc >> 15) ^ (byte >> i)) & 1) != 0;
            crc = (crc << 1) & 0xFFFF;
            if (flip) crc ^= 0x8005;
        }
    };
    feed(frame[2]);
    feed(frame[3]);
    for (int i = 0; i < 32; ++i)
        feed(frame[6 + i]);
    return static_cast<uint16_t>(crc);
}

// A frame whose protected bits fail their checksum is played as silence faded in and out, never decoded; its
// time still passes. Frames with a checksum that matches play normally, the one right after it no louder than the tone.
TEST(MpegFrameDecoder, FramesFailingTheirChecksumAreMuted) {
    testsupport::TempDir dir("ulvo-mpeg-crc");
    const std::string path = dir.str() + "/tone.mp3";
    // Without the bit reservoir every frame's audio data lies in the frame itself, so frames can be rewritten.
    ASSERT_TRUE(audiotest::RunQuiet("ffmpeg -y -v error -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 "
                                    "-ac 2 -c:a libmp3lame -b:a 128k -reservoir 0 -write_xing 0 -id3v2_version 0 " +
                                    Quote(path)));
    const std::string bytes = testsupport::ReadFile(path);
    // Each frame rewritten with a checksum: the protection bit cleared, the CRC after the header, the frame's last
    // two bytes (the end of its audio data) dropped so that its length stays.
    std::vector<std::vector<uint8_t>> frames;
    for (size_t pos = 0; pos + 4 <= bytes.size();) {
        const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
        const uint32_t length = MpegAudioFrameLength(at);
        ASSERT_GT(length, 40u);
        if (pos + length > bytes.size()) break;
        ASSERT_EQ(at[1] & 1, 1) << "encoded without a checksum";
        std::vector<uint8_t> f(at, at + 4);
        f[1] &= 0xFE;
        f.push_back(0);
        f.push_back(0);
        f.insert(f.end(), at + 4, at + length - 2);
        const uint16_t crc = LayerThreeStereoCrc(f.data());
        f[4] = static_cast<uint8_t>(crc >> 8);
        f[5] = static_cast<uint8_t>(crc);
        frames.push_back(f);
        pos += length;
    }
    ASSERT_GT(frames.size(), 30u);
    const size_t damagedIndex = 20;
    frames[damagedIndex][10] ^= 0x10; // a bit of the side information (the sizes and gains that steer the decoding)
    EXPECT_FALSE(MpegAudioFrameCrcMatches(frames[damagedIndex].data(), frames[damagedIndex].size()));
    EXPECT_TRUE(MpegAudioFrameCrcMatches(frames[damagedIndex - 1].data(), frames[damagedIndex - 1].size()));

    MpegAudioFrameDecoder dec;
    std::vector<float> pcm(MaxSamplesPerMpegAudioFrame * 2);
    const uint64_t mutedBefore = MutedDamagedFrames();
    float tonePeak = 0.0f; // of the frames before the damage
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        MpegAudioFrameInfo info;
        const int32_t n = dec.decodeFrame(frames[i].data(), frames[i].size(), pcm.data(), &info);
        ASSERT_EQ(info.frameBytes, static_cast<int32_t>(frames[i].size()));
        if (i < 2) continue; // the decoder's start
        ASSERT_EQ(n, 1152);
        float tailPeak = 0.0f;
        for (size_t k = 2 * DamagedFrameGuard::kFadeFrames; k < 2 * 1152; ++k)
            tailPeak = std::max(tailPeak, std::fabs(pcm[k]));
        float peak = 0.0f;
        for (size_t k = 0; k < 2 * 1152; ++k)
            peak = std::max(peak, std::fabs(pcm[k]));
        if (i == damagedIndex)
            EXPECT_EQ(tailPeak, 0.0f);
        else if (i == damagedIndex + 1)
            // What the library makes of the frame after a missing one (its overlap without the frame before) rises
            // over the tone: it is muted rather than played louder.
            EXPECT_LE(peak, tonePeak * 1.122f);
        else
            EXPECT_GT(tailPeak, 0.05f);
        if (i + 1 < damagedIndex) tonePeak = std::max(tonePeak, peak);
    }
    EXPECT_GT(MutedDamagedFrames(), mutedBefore);
}

} // namespace
