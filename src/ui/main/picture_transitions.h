#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The transitions between still pictures of a slideshow: the catalogue of the 45 types (0..44; 27 and 28 carry no
// transition), their names and menu categories, the random choice from a per-picture set, and the geometry of the
// outgoing and incoming picture at a given progress. Coordinates are fractions of the picture area: (0, 0) its
// top-left corner, (1, 1) its bottom-right one. Pure functions; the random choice keeps one process-wide generator
// and is meant for the UI thread.
namespace ui {

// Every type that may be chosen at random: 0..44 without 17, 27 and 28.
inline constexpr uint64_t kChoosableTransitions = 0x1FFFE7FDFFFFull;

const char* TransitionName(int type);        // translated; "?" for 27, 28 and values outside 0..44
int TransitionCategory(int type);            // 0..7; 0 for 27, 28 and values outside 0..44
const char* TransitionCategoryName(int cat); // translated; "?" outside 0..7
int PickRandomTransition(uint64_t set);      // 1 when the set holds no choosable type

// One picture layer of a transition.
struct TransitionLayer {
    bool visible = true;
    float alpha = 1.0f;
    // Corners of the quadrilateral the whole picture area is drawn into: top-left, top-right, bottom-right,
    // bottom-left.
    std::array<float, 4> cornerX{0, 1, 1, 0};
    std::array<float, 4> cornerY{0, 0, 1, 1};
    float clipLeft = 0, clipTop = 0, clipRight = 1, clipBottom = 1;
    int32_t tileColumns = 1, tileRows = 1;
    float tileProgress = 1.0f;
    int32_t tileMode = 0; // 0 from the left edge, 2 right, 3 top, 4 bottom; other values: whole tiles, scattered

    bool isAxisAligned() const;
};

struct TransitionFrame {
    TransitionLayer outgoing;
    TransitionLayer incoming;
    bool outgoingOnTop = false;
};

struct TransitionRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const TransitionRect&) const = default;
};

// The two layers of a type at a progress (clamped to 0..1).
TransitionFrame TransitionLayers(int type, double progress);
// The rectangles in which a layer is shown, row by row.
std::vector<TransitionRect> TransitionTiles(const TransitionLayer& layer);

} // namespace ui
