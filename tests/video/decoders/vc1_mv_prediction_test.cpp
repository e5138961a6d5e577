// Motion-vector ranges, differentials from their code symbols, prediction from neighbours with pull-back and
// hybrid prediction, and the macroblock vector of four block vectors, against hand-worked cases.
#include "video/decoders/vc1_mv_prediction.h"
#include "video/decoders/vc1_stream_writer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace video;

using vc1test::Bits;

TEST(Vc1MvPrediction, RangesAndDifferentials) {
    const int ranges[4][2] = {{256, 128}, {512, 256}, {2048, 512}, {4096, 1024}};
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(Vc1MvRange(m).rangeX, ranges[m][0]);
        EXPECT_EQ(Vc1MvRange(m).rangeY, ranges[m][1]);
    }
    struct Case {
        const char* what;
        int symbol;
        bool quarter;
        std::string bits;
        Vc1MvDiff expected;
        size_t consumed;
    } cases[] = {
        {"index 1: x size 2, odd negates", 0, true, "11", {-2, 0, false, false}, 2},
        {"index 7: x and y offsets 1", 6, true, "10 01", {2, -1, false, false}, 4},
        {"index 5, half sample: 7 bits", 4, false, "1000000", {31 + 32, 0, false, false}, 7},
        {"index 5, quarter sample: 8 bits", 4, true, "10000001", {-(31 + 64), 0, false, false}, 8},
        {"escape, half sample at MVRANGE 0: 8 and 7 bits", 34, false, "11111111 1111111", {255, 127, false, false}, 15},
        {"intra", 35, true, "", {0, 0, true, false}, 0},
        {"index 0 with coefficients", 36, true, "", {0, 0, false, true}, 0},
        {"intra with coefficients", 72, true, "", {0, 0, true, true}, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Bits(c.bits + " 0000000000000000");
        Vc1BitReader r(bytes.data(), bytes.size());
        Vc1MvDiff d;
        const Vc1MvRangeInfo range = Vc1MvRange(0);
        ASSERT_TRUE(Vc1MvDiffFromSymbol(r, c.symbol, range.kX, range.kY, c.quarter, d)) << c.what;
        EXPECT_EQ(d.dmvX, c.expected.dmvX) << c.what;
        EXPECT_EQ(d.dmvY, c.expected.dmvY) << c.what;
        EXPECT_EQ(d.intra, c.expected.intra) << c.what;
        EXPECT_EQ(d.morePresent, c.expected.morePresent) << c.what;
        EXPECT_EQ(r.bitPosition, c.consumed) << c.what;
    }
    Vc1BitReader empty(nullptr, 0);
    Vc1MvDiff d;
    EXPECT_FALSE(Vc1MvDiffFromSymbol(empty, 73, 9, 8, true, d));
    EXPECT_FALSE(Vc1MvDiffFromSymbol(empty, 0, 9, 8, true, d)) << "its bits are missing";
}

struct Grid {
    Vc1MvPredContext ctx;
    Grid(uint32_t cols, uint32_t rows) { ctx.reset(cols, rows); }
    void set(uint32_t mbX, uint32_t mbY, int block, int x, int y, bool intra = false) {
        const size_t at = ctx.position(mbX, mbY, block);
        ctx.mvX[at] = static_cast<int16_t>(x);
        ctx.mvY[at] = static_cast<int16_t>(y);
        ctx.intra[at] = intra;
    }
    void setMb(uint32_t mbX, uint32_t mbY, int x, int y, bool intra = false) {
        for (int b = 0; b < 4; ++b)
            set(mbX, mbY, b, x, y, intra);
    }
};

Vc1Mv Predict(const Grid& g, uint32_t mbX, uint32_t mbY, int block, bool whole, const std::string& bits = "",
              bool hybrid = false, int dx = 0, int dy = 0, bool quarter = true, uint64_t* consumed = nullptr) {
    const std::vector<uint8_t> bytes = Bits(bits + " 0");
    Vc1BitReader r(bytes.data(), bytes.size());
    const Vc1MvRangeInfo range = Vc1MvRange(0);
    const Vc1Mv mv =
        PredictVc1Mv(r, g.ctx, mbX, mbY, block, whole, dx, dy, range.rangeX, range.rangeY, quarter, false, hybrid);
    if (consumed) *consumed = r.bitPosition;
    return mv;
}

