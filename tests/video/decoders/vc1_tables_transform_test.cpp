// Code tables, coefficient symbols with their escape modes, the inverse transforms and the loop filter, each
// against hand-worked cases (and the transforms also against plain matrix products).
#include "video/decoders/vc1_code_sets.h"
#include "video/decoders/vc1_coefficients.h"
#include "video/decoders/vc1_stream_writer.h"
#include "video/decoders/vc1_transform.h"
#include "video/decoders/vlc_table.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using namespace video;

using vc1test::Bits;

// Tests the decoder's building blocks one at a time, from bits to pictures: codes read through a
// bit reader, coefficient symbols built from those codes, the inverse transforms, and the loop
// filter on one edge segment, on whole pictures and on a P picture with per-block data. Many
// inputs are strings of bits or small sample arrays with results worked by hand; where many are
// needed, random ones with fixed seeds run against a second way of computing the same result.
// SmallSet, ReferenceTransform and StepPicture supply the data; the tests share no changing state.
TEST(VlcTables, ShortAndLongCodesInvalidCodesAndOverrun) {
    // The place in the array is the symbol, the entry its code and length in bits. Length 0 gives
    // a symbol no code, and for equal codes the lower index is found, so symbol 6 cannot come
    // back.
    const VlcCode32 codes[] = {
        {0b1, 1},                  // 0
        {0b01, 2},                 // 1
        {0, 0},                    // 2: left out
        {0b001, 3},                // 3
        {0b0001000000000, 13},     // 4: long
        {0b00010000000010000, 17}, // 5: long
        {0b1, 1},                  // 6: same code as 0, the earlier symbol wins
    };
    const VlcTable table = BuildVlcTable(codes, std::size(codes));
    EXPECT_EQ(table.longestLength, 17);
    struct Case {
        std::string bits;
        int symbol;
        uint64_t consumed;
        bool overrun;
    } cases[] = {
        {"1 0000000", 0, 1, false},
        {"01 000000", 1, 2, false},
        {"001 00000", 3, 3, false},
        {"0001000000000 000", 4, 13, false},
        {"00010000000010000 0000000", 5, 17, false},
        {"0000 0000 0000 0000", -1, 0, false},
        {"0001 1111 1111 1111", -1, 0, false},
        {"001", 3, 3, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Bits(c.bits);
        Vc1BitReader r(bytes.data(), bytes.size());
        EXPECT_EQ(r.decodeVlc(table), c.symbol) << c.bits;
        EXPECT_EQ(r.bitPosition, c.consumed) << c.bits;
        EXPECT_EQ(r.overrun, c.overrun) << c.bits;
    }
    // A code that needs more bits than are left: found through the zero padding, and the reader overruns.
    const uint8_t cut[] = {0b00010000};
    Vc1BitReader r(cut, 1);
    // The byte holds the first 8 of the 13 bits of symbol 4. The 5 missing bits are taken as
    // zeros, which complete the code; the overrun flag is what tells the caller that they were not
    // there, and the position stops at the end, 8.
    EXPECT_EQ(r.decodeVlc(table), 4);
    EXPECT_TRUE(r.overrun);
    EXPECT_EQ(r.bitPosition, 8u);
}

// A small coding set: 0 (0,1) "11", 1 (1,1) "10", 2 (0,2) "011", 3 last (0,1) "010", 4 last (2,1) "001",
// 5 ESCAPE "000".
Vc1AcCodingSet SmallSet() {
    const VlcCode16 codes[] = {{0b11, 2}, {0b10, 2}, {0b011, 3}, {0b010, 3}, {0b001, 3}, {0b000, 3}};
    Vc1AcCodingSet set;
    set.table = BuildVlcTable(codes, std::size(codes));
    // run and level hold entries for symbols 0 to 4 only, as the last code is the escape. Symbols
    // from firstLast = 3 on end the block.
    set.run = {0, 1, 0, 0, 2};
    set.level = {1, 1, 2, 1, 1};
    set.firstLast = 3;
    // The level deltas are indexed by run and give the largest level the set has for it: among the
    // symbols that are not last, run 0 has levels 1 and 2, so levelDelta[0] is 2. The run deltas
    // are indexed by level in the same way: level 1 has runs 0 and 1, so runDelta[1] is 1, and the
    // last symbols reach run 2, so runDeltaLast[1] is 2. Changing a symbol means changing these
    // too.
    set.levelDelta = {2, 1, 1};
    set.levelDeltaLast = {1, 1, 1};
    set.runDelta = {0, 1, 0};
    set.runDeltaLast = {0, 2, 0};
    return set;
}

TEST(Vc1AcSymbols, PlainSymbolsAndEscapeModes) {
    const Vc1AcCodingSet set = SmallSet();
    // Mode 1 example: 000 is the escape, 1 the mode, 011 the symbol (0,2) and 1 the sign, so the
    // level is 2 + levelDelta[0] = 4, negative. Mode 2 example: after the escape, 01 is the mode
    // and 10 the symbol (1,1), so the run is 1 + runDelta[1] + 1 = 3.
    struct Case {
        const char* what;
        std::string bits;
        int pquant;
        bool dquant;
        bool ok;
        Vc1AcSymbol symbol;
        // Sizes of level and run left behind by mode 3, the defaults otherwise. Example for PQUANT
        // 10: after 000 00, 1 marks the last symbol, 0001 gives level size 2 + 3 zeros = 5, and 10
        // gives run size 3 + 2 = 5; then come the run 10101 = 21, the sign 1 and the level 00011 =
        // 3, so -3.
        Vc1EscapeState stateAfter;
    } cases[] = {
        {"plain, positive", "11 0", 10, false, true, {false, 0, 1}, {}},
        {"plain last, negative", "001 1", 10, false, true, {true, 2, -1}, {}},
        {"mode 1: level + delta by run", "000 1 011 1", 10, false, true, {false, 0, -4}, {}},
        {"mode 1, last table", "000 1 010 0", 10, false, true, {true, 0, 2}, {}},
        {"mode 2: run + delta by level + 1", "000 01 10 0", 10, false, true, {false, 1 + 1 + 1, 1}, {}},
        {"mode 2, last table", "000 01 001 0", 10, false, true, {true, 2 + 2 + 1, 1}, {}},
        {"escape inside escape", "000 1 000", 10, false, false, {}, {}},
        {"mode 3, unary size (PQUANT 10)", "000 00 1 0001 10 10101 1 00011", 10, false, true, {true, 21, -3}, {5, 5}},
        {"mode 3, fixed size (PQUANT 5)", "000 00 0 011 00 110 0 101", 5, false, true, {false, 6, 5}, {3, 3}},
        {"mode 3, fixed size 0 means 8 + two bits (DQUANTFRM)",
         "000 00 0 000 11 01 0101 0 01111111111",
         20,
         true,
         true,
         {false, 5, 1023},
         {11, 4}},
        {"mode 3, seven bits of zeros: size 8",
         "000 00 0 000000 00 001 0 00000001",
         20,
         false,
         true,
         {false, 1, 1},
         {8, 3}},
        {"mode-3 escape cut after its level size", "000 00 0 01", 10, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Bits(c.bits);
        size_t bitCount = 0;
        for (char ch : c.bits)
            bitCount += ch == '0' || ch == '1';
        // Hand the reader exactly the written bits' bytes; the trailing pad bits are never needed.
        Vc1BitReader r(bytes.data(), (bitCount + 7) / 8);
        Vc1EscapeState state;
        Vc1AcSymbol got;
        const bool ok = Vc1DecodeAcCoefficient(r, set, state, c.pquant, c.dquant, got);
        ASSERT_EQ(ok, c.ok) << c.what;
        if (!ok) continue;
        EXPECT_EQ(got.last, c.symbol.last) << c.what;
        EXPECT_EQ(got.run, c.symbol.run) << c.what;
        EXPECT_EQ(got.level, c.symbol.level) << c.what;
        EXPECT_EQ(state.levelSize, c.stateAfter.levelSize) << c.what;
        EXPECT_EQ(state.runSize, c.stateAfter.runSize) << c.what;
        EXPECT_EQ(r.bitPosition, bitCount) << c.what;
    }
    // Once set, the mode-3 sizes stay for the rest of the picture.
    const std::vector<uint8_t> bytes = Bits("000 00 1 011 0 110");
    Vc1BitReader r(bytes.data(), bytes.size());
    Vc1EscapeState state{3, 3};
    Vc1AcSymbol got;
    ASSERT_TRUE(Vc1DecodeAcCoefficient(r, set, state, 10, false, got));
    // With the sizes already 3 and 3 no size fields are read: 1 is last, 011 the run 3, 0 the
    // sign, 110 the level 6. That makes 3 + 2 + 1 + 3 + 1 + 3 = 13 bits.
    EXPECT_EQ(got.run, 3);
    EXPECT_EQ(got.level, 6);
    EXPECT_EQ(r.bitPosition, 13u);
}

// The one-step lookup of short symbols reads exactly what the code table does: every set, every start of ten bits
// (and random data of every length from one byte), the same symbol, bit position, escape sizes and result.
TEST(Vc1AcSymbols, QuickLookupMatchesCodeTable) {
    std::mt19937 random(5);
    for (int index = 0; index < 8; ++index) {
        const Vc1AcCodingSet& quick = GetVc1CodeSets().ac[index];
        ASSERT_EQ(quick.quick.size(), size_t{1} << Vc1AcCodingSet::kQuickBits);
        Vc1AcCodingSet plain = quick;
        plain.quick.clear();
        int quickHits = 0;
        for (uint32_t n = 0; n < 6000; ++n) {
            // The first 4096 cases have 4 bytes, the later ones 1 to 5, so that symbols also run
            // into the end of the data.
            std::vector<uint8_t> bytes(n < 4096 ? 4 : 1 + n % 5);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            if (n < 1024) { // every ten-bit start
                // Places n in the top ten bits: its upper 8 in the first byte, its lower 2 at the
                // top of the second, whose other 6 bits stay random. n = 5 gives the byte 0x01 and
                // then 01 as the leading bits of the next.
                bytes[0] = static_cast<uint8_t>(n >> 2);
                bytes[1] = static_cast<uint8_t>((bytes[1] & 0x3F) | ((n & 3) << 6));
            }
            const int pquant = 1 + static_cast<int>(n % 31);
            Vc1BitReader a(bytes.data(), bytes.size()), b(bytes.data(), bytes.size());
            Vc1EscapeState sa, sb;
            Vc1AcSymbol ga, gb;
            const bool okA = Vc1DecodeAcCoefficient(a, quick, sa, pquant, false, ga);
            const bool okB = Vc1DecodeAcCoefficient(b, plain, sb, pquant, false, gb);
            // Counts the cases whose first ten bits have a lookup entry, 0 meaning none. Two bytes
            // must be present before the index can be built.
            quickHits += bytes.size() >= 2 && quick.quick[a.data[0] << 2 | a.data[1] >> 6] != 0;
            ASSERT_EQ(okA, okB) << "set " << index << " case " << n;
            ASSERT_EQ(a.bitPosition, b.bitPosition) << "set " << index << " case " << n;
            ASSERT_EQ(a.overrun, b.overrun) << "set " << index << " case " << n;
            if (!okA) continue;
            EXPECT_EQ(ga.last, gb.last) << "set " << index << " case " << n;
            EXPECT_EQ(ga.run, gb.run) << "set " << index << " case " << n;
            EXPECT_EQ(ga.level, gb.level) << "set " << index << " case " << n;
            EXPECT_EQ(sa.levelSize, sb.levelSize);
            EXPECT_EQ(sa.runSize, sb.runSize);
        }
        EXPECT_GT(quickHits, 1000) << "set " << index; // the short symbols do go through the lookup
    }
}

// ---- inverse transforms ----

constexpr int kT8[8][8] = {
    {12, 12, 12, 12, 12, 12, 12, 12}, {16, 15, 9, 4, -4, -9, -15, -16},     {16, 6, -6, -16, -16, -6, 6, 16},
    {15, -4, -16, -9, 9, 16, 4, -15}, {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
    {6, -16, 16, -6, -6, 16, -16, 6}, {4, -9, 15, -16, 16, -15, 9, -4},
};
constexpr int kT4[4][4] = {{17, 17, 17, 17}, {22, 10, -10, -22}, {17, -17, -17, 17}, {10, -22, 22, -10}};

// Rounds towards minus infinity, unlike division: -9 >> 3 is -2, while -9 / 8 is -1. The rounding
// of negative sums in both transform stages depends on this.
int Floor(int value, int shift) {
    return value >> shift; // arithmetic shift: floor division
}

// Reference by matrix products: rows then columns, with the rounding of each stage.
std::vector<int> ReferenceTransform(const std::vector<int>& d, int w, int h) {
    auto basis = [](int n, int k, int j) { return n == 8 ? kT8[k][j] : kT4[k][j]; };
    std::vector<int> e(static_cast<size_t>(w * h)), r(e.size());
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            // 4 is half of 8, so the shift by 3 rounds to nearest. The result is cut to an integer
            // before the column stage, so the two stages cannot be merged or swapped without
            // changing some results.
            int sum = 4;
            for (int k = 0; k < w; ++k)
                sum += d[static_cast<size_t>(i * w + k)] * basis(w, k, j);
            e[static_cast<size_t>(i * w + j)] = Floor(sum, 3);
        }
    for (int j = 0; j < w; ++j)
        for (int i = 0; i < h; ++i) {
            // 64 is half of 128. For a height of 8 the lower four rows add 1 more: a weighted sum
            // of 63 gives (63 + 64) >> 7 = 0 in the upper rows and 128 >> 7 = 1 in the lower ones.
            int sum = 64 + (h == 8 && i >= 4 ? 1 : 0);
            for (int k = 0; k < h; ++k)
                sum += e[static_cast<size_t>(k * w + j)] * basis(h, k, i);
            r[static_cast<size_t>(i * w + j)] = Floor(sum, 7);
        }
    return r;
}

TEST(Vc1Transforms, HandWorkedEightByEight) {
    // Only the coefficient of row 0, column 1 (held transposed at index 8) = 8: every row of the result is
    // [2 1 1 0 0 -1 -1 -1] (row stage 16 15 9 4 -4 -9 -15 -16, column stage (12v + 64) >> 7).
    int16_t block[64] = {};
    block[8] = 8;
    Vc1InverseTransform8x8(block);
    // The last column: the row stage gives (8 * -16 + 4) >> 3 = -16, the column stage (-192 + 64)
    // >> 7 = -1, and the extra 1 of the lower rows leaves it at -1.
    const int16_t row[8] = {2, 1, 1, 0, 0, -1, -1, -1};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(block[8 * y + x], row[x]) << y << "," << x;

    // DC 64: every sample 9.
    int16_t dc[64] = {64};
    Vc1InverseTransform8x8(dc);
    for (int16_t v : dc)
        EXPECT_EQ(v, 9);
}

TEST(Vc1Transforms, AllSizesMatchMatrixProducts) {
    std::mt19937 random(421);
    std::uniform_int_distribution<int> coefficient(-600, 600);
    for (int trial = 0; trial < 200; ++trial) {
        // 8x8, input transposed.
        std::vector<int> d(64);
        int16_t block[64];
        for (int i = 0; i < 64; ++i) {
            d[static_cast<size_t>(i)] = trial % 4 == 0 && i > 10 ? 0 : coefficient(random);
            // d is stored by rows, block by columns: i = 1, row 0 and column 1, goes to index 8.
            block[(i % 8) * 8 + i / 8] = static_cast<int16_t>(d[static_cast<size_t>(i)]);
        }
        Vc1InverseTransform8x8(block);
        const std::vector<int> expected = ReferenceTransform(d, 8, 8);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], expected[static_cast<size_t>(i)]) << "8x8 trial " << trial << " at " << i;

        // The smaller ones add to a mid-grey destination with clamping.
        struct Size {
            int w, h;
            void (*fn)(const int16_t*, uint8_t*, int);
        } sizes[] = {
            {8, 4, Vc1InverseTransform8x4Add}, {4, 8, Vc1InverseTransform4x8Add}, {4, 4, Vc1InverseTransform4x4Add}};
        for (const Size& s : sizes) {
            std::vector<int> c(static_cast<size_t>(s.w * s.h));
            // The small transforms take rows 8 apart whatever their width, and not transposed.
            int16_t buffer[64] = {};
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    const int v = coefficient(random) / 4;
                    c[static_cast<size_t>(y * s.w + x)] = v;
                    buffer[8 * y + x] = static_cast<int16_t>(v);
                }
            uint8_t dst[16 * 8];
            std::fill(std::begin(dst), std::end(dst), uint8_t{120});
            s.fn(buffer, dst, 16);
            const std::vector<int> residual = ReferenceTransform(c, s.w, s.h);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    ASSERT_EQ(dst[16 * y + x], std::clamp(120 + residual[static_cast<size_t>(y * s.w + x)], 0, 255))
                        << s.w << "x" << s.h << " trial " << trial;
            EXPECT_EQ(dst[16 * 0 + s.w], 120) << "nothing written right of the block";
        }
    }
}

