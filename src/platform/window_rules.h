#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The sizing rules of the program's windows as plain arithmetic, applied by
// GuiWindow after the window manager moved or resized a window (X11 has no
// modal move/size loop that could be steered while it runs), and the window
// shapes built from pictures. No window system here; any thread.
namespace platform {

// Which edges of a window the user moved to size it.
enum class SizingEdges { LeftOrRight, TopOrBottom, Corner };
// The edges a resize from (oldWidth, oldHeight) to (width, height) moved: only
// the width changed, only the height, or both (also when neither did).
SizingEdges EdgesOfResize(int oldWidth, int oldHeight, int width, int height);

// The client size with width / height = aspect for a proposed (width,
// height), each at least 64: dragged by a side edge the width is kept, by the
// top or bottom edge the height, from a corner the point on the line nearest
// to the proposal is taken; neither side ends below 64 (the width stops at 64
// first, then the height). Unchanged for aspect <= 0.
void FitAspectRatio(int& width, int& height, float aspect, SizingEdges edges = SizingEdges::Corner);

// A window rectangle: left, top, right, bottom (screen pixels, right and
// bottom exclusive).
struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Whether a window let go at rect docks to the anchor window: its top edge
// less than 28 pixels from the anchor's bottom edge (either side), and the
// two overlapping horizontally.
bool ShouldDock(const ScreenRect& window, const ScreenRect& anchor);

// The shape of a picture: for each row, each maximal run of pixels whose
// alpha (the fourth byte of 4-byte pixels, rows top to bottom) is at least
// threshold becomes one rectangle {x, y, width, 1}. Empty for no pixels, a
// non-positive size or a picture without any pixel at the threshold (that
// is, no shape).
std::vector<std::array<int, 4>> ShapeFromAlphaMask(const uint8_t* pixels, int width, int height, int threshold);

} // namespace platform
