// TechSmith Screen Codec 2: films written by a small test encoder (every block type: skipped, kept, solid, raw and
// transform-coded with every quantiser and its coefficient tables, escapes included) into AVI, decoded by this
// decoder and by libavcodec (through the ffmpeg program), picture for picture and byte for byte; damaged packets.

#include "support/temp_dir.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"
#include "video/decoders/tscc2_decoder.h"
#include "video/decoders/tscc2_tables.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

using testsupport::TempDir;
namespace tables = video::tscc2_tables;

// Least-significant-first bit writer.
struct LsbWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    void put(uint32_t value, int n) { // value's lowest bit first
        for (int i = 0; i < n; ++i, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (bits % 8));
        }
    }
    void putCode(const video::VlcCode16& code) { // the code's first (highest) bit first
        for (int i = code.length - 1; i >= 0; --i)
            put((code.code >> i) & 1u, 1);
    }
};

struct CodeList {
    const video::VlcCode16* codes;
    const uint16_t* values;
    size_t count;
};

CodeList CountList(int q) {
    static const video::VlcCode16* codes[13] = {
        tables::kCoefficientCountQ2Codes,  tables::kCoefficientCountQ3Codes,  tables::kCoefficientCountQ4Codes,
        tables::kCoefficientCountQ5Codes,  tables::kCoefficientCountQ6Codes,  tables::kCoefficientCountQ7Codes,
        tables::kCoefficientCountQ8Codes,  tables::kCoefficientCountQ9Codes,  tables::kCoefficientCountQ10Codes,
        tables::kCoefficientCountQ11Codes, tables::kCoefficientCountQ12Codes, tables::kCoefficientCountQ13Codes,
        tables::kCoefficientCountQ14Codes};
    static const uint16_t* values[13] = {
        tables::kCoefficientCountQ2Values,  tables::kCoefficientCountQ3Values,  tables::kCoefficientCountQ4Values,
        tables::kCoefficientCountQ5Values,  tables::kCoefficientCountQ6Values,  tables::kCoefficientCountQ7Values,
        tables::kCoefficientCountQ8Values,  tables::kCoefficientCountQ9Values,  tables::kCoefficientCountQ10Values,
        tables::kCoefficientCountQ11Values, tables::kCoefficientCountQ12Values, tables::kCoefficientCountQ13Values,
        tables::kCoefficientCountQ14Values};
    return {codes[q - 2], values[q - 2], 16};
}

CodeList CoefficientList(int q) {
    static const video::VlcCode16* codes[13] = {
        tables::kCoefficientQ2Codes,  tables::kCoefficientQ3Codes,  tables::kCoefficientQ4Codes,
        tables::kCoefficientQ5Codes,  tables::kCoefficientQ6Codes,  tables::kCoefficientQ7Codes,
        tables::kCoefficientQ8Codes,  tables::kCoefficientQ9Codes,  tables::kCoefficientQ10Codes,
        tables::kCoefficientQ11Codes, tables::kCoefficientQ12Codes, tables::kCoefficientQ13Codes,
        tables::kCoefficientQ14Codes};
    static const uint16_t* values[13] = {
        tables::kCoefficientQ2Values,  tables::kCoefficientQ3Values,  tables::kCoefficientQ4Values,
        tables::kCoefficientQ5Values,  tables::kCoefficientQ6Values,  tables::kCoefficientQ7Values,
        tables::kCoefficientQ8Values,  tables::kCoefficientQ9Values,  tables::kCoefficientQ10Values,
        tables::kCoefficientQ11Values, tables::kCoefficientQ12Values, tables::kCoefficientQ13Values,
        tables::kCoefficientQ14Values};
    static const size_t counts[13] = {172, 169, 165, 162, 131, 132, 130, 125, 121, 114, 110, 101, 96};
    return {codes[q - 2], values[q - 2], counts[q - 2]};
}

// The test encoder: random but valid content for every plane block, in the block kind asked for.
class Tscc2TestEncoder {
public:
    Tscc2TestEncoder(int width, int height, uint32_t seed)
        : cols_((width + 15) / 16), rows_((height + 7) / 8), rng_(seed) {}
    int blocks() const { return cols_ * rows_; }