// Residuals far outside 0..255 (damaged streams carry any coefficient) still land at the clamped exact sum, for
// destinations at both ends of the range and between.
TEST(Vc1Transforms, ExtremeResidualsClampToTheExactSum) {
    struct Size {
        int w, h;
        void (*fn)(const int16_t*, uint8_t*, int);
    } sizes[] = {
        {8, 4, Vc1InverseTransform8x4Add}, {4, 8, Vc1InverseTransform4x8Add}, {4, 4, Vc1InverseTransform4x4Add}};
    const int patterns[][2] = {{32767, 32767}, {-32768, -32768}, {32767, -32768}, {-32768, 0}, {2000, -2000}};
    for (const Size& s : sizes)
        for (const auto& pattern : patterns)
            for (const uint8_t start : {uint8_t{0}, uint8_t{120}, uint8_t{255}}) {
                std::vector<int> c(static_cast<size_t>(s.w * s.h));
                int16_t buffer[64] = {};
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) {
                        // Checkerboard of the two pattern values. The reference stays within int
                        // even for these: the sizes in a column of kT8 add up to 90, so the first
                        // stage gives at most 32768 * 90 / 8 = 368640 and the second sums to about
                        // 33 million.
                        const int v = pattern[(x + y) % 2];
                        c[static_cast<size_t>(y * s.w + x)] = v;
                        buffer[8 * y + x] = static_cast<int16_t>(v);
                    }
                uint8_t dst[16 * 8];
                std::fill(std::begin(dst), std::end(dst), start);
                s.fn(buffer, dst, 16);
                const std::vector<int> residual = ReferenceTransform(c, s.w, s.h);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x)
                        ASSERT_EQ(dst[16 * y + x],
                                  std::clamp(start + residual[static_cast<size_t>(y * s.w + x)], 0, 255))
                            << s.w << "x" << s.h << " pattern " << pattern[0] << "/" << pattern[1] << " on "
                            << int{start};
            }

    // The 8x8 residual as given.
    for (const int16_t value : {int16_t{32767}, int16_t{-32768}, int16_t{300}, int16_t{-300}, int16_t{-5}})
        for (const uint8_t start : {uint8_t{0}, uint8_t{120}, uint8_t{255}}) {
            int16_t residual[64];
            std::fill(std::begin(residual), std::end(residual), value);
            uint8_t dst[16 * 8];
            std::fill(std::begin(dst), std::end(dst), start);
            Vc1AddResidual8x8(residual, dst, 16);
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(dst[16 * y + x], std::clamp(start + value, 0, 255)) << value << " on " << int{start};
                EXPECT_EQ(dst[16 * y + 8], start) << "nothing written right of the block";
            }
        }
}

