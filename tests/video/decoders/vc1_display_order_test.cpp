// Display order, B-picture times and the frames made from decoded VC-1 pictures.
#include "video/decoders/vc1_display_order.h"
#include "video/picture/nv12_convert.h"

#include <gtest/gtest.h>

namespace {

using namespace video;

// Builds a picture of whole macroblocks with uniform luma and neutral chroma. For 2 x 1
// macroblocks that is 32 x 16 pixels: 512 luma bytes, 128 in each chroma plane and two motion
// vectors. These sizes must agree, since the display order refuses planes that do not fit.
Vc1Picture Flat(uint32_t mbCols, uint32_t mbRows, uint8_t luma) {
    Vc1Picture p;
    p.mbCols = mbCols;
    p.mbRows = mbRows;
    p.width = 16 * mbCols;
    p.height = 16 * mbRows;
    p.y.assign(size_t{p.width} * p.height, luma);
    p.u.assign(size_t{p.width / 2} * (p.height / 2), 128);
    p.v = p.u;
    p.mvX.assign(size_t{mbCols} * mbRows, 0);
    p.mvY = p.mvX;
    return p;
}

// Keeps output order without sorting, so comparing the result checks the order of the frames as
// well as their times.
std::vector<double> Times(const std::vector<VideoFrame>& frames) {
    std::vector<double> t;
    for (const VideoFrame& f : frames)
        t.push_back(f.pts);
    return t;
}

// A zero denominator stands for a picture without a B fraction, as with BI pictures.
constexpr Vc1Fraction kNoFraction{0, 0};

// Traced: the anchor at 3.0 releases 0.0, the B pictures at 1.0 and 2.0 pass straight through, the
// anchor at 4.0 releases 3.0, and drain releases 4.0.
TEST(Vc1DisplayOrder, AnchorsOneLateBPicturesAtOnce) {
    Vc1DisplayOrder order(16, 16, true, 2);
    std::vector<VideoFrame> out;
    EXPECT_TRUE(order.pushReference(Flat(1, 1, 10), 0.0, out));
    EXPECT_TRUE(out.empty()) << "the first anchor waits";
    EXPECT_TRUE(order.pushReference(Flat(1, 1, 20), 3.0, out));
    EXPECT_TRUE(order.emitBPicture(Flat(1, 1, 30), 1.0, {1, 3}, out));
    EXPECT_TRUE(order.emitBPicture(Flat(1, 1, 40), 2.0, {2, 3}, out));
    EXPECT_TRUE(order.pushReference(Flat(1, 1, 50), 4.0, out));
    order.drain(out);
    EXPECT_EQ(Times(out), (std::vector<double>{0.0, 1.0, 2.0, 3.0, 4.0}));
    ASSERT_EQ(out[1].rgba.size(), 16u * 16 * 4);
    EXPECT_EQ(out.front().rgba[0], out.front().rgba[4]);
    EXPECT_LT(out[0].rgba[0], out[4].rgba[0]) << "darker first anchor, brighter last";
    EXPECT_TRUE(order.haveOlder()) << "drain keeps the past anchor";
    EXPECT_FALSE(order.haveNewer());
}

// A container that stamps pictures in decoding order gives B pictures the time of (or after) the future anchor.
// Their place between the anchors comes from their own B fraction, in every profile.
TEST(Vc1DisplayOrder, BPictureTimesFromTheirFractionWhenStampedInDecodingOrder) {
    struct Case {
        const char* what;
        uint32_t maxBFrames;
        // Stamps and fractions are parallel lists, one entry per B picture, and must have the same
        // length.
        std::vector<double> bStamps;
        std::vector<Vc1Fraction> fractions;
        // A replaced time is past + fraction * (future - past), so 1/4 between 0 and 3 gives 0.75.
        // Without a fraction the expected values put the n-th picture at n / (MAXBFRAMES + 1) of
        // the gap, or at n / (n + 1) when MAXBFRAMES is 0: 1.5, then 2.
        std::vector<double> expected; // every output time, in output order
    } cases[] = {
        {"advanced profile (no MAXBFRAMES), two B pictures", 0, {3, 3}, {{1, 3}, {2, 3}}, {0, 1, 2, 3, 6}},
        {"advanced profile, one B picture at a quarter", 0, {3}, {{1, 4}}, {0, 0.75, 3, 6}},
        {"simple/main with MAXBFRAMES 2", 2, {3, 3}, {{1, 3}, {2, 3}}, {0, 1, 2, 3, 6}},
        {"stamped later than the anchor", 0, {4, 5}, {{1, 3}, {2, 3}}, {0, 1, 2, 3, 6}},
        {"display-order stamps are kept", 0, {1.5, 2.5}, {{1, 3}, {2, 3}}, {0, 1.5, 2.5, 3, 6}},
        {"BI pictures without a fraction stay in order", 0, {3, 3}, {kNoFraction, kNoFraction}, {0, 1.5, 2, 3, 6}},
        {"BI pictures without a fraction, MAXBFRAMES 2", 2, {3, 3}, {kNoFraction, kNoFraction}, {0, 1, 2, 3, 6}},
    };
    for (const Case& c : cases) {
        Vc1DisplayOrder order(16, 16, true, c.maxBFrames);
        std::vector<VideoFrame> out;
        order.pushReference(Flat(1, 1, 0), 0.0, out);
        order.pushReference(Flat(1, 1, 0), 3.0, out);
        for (size_t i = 0; i < c.bStamps.size(); ++i)
            ASSERT_TRUE(order.emitBPicture(Flat(1, 1, 0), c.bStamps[i], c.fractions[i], out)) << c.what;
        // This anchor releases the one at 3.0, so each case ends with 3 and 6.
        order.pushReference(Flat(1, 1, 0), 6.0, out);
        order.drain(out);
        const std::vector<double> times = Times(out);
        // Must stop the test on a mismatch, because the loop below indexes expected by output
        // number.
        ASSERT_EQ(times.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.expected[i], 1e-9) << c.what << " output " << i;
        // Strictly increasing: two frames with equal times fail as well.
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_LT(times[i - 1], times[i]) << c.what << ": display order";
    }
}

TEST(Vc1DisplayOrder, DiscardCroppingAndBrokenPictures) {
    std::vector<VideoFrame> out;
    // Anchors before the threshold are kept as references but not shown.
    Vc1DisplayOrder order(16, 16, true, 0);
    // The threshold is inclusive: 8.0 and 9.0 are dropped, while 10.0 is shown once drain releases
    // it.
    order.setDiscardBefore(10.0);
    order.pushReference(Flat(1, 1, 0), 8.0, out);
    order.pushReference(Flat(1, 1, 0), 9.0, out);
    order.pushReference(Flat(1, 1, 0), 10.0, out);
    order.drain(out);
    EXPECT_EQ(Times(out), (std::vector<double>{10.0}));
    EXPECT_TRUE(order.haveOlder());

    // Larger pictures are cropped to the factory size; a larger factory size leaves the picture size.
    out.clear();
    // Each dimension is the smaller of picture and factory size. The 32 x 16 picture becomes 20 x
    // 10 here and stays 32 x 16 under the 100 x 100 limit.
    Vc1DisplayOrder small(20, 10, true, 0);
    EXPECT_TRUE(small.emitPicture(Flat(2, 1, 0), 0, out));
    Vc1DisplayOrder large(100, 100, true, 0);
    EXPECT_TRUE(large.emitPicture(Flat(2, 1, 0), 0, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].width, 20u);
    EXPECT_EQ(out[0].height, 10u);
    EXPECT_EQ(out[1].width, 32u);
    EXPECT_EQ(out[1].height, 16u);

    // Planes that do not fit the sizes are refused.
    Vc1Picture broken = Flat(1, 1, 0);
    // Leaves 63 of the 64 bytes that an 8 x 8 chroma plane needs.
    broken.u.pop_back();
    EXPECT_FALSE(small.emitPicture(broken, 0, out));
    EXPECT_EQ(small.failureCount(), 1);
    EXPECT_EQ(out.size(), 2u);
}

TEST(Vc1DisplayOrder, Nv12WhenTheWindowConvertsOnTheCard) {
    // This setting is global to the program, so it is switched back before the first ASSERT, which
    // would leave the function early and affect later tests.
    SetGpuConvertsNv12(true);
    std::vector<VideoFrame> out;
    Vc1Picture p = Flat(1, 1, 77);
    // Different values for luma, U and V make a swapped or misplaced plane visible.
    p.u.assign(64, 90);
    p.v.assign(64, 160);
    Vc1DisplayOrder even(12, 8, false, 0);
    EXPECT_TRUE(even.emitPicture(p, 0, out));
    Vc1DisplayOrder odd(11, 8, false, 0);
    EXPECT_TRUE(odd.emitPicture(p, 0, out));
    SetGpuConvertsNv12(false);
    ASSERT_EQ(out.size(), 2u);
    // 12 x 8 luma is 96 bytes, followed by 4 rows of 12 bytes with U and V interleaved, 144 in
    // all. The first U is therefore at offset 96 and the first V at 97.
    ASSERT_EQ(out[0].nv12.size(), 12u * 12);
    EXPECT_EQ(out[0].nv12[0], 77);
    EXPECT_EQ(out[0].nv12[12 * 8], 90);
    EXPECT_EQ(out[0].nv12[12 * 8 + 1], 160);
    EXPECT_FALSE(out[0].bt709);
    EXPECT_TRUE(out[1].nv12.empty()) << "odd width: rgba";
    EXPECT_EQ(out[1].rgba.size(), 11u * 8 * 4);
}

} // namespace
