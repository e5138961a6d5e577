#pragma once

#include "video/picture/video_types.h"

#include <cstdint>

// Black-bar measurement of a film: the detector looks at every 8th handed-out picture (or at luma planes the
// window reads back itself), measures dark rows and columns at the edges, and settles on a result once two
// windows of 12 measurements agree within 4 pixels. Window thread only (the engine calls it after releasing its
// mutex); no lock of its own.
namespace video {

struct LetterboxBars {
    uint32_t top = 0, bottom = 0, left = 0, right = 0;
    bool operator==(const LetterboxBars& o) const {
        return top == o.top && bottom == o.bottom && left == o.left && right == o.right;
    }
};

class LetterboxDetector {
public:
    void reset() { *this = LetterboxDetector{}; }
    // A handed-out picture; true when a new stable result was reached. Pictures on the graphics card, smaller
    // than 16 × 16 or too dark on average are not measured.
    bool analyseFrame(const VideoFrame& frame);
    // A luma plane read back by the window (rows stride bytes apart); true when a new stable result was reached.
    bool analyseLumaPlane(const uint8_t* luma, uint32_t stride, uint32_t width, uint32_t height);

    bool haveStable() const { return haveStable_; }
    LetterboxBars stableBars() const { return stableBars_; }

private:
    bool accumulate(const LetterboxBars& m);

    LetterboxBars windowMinimum_;
    uint32_t windowCount_ = 0;
    LetterboxBars previousWindow_;
    bool havePrevious_ = false;
    LetterboxBars stableBars_;
    uint32_t pictureCount_ = 0;
    bool haveStable_ = false;
};

} // namespace video
