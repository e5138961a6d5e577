#include "audio/core/damaged_frame_guard.h"
#include "audio/core/decoder.h"
#include "audio/core/media_fixture.h"
#include "audio/core/mpeg_audio_frame_decoder.h"
#include "audio/core/mpeg_audio_header.h"
#include "support/temp_dir.h"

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

namespace {

// Sets `count` bits of a frame's Layer III side information (MPEG-1, no checksum), `from` bits after its start.
void SetSideBits(std::vector<uint8_t>& frame, size_t from, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const size_t bit = 4 * 8 + from + static_cast<size_t>(i);
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((value >> (count - 1 - i)) & 1)
            frame[bit / 8] |= mask;
        else
            frame[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

// The frames of an MP3 file without tags, each whole.
std::vector<std::vector<uint8_t>> SplitFrames(const std::string& bytes) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t pos = 0; pos + 4 <= bytes.size();) {
        const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
        const uint32_t length = MpegAudioFrameLength(at);
        if (length < 4 || pos + length > bytes.size()) break;
        frames.emplace_back(at, at + length);
        pos += length;
    }
    return frames;
}

// The first granule of the first channel in MPEG-1 stereo side information: after main_data_begin (9 bits), the
// private bits (3) and the scale factor selection (8).
constexpr size_t kGranule = 20;
constexpr size_t kGranuleBits = 59;

} // namespace

// What encoders write passes the side information check, in every layout and block type they use: long and short
// blocks (a signal of clicks after a second of digital silence), MPEG-1 and MPEG-2, constant and variable bit rate,
// mono and stereo; and every frame's main data begins within what the frame before it left in the reservoir.
TEST(MpegFrameDecoder, EncodedSideInformationHolds) {
    testsupport::TempDir dir("ulvo-mpeg-side");
    const char* const encodes[] = {
        "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=6:amplitude=0.35:seed=11 -ac 2 -q:a 2",
        "-f lavfi -i anoisesrc=color=pink:sample_rate=48000:duration=6:amplitude=0.35:seed=11 -ac 2 -b:a 128k",
        "-f lavfi -i \"aevalsrc='if(lt(t\\,1)\\,0\\,if(lt(mod(t\\,0.25)\\,0.004)\\,0.9*sin(2*PI*3000*t)\\,"
        "0.001*sin(2*PI*200*t)))':s=44100:d=6\" -ac 2 -b:a 320k",
        "-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=6 -ac 1 -b:a 64k",
    };
    for (const char* encode : encodes) {
        SCOPED_TRACE(encode);
        const std::string path = dir.str() + "/clean.mp3";
        ASSERT_TRUE(audiotest::RunQuiet(std::string("ffmpeg -y -v error ") + encode +
                                        " -c:a libmp3lame -write_xing 0 -id3v2_version 0 " + Quote(path)));
        const auto frames = SplitFrames(testsupport::ReadFile(path));
        ASSERT_GT(frames.size(), 100u);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(MpegLayer3SideInfoHolds(frames[i].data(), frames[i].size())) << "frame " << i;
            if (i == 0) continue;
            const int32_t left = MpegLayer3ReservoirLeft(frames[i - 1].data(), frames[i - 1].size());
            ASSERT_GE(left, 0) << "frame " << i - 1;
            EXPECT_LE(MpegLayer3ReservoirBytes(frames[i].data(), frames[i].size()), static_cast<uint32_t>(left))
                << "frame " << i;
        }
    }
}

