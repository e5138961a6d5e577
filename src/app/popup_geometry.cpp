/*
 * Turns measured popup content into a window position and outline with plain arithmetic, keeping
 * nothing between calls. The left reserve is computed first, from the width of a trial draw;
 * placement then subtracts the same reserve from the anchor, so content drawn that far into the
 * window still starts at the anchor unless the work area pushes it. Submenu sides are chosen
 * separately, one cascade level at a time, and the measured rectangles end as bands for the
 * window's shape.
 */
#include "app/popup_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

float ComputePopupLeftMargin(float anchorX, float measuredWidth, float menuFontSize, const PopupRect& work,
                             std::string* logLine) {
    const float roomRight = static_cast<float>(work.right) - anchorX;
    const float roomLeft = anchorX - static_cast<float>(work.left);
    const float scale = menuFontSize / 17.0f;
    const float allowance = scale * 380.0f, allowance2 = scale * 260.0f;
    const float needed = allowance + measuredWidth + allowance2;
    // At font size 17 and width 200, needed is 840; with 500 free on the right the reserve is 340,
    // or 100 if only 100 is free on the left.
    float margin = needed > roomRight ? std::min(needed - roomRight, roomLeft) : 0.0f;
    if (margin > 0 && logLine) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "popup rezerva vlevo: kotva_x=%.0f roomRight=%.0f roomLeft=%.0f korenSirka=%.0f allowance=%.0f "
                      "allowance2=%.0f neededWidth=%.0f -> popupLeftMargin=%.0f",
                      anchorX, roomRight, roomLeft, measuredWidth, allowance, allowance2, needed, margin);
        *logLine = text;
    }
    return margin > 0 ? margin : 0.0f;
}

PopupPlacement ComputePopupPlacement(int w, int h, int x, int yb, int yt, const PopupRect& work, float leftMargin) {
    PopupPlacement p;
    p.left = x - static_cast<int>(leftMargin);
    if (p.left + w > work.right) p.left = work.right - w;
    // Checked after the right edge, so a popup wider than the work area keeps its left edge
    // visible.
    if (p.left < work.left) p.left = work.left;
    p.top = yb;
    if (yb + h > work.bottom) p.top = yt - h;
    if (p.top < work.top) p.top = work.bottom - h;
    if (p.top + h > work.bottom) p.top = work.bottom - h;
    // Must stay last: a popup taller than the work area then loses its bottom rows, not its top.
    if (p.top < work.top) p.top = work.top;
    return p;
}

SubmenuSide ChooseSubmenuSide(SubmenuSide parentSide, float parentLeft, float parentRight, float width, float overlap,
                              const PopupRect& work) {
    const float roomRight = static_cast<float>(work.right) - (parentRight - overlap);
    const float roomLeft = (parentLeft + overlap) - static_cast<float>(work.left);
    const bool fitsRight = roomRight >= width, fitsLeft = roomLeft >= width;
    if (parentSide == SubmenuSide::Right ? fitsRight : fitsLeft) return parentSide;
    if (fitsRight) return SubmenuSide::Right;
    if (fitsLeft) return SubmenuSide::Left;
    return roomRight >= roomLeft ? SubmenuSide::Right : SubmenuSide::Left;
}

namespace {

// How far a row is pulled in at a rounded corner; row is the distance of the
// pixel row from the nearer horizontal edge.
int CornerInset(int row, int radius) {
    if (radius <= 0 || row >= radius) return 0;
    const double yy = radius - row - 0.5;
    // The circle is sampled at the pixel row's centre: radius 8, row 0 gives 8 - sqrt(64 - 56.25)
    // = 5.2, so 5 pixels.
    const double inset = radius - std::sqrt(std::max(0.0, double(radius) * radius - yy * yy));
    return static_cast<int>(std::floor(inset + 0.5));
}

} // namespace

std::vector<std::array<int, 4>> BuildRoundedRegion(const std::vector<PopupRect>& rects, int radius) {
    std::vector<std::array<int, 4>> bands;
    if (rects.empty()) return bands;
    int top = rects[0].top, bottom = rects[0].bottom;
    for (const PopupRect& r : rects) {
        top = std::min(top, r.top);
        bottom = std::max(bottom, r.bottom);
    }
    using Spans = std::vector<std::pair<int, int>>;
    Spans previous;
    int runStart = top;
    auto flush = [&](int endRow) {
        for (const auto& s : previous)
            bands.push_back({s.first, runStart, s.second - s.first, endRow - runStart});
    };
    for (int y = top; y < bottom; ++y) {
        Spans row;
        for (const PopupRect& r : rects) {
            if (y < r.top || y >= r.bottom || r.right <= r.left) continue;
            // At most half the shorter side, so opposite corners cannot overlap in a small
            // rectangle.
            int rr = std::min(radius, std::min(r.right - r.left, r.bottom - r.top) / 2);
            int inset = CornerInset(std::min(y - r.top, r.bottom - 1 - y), rr);
            if (r.right - inset > r.left + inset) row.emplace_back(r.left + inset, r.right - inset);
        }
        std::sort(row.begin(), row.end());
        Spans merged;
        for (const auto& s : row) {
            // Right ends are exclusive, so touching spans join too: 10-20 and 20-30 become 10-30.
            if (!merged.empty() && s.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        if (merged != previous) {
            flush(y);
            previous = std::move(merged);
            runStart = y;
        }
    }
    // Bands are written only when the spans change, so the last run is still waiting here.
    flush(bottom);
    return bands;
}
