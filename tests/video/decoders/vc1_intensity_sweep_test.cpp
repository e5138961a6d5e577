// Intensity compensation tables against hand-worked values, and the DC sweep diagnostic with its bounded range.
#include "video/decoders/vc1_dc_sweep.h"
#include "video/decoders/vc1_intensity.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace video;

// Row {40, 40} traced for input 100: luma is (72 x 100 - 24 x 64 + 32) >> 6 = 5696 >> 6 = 89.
// Chroma scales around 128 and ignores the shift: (72 x (100 - 128) + 8224) >> 6 = 6208 >> 6 = 97.
TEST(Vc1Intensity, MappingsAndRemap) {
    struct Case {
        int lumscale, lumshift;
        int lumaIn, lumaOut, chromaIn, chromaOut;
    } cases[] = {
        {32, 0, 100, 100, 100, 100}, // identity
        {0, 0, 100, 155, 100, 156},  // inversion: 255 - v, 256 - v
        {0, 0, 0, 255, 0, 255},      // clamped
        {40, 40, 100, 89, 100, 97},  // scale 72/64, shift 40 - 64 = -24
        {1, 10, 200, 113, 200, 165}, // scale 33/64: (6600 + 640 + 32) >> 6, (2376 + 8224) >> 6
        {0, 40, 10, 255, 10, 246},   // (-640 + 16320 - 5120 + 8192 + 32) >> 6, clamped
    };
    for (const Case& c : cases) {
        Vc1IntensityState state;
        ResetVc1Intensity(state);
        EXPECT_FALSE(state.active);
        SetVc1Intensity(state, c.lumscale, c.lumshift);
        EXPECT_TRUE(state.active);
        EXPECT_EQ(state.lumaTable[c.lumaIn], c.lumaOut) << c.lumscale << "/" << c.lumshift;
        EXPECT_EQ(state.chromaTable[c.chromaIn], c.chromaOut) << c.lumscale << "/" << c.lumshift;
    }
    Vc1IntensityState state;
    ResetVc1Intensity(state);
    SetVc1Intensity(state, 0, 0);
    Vc1Picture source;
    // One macroblock: 256 luma samples and 64 in each chroma plane, so the plane sizes below must
    // change together with the dimensions.
    source.width = source.height = 16;
    source.mbCols = source.mbRows = 1;
    source.y.assign(256, 100);
    source.u.assign(64, 100);
    source.v.assign(64, 28);
    source.mvX = {5};
    source.mvY = {-3};
    const Vc1Picture mapped = RemapVc1Picture(source, state);
    EXPECT_EQ(mapped.y[17], 155);
    EXPECT_EQ(mapped.u[3], 156);
    // Chroma inverts as 256 - v, so 28 becomes 228; motion vectors pass through untouched.
    EXPECT_EQ(mapped.v[3], 228);
    EXPECT_EQ(mapped.mvX, source.mvX);
    EXPECT_EQ(source.y[17], 100) << "the reference itself is not changed";
    // With no new compensation set, advancing returns the state to inactive and the table to
    // identity.
    AdvanceVc1Intensity(state);
    EXPECT_FALSE(state.active);
    EXPECT_EQ(state.lumaTable[100], 100);
}

TEST(Vc1DcSweep, FindsThePredictorWhateverTheRange) {
    // A block whose only coefficient is the DC: with differential 3 and step 8, predictor 5 gives DC 64, every
    // sample 9 + 128.
    int16_t coefficients[64] = {};
    uint8_t reference[64];
    std::fill(std::begin(reference), std::end(reference), uint8_t{137});
    Vc1DcSweepBlock block;
    block.coefficients = coefficients;
    block.dcDifferential = 3;
    block.dcStepSize = 8;
    block.currentPredictor = 2;
    // A negative range tries predictor 0 alone; a huge one stops where (p + 3) x 8 leaves 16 bits for good.
    EXPECT_EQ(Vc1DcSweepRange(block, -1), 0);
    EXPECT_EQ(Vc1DcSweepRange(block, 400), 400);
    // At p = -4099 the product is exactly -32768 and still fits. From 4100 on, both signs of p
    // fall outside 16 bits, so the loop can end there.
    EXPECT_EQ(Vc1DcSweepRange(block, 2000000000LL), 32768 / 8 + 3 + 1);
    struct Case {
        long long range;
        const char* best;
    } cases[] = {{400, "  dcPred=5 SAD=0\n"}, {2000000000LL, "  dcPred=5 SAD=0\n"},
                 {5, "  dcPred=5 SAD=0\n"},   {4, "  dcPred=4 SAD="},
                 {0, "  dcPred=0 SAD="},      {-7, "  dcPred=0 SAD="}};
    // Range 4 cannot reach predictor 5, so its nearest neighbour 4 wins with a nonzero SAD; ranges
    // 0 and -7 leave only predictor 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(out);
        Vc1DcSweep(block, reference, c.range, out);
        std::rewind(out);
        char line[256];
        // The first line of output reports the block's current predictor; the second holds the
        // best candidate.
        ASSERT_TRUE(std::fgets(line, sizeof line, out));
        EXPECT_NE(std::string(line).find("currentDcPred=2"), std::string::npos);
        ASSERT_TRUE(std::fgets(line, sizeof line, out));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the SAD digits stay free where the table omits them.
        EXPECT_EQ(std::string(line).rfind(c.best, 0), 0u) << line;
        std::fclose(out);
    }
}

} // namespace