// A frame without a checksum whose side information was damaged into values no encoder writes, or whose main data
// would begin inside the main data of the frame before it, is muted as damaged, and nothing around it is louder than
// the programme; the stream plays on.
TEST(MpegFrameDecoder, FramesWithImpossibleSideInformationAreMuted) {
    testsupport::TempDir dir("ulvo-mpeg-side-damage");
    const std::string path = dir.str() + "/noise.mp3";
    ASSERT_TRUE(audiotest::RunQuiet(
        "ffmpeg -y -v error -f lavfi -i anoisesrc=color=pink:sample_rate=44100:duration=2:amplitude=0.35:seed=11 "
        "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 " +
        Quote(path)));
    const auto clean = SplitFrames(testsupport::ReadFile(path));
    ASSERT_GT(clean.size(), 60u);
    ASSERT_EQ(clean[30][1] & 1, 1) << "encoded with a checksum";
    ASSERT_EQ(clean[30][3] >> 6, 1) << "not joint stereo";
    using Damage = void (*)(std::vector<uint8_t>&);
    struct Kind {
        const char* what;
        Damage damage;
        bool holdsAlone = false; // only the frame before it tells
    };
    const Kind kinds[] = {
        {"more than 288 pairs of big values", [](std::vector<uint8_t>& f) { SetSideBits(f, kGranule + 12, 9, 400); }},
        {"window switching of block type 0",
         [](std::vector<uint8_t>& f) {
             SetSideBits(f, kGranule + 33, 1, 1);
             SetSideBits(f, kGranule + 34, 2, 0);
         }},
        {"Huffman table 4",
         [](std::vector<uint8_t>& f) {
             SetSideBits(f, kGranule + 33, 1, 0);
             SetSideBits(f, kGranule + 34, 5, 4);
         }},
        {"granules longer than the main data",
         [](std::vector<uint8_t>& f) {
             for (size_t g = 0; g < 4; ++g)
                 SetSideBits(f, kGranule + g * kGranuleBits, 12, 4095);
         }},
        {"fewer bits than the scale factors take",
         [](std::vector<uint8_t>& f) {
             SetSideBits(f, kGranule, 12, 10);
             SetSideBits(f, kGranule + 29, 4, 15);
             SetSideBits(f, kGranule + 33, 1, 0);
         }},
        {"more pairs of big values than the granule has bits",
         [](std::vector<uint8_t>& f) {
             SetSideBits(f, kGranule, 12, 200);
             SetSideBits(f, kGranule + 12, 9, 288);
             SetSideBits(f, kGranule + 29, 4, 0);
             SetSideBits(f, kGranule + 33, 1, 0);
             for (size_t t = 0; t < 3; ++t)
                 SetSideBits(f, kGranule + 34 + 5 * t, 5, 1);
         }},
        {"main data beginning inside the frame before's", [](std::vector<uint8_t>& f) { SetSideBits(f, 0, 9, 511); },
         true},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        auto frames = clean;
        const size_t damaged = 30;
        kind.damage(frames[damaged]);
        ASSERT_NE(frames[damaged], clean[damaged]);
        EXPECT_EQ(MpegLayer3SideInfoHolds(frames[damaged].data(), frames[damaged].size()), kind.holdsAlone);
        MpegAudioFrameDecoder dec;
        std::vector<float> pcm(MaxSamplesPerMpegAudioFrame * 2);
        const uint64_t mutedBefore = MutedDamagedFrames();
        float programme = 0.0f, after = 0.0f, tail = 1.0f;
        int played = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            MpegAudioFrameInfo info;
            const int32_t n = dec.decodeFrame(frames[i].data(), frames[i].size(), pcm.data(), &info);
            ASSERT_EQ(info.frameBytes, static_cast<int32_t>(frames[i].size())) << i;
            float peak = 0.0f;
            for (int32_t k = 0; k < 2 * n; ++k)
                peak = std::max(peak, std::fabs(pcm[static_cast<size_t>(k)]));
            if (i == damaged) {
                tail = 0.0f;
                for (int32_t k = 2 * static_cast<int32_t>(DamagedFrameGuard::kFadeFrames); k < 2 * n; ++k)
                    tail = std::max(tail, std::fabs(pcm[static_cast<size_t>(k)]));
            }
            if (i < damaged)
                programme = std::max(programme, peak);
            else
                after = std::max(after, peak);
            if (n > 0) ++played;
        }
        EXPECT_EQ(tail, 0.0f);
        EXPECT_LE(after, programme * 1.122f);
        EXPECT_GT(MutedDamagedFrames(), mutedBefore);
        EXPECT_GE(played, static_cast<int>(frames.size()) - 2);

        // The same stream as a file, which the library reads itself.
        std::string bytes;
        for (const auto& f : frames)
            bytes.append(reinterpret_cast<const char*>(f.data()), f.size());
        const std::string damagedPath = dir.str() + "/damaged.mp3";
        testsupport::WriteFile(damagedPath, bytes);
        const uint64_t mutedBeforeFile = MutedDamagedFrames();
        const DecoderConfig config = DecoderConfigInit(SampleFormat::F32, 0, 0);
        Decoder file;
        ASSERT_EQ(file.initFile(damagedPath.c_str(), &config), Result::Success);
        ASSERT_STREQ(file.backendName(), "mpg123");
        std::vector<float> chunk(4096 * 2), all;
        for (;;) {
            uint64_t got = 0;
            file.readFrames(chunk.data(), 4096, &got);
            if (got == 0) break;
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * 2));
        }
        // Without a LAME header nothing is trimmed at the start: frame i begins at sample i * 1152.
        EXPECT_NEAR(static_cast<double>(all.size()), frames.size() * 1152.0 * 2, 2 * 1152.0 * 2);
        const size_t from = damaged * 1152 * 2;
        ASSERT_GT(all.size(), from);
        const float fileProgramme = *std::max_element(all.begin() + 4 * 1152, all.begin() + from - 2 * 1152,
                                                      [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        float fileAfter = 0.0f;
        for (size_t k = from; k < all.size(); ++k)
            fileAfter = std::max(fileAfter, std::fabs(all[k]));
        EXPECT_LE(fileAfter, std::fabs(fileProgramme) * 1.122f);
        EXPECT_GT(MutedDamagedFrames(), mutedBeforeFile);
    }
}