// ---- loop filter ----

TEST(Vc1LoopFilter, PairsAndGroups) {
    struct Case {
        const char* what;
        // Four samples on each side of the edge, which lies between index 3 and 4; only these two
        // change. For the step of 10, a0 = (2 * -10 + 5 * 10 + 4) >> 3 = 4, and with flat sides
        // the move is 5 * 4 >> 3 = 2. PQUANT must be greater than |a0|, so 4 leaves the step
        // alone. The step of 3 gives a0 = 1 and a move of 5 >> 3 = 0.
        uint8_t samples[8];
        int pquant;
        uint8_t expected[8];
    } cases[] = {
        {"step of 10 smoothed by 2", {10, 10, 10, 10, 20, 20, 20, 20}, 10, {10, 10, 10, 12, 18, 20, 20, 20}},
        {"|a0| reaches PQUANT", {10, 10, 10, 10, 20, 20, 20, 20}, 4, {10, 10, 10, 10, 20, 20, 20, 20}},
        {"PQUANT 1 leaves a small step", {10, 10, 10, 10, 12, 12, 12, 12}, 1, {10, 10, 10, 10, 12, 12, 12, 12}},
        {"busy sides are not filtered", {0, 40, 0, 10, 20, 60, 0, 60}, 31, {0, 40, 0, 10, 20, 60, 0, 60}},
        {"step of 6 smoothed by 1", {10, 10, 10, 10, 16, 16, 16, 16}, 10, {10, 10, 10, 11, 15, 16, 16, 16}},
        {"step of 3: nothing to move", {10, 10, 10, 10, 13, 13, 13, 13}, 10, {10, 10, 10, 10, 13, 13, 13, 13}},
    };
    for (const Case& c : cases) {
        // Four identical pairs across a vertical edge, one per row.
        uint8_t area[4][8];
        for (auto& row : area)
            std::copy(std::begin(c.samples), std::end(c.samples), row);
        // Points at the first sample after the edge. Rows are 8 apart, samples across the edge 1
        // apart, and 4 pairs are handled.
        Vc1FilterEdgeSegment(&area[0][4], 8, 1, 4, c.pquant);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(area[y][x], c.expected[x]) << c.what << " row " << y << " x " << x;
    }
    // The third pair decides its group: flat there, so the steps in the other rows stay.
    uint8_t area[4][8];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            area[y][x] = y == 2 ? 10 : (x < 4 ? 10 : 20);
    Vc1FilterEdgeSegment(&area[0][4], 8, 1, 4, 10);
    EXPECT_EQ(area[0][3], 10);
    EXPECT_EQ(area[0][4], 20);
}

