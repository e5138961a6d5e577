/*
 * Plain arithmetic on window sizes, rectangles and pixel rows, with no state kept between calls.
 * The edges worked out from an old and a new size decide which side the aspect fit holds fixed.
 * The docking test and the alpha scan stand on their own.
 */
#include "platform/window_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform {

SizingEdges EdgesOfResize(int oldWidth, int oldHeight, int width, int height) {
    const bool wide = width != oldWidth, high = height != oldHeight;
    if (wide && !high) return SizingEdges::LeftOrRight;
    if (high && !wide) return SizingEdges::TopOrBottom;
    return SizingEdges::Corner;
}

void FitAspectRatio(int& width, int& height, float aspect, SizingEdges edges) {
    // Written as a negation so that a NaN aspect is turned away too.
    if (!(aspect > 0)) return;
    const double a = aspect;
    int w = std::max(width, 64), h = std::max(height, 64);
    if (edges == SizingEdges::LeftOrRight) {
        h = static_cast<int>(std::lround(w / a));
    } else if (edges == SizingEdges::TopOrBottom) {
        w = static_cast<int>(std::lround(h * a));
    } else {
        // The point on the line w = a * h nearest to the proposed size.
        const double hh = (w * a + h) / (a * a + 1);
        // With a = 2, a proposed 300 x 100 gives hh = 700 / 5 = 140, so 280 x 140.
        h = static_cast<int>(std::lround(hh));
        w = static_cast<int>(std::lround(hh * a));
    }
    // At aspect 0.5 a height of 100 gives width 50, which ends as 64 x 128. The height check below
    // cannot undo this one: a height still short there means an aspect above 1, so its width
    // exceeds 64.
    if (w < 64) {
        w = 64;
        h = static_cast<int>(std::lround(64 / a));
    }
    if (h < 64) {
        h = 64;
        w = static_cast<int>(std::lround(64 * a));
    }
    width = w;
    height = h;
}

bool ShouldDock(const ScreenRect& window, const ScreenRect& anchor) {
    return std::abs(window.top - anchor.bottom) < 28 && window.right > anchor.left && window.left < anchor.right;
}

std::vector<std::array<int, 4>> ShapeFromAlphaMask(const uint8_t* pixels, int width, int height, int threshold) {
    std::vector<std::array<int, 4>> rects;
    if (!pixels || width <= 0 || height <= 0) return rects;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * width * 4;
        int x = 0;
        while (x < width) {
            while (x < width && row[x * 4 + 3] < threshold)
                ++x;
            const int start = x;
            while (x < width && row[x * 4 + 3] >= threshold)
                ++x;
            // A row ending in transparent pixels leaves start == x == width, and nothing is added.
            if (x > start) rects.push_back({start, y, x - start, 1});
        }
    }
    return rects;
}

} // namespace platform
