/*
 * Turns a transition number and a progress from 0 to 1 into geometry for two pictures.
 * TransitionLayers fills corners, clip, alpha, stacking order and tiling for the outgoing and the
 * incoming layer; TransitionTiles then cuts a layer's clip into the rectangles to show.
 * Coordinates are fractions of the picture, with y growing downwards. The name, category and
 * random-choice functions use the same numbering, and the random generator is the one thing that
 * persists between calls.
 */
#include "ui/main/picture_transitions.h"

#include "ui/lang/translate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

namespace ui {

namespace {

struct TransitionInfo {
    const char* name; // null: no transition
    int category;
};

// The index is the transition number that TransitionLayers switches on, so a row must not be moved
// or inserted in the middle. The two null rows hold places 27 and 28. The second value indexes
// kCategories.
const TransitionInfo kTransitions[45] = {
    {"střih", 0},
    {"prolnutí", 0},
    {"setření zleva", 1},
    {"zoom", 5},
    {"přísun zleva", 2},
    {"přílet", 5},
    {"prolet", 5},
    {"přílet s otočením", 6},
    {"kostka", 6},
    {"kostka s oddálením", 6},
    {"setření shora", 1},
    {"přísun shora", 2},
    {"přesun vrstev", 0},
    {"setření zprava", 1},
    {"přísun zprava", 2},
    {"setření zdola", 1},
    {"přísun zdola", 2},
    {"stinger (klip přes střih)", 0},
    {"okno ze středu", 4},
    {"zmenšení do středu", 5},
    {"odlet", 5},
    {"odtlačení doprava", 2},
    {"odtlačení dolů", 2},
    {"zmáčknutí", 2},
    {"překlopení", 6},
    {"žaluzie zleva", 7},
    {"šachovnice", 7},
    {nullptr, 0},
    {nullptr, 0},
    {"odtlačení doleva", 2},
    {"odtlačení nahoru", 2},
    {"odkrytí doleva", 3},
    {"odkrytí doprava", 3},
    {"odkrytí nahoru", 3},
    {"odkrytí dolů", 3},
    {"rozevření do stran", 4},
    {"zavření ze stran", 4},
    {"rozevření nahoru a dolů", 4},
    {"zavření shora a zdola", 4},
    {"okno do středu", 4},
    {"žaluzie zprava", 7},
    {"žaluzie shora", 7},
    {"žaluzie zdola", 7},
    {"rozpuštění do dílků", 7},
    {"prolnutí přes černou", 0},
};

const char* const kCategories[8] = {"Prolnutí a střih", "Setření", "Přísun a odtlačení", "Odkrytí", "Tvary a rozevření",
                                    "Zoom a let",       "Otáčení", "Pruhy a dílky"};

// Corners run top left, top right, bottom right, bottom left. That is why a and b alternate
// differently here and in SetY.
void SetX(TransitionLayer& l, float a, float b) {
    l.cornerX = {a, b, b, a};
}
void SetY(TransitionLayer& l, float a, float b) {
    l.cornerY = {a, a, b, b};
}
void Square(TransitionLayer& l, float a, float b) {
    SetX(l, a, b);
    SetY(l, a, b);
}
void Move(TransitionLayer& l, float dx, float dy) {
    for (int i = 0; i < 4; ++i) {
        l.cornerX[i] += dx;
        l.cornerY[i] += dy;
    }
}
// Scales about the picture's centre (0.5, 0.5), not the layer's own, so two layers scaled by the
// same factor keep a shared edge joined.
void Scale(TransitionLayer& l, float s) {
    for (int i = 0; i < 4; ++i) {
        l.cornerX[i] = (l.cornerX[i] - 0.5f) * s + 0.5f;
        l.cornerY[i] = (l.cornerY[i] - 0.5f) * s + 0.5f;
    }
}
// Both faces meet at x = 1 - t, where the edge keeps its full height, while the outer edges are
// shortened to suggest depth. At t = 0.5 the outgoing left edge and the incoming right edge both
// run from 0.075 to 0.925.
void Cube(TransitionFrame& f, float t) {
    SetX(f.outgoing, 0, 1 - t);
    f.outgoing.cornerY[0] = 0.15f * t;
    f.outgoing.cornerY[3] = 1 - 0.15f * t;
    SetX(f.incoming, 1 - t, 1);
    f.incoming.cornerY[1] = 0.15f * (1 - t);
    f.incoming.cornerY[2] = 1 - 0.15f * (1 - t);
}
void Tiles(TransitionLayer& l, int columns, int rows, int mode, float t) {
    l.tileColumns = columns;
    l.tileRows = rows;
    l.tileMode = mode;
    l.tileProgress = t;
}

} // namespace

const char* TransitionName(int type) {
    if (type < 0 || type > 44 || !kTransitions[type].name) return "?";
    return Translate(kTransitions[type].name);
}

// Unknown numbers give 0, which is also a real category, so the result alone does not tell them
// apart.
int TransitionCategory(int type) {
    if (type < 0 || type > 44 || !kTransitions[type].name) return 0;
    return kTransitions[type].category;
}

const char* TransitionCategoryName(int category) {
    if (category < 0 || category > 7) return "?";
    return Translate(kCategories[category]);
}

int PickRandomTransition(uint64_t set) {
    if ((set & kChoosableTransitions) == 0) return 1;
    int candidates[45];
    int count = 0;
    // 17 is left out although it has a name, and 27 and 28 have none. The early return above keeps
    // count from being zero, and so the modulo below valid, as long as kChoosableTransitions holds
    // only types this loop accepts.
    for (int type = 0; type <= 44; ++type)
        if (type != 17 && type != 27 && type != 28 && (set >> type) & 1u) candidates[count++] = type;
    static std::once_flag once;
    static std::mt19937 generator;
    // Seeds once, at the first draw that gets this far; later draws continue the same sequence.
    std::call_once(once, [] {
        // The low 32 bits of the monotonic clock's reading in nanoseconds.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        generator.seed(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    });
    return candidates[generator() % static_cast<uint32_t>(count)];
}

// True when the left and right edges are vertical and the top and bottom edges horizontal. The
// tolerance absorbs float rounding; a tilted or cube-shaped layer fails the test.
bool TransitionLayer::isAxisAligned() const {
    auto small = [](float v) { return v > -0.00001f && v < 0.00001f; };
    return small(cornerX[0] - cornerX[3]) && small(cornerX[1] - cornerX[2]) && small(cornerY[0] - cornerY[1]) &&
           small(cornerY[2] - cornerY[3]);
}

TransitionFrame TransitionLayers(int type, double progress) {
    // NaN is replaced before the clamp, because its comparisons are all false and clamp would let
    // it through.
    const float t = static_cast<float>(std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 1.0));
    TransitionFrame f;
    // This alone makes the crossfade, so types without a case need nothing more. Cases that show
    // the incoming picture opaque have to set its alpha back to 1.
    f.incoming.alpha = t;
    TransitionLayer& in = f.incoming;
    TransitionLayer& out = f.outgoing;
    switch (type) {
    case 0:
        // The incoming picture stays hidden at every progress, even at 1.
        in.visible = false;
        break;
    case 2:
        in.alpha = 1;
        // A wipe moves only the clip edge and the picture itself stands still, unlike the slides
        // below, which move the corners.
        in.clipRight = t;
        break;
    case 10:
        in.alpha = 1;
        in.clipBottom = t;
        break;
    case 13:
        in.alpha = 1;
        in.clipLeft = 1 - t;
        break;
    case 15:
        in.alpha = 1;
        in.clipTop = 1 - t;
        break;
    case 3:
        in.alpha = 1;
        Square(in, 0.5f - t / 2, 0.5f + t / 2);
        break;
    case 4:
        in.alpha = 1;
        // Starts one full width to the left and ends in place: at t = 0.25 it spans -0.75 to 0.25.
        SetX(in, t - 1, t);
        break;
    case 14:
        in.alpha = 1;
        SetX(in, 1 - t, 2 - t);
        break;
    case 11:
        in.alpha = 1;
        SetY(in, t - 1, t);
        break;
    case 16:
        in.alpha = 1;
        SetY(in, 1 - t, 2 - t);
        break;
    case 21:
        in.alpha = 1;
        // Both layers share the edge at x = t, so the incoming picture pushes the outgoing one out
        // without a gap.
        SetX(in, t - 1, t);
        SetX(out, t, t + 1);
        break;
    case 29:
        in.alpha = 1;
        SetX(in, 1 - t, 2 - t);
        SetX(out, -t, 1 - t);
        break;
    case 22:
        in.alpha = 1;
        SetY(in, t - 1, t);
        SetY(out, t, t + 1);
        break;
    case 30:
        in.alpha = 1;
        SetY(in, 1 - t, 2 - t);
        SetY(out, -t, 1 - t);
        break;
    case 23:
        in.alpha = 1;
        // The shared edge is at t again, but both pictures are squeezed to fit instead of moved.
        SetX(in, 0, t);
        SetX(out, t, 1);
        break;
    case 5:
    case 7: {
        in.alpha = 1;
        // The centre travels from 0.82 to 0.5 while the side grows from 0 to 1: at t = 0.5 the
        // square spans 0.41 to 0.91.
        const float c = 0.82f - 0.32f * t;
        Square(in, c - t / 2, c + t / 2);
        if (type == 7) {
            // The tilt starts at -22 degrees and reaches 0 at t = 1, so the picture lands
            // straight.
            const float theta = (1 - t) * -22.0f * static_cast<float>(M_PI) / 180.0f;
            float cx = 0, cy = 0;
            for (int i = 0; i < 4; ++i) {
                cx += in.cornerX[i] / 4;
                cy += in.cornerY[i] / 4;
            }
            // Turns about the centre found above, which has to be complete before the first corner
            // changes. x and y hold the old offsets because both new coordinates need both of
            // them.
            for (int i = 0; i < 4; ++i) {
                const float x = in.cornerX[i] - cx, y = in.cornerY[i] - cy;
                in.cornerX[i] = cx + std::cos(theta) * x - std::sin(theta) * y;
                in.cornerY[i] = cy + std::sin(theta) * x + std::cos(theta) * y;
            }
        }
        break;
    }
    case 20: {
        // The shrinking outgoing picture must be drawn last, or the opaque full-size incoming one
        // would cover it.
        f.outgoingOnTop = true;
        in.alpha = 1;
        const float c = 0.5f + 0.32f * t, h = (1 - t) / 2;
        Square(out, c - h, c + h);
        break;
    }
    case 6: {
        out.alpha = 1 - t;
        // Half sides: the outgoing picture grows from 1 to 1.45 and the incoming one shrinks from
        // 1.55 to 1. Incoming alpha stays at t, so they also crossfade.
        const float a = (1 + 0.45f * t) / 2, b = (1.55f - 0.55f * t) / 2;
        Square(out, 0.5f - a, 0.5f + a);
        Square(in, 0.5f - b, 0.5f + b);
        break;
    }
    case 19:
        f.outgoingOnTop = true;
        in.alpha = 1;
        Square(out, t / 2, 1 - t / 2);
        break;
    case 18:
        in.alpha = 1;
        // Opens a window by clipping, so the picture is not scaled as it is in type 3: at t = 0.5
        // the window spans 0.25 to 0.75.
        in.clipLeft = in.clipTop = 0.5f - t / 2;
        in.clipRight = in.clipBottom = 0.5f + t / 2;
        break;
    case 35:
        in.alpha = 1;
        in.clipLeft = 0.5f - t / 2;
        in.clipRight = 0.5f + t / 2;
        break;
    case 37:
        in.alpha = 1;
        in.clipTop = 0.5f - t / 2;
        in.clipBottom = 0.5f + t / 2;
        break;
    case 36:
        f.outgoingOnTop = true;
        in.alpha = 1;
        // The outgoing picture is clipped from both sides towards the middle, uncovering the
        // incoming one beneath.
        out.clipLeft = t / 2;
        out.clipRight = 1 - t / 2;
        break;
    case 38:
        f.outgoingOnTop = true;
        in.alpha = 1;
        out.clipTop = t / 2;
        out.clipBottom = 1 - t / 2;
        break;
    case 39:
        f.outgoingOnTop = true;
        in.alpha = 1;
        out.clipLeft = out.clipTop = t / 2;
        out.clipRight = out.clipBottom = 1 - t / 2;
        break;
    case 31:
        f.outgoingOnTop = true;
        in.alpha = 1;
        Move(out, -t, 0);
        break;
    case 32:
        f.outgoingOnTop = true;
        in.alpha = 1;
        Move(out, t, 0);
        break;
    case 33:
        f.outgoingOnTop = true;
        in.alpha = 1;
        Move(out, 0, -t);
        break;
    case 34:
        f.outgoingOnTop = true;
        in.alpha = 1;
        Move(out, 0, t);
        break;
    case 8:
        in.alpha = 1;
        Cube(f, t);
        break;
    case 9: {
        in.alpha = 1;
        Cube(f, t);
        // Must follow Cube, as it rescales the corners set there. The factor dips from 1 to 0.75
        // at the halfway point and returns to 1.
        const float s = 1 - 0.25f * std::sin(static_cast<float>(M_PI) * t);
        Scale(out, s);
        Scale(in, s);
        break;
    }
    case 24:
        // Only one side is visible at a time. The outgoing picture narrows to a line at t = 0.5,
        // then the incoming one widens from it; at t = 0.25 the outgoing spans 0.25 to 0.75.
        if (t < 0.5f) {
            const float u = 2 * t;
            in.visible = false;
            SetX(out, u / 2, 1 - u / 2);
            out.cornerY[0] = 0.15f * u;
            out.cornerY[3] = 1 - 0.15f * u;
        } else {
            const float u = 2 * t - 1;
            out.visible = false;
            in.alpha = 1;
            SetX(in, 0.5f - u / 2, 0.5f + u / 2);
            in.cornerY[1] = 0.15f * (1 - u);
            in.cornerY[2] = 1 - 0.15f * (1 - u);
        }
        break;
    case 25:
        in.alpha = 1;
        Tiles(in, 12, 1, 0, t);
        break;
    case 40:
        in.alpha = 1;
        Tiles(in, 12, 1, 2, t);
        break;
    case 41:
        in.alpha = 1;
        Tiles(in, 1, 12, 3, t);
        break;
    case 42:
        in.alpha = 1;
        Tiles(in, 1, 12, 4, t);
        break;
    case 26:
        in.alpha = 1;
        Tiles(in, 8, 6, 1, t);
        break;
    case 43:
        in.alpha = 1;
        Tiles(in, 24, 18, 1, t);
        break;
    case 44:
        // The fades do not overlap: at t = 0.25 the outgoing alpha is 0.5 and the incoming 0, and
        // at t = 0.5 both are 0.
        out.alpha = t < 0.5f ? 1 - 2 * t : 0;
        in.alpha = t > 0.5f ? 2 * t - 1 : 0;
        break;
    default:
        break; // 1, 12, 17, 27, 28 and unknown values: crossfade
    }
    return f;
}

std::vector<TransitionRect> TransitionTiles(const TransitionLayer& l) {
    const TransitionRect clip{l.clipLeft, l.clipTop, l.clipRight, l.clipBottom};
    // A layer without tiling yields its clip as it is, even an empty one.
    if (int64_t(l.tileColumns) * l.tileRows <= 1) return {clip};
    const int C = l.tileColumns > 0 ? l.tileColumns : 1, R = l.tileRows > 0 ? l.tileRows : 1, N = C * R;
    const float p = std::clamp(l.tileProgress, 0.0f, 1.0f), w = 1.0f / C, h = 1.0f / R;
    std::vector<TransitionRect> out;
    for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) {
            TransitionRect cell{c * w, r * h, c * w + w, r * h + h};
            switch (l.tileMode) {
            case 0:
                // Each cell grows from its left edge: with 12 columns and p = 0.5, the first
                // covers 0 to 1/24. The next three modes grow from the right, top and bottom.
                cell.right = cell.left + w * p;
                break;
            case 2:
                cell.left = cell.right - w * p;
                break;
            case 3:
                cell.bottom = cell.top + h * p;
                break;
            case 4:
                cell.top = cell.bottom - h * p;
                break;
            default: {
                const int k = r * C + c;
                // Cells appear whole, in a scattered but repeatable order. With 48 cells, cell 0
                // has rank 7 and shows once p exceeds 7/48, cell 1 has rank 36 and waits for 0.75.
                // 29 shares no factor with 48 or 432, the counts used above, so each rank occurs
                // once there. At p = 0 no cell passes, at p = 1 all do.
                if (!(p > float((29 * k + 7) % N) / float(N))) continue;
                break;
            }
            }
            cell.left = std::max(cell.left, clip.left);
            cell.top = std::max(cell.top, clip.top);
            cell.right = std::min(cell.right, clip.right);
            cell.bottom = std::min(cell.bottom, clip.bottom);
            // Drops cells of no width or height, so a tiled layer at progress 0 gives an empty
            // list.
            if (cell.right > cell.left && cell.bottom > cell.top) out.push_back(cell);
        }
    }
    return out;
}

} // namespace ui