// Luma of 100 that rises by 10 from stepColumn on and by another 10 from stepRow on, so 120 where
// both apply. A step beyond the picture, such as 99, means none in that direction. Chroma is flat
// at 128, which gives the filter nothing to move there.
Vc1Picture StepPicture(uint32_t mbCols, uint32_t mbRows, int stepColumn, int stepRow) {
    Vc1Picture p;
    p.mbCols = mbCols;
    p.mbRows = mbRows;
    p.width = 16 * mbCols;
    p.height = 16 * mbRows;
    p.y.resize(p.width * p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            p.y[y * p.width + x] = static_cast<uint8_t>(100 + (static_cast<int>(x) >= stepColumn ? 10 : 0) +
                                                        (static_cast<int>(y) >= stepRow ? 10 : 0));
    p.u.assign(p.width / 2 * p.height / 2, 128);
    p.v = p.u;
    return p;
}

TEST(Vc1LoopFilter, PictureEdgesInsideOnly) {
    // One macroblock: the internal column-8 edge is filtered, the picture border never.
    Vc1Picture one = StepPicture(1, 1, 8, 99);
    Vc1LoopFilterPicture(one, 10);
    for (uint32_t y = 0; y < 16; ++y) {
        EXPECT_EQ(one.y[y * 16 + 7], 102) << y;
        EXPECT_EQ(one.y[y * 16 + 8], 108) << y;
        EXPECT_EQ(one.y[y * 16 + 0], 100) << y;
    }
    // Two macroblocks side by side with the step on their common edge; a step on a 4-sample boundary is no block
    // edge and stays.
    Vc1Picture two = StepPicture(2, 1, 16, 99);
    Vc1LoopFilterPicture(two, 10);
    EXPECT_EQ(two.y[5 * 32 + 15], 102);
    EXPECT_EQ(two.y[5 * 32 + 16], 108);
    // Column 12 and row 20 are multiples of 4 but not of 8, so no luma sample may change.
    Vc1Picture off = StepPicture(2, 2, 12, 20);
    const Vc1Picture before = off;
    Vc1LoopFilterPicture(off, 10);
    EXPECT_EQ(off.y, before.y);
    // Horizontal edge between macroblock rows.
    Vc1Picture rows = StepPicture(1, 2, 99, 16);
    Vc1LoopFilterPicture(rows, 10);
    EXPECT_EQ(rows.y[15 * 16 + 3], 102);
    EXPECT_EQ(rows.y[16 * 16 + 3], 108);
    // Planes that do not fit the sizes are left alone rather than read past.
    Vc1Picture broken = StepPicture(2, 2, 8, 8);
    broken.y.resize(10);
    Vc1LoopFilterPicture(broken, 10);
}

} // namespace