TEST(Vc1MvPrediction, CandidatesMedianAndWrap) {
    Grid g(3, 3);
    // First macroblock: predictor 0; an escape differential in half-sample mode wraps into the range.
    Vc1Mv mv = Predict(g, 0, 0, 0, true, "", false, 255, 127, false);
    EXPECT_EQ(mv.x, -2) << "(510 + 256) mod 512 - 256";
    EXPECT_EQ(mv.y, -2);
    // First row: C alone.
    g.setMb(0, 0, 12, -8);
    mv = Predict(g, 1, 0, 0, true);
    EXPECT_EQ(mv.x, 12);
    EXPECT_EQ(mv.y, -8);
    // First column below the first row: median of A, B and a zero C.
    g.setMb(1, 0, 40, 4);
    mv = Predict(g, 0, 1, 0, true);
    EXPECT_EQ(mv.x, 12);
    EXPECT_EQ(mv.y, 0);
    // Last macroblock of a row: B is the macroblock above-left.
    g.setMb(2, 0, 100, 100);
    g.setMb(1, 1, 20, 20);
    mv = Predict(g, 2, 1, 0, true);
    EXPECT_EQ(mv.x, 40) << "median of A 100, B 40, C 20";
    // A differential adds to the predictor.
    mv = Predict(g, 1, 0, 0, true, "", false, 3, -1);
    EXPECT_EQ(mv.x, 15);
    EXPECT_EQ(mv.y, -9);

    // One macroblock wide: A alone for the whole macroblock; a 4MV block 0 uses B = block 3 above.
    Grid narrow(1, 3);
    narrow.setMb(0, 0, 8, 8);
    narrow.set(0, 0, 3, 30, 30);
    mv = Predict(narrow, 0, 1, 0, true);
    EXPECT_EQ(mv.x, 8) << "block 2 above (A) only";
    mv = Predict(narrow, 0, 1, 0, false);
    EXPECT_EQ(mv.x, 8) << "median of A 8, B 30 and a zero C";
    narrow.set(0, 0, 2, 16, 16);
    mv = Predict(narrow, 0, 1, 0, false);
    EXPECT_EQ(mv.x, 16);
}

TEST(Vc1MvPrediction, PullBackHybridAndSwitches) {
    Grid g(2, 2);
    // A predictor 80 samples left of the picture from the first column: pulled back to -60 (whole), -28 (block 0).
    g.setMb(0, 0, -320, 0);
    g.setMb(1, 0, -320, 0);
    EXPECT_EQ(Predict(g, 0, 1, 0, true).x, -60);
    EXPECT_EQ(Predict(g, 0, 1, 0, false).x, -28);
    // Past the right edge: 64 x mbCols - 4 - qx.
    Grid right(2, 1);
    right.setMb(0, 0, 400, 0);
    EXPECT_EQ(Predict(right, 1, 0, 0, true).x, 128 - 4 - 64);

    // Hybrid prediction: A far from the median reads a bit; 1 chooses A, 0 chooses C (neither pulled back).
    Grid h(2, 2);
    h.setMb(0, 0, 0, 0);
    h.setMb(1, 0, 100, 0);
    h.setMb(0, 1, 0, 0);
    uint64_t consumed = 0;
    Vc1Mv mv = Predict(h, 1, 1, 0, true, "1", true, 0, 0, true, &consumed);
    EXPECT_EQ(mv.x, 100);
    EXPECT_EQ(consumed, 1u);
    mv = Predict(h, 1, 1, 0, true, "0", true, 0, 0, true, &consumed);
    EXPECT_EQ(mv.x, 0);
    // Close candidates: no bit.
    h.setMb(1, 0, 10, 0);
    Predict(h, 1, 1, 0, true, "1", true, 0, 0, true, &consumed);
    EXPECT_EQ(consumed, 0u);
    // A intra: sumA is the predictor's own magnitude.
    Grid intraA(2, 2);
    intraA.setMb(1, 0, 0, 0, true);
    intraA.setMb(0, 1, 40, 0);
    intraA.setMb(0, 0, 40, 0);
    mv = Predict(intraA, 1, 1, 0, true, "1", true, 0, 0, true, &consumed);
    EXPECT_EQ(consumed, 1u) << "predictor 40 > 32";
    EXPECT_EQ(mv.x, 0) << "A chosen";
}

