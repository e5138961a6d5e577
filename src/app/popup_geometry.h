#pragma once

#include <array>
#include <string>
#include <vector>

// Platform-free geometry of the popup window: where it goes next to the
// control that opened it, how much room it keeps on the left for submenus,
// and the window shape built from the outlines of the ImGui windows it shows.
// Integer screen or client pixels; no failure cases.

struct PopupRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PopupRect&) const = default;
};

// Left reserve for a popup anchored at anchorX whose content measured
// measuredWidth, on a monitor with the work area given: the smaller of the
// missing room on the right and the room on the left, else 0. logLine gets
// the "popup rezerva vlevo" line when the reserve is positive.
float ComputePopupLeftMargin(float anchorX, float measuredWidth, float menuFontSize, const PopupRect& work,
                             std::string* logLine);

// Top-left corner of a w x h popup: below the control (bottom point x, yb),
// above it (top y yt) when there is no room below, pushed into the work area.
struct PopupPlacement {
    int left = 0, top = 0;
};
PopupPlacement ComputePopupPlacement(int w, int h, int x, int yb, int yt, const PopupRect& work, float leftMargin);

// The side of its parent menu a submenu opens on. A cascade keeps the side
// its parent menu opened on while the work area has room for the submenu
// there, turns to the other side when that one has room, and otherwise takes
// the side with more room. parentLeft/parentRight: the parent menu's edges,
// width: the submenu's, overlap: how far a submenu reaches over its parent's
// edge (screen pixels). The first level's "parent side" is Right.
enum class SubmenuSide { Right, Left };
SubmenuSide ChooseSubmenuSide(SubmenuSide parentSide, float parentLeft, float parentRight, float width, float overlap,
                              const PopupRect& work);

// Union of the rectangles, each with its corners rounded by radius, as
// horizontal bands {x, y, width, height} (rows with equal spans merged).
std::vector<std::array<int, 4>> BuildRoundedRegion(const std::vector<PopupRect>& rects, int radius);

// What the frame body keeps for the popup window between passes.
struct PopupWindowState {
    float measuredW = 0.0f, measuredH = 0.0f; // content extent of the last draw
    float shrinkW = -1.0f, shrinkH = -1.0f;   // last requested shrink size, -1 none
    unsigned long long shrinkTickMs = 0;      // when the wanted shrink size last changed
    unsigned long long shrinkDelayMs = 350;
    int bottomX = 0, bottomY = 0, topX = 0, topY = 0; // anchor points of the shown content
    std::vector<PopupRect> appliedRects;              // region applied to the window
    int appliedRadius = -1;
    std::vector<PopupRect> measuredRects; // region measured by the last draw
    int measuredRadius = 0;
};