namespace {

// The P-picture filter on one macroblock with a step of 10 at row 8 (and, for the internal-edge case, at row 4).
struct InterCase {
    Vc1Picture picture = StepPicture(1, 1, 99, 8);
    std::vector<Vc1MbFilterInfo> records = std::vector<Vc1MbFilterInfo>(1);
    // 3 by 3 entries: a border row above, a border column to the left, and the four luma blocks.
    // at(0), at(1), at(2) and at(3) are 4, 5, 7 and 8. The border stays zero.
    std::vector<int16_t> mvX = std::vector<int16_t>(9), mvY = std::vector<int16_t>(9);
    std::vector<uint8_t> intra = std::vector<uint8_t>(9);
    Vc1BlockArrays arrays() const { return {mvX.data(), mvY.data(), intra.data(), 3}; }
    // Block k of the single macroblock in the 3-wide arrays.
    static size_t at(int k) { return static_cast<size_t>((1 + (k >> 1)) * 3 + 1 + (k & 1)); }
    // Row 7 is the last one above the step and holds 100 before filtering, so any other value
    // means that the edge was filtered at x.
    bool filteredAt(int x) const { return picture.y[7 * 16 + static_cast<size_t>(x)] != 100; }
};

// Each part starts from a new InterCase, in which all vectors are equal and nothing is intra or
// coded, and changes the inputs for one condition, so a filtered edge has one cause.
TEST(Vc1LoopFilter, InterEdgesByVectorsIntraAndCodedQuarters) {
    {
        InterCase c;
        Vc1LoopFilterInter(c.picture, 10, c.records, c.arrays());
        EXPECT_FALSE(c.filteredAt(3)) << "equal vectors, nothing coded";
        EXPECT_FALSE(c.filteredAt(12));
    }
    {
        InterCase c;
        c.intra[InterCase::at(2)] = 1;
        Vc1LoopFilterInter(c.picture, 10, c.records, c.arrays());
        EXPECT_TRUE(c.filteredAt(3)) << "block 2 intra: the edge of blocks 0 and 2 in full";
        EXPECT_TRUE(c.filteredAt(7));
        EXPECT_FALSE(c.filteredAt(12));
    }
    {
        InterCase c;
        c.mvX[InterCase::at(3)] = 4;
        Vc1LoopFilterInter(c.picture, 10, c.records, c.arrays());
        EXPECT_FALSE(c.filteredAt(3));
        EXPECT_TRUE(c.filteredAt(12)) << "different vectors of blocks 1 and 3";
    }
    {
        InterCase c;
        // Four bits for each block: block 1 has bits 4 to 7, and 0x2 within them is its
        // bottom-left quarter, so the mask is 0x20 and the edge is smoothed for x = 8 to 11 but
        // not for 12 to 15.
        c.records[0].codedMask = 0x2u << 4; // block 1: bottom-left quarter coded
        Vc1LoopFilterInter(c.picture, 10, c.records, c.arrays());
        EXPECT_FALSE(c.filteredAt(3));
        EXPECT_TRUE(c.filteredAt(9)) << "left half of block 1's lower edge";
        EXPECT_FALSE(c.filteredAt(13));
    }
    {
        // An 8x4 transform in block 0 with its top half coded: the internal edge at row 4, left half.
        InterCase c;
        c.picture = StepPicture(1, 1, 99, 4);
        c.records[0].transformTypes = 3;
        c.records[0].codedMask = 0x8;
        Vc1LoopFilterInter(c.picture, 10, c.records, c.arrays());
        EXPECT_NE(c.picture.y[3 * 16 + 2], 100);
        EXPECT_EQ(c.picture.y[3 * 16 + 6], 100) << "right half: no coded quarter next to it";
        EXPECT_EQ(c.picture.y[3 * 16 + 10], 100) << "block 1 has no internal edge";
    }
    {
        // One record too few: exactly the picture filter.
        InterCase c;
        c.records.clear();
        Vc1Picture expected = c.picture;
        Vc1LoopFilterPicture(expected, 10);
        Vc1LoopFilterInter(c.picture, 10, c.records, c.arrays());
        EXPECT_EQ(c.picture.y, expected.y);
        // Equal vectors left this edge alone in the first part, so a change here shows that the
        // picture filter took over.
        EXPECT_TRUE(c.filteredAt(3));
    }
}

} // namespace
