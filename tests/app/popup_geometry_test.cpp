#include "app/popup_geometry.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

const PopupRect kWork{0, 0, 1920, 1040};

// A menu near the right edge keeps room on its left for submenus; the log
// line carries the numbers. With room enough, or none on the left, no reserve.
TEST(PopupGeometry, LeftReserveNearTheRightEdge) {
    std::string line;
    // needed = 380 + 200 + 260 = 840 at menu font 17; room right 300.
    EXPECT_FLOAT_EQ(ComputePopupLeftMargin(1620, 200, 17, kWork, &line), 540.0f);
    EXPECT_EQ(line, "popup rezerva vlevo: kotva_x=1620 roomRight=300 roomLeft=1620 korenSirka=200 allowance=380 "
                    "allowance2=260 neededWidth=840 -> popupLeftMargin=540");
    // Larger menu fonts scale the allowances: 19/17.
    EXPECT_NEAR(ComputePopupLeftMargin(1620, 200, 19, kWork, nullptr), 380 * 19 / 17.0f + 200 + 260 * 19 / 17.0f - 300,
                0.01f);
    // Limited by the room on the left.
    EXPECT_FLOAT_EQ(ComputePopupLeftMargin(100, 1750, 17, PopupRect{0, 0, 1920, 1040}, nullptr), 100.0f);
    line.clear();
    EXPECT_FLOAT_EQ(ComputePopupLeftMargin(200, 200, 17, kWork, &line), 0.0f);
    EXPECT_TRUE(line.empty());
}

TEST(PopupGeometry, PlacementBelowAboveAndPushedIn) {
    struct Case {
        const char* name;
        int w, h, x, yb, yt;
        float margin;
        int left, top;
    } cases[] = {
        {"below the control", 300, 200, 500, 400, 380, 0, 500, 400},
        {"left reserve moves it left", 300, 200, 500, 400, 380, 120, 380, 400},
        {"no room below: above the control", 300, 200, 500, 950, 930, 0, 500, 730},
        {"taller than the space above: ends at the bottom", 300, 900, 500, 950, 300, 0, 500, 140},
        {"taller than the work area: starts at its top", 300, 1200, 500, 100, 80, 0, 500, 0},
        {"past the right edge", 300, 200, 1800, 400, 380, 0, 1620, 400},
        {"reserve past the left edge", 300, 200, 50, 400, 380, 200, 0, 400},
    };
    for (const Case& c : cases) {
        PopupPlacement p = ComputePopupPlacement(c.w, c.h, c.x, c.yb, c.yt, kWork, c.margin);
        EXPECT_EQ(p.left, c.left) << c.name;
        EXPECT_EQ(p.top, c.top) << c.name;
    }
}

// A cascade keeps to one side of the screen while it has room there, so a
// second level never comes back over the first menu.
TEST(PopupGeometry, SubmenuSideFollowsTheCascade) {
    using S = SubmenuSide;
    struct Case {
        const char* name;
        S parentSide;
        float parentLeft, parentRight, width;
        S side;
    } cases[] = {
        {"room on the right", S::Right, 400, 700, 200, S::Right},
        {"no room on the right: turns left", S::Right, 1500, 1800, 200, S::Left},
        {"a left cascade stays left", S::Left, 1300, 1500, 200, S::Left},
        {"a left cascade stays left with room on the right too", S::Left, 900, 1100, 200, S::Left},
        {"a left cascade at the left edge turns right", S::Left, 100, 300, 200, S::Right},
        {"just fits on the right (overlap counted)", S::Right, 1500, 1724, 200, S::Right},
        {"room on neither side: the larger", S::Right, 250, 1750, 400, S::Left},
        {"room on neither side, more on the right", S::Left, 100, 1700, 400, S::Right},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseSubmenuSide(c.parentSide, c.parentLeft, c.parentRight, c.width, 4, kWork), c.side) << c.name;
}

// Area of the bands, and a check that no two bands overlap.
long Area(const std::vector<std::array<int, 4>>& bands) {
    long area = 0;
    std::set<std::pair<int, int>> pixels;
    for (const auto& b : bands) {
        area += long(b[2]) * b[3];
        for (int y = b[1]; y < b[1] + b[3]; ++y)
            for (int x = b[0]; x < b[0] + b[2]; ++x)
                EXPECT_TRUE(pixels.insert({x, y}).second) << x << "," << y;
    }
    return area;
}

bool Covers(const std::vector<std::array<int, 4>>& bands, int x, int y) {
    for (const auto& b : bands)
        if (x >= b[0] && x < b[0] + b[2] && y >= b[1] && y < b[1] + b[3]) return true;
    return false;
}

TEST(PopupGeometry, RegionOfOneSquareRectangleIsOneBand) {
    auto bands = BuildRoundedRegion({PopupRect{10, 20, 110, 70}}, 0);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0], (std::array<int, 4>{10, 20, 100, 50}));
    EXPECT_TRUE(BuildRoundedRegion({}, 4).empty());
}

TEST(PopupGeometry, RoundedCornersAreCutAndEdgesKept) {
    auto bands = BuildRoundedRegion({PopupRect{0, 0, 100, 60}}, 8);
    EXPECT_FALSE(Covers(bands, 0, 0));
    EXPECT_FALSE(Covers(bands, 99, 59));
    EXPECT_TRUE(Covers(bands, 8, 0));
    EXPECT_TRUE(Covers(bands, 0, 30));
    EXPECT_TRUE(Covers(bands, 99, 30));
    long area = Area(bands);
    EXPECT_LT(area, 100 * 60);
    EXPECT_GT(area, 100 * 60 - 4 * 16); // four corners of about (1 - pi/4) r^2
    // Rows without corners are merged into one band.
    EXPECT_LE(bands.size(), 2u * 8 + 1);
}

// A menu with a submenu and a tooltip beyond it: the union, without overlaps,
// reaching the tooltip that sticks out.
TEST(PopupGeometry, UnionOfMenuSubmenuAndTooltip) {
    std::vector<PopupRect> rects = {{0, 0, 200, 300}, {190, 40, 400, 200}, {380, 180, 600, 230}};
    auto bands = BuildRoundedRegion(rects, 4);
    EXPECT_TRUE(Covers(bands, 195, 100)); // overlap counted once
    EXPECT_TRUE(Covers(bands, 590, 200));
    EXPECT_FALSE(Covers(bands, 300, 250));
    long area = Area(bands);
    EXPECT_GT(area, 200 * 300 + 200 * 160 + 200 * 50 - 12 * 16);
}

} // namespace
