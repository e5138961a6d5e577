// Bitplanes in every coding mode the program reads, from hand-worked bit strings.
#include "video/decoders/vc1_bitplane.h"
#include "video/decoders/vc1_stream_writer.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace video;

using vc1test::Bits;

// Only '0' and '1' count, so the spaces that group a string into fields cost nothing: "0 10 1"
// gives 4. The sum is the exact reader position expected after a plane, before any padding of the
// last byte.
size_t BitLength(const std::string& text) {
    size_t n = 0;
    for (char c : text)
        n += (c == '0' || c == '1');
    return n;
}

// Each string starts with the INVERT bit and the mode code, and the rest is plane data. Worked
// Diff-2 case, 2x2: 100 and 101 give the differences 1, 0, 0, 1. Each is XORed with its predicted
// neighbour, starting from INVERT = 0, which yields 1, 1, 1, 0.
TEST(Vc1Bitplanes, HandWorkedPlanes) {
    struct Case {
        const char* what;
        uint32_t columns, rows;
        std::string bits;
        int mode;
        // Expected values in raster order, columns * rows entries, with INVERT already applied
        // where the mode uses it.
        std::vector<uint8_t> plane;
    } cases[] = {
        {"1x1 Norm-2: one raw bit, no symbol", 1, 1, "0 10 1", kVc1BitplaneNorm2, {1}},
        {"3x1 Norm-2: raw bit then a pair", 3, 1, "0 10 0 101", kVc1BitplaneNorm2, {0, 0, 1}},
        {"2x2 Norm-2 with INVERT", 2, 2, "1 10 11 0", kVc1BitplaneNorm2, {0, 0, 1, 1}},
        {"2x2 Diff-2", 2, 2, "0 001 100 101", kVc1BitplaneDiff2, {1, 1, 1, 0}},
        {"Diff-2, INVERT and zero symbols: all ones", 3, 2, "1 001 0 0 0", kVc1BitplaneDiff2, {1, 1, 1, 1, 1, 1}},
        {"row-skip", 3, 2, "0 010 1 011 0", kVc1BitplaneRowSkip, {0, 1, 1, 0, 0, 0}},
        {"column-skip with INVERT", 2, 3, "1 011 0 1 010", kVc1BitplaneColumnSkip, {1, 1, 1, 0, 1, 1}},
        {"raw: plane zero, bits left to the macroblocks", 4, 2, "1 0000", kVc1BitplaneRaw, std::vector<uint8_t>(8)},
        // Tile codes: 1 = no bit set, 0010 = bit 0, 0011 = bit 1, 0101 = bit 3, 0111 = bit 5, 000111 = all six,
        // 0001100001110 (13 bits) = bits 0 to 3.
        {"Norm-6 4x3: 2x3 tiles at columns 0 and 2", 4, 3, "0 11 0001100001110 0111", kVc1BitplaneNorm6,
         {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        {"Norm-6 5x3: tiles at columns 1 and 3, column 0 column-skipped", 5, 3, "0 11 0011 1 1 011",
         kVc1BitplaneNorm6, {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"Norm-6 4x2: one 3x2 tile at columns 1 to 3, column 0 skipped", 4, 2, "0 11 0101 0", kVc1BitplaneNorm6,
         {0, 0, 0, 0, 0, 1, 0, 0}},
        {"Norm-6 3x3: a 3x2 tile on rows 1 and 2, row 0 row-skipped", 3, 3, "0 11 000111 1 101", kVc1BitplaneNorm6,
         {1, 0, 1, 1, 1, 1, 1, 1, 1}},
        {"Diff-6, INVERT and a zero tile: all ones", 4, 2, "1 0001 1 0", kVc1BitplaneDiff6, std::vector<uint8_t>(8, 1)},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Bits(c.bits);
        Vc1BitReader r(bytes.data(), bytes.size());
        Vc1Bitplane info;
        ASSERT_TRUE(DecodeVc1Bitplane(r, c.columns, c.rows, info.plane, info)) << c.what;
        EXPECT_EQ(info.mode, c.mode) << c.what;
        EXPECT_EQ(info.raw, c.mode == kVc1BitplaneRaw) << c.what;
        EXPECT_EQ(info.plane, c.plane) << c.what;
        // The position must be exact, because whatever follows a plane in a picture header is read
        // from here. In the raw case only INVERT and the four mode bits are consumed, 5 in all.
        EXPECT_EQ(r.bitPosition, BitLength(c.bits)) << c.what << ": reader stands after the plane";
    }
}

TEST(Vc1Bitplanes, TruncatedOrUnknownCodesFail) {
    struct Case {
        const char* what;
        uint32_t columns, rows;
        std::string bits;
        // Row-skip example: 2 bytes are 16 bits. Mode and INVERT take 4, row 0 takes 9 and the
        // flag of row 1 takes 1, so only 2 of that row's 8 bits remain.
        size_t bytes; // bytes handed to the reader
    } cases[] = {
        {"row-skip cut inside the last row", 8, 2, "0 010 1 11111111 1 1111", 2},
        {"Norm-2 cut after a full symbol", 16, 1, "0 10 11 11 11 11 11 11 11", 2},
        {"IMODE cut", 4, 4, "0 00", 0},
        {"Norm-6 cut inside a 13-bit tile code", 4, 3, "0 11 0001100001110", 1},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Bits(c.bits);
        // The reader gets the shortened size while the buffer behind it keeps the full code, so a
        // reader that ignored its limit would decode successfully and fail the test.
        Vc1BitReader r(bytes.data(), c.bytes);
        Vc1Bitplane info;
        EXPECT_FALSE(DecodeVc1Bitplane(r, c.columns, c.rows, info.plane, info)) << c.what;
        // Even a failed decode must leave one entry per macroblock.
        EXPECT_EQ(info.plane.size(), size_t{c.columns} * c.rows) << c.what;
    }
}

} // namespace