    // types: one block type (0-3) per block; the plane blocks of types 1 and 2 cycle through solid, raw and
    // transform-coded (mostly transform-coded).
    std::vector<uint8_t> frame(const std::vector<uint8_t>& types, int q1, int q2) {
        std::vector<uint8_t> packet = {1, static_cast<uint8_t>(q1), static_cast<uint8_t>(q2), 0, 0, 0, 0, 0};
        std::vector<uint8_t> runs;
        for (size_t i = 0; i < types.size();) {
            size_t n = 1;
            while (i + n < types.size() && types[i + n] == types[i] && n < 63)
                ++n;
            runs.push_back(static_cast<uint8_t>((types[i] << 6) | n));
            i += n;
        }
        packet[4] = static_cast<uint8_t>(runs.size());
        packet[5] = static_cast<uint8_t>(runs.size() >> 8);
        packet.insert(packet.end(), runs.begin(), runs.end());
        for (int row = 0; row < rows_; ++row) {
            LsbWriter w;
            for (int column = 0; column < cols_; ++column) {
                const uint8_t type = types[static_cast<size_t>(row) * cols_ + column];
                if (type != 1 && type != 2) continue;
                for (int plane = 0; plane < 3; ++plane)
                    planeBlock(w, type == 1 ? q1 : q2);
            }
            std::vector<uint8_t> slice = w.bytes;
            if (row % 2 == 1 && slice.size() < 200) {
                // The one-byte size form: the byte is the (even) size plus 1.
                if (slice.size() % 2) slice.push_back(0);
                packet.push_back(static_cast<uint8_t>(slice.size() + 1));
            } else {
                const uint32_t v = static_cast<uint32_t>(slice.size()) << 1;
                for (int i = 0; i < 4; ++i)
                    packet.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
            packet.insert(packet.end(), slice.begin(), slice.end());
        }
        return packet;
    }

    std::mt19937& rng() { return rng_; }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    void planeBlock(LsbWriter& w, int q) {
        const int kind = kinds_++ % 8;
        if (kind == 0) { // solid
            w.put(1, 1);
            w.put(1, 1);
            w.put(static_cast<uint32_t>(pick(256)), 8);
            return;
        }
        if (kind == 1) { // raw
            w.put(1, 1);
            w.put(0, 1);
            for (int i = 0; i < 128; ++i)
                w.put(static_cast<uint32_t>(pick(256)), 8);
            return;
        }
        w.put(0, 1);
        const CodeList counts = CountList(q), coefficients = CoefficientList(q);
        for (int s = 0; s < 8; ++s) {
            if (s == 0) {
                w.put(static_cast<uint32_t>(pick(256)), 8);
            } else {
                const int d = pick(47);
                w.putCode(tables::kDcCodes[d]);
                if (tables::kDcValues[d] == 256) w.put(static_cast<uint32_t>(pick(256)), 8);
            }
            const int c = pick(16);
            w.putCode(counts.codes[c]);
            const int n = counts.values[c];
            int position = 1;
            for (int i = 0; i < n; ++i) {
                const int room = 15 - position - (n - 1 - i); // the largest run that leaves room for the rest
                std::vector<size_t> fitting;
                size_t escape = 0;
                for (size_t k = 0; k < coefficients.count; ++k) {
                    if (coefficients.values[k] == 0x1000)
                        escape = k;
                    else if ((coefficients.values[k] & 15) <= room)
                        fitting.push_back(k);
                }
                const bool useEscape = fitting.empty() || pick(16) == 0;
                if (useEscape) {
                    const int run = pick(room + 1);
                    const int level = pick(256);
                    w.putCode(coefficients.codes[escape]);
                    w.put(static_cast<uint32_t>(run | (level << 4)), 12);
                    position += run + 1;
                } else {
                    const size_t k = fitting[static_cast<size_t>(pick(static_cast<int>(fitting.size())))];
                    w.putCode(coefficients.codes[k]);
                    position += (coefficients.values[k] & 15) + 1;
                }
            }
        }
    }

    int cols_, rows_;
    std::mt19937 rng_;
    int kinds_ = 0;
};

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