// Sets an environment variable while it lives; contexts reset meanwhile look the switches up.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (value) setenv(name, value, 1);
    }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

TEST(Vc1MvPrediction, PredictorSwitchPicksTheNamedCandidate) {
    struct Case {
        const char* value; // nullptr: unset
        uint32_t mbX;
        int whole; // macroblock (mbX, 1)
        int block; // block 1 of that macroblock in a 4MV macroblock
    } cases[] = {
        // Inside the picture: A 8, B 16, C 24, median 16. Block 1: A 56 (block 3 above), B 16 (block 2 above right),
        // C 40 (block 0 beside), median 40.
        {nullptr, 1, 16, 40},
        {"A", 1, 8, 56},
        {"Above", 1, 8, 56},
        {"B", 1, 16, 16},
        {"C", 1, 24, 40},
        {"c", 1, 16, 40},
        {"", 1, 16, 40},
        {"x", 1, 16, 40},
        // First column: no C for the macroblock, so "C" changes nothing (median of A 4, B 8 and a zero C); "B"
        // still works. Block 1 has its C inside the macroblock.
        {nullptr, 0, 4, 40},
        {"C", 0, 4, 40},
        {"B", 0, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("VC1_PRED_VAR=") + (c.value ? c.value : "(unset)"));
        ScopedEnv env("VC1_PRED_VAR", c.value);
        Grid g(3, 3);
        g.setMb(0, 0, 4, 0);
        g.setMb(1, 0, 8, 0);
        g.setMb(2, 0, 16, 0);
        g.setMb(0, 1, 24, 0);
        uint64_t consumed = 0;
        EXPECT_EQ(Predict(g, c.mbX, 1, 0, true, "", false, 0, 0, true, &consumed).x, c.whole);
        EXPECT_EQ(consumed, 0u);
        g.set(c.mbX, 1, 0, 40, 0);
        g.set(c.mbX, 0, 3, 56, 0);
        EXPECT_EQ(Predict(g, c.mbX, 1, 1, false).x, c.block);
    }
}

TEST(Vc1MvPrediction, NoHybridSwitchReadsNoHybridBit) {
    // A far from the median: with hybrid prediction a bit is read and "1" picks A (100).
    for (const char* value : {"1", "0", ""}) {
        SCOPED_TRACE(std::string("VC1_NO_HYBRID=") + value);
        ScopedEnv env("VC1_NO_HYBRID", value);
        Grid h(2, 2);
        h.setMb(1, 0, 100, 0);
        uint64_t consumed = 0;
        const Vc1Mv mv = Predict(h, 1, 1, 0, true, "1", true, 0, 0, true, &consumed);
        EXPECT_EQ(consumed, 0u) << "the bit is left for what follows";
        EXPECT_EQ(mv.x, 0) << "the median of A 100 and two zero candidates";
    }
}

TEST(Vc1MvPrediction, MacroblockVectorFromFourBlocks) {
    struct Case {
        Vc1Mv blocks[4];
        bool intra[4];
        int x, used;
    } cases[] = {
        {{{1, 0}, {2, 0}, {3, 0}, {100, 0}}, {false, false, false, false}, 2, 4},
        {{{-3, 0}, {0, 0}, {9, 0}, {9, 0}}, {false, false, true, true}, -1, 2},
        {{{5, 0}, {-7, 0}, {1, 0}, {0, 0}}, {false, false, false, true}, 1, 3},
        {{{5, 0}, {0, 0}, {0, 0}, {0, 0}}, {false, true, true, true}, 0, 0},
    };
    for (const Case& c : cases) {
        int used = -1;
        const Vc1Mv mv = Vc1MacroblockMvFrom4(c.blocks, c.intra, used);
        EXPECT_EQ(mv.x, c.x);
        EXPECT_EQ(used, c.used);
    }
}

} // namespace
