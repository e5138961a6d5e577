/*
 * Finds black bars around the picture and reports them once they hold steady. Both entry points
 * reduce a picture to luma samples, pass over nearly black ones, and hand the measured bars to
 * accumulate. That takes the smallest bars of 12 measurements as one window and accepts them when
 * two windows in a row agree. The window state lives in the detector, so pictures should come from
 * one video in sequence.
 */
#include "video/letterbox.h"

#include <algorithm>
#include <cstdlib>

namespace video {

namespace {

// A picture seen as luma samples: either RGBA pixels or luma bytes.
struct LumaView {
    const uint8_t* data = nullptr;
    size_t rowBytes = 0;
    uint32_t width = 0, height = 0;
    bool rgba = false;

    int at(uint32_t x, uint32_t y) const {
        const uint8_t* p = data + y * rowBytes + (rgba ? x * 4 : x);
        // The weights add up to 256, so the shift brings the sum back to 0 to 255.
        return rgba ? (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8 : p[0];
    }
};

// Aims at 64 or somewhat more samples: 1920 gives a step of 30, while anything below 128 is
// sampled in full.
uint32_t Step(uint32_t n) {
    return n >= 65 ? std::max(1u, n / 64) : 1u;
}

bool RowDark(const LumaView& v, uint32_t y) {
    if (v.width == 0) return false;
    uint32_t samples = 0, bright = 0;
    for (uint32_t x = 0; x < v.width; x += Step(v.width)) {
        ++samples;
        if (v.at(x, y) > 24) ++bright;
    }
    // Up to 8 percent of the samples may be bright, so noise or a small logo does not end a bar: 5
    // of 64 pass, 6 do not.
    return bright * 100 <= samples * 8;
}

bool ColumnDark(const LumaView& v, uint32_t x) {
    if (v.height == 0) return false;
    uint32_t samples = 0, bright = 0;
    for (uint32_t y = 0; y < v.height; y += Step(v.height)) {
        ++samples;
        if (v.at(x, y) > 24) ++bright;
    }
    return bright * 100 <= samples * 8;
}

double AverageLuma(const LumaView& v) {
    const uint32_t sy = std::max(1u, v.height / 64), sx = std::max(1u, v.width / 64);
    uint64_t sum = 0, count = 0;
    for (uint32_t y = 0; y < v.height; y += sy)
        for (uint32_t x = 0; x < v.width; x += sx) {
            sum += v.at(x, y);
            ++count;
        }
    return count ? static_cast<double>(sum) / count : 0.0;
}

LetterboxBars Measure(const LumaView& v) {
    LetterboxBars m;
    // Each side stops at half the picture, so opposite bars cannot overlap even when everything is
    // dark.
    while (m.top < v.height / 2 && RowDark(v, m.top))
        ++m.top;
    while (m.bottom < v.height / 2 && RowDark(v, v.height - 1 - m.bottom))
        ++m.bottom;
    while (m.left < v.width / 2 && ColumnDark(v, m.left))
        ++m.left;
    while (m.right < v.width / 2 && ColumnDark(v, v.width - 1 - m.right))
        ++m.right;
    return m;
}

LetterboxBars Min(const LetterboxBars& a, const LetterboxBars& b) {
    return {std::min(a.top, b.top), std::min(a.bottom, b.bottom), std::min(a.left, b.left), std::min(a.right, b.right)};
}

bool Near(uint32_t a, uint32_t b) {
    return (a > b ? a - b : b - a) <= 4;
}

} // namespace

bool LetterboxDetector::analyseFrame(const VideoFrame& frame) {
    ++pictureCount_;
    // Only every eighth call is measured, so a window spans at least 96 calls.
    if (pictureCount_ % 8 != 0) return false;
    if (frame.width < 16 || frame.height < 16) return false;
    LumaView v;
    v.width = frame.width;
    v.height = frame.height;
    const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
    if (!frame.nv12.empty()) {
        // The luma plane comes first in NV12, one byte a pixel, so only that part has to be there.
        if (frame.nv12.size() < pixels) return false;
        v.data = frame.nv12.data();
        v.rowBytes = frame.width;
    } else if (!frame.rgba.empty()) {
        if (frame.rgba.size() < pixels * 4) return false;
        v.data = frame.rgba.data();
        v.rowBytes = static_cast<size_t>(frame.width) * 4;
        v.rgba = true;
    } else {
        return false; // on the graphics card
    }
    if (AverageLuma(v) < 12) return false;
    return accumulate(Measure(v));
}

bool LetterboxDetector::analyseLumaPlane(const uint8_t* luma, uint32_t stride, uint32_t width, uint32_t height) {
    if (!luma || width < 16 || height < 16 || width > stride) return false;
    const LumaView v{luma, stride, width, height, false};
    if (!(AverageLuma(v) > 11)) return false;
    return accumulate(Measure(v));
}

bool LetterboxDetector::accumulate(const LetterboxBars& m) {
    if (windowCount_ == 0) {
        windowMinimum_ = m;
        windowCount_ = 1;
        return false;
    }
    // One picture with content inside a bar shortens that side for the whole window, so dark
    // scenes do not widen the result.
    windowMinimum_ = Min(windowMinimum_, m);
    if (++windowCount_ < 12) return false;
    const LetterboxBars w = windowMinimum_;
    windowMinimum_ = {};
    windowCount_ = 0;
    bool fresh = false;
    if (havePrevious_ && Near(w.top, previousWindow_.top) && Near(w.bottom, previousWindow_.bottom) &&
        Near(w.left, previousWindow_.left) && Near(w.right, previousWindow_.right)) {
        // Windows within 4 pixels on every side agree, and the smaller value wins: tops of 138 and
        // 140 give 138, which cuts off less.
        const LetterboxBars result = Min(w, previousWindow_);
        // True is returned only for the first stable result or a changed one.
        fresh = !haveStable_ || !(result == stableBars_);
        stableBars_ = result;
        haveStable_ = true;
    }
    // Stored even without agreement, so the next window is compared with its direct predecessor.
    previousWindow_ = w;
    havePrevious_ = true;
    return fresh;
}

} // namespace video
