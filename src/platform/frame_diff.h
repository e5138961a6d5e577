#pragma once

#include <cstdint>
#include <imgui.h>
#include <vector>

namespace platform {

// A rectangle of a window's framebuffer in pixels, top-left origin, max exclusive.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    long area() const { return static_cast<long>(x1 - x0) * (y1 - y0); }
};

// Finds the parts of a window's picture that one frame of ImGui draw data
// changes against the frame before, so that a software GL driver draws only
// those again: a playing player changes its time texts and its cursor, not
// the rest of the window. The frames are compared triangle by triangle
// (positions, texture coordinates, colours, clip rectangle and texture) as
// multisets; each triangle that is in one frame and not in the other marks
// its visible box, and the boxes are merged into a few rectangles with a
// pixel of margin for anti-aliased edges.
//
// Pure bookkeeping over the draw data; one instance per window, UI thread.
class FrameDiff {
public:
    // Takes this frame's draw data for a framebuffer of fbWidth x fbHeight
    // pixels. False when the whole picture must be drawn: no earlier frame, a
    // new size, a draw callback, the same triangles in another order, or
    // changes that cover most of the window. True with the rectangles to draw
    // again otherwise (empty when nothing visible changed).
    bool update(const ImDrawData& data, int fbWidth, int fbHeight, std::vector<PixelRect>& rects);
    // Forgets the earlier frame: the next update asks for the whole picture.
    void reset() { havePrevious_ = false; }

    // Rectangles are merged while there are more than this many.
    static constexpr size_t kMaxRects = 8;

private:
    struct Triangle {
        uint64_t hash;
        float x0, y0, x1, y1;
    };
    void collect(const ImDrawData& data, bool& callbacks);

    // Both frames in drawing order, with where each draw list's triangles begin; most of two frames in a row is
    // the same run of triangles, so only what lies between the equal beginning and end of a list is sorted.
    std::vector<Triangle> previous_, current_, was_, now_;
    std::vector<size_t> previousStarts_, currentStarts_;
    bool havePrevious_ = false;
    int width_ = 0, height_ = 0;
    uint64_t orderHash_ = 0;
};

} // namespace platform
