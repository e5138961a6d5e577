// The transition catalogue and the geometry of every transition type at the start, the middle and the end.
#include "ui/lang/translate.h"
#include "ui/main/picture_transitions.h"

#include <array>
#include <gtest/gtest.h>
#include <set>

namespace {

using Corners = std::array<float, 8>; // x0..x3, y0..y3
using Clip = std::array<float, 4>;

// A layer in unit coordinates, with 0..1 spanning the picture area and y growing downwards.
// Corners run clockwise from the top left, as kFull shows; a value below 0 or above 1 lies outside
// the area.
struct Expect {
    bool visible;
    float alpha;
    Corners corners;
    Clip clip;
};

// Flattens the layer's separate corner and clip fields into arrays, so that ExpectLayer can
// compare them in a loop and name the failing index.
Expect Of(const ui::TransitionLayer& l) {
    return {l.visible,
            l.alpha,
            {l.cornerX[0], l.cornerX[1], l.cornerX[2], l.cornerX[3], l.cornerY[0], l.cornerY[1], l.cornerY[2],
             l.cornerY[3]},
            {l.clipLeft, l.clipTop, l.clipRight, l.clipBottom}};
}

constexpr Corners kFull{0, 1, 1, 0, 0, 0, 1, 1};
constexpr Clip kAll{0, 0, 1, 1};

// For a layer that should be hidden only the flag is compared; its alpha, corners and clip may
// hold anything. Corners get a looser tolerance because some expected values, such as those of
// type 7, are rounded to four decimals.
void ExpectLayer(const ui::TransitionLayer& got, const Expect& want, const char* which) {
    SCOPED_TRACE(which);
    const Expect g = Of(got);
    EXPECT_EQ(g.visible, want.visible);
    if (!want.visible) return;
    EXPECT_NEAR(g.alpha, want.alpha, 1e-5);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(g.corners[i], want.corners[i], 2e-4) << "corner value " << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(g.clip[i], want.clip[i], 1e-5) << "clip value " << i;
}

// Corners, clip and alpha are checked here, not tiles. Types such as 25, 26, 40 and 43 therefore
// show two full layers half-way: their picture opens through TransitionTiles, which has its own
// test below.
TEST(PictureTransitions, GeometryOfEveryTypeAtStartMiddleAndEnd) {
    // The out and in fields are the expected outgoing and incoming layers. outOnTop is true where
    // the outgoing picture shrinks or slides away and uncovers a full incoming one, so drawing
    // order matters.
    struct Row {
        int type;
        double t;
        Expect out, in;
        bool outOnTop;
    };
    // The values after the flag are placeholders, since ExpectLayer stops at a hidden layer.
    const Expect hidden{false, 0, kFull, kAll};
    // Alpha alone varies here, which describes fades. Type 44 fades out, then in: at 0.25 the
    // outgoing layer has 0.5, at 0.5 both have 0, and at 0.75 the incoming one has 0.5.
    auto full = [](float a) { return Expect{true, a, kFull, kAll}; };
    // A rectangle of full height from x = a to x = b. Type 4 at 0.25 expects xs(-0.75, 0.25): the
    // incoming picture slides in from the left with its right edge at the progress value.
    auto xs = [](float a, float b) { return Corners{a, b, b, a, 0, 0, 1, 1}; };
    // The same for a rectangle of full width from y = a to y = b; type 16 at 0.25 has its top edge
    // at 0.75 and rises from below.
    auto ys = [](float a, float b) { return Corners{0, 1, 1, 0, a, a, b, b}; };
    // The same range on both axes, for zooms. In type 6 the incoming picture shrinks from
    // -0.275..1.275 to 0..1, so half-way it is at -0.1375..1.1375.
    auto sq = [](float a, float b) { return Corners{a, b, b, a, a, a, b, b}; };
    // Types 12, 17, 27, -3 and 45 expect exactly what type 1 gives: a number without a transition
    // of its own falls back to the cross-fade. Wipes keep the corners full and move the clip, so
    // type 13 at 0.25 has its left clip at 0.75. In type 9 the outer corners come from those of
    // type 8 scaled about 0.5: 0.5 + (0.075 - 0.5) × 0.75 = 0.18125. Type 24 shows one picture at
    // a time and is edge-on, with no width, at 0.5.
    const std::vector<Row> rows = {
        {0, 0.5, full(1), hidden, false},
        {1, 0.5, full(1), full(0.5f), false},
        {12, 0.5, full(1), full(0.5f), false},
        {17, 0.5, full(1), full(0.5f), false},
        {27, 0.5, full(1), full(0.5f), false},
        {-3, 0.5, full(1), full(0.5f), false},
        {45, 0.5, full(1), full(0.5f), false},
        {2, 0.5, full(1), {true, 1, kFull, {0, 0, 0.5f, 1}}, false},
        {10, 0.5, full(1), {true, 1, kFull, {0, 0, 1, 0.5f}}, false},
        {13, 0.25, full(1), {true, 1, kFull, {0.75f, 0, 1, 1}}, false},
        {15, 0.25, full(1), {true, 1, kFull, {0, 0.75f, 1, 1}}, false},
        {3, 0.5, full(1), {true, 1, sq(0.25f, 0.75f), kAll}, false},
        {4, 0.25, full(1), {true, 1, xs(-0.75f, 0.25f), kAll}, false},
        {14, 0.25, full(1), {true, 1, xs(0.75f, 1.75f), kAll}, false},
        {11, 0.25, full(1), {true, 1, ys(-0.75f, 0.25f), kAll}, false},
        {16, 0.25, full(1), {true, 1, ys(0.75f, 1.75f), kAll}, false},
        {21, 0.25, {true, 1, xs(0.25f, 1.25f), kAll}, {true, 1, xs(-0.75f, 0.25f), kAll}, false},
        {29, 0.25, {true, 1, xs(-0.25f, 0.75f), kAll}, {true, 1, xs(0.75f, 1.75f), kAll}, false},
        {22, 0.25, {true, 1, ys(0.25f, 1.25f), kAll}, {true, 1, ys(-0.75f, 0.25f), kAll}, false},
        {30, 0.25, {true, 1, ys(-0.25f, 0.75f), kAll}, {true, 1, ys(0.75f, 1.75f), kAll}, false},
        {23, 0.25, {true, 1, xs(0.25f, 1), kAll}, {true, 1, xs(0, 0.25f), kAll}, false},
        {5, 0.5, full(1), {true, 1, sq(0.41f, 0.91f), kAll}, false},
        {5, 1.0, full(1), full(1), false},
        {7, 1.0, full(1), full(1), false},
        {20, 0.5, {true, 1, sq(0.41f, 0.91f), kAll}, full(1), true},
        {6, 0.0, full(1), {true, 0, sq(-0.275f, 1.275f), kAll}, false},
        {6, 1.0, {true, 0, sq(-0.225f, 1.225f), kAll}, full(1), false},
        {19, 0.5, {true, 1, sq(0.25f, 0.75f), kAll}, full(1), true},
        {18, 0.5, full(1), {true, 1, kFull, {0.25f, 0.25f, 0.75f, 0.75f}}, false},
        {35, 0.5, full(1), {true, 1, kFull, {0.25f, 0, 0.75f, 1}}, false},
        {37, 0.5, full(1), {true, 1, kFull, {0, 0.25f, 1, 0.75f}}, false},
        {36, 0.5, {true, 1, kFull, {0.25f, 0, 0.75f, 1}}, full(1), true},
        {38, 0.5, {true, 1, kFull, {0, 0.25f, 1, 0.75f}}, full(1), true},
        {39, 0.5, {true, 1, kFull, {0.25f, 0.25f, 0.75f, 0.75f}}, full(1), true},
        {31, 0.5, {true, 1, xs(-0.5f, 0.5f), kAll}, full(1), true},
        {32, 0.5, {true, 1, xs(0.5f, 1.5f), kAll}, full(1), true},
        {33, 0.5, {true, 1, ys(-0.5f, 0.5f), kAll}, full(1), true},
        {34, 0.5, {true, 1, ys(0.5f, 1.5f), kAll}, full(1), true},
        {8,
         0.5,
         {true, 1, {0, 0.5f, 0.5f, 0, 0.075f, 0, 1, 0.925f}, kAll},
         {true, 1, {0.5f, 1, 1, 0.5f, 0, 0.075f, 0.925f, 1}, kAll},
         false},
        // Half-way the whole cube is drawn at three quarters of its size about the centre.
        {9,
         0.5,
         {true, 1, {0.125f, 0.5f, 0.5f, 0.125f, 0.18125f, 0.125f, 0.875f, 0.81875f}, kAll},
         {true, 1, {0.5f, 0.875f, 0.875f, 0.5f, 0.125f, 0.18125f, 0.81875f, 0.875f}, kAll},
         false},
        {24, 0.25, {true, 1, {0.25f, 0.75f, 0.75f, 0.25f, 0.075f, 0, 1, 0.925f}, kAll}, hidden, false},
        {24, 0.5, hidden, {true, 1, {0.5f, 0.5f, 0.5f, 0.5f, 0, 0.15f, 0.85f, 1}, kAll}, false},
        {24, 1.0, hidden, full(1), false},
        {44, 0.25, full(0.5f), full(0), false},
        {44, 0.5, full(0), full(0), false},
        {44, 0.75, full(0), full(0.5f), false},
        // The rest of the catalogue half-way.
        {28, 0.5, full(1), full(0.5f), false},
        {13, 0.5, full(1), {true, 1, kFull, {0.5f, 0, 1, 1}}, false},
        {15, 0.5, full(1), {true, 1, kFull, {0, 0.5f, 1, 1}}, false},
        {4, 0.5, full(1), {true, 1, xs(-0.5f, 0.5f), kAll}, false},
        {14, 0.5, full(1), {true, 1, xs(0.5f, 1.5f), kAll}, false},
        {11, 0.5, full(1), {true, 1, ys(-0.5f, 0.5f), kAll}, false},
        {16, 0.5, full(1), {true, 1, ys(0.5f, 1.5f), kAll}, false},
        {21, 0.5, {true, 1, xs(0.5f, 1.5f), kAll}, {true, 1, xs(-0.5f, 0.5f), kAll}, false},
        {29, 0.5, {true, 1, xs(-0.5f, 0.5f), kAll}, {true, 1, xs(0.5f, 1.5f), kAll}, false},
        {22, 0.5, {true, 1, ys(0.5f, 1.5f), kAll}, {true, 1, ys(-0.5f, 0.5f), kAll}, false},
        {30, 0.5, {true, 1, ys(-0.5f, 0.5f), kAll}, {true, 1, ys(0.5f, 1.5f), kAll}, false},
        {23, 0.5, {true, 1, xs(0.5f, 1), kAll}, {true, 1, xs(0, 0.5f), kAll}, false},
        {6, 0.5, {true, 0.5f, sq(-0.1125f, 1.1125f), kAll}, {true, 0.5f, sq(-0.1375f, 1.1375f), kAll}, false},
        {7,
         0.5,
         full(1),
         {true, 1, {0.3669f, 0.8577f, 0.9531f, 0.4623f, 0.4623f, 0.3669f, 0.8577f, 0.9531f}, kAll},
         false},
        {25, 0.5, full(1), full(1), false},
        {40, 0.5, full(1), full(1), false},
        {41, 0.5, full(1), full(1), false},
        {42, 0.5, full(1), full(1), false},
        {26, 0.5, full(1), full(1), false},
        {43, 0.5, full(1), full(1), false},
        // Progress outside 0..1 is clamped.
        {1, -2.0, full(1), full(0), false},
        {2, 7.0, full(1), full(1), false},
    };
    for (const Row& r : rows) {
        // Several types appear more than once, so the trace needs the progress as well as the type
        // to identify the failing row.
        SCOPED_TRACE("type " + std::to_string(r.type) + " at " + std::to_string(r.t));
        const ui::TransitionFrame f = ui::TransitionLayers(r.type, r.t);
        ExpectLayer(f.outgoing, r.out, "outgoing");
        ExpectLayer(f.incoming, r.in, "incoming");
        EXPECT_EQ(f.outgoingOnTop, r.outOnTop);
    }
}

// The loop also runs over the numbers that fall back to the cross-fade, so they have to meet the
// same start and end rules.
TEST(PictureTransitions, EveryTypeEndsOnTheIncomingPictureAndOnlyTurningTypesLeaveTheAxes) {
    for (int type = 0; type <= 44; ++type) {
        SCOPED_TRACE(type);
        const ui::TransitionFrame start = ui::TransitionLayers(type, 0.0);
        const ui::TransitionFrame middle = ui::TransitionLayers(type, 0.5);
        const ui::TransitionFrame end = ui::TransitionLayers(type, 1.0);
        // At the start the outgoing picture is all there is to see (the fly-through fades it from full size).
        EXPECT_TRUE(start.outgoing.visible);
        // Type 6 is left out here; its start is covered by a row of the table above. For the
        // others the outgoing picture must be one tile over the whole area, compared exactly, even
        // where the incoming one is cut into many.
        if (type != 6) {
            EXPECT_FLOAT_EQ(start.outgoing.alpha, 1.0f);
            EXPECT_EQ(ui::TransitionTiles(start.outgoing), std::vector<ui::TransitionRect>({{0, 0, 1, 1}}));
        }
        // Type 0 keeps the incoming layer hidden even at 1.0, so the checks of the ending do not
        // apply to it.
        if (type == 0) {
            EXPECT_FALSE(end.incoming.visible);
            continue;
        }
        // At the end the incoming picture covers the whole area, opaque.
        ASSERT_TRUE(end.incoming.visible);
        EXPECT_FLOAT_EQ(end.incoming.alpha, 1.0f);
        EXPECT_TRUE(end.incoming.isAxisAligned());
        // Corners 0 and 2 are opposite each other, so together with the alignment check above they
        // fix the whole rectangle.
        EXPECT_NEAR(end.incoming.cornerX[0], 0, 1e-5);
        EXPECT_NEAR(end.incoming.cornerX[2], 1, 1e-5);
        EXPECT_NEAR(end.incoming.cornerY[0], 0, 1e-5);
        EXPECT_NEAR(end.incoming.cornerY[2], 1, 1e-5);
        // The tile areas must add up to the full area, which shows that tiled types have opened
        // completely. One missing cell of the 432 in type 43 would cost about 0.0023, far more
        // than the tolerance.
        float covered = 0;
        for (const ui::TransitionRect& r : ui::TransitionTiles(end.incoming))
            covered += (r.right - r.left) * (r.bottom - r.top);
        EXPECT_NEAR(covered, 1.0f, 1e-4);
        // At the end these four are axis-aligned too, as checked above, so the difference is
        // looked for at a quarter of the way, in the middle of the turn. A new type with slanted
        // edges has to be added here.
        const bool turning = type == 7 || type == 8 || type == 9 || type == 24;
        const ui::TransitionFrame quarter = ui::TransitionLayers(type, 0.25);
        EXPECT_EQ(quarter.outgoing.isAxisAligned() && quarter.incoming.isAxisAligned(), !turning);
        (void)middle;
    }
}

TEST(PictureTransitions, TilesOpenByModeAndAppearOneAtATimeWhenScattered) {
    // Twelve upright strips, each 1/12 wide and opening from its own left edge: at 0.5 the first
    // one covers 0 to 0.5 / 12, about 0.042.
    ui::TransitionLayer blinds = ui::TransitionLayers(25, 0.5).incoming;
    std::vector<ui::TransitionRect> tiles = ui::TransitionTiles(blinds);
    ASSERT_EQ(tiles.size(), 12u);
    EXPECT_NEAR(tiles[0].right - tiles[0].left, 0.5f / 12, 1e-6);
    EXPECT_NEAR(tiles[0].left, 0, 1e-6);
    // Type 40 opens its strips from the right edge, so half-way the first one starts at 0.5 / 12
    // instead of 0.
    tiles = ui::TransitionTiles(ui::TransitionLayers(40, 0.5).incoming);
    EXPECT_NEAR(tiles[0].left, 0.5f / 12, 1e-6);
    // Type 42 has lying strips that open from the bottom. At 0.25 three quarters of the first one
    // are still closed, so its top is at 0.75 / 12 = 0.0625.
    tiles = ui::TransitionTiles(ui::TransitionLayers(42, 0.25).incoming);
    ASSERT_EQ(tiles.size(), 12u);
    EXPECT_NEAR(tiles[0].top, 0.75f / 12, 1e-6);
    // The dissolve: nothing at 0, every cell at 1, one more cell at each step of 1/N.
    EXPECT_TRUE(ui::TransitionTiles(ui::TransitionLayers(43, 0.0).incoming).empty());
    EXPECT_EQ(ui::TransitionTiles(ui::TransitionLayers(43, 1.0).incoming).size(), 432u);
    size_t previous = 0;
    for (int k = 1; k <= 48; ++k) {
        // The half step keeps the progress away from multiples of 1/48, where float rounding could
        // tip the count either way. For k = 1 it is 1.5 / 48 and two cells show; for k = 48 it
        // passes 1, is clamped, and the count stays at 48.
        const size_t n = ui::TransitionTiles(ui::TransitionLayers(26, (k + 0.5) / 48.0).incoming).size();
        EXPECT_EQ(n, std::min<size_t>(static_cast<size_t>(k + 1), 48u));
        EXPECT_GE(n, previous);
        previous = n;
    }
    // A 1 × 1 tiling hands back the clip rectangle even when it has no area.
    EXPECT_EQ(ui::TransitionTiles(ui::TransitionLayers(2, 0.0).incoming),
              std::vector<ui::TransitionRect>({{0, 0, 0, 1}}));
}

TEST(PictureTransitions, CatalogueAndRandomChoice) {
    // Names come back in the current language, so it is set here and not assumed from an earlier
    // test.
    ui::SetLanguage(0);
    EXPECT_STREQ(ui::TransitionName(1), "prolnutí");
    // 27 is a gap inside the range and 45 lies past its end; both give a printable "?" and not a
    // null pointer.
    EXPECT_STREQ(ui::TransitionName(27), "?");
    EXPECT_STREQ(ui::TransitionName(45), "?");
    EXPECT_EQ(ui::TransitionCategory(-1), 0);
    EXPECT_EQ(ui::TransitionCategory(31), 3);
    EXPECT_EQ(ui::TransitionCategory(43), 7);
    EXPECT_STREQ(ui::TransitionCategoryName(8), "?");
    EXPECT_STREQ(ui::TransitionCategoryName(5), "Zoom a let");

    // Bit n of the mask allows type n. With nothing allowed the choice falls back to type 1, the
    // cross-fade.
    EXPECT_EQ(ui::PickRandomTransition(0), 1);
    // None of these bits leads to a type that can be picked, so the result is the same as for an
    // empty mask. The ull suffix matters: shifting a 32-bit 1 by 50 would be undefined.
    EXPECT_EQ(ui::PickRandomTransition((1ull << 17) | (1ull << 27) | (1ull << 28) | (1ull << 50)), 1);
    // Type 0 can be chosen on its own, so a mask holding just bit 0 must not be taken for an empty
    // one.
    EXPECT_EQ(ui::PickRandomTransition(1ull << 0), 0);
    std::set<int> seen;
    // Bit 17 has to be ignored while 3 and 40 both turn up. If the two are equally likely, 200
    // draws miss one of them with a chance of about 2 to the power of -199, so the test does not
    // fail by luck.
    for (int i = 0; i < 200; ++i) {
        const int type = ui::PickRandomTransition((1ull << 17) | (1ull << 3) | (1ull << 40));
        EXPECT_TRUE(type == 3 || type == 40) << type;
        seen.insert(type);
    }
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
