// TechSmith Screen Codec 2: films written by a small test encoder (every block type: skipped, kept, solid, raw and
// transform-coded with every quantiser and its coefficient tables, escapes included) into AVI, decoded by this
// decoder and by libavcodec (through the ffmpeg program), picture for picture and byte for byte; damaged packets.

#include "support/temp_dir.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"
#include "video/decoders/tscc2_decoder.h"
#include "video/decoders/tscc2_tables.h"
#include "video/decoders/tscc2_test_encoder.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;
namespace tables = video::tscc2_tables;
using videotest::CoefficientList;
using videotest::CountList;
using videotest::LsbWriter;
using videotest::Tscc2TestEncoder;

struct Tscc2Film {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<bool> keyframes;
};

// 30 pictures: a key frame of transform-coded and filled blocks, then pictures of every block type with the two
// quantisers walking through 2-14 (so that every coefficient table is used by both block types), a second key
// frame, and random picture-sized block-type mixes.
Tscc2Film MakeTscc2Film(int width, int height, uint32_t seed) {
    Tscc2TestEncoder encoder(width, height, seed);
    Tscc2Film film;
    for (int i = 0; i < 30; ++i) {
        const bool key = i == 0 || i == 17;
        std::vector<uint8_t> types(static_cast<size_t>(encoder.blocks()));
        for (auto& t : types)
            t = static_cast<uint8_t>(key ? 1 + encoder.rng()() % 2 : encoder.rng()() % 4);
        film.packets.push_back(encoder.frame(types, 2 + i % 13, 2 + (i + 6) % 13));
        film.keyframes.push_back(key);
    }
    return film;
}

struct SizeCase {
    const char* name;
    int width, height;
};

class Tscc2Films : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Tscc2Films, EveryPictureEqualsLibavcodec) {
    const SizeCase c = GetParam();
    TempDir dir("ulvo-tscc2");
    const std::string file = (dir / "film.avi").string();
    const Tscc2Film film = MakeTscc2Film(c.width, c.height, 7);
    videotest::WriteAvi(file, "TSC2", 24, c.width, c.height, film.packets, film.keyframes);

    video::VideoTrackInfo info;
    const auto packets = videotest::ReadFilmPackets(file, &info);
    ASSERT_EQ(info.codecKind, video::CodecKind::Tscc2);
    ASSERT_EQ(packets.size(), film.packets.size());
    // libavcodec hands out the three planes as they are (4:4:4); the conversion to RGBA is the player's.
    const size_t planeBytes = size_t(c.width) * c.height;
    const auto reference = videotest::ReferencePictures(file, "yuv444p", planeBytes * 3);
    ASSERT_EQ(reference.size(), packets.size());

