// Motion compensation of VC-1 P and B macroblocks against hand-worked samples: edge replication, the luma and
// chroma filters with rounding control, chroma vectors and the average of interpolated B predictions.
#include "video/decoders/vc1_motion.h"

#include <gtest/gtest.h>

namespace {

using namespace video;

Vc1Picture Picture(uint32_t mbCols, uint32_t mbRows, uint8_t (*luma)(int x, int y), uint8_t chroma = 128) {
    Vc1Picture p;
    p.mbCols = mbCols;
    p.mbRows = mbRows;
    p.width = 16 * mbCols;
    p.height = 16 * mbRows;
    p.y.resize(size_t{p.width} * p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            p.y[y * p.width + x] = luma(static_cast<int>(x), static_cast<int>(y));
    p.u.assign(size_t{p.width / 2} * (p.height / 2), chroma);
    p.v = p.u;
    return p;
}

TEST(Vc1Motion, ChromaVectors) {
    struct Case {
        int luma, chroma, chromaFast;
    } cases[] = {{3, 2, 2}, {1, 0, 0}, {-5, -2, -2}, {6, 3, 2}, {-6, -3, -2}, {0, 0, 0}, {-1, 0, 0}, {7, 4, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(Vc1ChromaVectorComponent(c.luma, false), c.chroma) << c.luma;
        EXPECT_EQ(Vc1ChromaVectorComponent(c.luma, true), c.chromaFast) << c.luma;
    }
}

TEST(Vc1Motion, FiltersAndRounding) {
    // Bilinear half sample of 10 and 11: 10 with RNDCTRL 1, 11 with 0.
    const uint8_t pair[2 * 3] = {10, 11, 0, 10, 11, 0};
    uint8_t out = 0;
    Vc1BilinearLuma(&out, 1, pair, 3, 1, 1, 1, 1);
    EXPECT_EQ(out, 10);
    Vc1BilinearLuma(&out, 1, pair, 3, 1, 1, 1, 0);
    EXPECT_EQ(out, 11);

    // Bicubic on a horizontal ramp 10x: p[-1..2] = 10, 20, 30, 40 around x = 2.
    uint8_t ramp[8 * 8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp[y * 8 + x] = static_cast<uint8_t>(10 * x);
    struct Case {
        int fx, fy, rnd, expected;
    } cases[] = {
        {2, 0, 0, 25}, // (-10 + 180 + 270 - 40 + 8) >> 4 = 408 >> 4
        {2, 0, 1, 25}, // 407 >> 4
        {1, 0, 0, 23}, // (-40 + 1060 + 540 - 120 + 32) >> 6 = 1472 >> 6
        {3, 0, 0, 28}, // (-30 + 360 + 1590 - 160 + 32) >> 6 = 1792 >> 6
        {0, 0, 0, 20}, // copy
        {0, 2, 0, 20}, // vertical filter over a column of equal samples
        {2, 2, 0, 25}, // 10x + 5 through both passes
        {2, 2, 1, 25}, {1, 3, 0, 23},
    };
    for (const Case& c : cases) {
        uint8_t result = 0;
        Vc1BicubicLuma(&result, 1, ramp + 2 * 8 + 2, 8, 1, 1, c.fx, c.fy, c.rnd);
        EXPECT_EQ(result, c.expected) << c.fx << "," << c.fy << " rnd " << c.rnd;
    }
    // A flat area stays flat for every fraction pair and rounding.
    uint8_t flat[8 * 8];
    std::fill(std::begin(flat), std::end(flat), uint8_t{77});
    for (int fx = 0; fx < 4; ++fx)
        for (int fy = 0; fy < 4; ++fy)
            for (int rnd = 0; rnd < 2; ++rnd) {
                uint8_t r[4] = {};
                Vc1BicubicLuma(r, 2, flat + 9, 8, 2, 2, fx, fy, rnd);
                for (uint8_t v : r)
                    EXPECT_EQ(v, 77) << fx << "," << fy << " rnd " << rnd;
            }

    // Chroma: a quarter between 100 and 108 horizontally (fx8 = 2): (6*8*100 + 2*8*108 + 32) >> 6 = 102.
    const uint8_t c[2 * 2] = {100, 108, 100, 108};
    uint8_t co = 0;
    Vc1BilinearChroma(&co, 1, c, 2, 1, 1, 2, 0, 0);
    EXPECT_EQ(co, 102);
    Vc1BilinearChroma(&co, 1, c, 2, 1, 1, 4, 4, 1);
    EXPECT_EQ(co, (16 * 100 + 16 * 108 + 16 * 100 + 16 * 108 + 28) >> 6);
}

TEST(Vc1Motion, EdgeReplicationAndWholeMacroblocks) {
    // A vector 15 samples above the picture copies the top row into the whole block.
    const Vc1Picture ref = Picture(2, 2, [](int x, int y) { return static_cast<uint8_t>(x + 3 * y); });
    Vc1Picture out = Picture(2, 2, [](int, int) { return uint8_t{0}; });
    Vc1MotionCompensateMb(ref, out, 1, 0, 0, -60, 1, 0, false, 1, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(out.y[static_cast<size_t>(y * 32 + 16 + x)], 16 + x) << y << "," << x;
    // Past the right edge: the last column of the macroblock-aligned plane.
    Vc1MotionCompensateMb(ref, out, 1, 1, 40, 0, 1, 0, false, 0, 0);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(out.y[static_cast<size_t>(5 * 32 + x)], std::min(16 + x + 10, 31) + 3 * (16 + 5)) << x;
    // A fetch inside the plane reads it in place; near the edge it is the scratch.
    uint8_t scratch[19 * 19];
    EXPECT_EQ(Vc1FetchReferenceBlock(ref.y.data(), 32, 32, 32, 4, 4, 16, 16, scratch).sample,
              ref.y.data() + 4 * 32 + 4);
    EXPECT_EQ(Vc1FetchReferenceBlock(ref.y.data(), 32, 32, 32, 0, 4, 16, 16, scratch).stride, 19);

    // 4MV block 3 with a whole-sample vector and chroma of the macroblock vector.
    Vc1Picture chromaRef = Picture(
        2, 2, [](int x, int) { return static_cast<uint8_t>(x); }, 60);
    for (size_t i = 0; i < chromaRef.u.size(); ++i)
        chromaRef.u[i] = static_cast<uint8_t>(i % 16);
    Vc1MotionCompensateBlock(chromaRef, out, 0, 0, 3, 8, 0, 1, 0);
    EXPECT_EQ(out.y[static_cast<size_t>(8 * 32 + 8)], 10);
    Vc1MotionCompensateChroma(chromaRef, out, 0, 0, 16, 0, 0, false);
    EXPECT_EQ(out.u[0], 2) << "luma vector 16 = chroma 8 quarter samples = 2 samples";
    EXPECT_EQ(out.v[0], 60);
}

TEST(Vc1Motion, InterpolatedBAverageRoundsUp) {
    const Vc1Picture forward = Picture(
        1, 1, [](int, int) { return uint8_t{100}; }, 100);
    const Vc1Picture backward = Picture(
        1, 1, [](int, int) { return uint8_t{101}; }, 50);
    Vc1Picture out = Picture(1, 1, [](int, int) { return uint8_t{0}; });
    Vc1MotionCompensateInterpolated(forward, backward, out, 0, 0, 5, -3, -7, 2, 1, 1, true);
    for (uint8_t v : out.y)
        ASSERT_EQ(v, 101);
    for (uint8_t v : out.u)
        ASSERT_EQ(v, 75);
}

} // namespace

namespace {

// Vectors anywhere in their 16-bit range, at every macroblock: predictions stay inside the planes (the sanitizer
// build of this test reports any read outside them) and only the destination macroblock is written.
TEST(Vc1Motion, ExtremeVectorsStayInsideThePlanes) {
    const Vc1Picture ref = Picture(
        2, 2, [](int x, int y) { return static_cast<uint8_t>(x * 7 + y); }, 90);
    const int values[] = {-32768, -32767, -4097, -61, -60, -1, 0, 1, 3, 63, 64, 4095, 32766, 32767};
    for (int vx : values)
        for (int vy : values) {
            Vc1Picture out = Picture(
                2, 2, [](int, int) { return uint8_t{0}; }, 0);
            Vc1MotionCompensateMb(ref, out, 1, 1, vx, vy, 1, 0, true, 1, 1);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32; ++x)
                    ASSERT_EQ(out.y[static_cast<size_t>(y * 32 + x)], 0) << "outside the destination";
            Vc1MotionCompensateMb(ref, out, 0, 0, vx, vy, 0, 1, false, 0, 0);
            Vc1MotionCompensateBlock(ref, out, 1, 0, 1, vx, vy, 2, 0);
            Vc1MotionCompensateChroma(ref, out, 0, 1, vx, vy, 1, true);
            Vc1MotionCompensateInterpolated(ref, ref, out, 1, 0, vx, vy, -vx, -vy, 1, 0, false);
        }
}

} // namespace