    auto decoder = video::CreateTscc2Decoder(uint32_t(info.width), uint32_t(info.height));
    ASSERT_TRUE(decoder);
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].bytes, film.packets[i]);
        std::vector<video::VideoFrame> out;
        ASSERT_TRUE(decoder->decode(packets[i].bytes.data(), packets[i].bytes.size(), packets[i].time,
                                    packets[i].keyframe, out));
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].rgba.size(), planeBytes * 4);
        const auto* tscc2 = static_cast<video::VideoDecoderTscc2*>(decoder.get());
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < c.height; ++y) {
                const uint8_t* ours = tscc2->plane(p).data() + size_t(y) * tscc2->planeStride();
                const uint8_t* theirs = reference[i].data() + planeBytes * p + size_t(y) * c.width;
                ASSERT_EQ(std::memcmp(ours, theirs, size_t(c.width)), 0)
                    << "picture " << i << " plane " << p << " row " << y;
            }
    }
    EXPECT_EQ(static_cast<video::VideoDecoderTscc2*>(decoder.get())->damagedReports(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Tscc2Films,
                         ::testing::Values(SizeCase{"Whole", 64, 32}, SizeCase{"PartialBlocks", 100, 44}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tscc2Decoder, SolidBlocksNoChangePacketsAndTheColourConversion) {
    // One 16 x 8 block, solid in each plane: Y 16, U and V 128 is black, Y 235 white; a "no change" packet gives
    // no picture; an unknown frame type fails.
    auto decoder = video::CreateTscc2Decoder(16, 8);
    ASSERT_TRUE(decoder);
    for (const auto& [luma, expected] : {std::pair<int, int>{16, 0}, {235, 255}}) {
        LsbWriter w;
        for (int value : {luma, 128, 128}) {
            w.put(1, 1);
            w.put(1, 1);
            w.put(static_cast<uint32_t>(value), 8);
        }
        std::vector<uint8_t> packet = {1, 2, 2, 0, 1, 0, 0, 0, (1 << 6) | 1, static_cast<uint8_t>(w.bytes.size() + 1)};
        if (w.bytes.size() % 2) w.bytes.push_back(0), packet.back() = static_cast<uint8_t>(w.bytes.size() + 1);
        packet.insert(packet.end(), w.bytes.begin(), w.bytes.end());
        std::vector<video::VideoFrame> out;
        ASSERT_TRUE(decoder->decode(packet.data(), packet.size(), 0.0, false, out));
        ASSERT_EQ(out.size(), 1u);
        for (size_t i = 0; i < out[0].rgba.size(); ++i)
            ASSERT_EQ(out[0].rgba[i], i % 4 == 3 ? 255 : expected) << "luma " << luma << " byte " << i;
    }
    std::vector<video::VideoFrame> out;
    const uint8_t unchanged = 0, unknown = 2;
    EXPECT_TRUE(decoder->decode(&unchanged, 1, 0.04, false, out));
    EXPECT_FALSE(decoder->decode(&unknown, 1, 0.08, false, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(video::CreateTscc2Decoder(0, 8), nullptr);
}

TEST(Tscc2Decoder, DamagedPacketsNeverCrashAndTheNextKeyFrameRecovers) {
    // Truncated packets, flipped bits and absurd sizes: every coded packet still gives a picture (the blocks it did
    // not reach keep their pixels) and the key frame, which codes every block, brings back libavcodec's planes.
    const int width = 100, height = 44;
    TempDir dir("ulvo-tscc2-damage");
    const std::string file = (dir / "film.avi").string();
    const Tscc2Film film = MakeTscc2Film(width, height, 11);
    videotest::WriteAvi(file, "TSC2", 24, width, height, film.packets, film.keyframes);
    const size_t planeBytes = size_t(width) * height;
    const auto reference = videotest::ReferencePictures(file, "yuv444p", planeBytes * 3);
    ASSERT_EQ(reference.size(), film.packets.size());
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        auto decoder = video::CreateTscc2Decoder(width, height);
        const auto* tscc2 = static_cast<video::VideoDecoderTscc2*>(decoder.get());
        bool damaged = false;
        for (size_t i = 0; i < film.packets.size(); ++i) {
            std::vector<video::VideoFrame> out;
            std::vector<uint8_t> packet = film.packets[i];
            if (film.keyframes[i]) damaged = false;
            if (!film.keyframes[i] && (i + seed) % 4 == 0) {
                packet = videotest::Damaged(packet, seed * 31 + uint32_t(i));
                damaged = true;
            }
            decoder->decode(packet.data(), packet.size(), 0.04 * double(i), film.keyframes[i], out);
            if (!packet.empty() && packet[0] == 1) {
                ASSERT_EQ(out.size(), 1u) << "seed " << seed << " picture " << i;
            }
            if (damaged) continue;
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < height; ++y)
                    ASSERT_EQ(std::memcmp(tscc2->plane(p).data() + size_t(y) * tscc2->planeStride(),
                                          reference[i].data() + planeBytes * p + size_t(y) * width, size_t(width)),
                              0)
                        << "seed " << seed << " picture " << i;
        }
        // Absurd packets: run lists and slice sizes far beyond the packet.
        std::vector<video::VideoFrame> out;
        const std::vector<uint8_t> hugeRuns = {1, 2, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1};
        const std::vector<uint8_t> hugeSlice = {1, 2, 2, 0, 1, 0, 0, 0, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 1};
        EXPECT_TRUE(decoder->decode(hugeRuns.data(), hugeRuns.size(), 9, false, out));
        EXPECT_TRUE(decoder->decode(hugeSlice.data(), hugeSlice.size(), 9, false, out));
    }
}

} // namespace
