#include "platform/frame_diff.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <imgui_internal.h>
#include <limits>
#include <numeric>

namespace platform {

namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

uint64_t Bits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A position in 256ths of a pixel, the rasteriser's own step. A list's row drawn 85 pixels higher than before has
// coordinates summed in another order, and below and above 512 a float keeps different fractions: compared bit
// for bit, such rows would not be found again after a move.
bool OnGrid(float f, uint64_t& steps) {
    const float s = f * 256.0f;
    if (!(std::fabs(s) < 2.0e9f)) { // far off the picture, or not a number: kept as it is
        steps = Bits(f);
        return false;
    }
    steps = static_cast<uint32_t>(static_cast<int32_t>(s < 0 ? s - 0.5f : s + 0.5f)); // to the nearest
    return true;
}

// Where the rasteriser puts a coordinate: a corner a few float steps off a line's edge lands on it.
float Snapped(float f) {
    uint64_t steps = 0;
    return OnGrid(f, steps) ? static_cast<float>(static_cast<int32_t>(steps)) / 256.0f : f;
}

// Moves are vertical: only a row's y is summed in another order.
uint64_t VertexHash(uint64_t h, const ImDrawVert& v) {
    uint64_t y = 0;
    if (!OnGrid(v.pos.y, y)) h = Mix(h, 1);
    h = Mix(h, Bits(v.pos.x) << 32 | y);
    h = Mix(h, Bits(v.uv.x) << 32 | Bits(v.uv.y));
    return Mix(h, v.col);
}

bool Near(const PixelRect& a, const PixelRect& b, int gap) {
    return a.x0 <= b.x1 + gap && b.x0 <= a.x1 + gap && a.y0 <= b.y1 + gap && b.y0 <= a.y1 + gap;
}

PixelRect Union(const PixelRect& a, const PixelRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool Overlap(const PixelRect& a, const PixelRect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Two boxes close together whose union adds little (glyphs of one text, pieces of one row) are drawn as one; an
// L of a long column and a long row is not.
bool WorthJoining(const PixelRect& a, const PixelRect& b) {
    if (!Near(a, b, 8)) return false;
    const long sum = a.area() + b.area();
    return Union(a, b).area() - sum <= std::max(256L, sum / 4);
}

// Makes the rectangles disjoint (each part is cleared and drawn on its own, so a pixel in two would be drawn
// twice) and few: overlapping ones are cut apart, then the two whose union adds the least area are joined, with
// whatever that union overlaps, until at most `most` are left.
void Tidy(std::vector<PixelRect>& rects, size_t most) {
    for (size_t a = 0; a < rects.size(); ++a)
        for (size_t b = a + 1; b < rects.size(); ++b) {
            if (!Overlap(rects[a], rects[b])) continue;
            // b loses what a covers: up to four pieces above, below, left and right of a.
            const PixelRect r = rects[b], cut = rects[a];
            PixelRect pieces[4] = {{r.x0, r.y0, r.x1, cut.y0},
                                   {r.x0, cut.y1, r.x1, r.y1},
                                   {r.x0, std::max(r.y0, cut.y0), cut.x0, std::min(r.y1, cut.y1)},
                                   {cut.x1, std::max(r.y0, cut.y0), r.x1, std::min(r.y1, cut.y1)}};
            rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(b));
            for (const PixelRect& p : pieces)
                if (p.x1 > p.x0 && p.y1 > p.y0) rects.push_back(p);
            --b; // the next one moved into b's place; the pieces come last and are checked too
        }
    while (rects.size() > most) {
        size_t bestA = 0, bestB = 1;
        long bestGrowth = -1;
        for (size_t a = 0; a < rects.size(); ++a)
            for (size_t b = a + 1; b < rects.size(); ++b) {
                const long growth = Union(rects[a], rects[b]).area() - rects[a].area() - rects[b].area();
                if (bestGrowth < 0 || growth < bestGrowth) {
                    bestGrowth = growth;
                    bestA = a;
                    bestB = b;
                }
            }
        PixelRect joined = Union(rects[bestA], rects[bestB]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bestB));
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(bestA));
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t k = 0; k < rects.size(); ++k)
                if (Overlap(rects[k], joined)) {
                    joined = Union(joined, rects[k]);
                    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(k));
                    grew = true;
                    break;
                }
        }
        rects.push_back(joined);
    }
}

// Whether the outline through p[0..n) is convex, every corner turning the same way.
bool ConvexOneWay(const ImVec2* p, size_t n) {
    float turn = 0;
    for (size_t i = 0; i < n; ++i) {
        const ImVec2& a = p[i];
        const ImVec2& b = p[(i + 1) % n];
        const ImVec2& c = p[(i + 2) % n];
        const float cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (cross == 0) continue;
        if (turn == 0) turn = cross;
        if ((cross > 0) != (turn > 0)) return false;
    }
    return turn != 0;
}

// Where the line x = at (`upright`) or y = at crosses the outline through p[0..n): the least and greatest y (or x)
// of its crossings. False when it misses the outline.
bool Crossing(const ImVec2* p, size_t n, float at, bool upright, float& from, float& to) {
    from = std::numeric_limits<float>::max();
    to = std::numeric_limits<float>::lowest();
    for (size_t i = 0; i < n; ++i) {
        // Along the line and across it.
        const float a0 = upright ? p[i].x : p[i].y, a1 = upright ? p[(i + 1) % n].x : p[(i + 1) % n].y;
        float b0 = upright ? p[i].y : p[i].x, b1 = upright ? p[(i + 1) % n].y : p[(i + 1) % n].x;
        if (at < std::min(a0, a1) || at > std::max(a0, a1)) continue;
        if (a0 != a1) b0 = b1 = b0 + (b1 - b0) * (at - a0) / (a1 - a0);
        from = std::min({from, b0, b1});
        to = std::max({to, b0, b1});
    }
    return from <= to;
}

} // namespace

namespace {
// Pixel centres count as inside a fill only when clear of its edges: one on an edge may fall either way, and the
// rasteriser moves corners by up to a 256th of a pixel.
constexpr float kClear = 1.0f / 64;
} // namespace

bool FrameDiff::Fills::steady(const Fill& fill, const ImVec4& r, float dy, ImVec4 bands[2]) const {
    if (fill.count < 3) return false;
    const ImVec2* p = corners.data() + fill.first;
    const size_t n = fill.count;
    // Large against the region (a background, not a row), and over it.
    const ImVec4 box(std::max(fill.box.x, fill.clip.x), std::max(fill.box.y, fill.clip.y),
                     std::min(fill.box.z, fill.clip.z), std::min(fill.box.w, fill.clip.w));
    if (box.z <= box.x || box.w <= box.y || box.z <= r.x || box.x >= r.z || box.w <= r.y || box.y >= r.w) return false;
    if (2 * (box.w - box.y) < r.w - r.y) return false;
    // Convex, turning one way: a fan of a shape that is not convex may leave gaps.
    if (!ConvexOneWay(p, n)) return false;
    // A pixel is painted when its centre is inside: only the columns of the first to the last centre inside are,
    // and a convex shape's top edge is lowest, and its bottom edge highest, at one of those two. Below that top
    // and above that bottom, less the move, every column of it is filled before and after the move alike.
    const float first = std::ceil(box.x - 0.5f) + 0.5f, last = std::floor(box.z - 0.5f) + 0.5f;
    if (first > last) return false;
    float firstTop = 0, firstBottom = 0, lastTop = 0, lastBottom = 0;
    if (!Crossing(p, n, first, true, firstTop, firstBottom) || !Crossing(p, n, last, true, lastTop, lastBottom))
        return false;
    const float lowestTop = std::max({firstTop, lastTop, box.y});
    const float highestBottom = std::min({firstBottom, lastBottom, box.w});
    // A pixel takes the one dy rows above it (below it for a negative dy): the fill differs between the two only
    // where one of them is inside it and the other is not.
    const float down = std::max(dy, 0.0f), up = std::max(-dy, 0.0f);
    bands[0] = ImVec4(box.x, box.y - up, box.z, lowestTop + down);
    bands[1] = ImVec4(box.x, highestBottom - up, box.z, box.w + down);
    return true;
}

bool FrameDiff::coverOf(const PixelRect& part, Cover& cover, PixelRect& covered) const {
    // This frame's fills (update swapped them in), in pixels.
    if (!havePrevious_ || !unscaled_ || part.x1 <= part.x0 || part.y1 <= part.y0) return false;
    const std::vector<Fill>& fills = previousFills_.fills;
    for (size_t i = fills.size(); i-- > 0;) {
        const Fill& f = fills[i];
        // Most fills are small (a level bar's columns, a button): only one that can hold half the part is looked at.
        if (!f.opaque || f.count < 3) continue;
        const float w = std::min(f.box.z, static_cast<float>(part.x1)) - std::max(f.box.x, static_cast<float>(part.x0));
        const float h = std::min(f.box.w, static_cast<float>(part.y1)) - std::max(f.box.y, static_cast<float>(part.y0));
        if (w <= 0 || h <= 0 || 2 * w * h < static_cast<float>(part.area())) continue;
        const ImVec2* p = previousFills_.corners.data() + f.first;
        if (!ConvexOneWay(p, f.count)) continue;
        // The part's rows whose centres lie inside the fill and its clip rectangle.
        const int y0 = std::max(
            {part.y0, static_cast<int>(std::ceil(f.box.y + kClear - 0.5f)), static_cast<int>(std::ceil(f.clip.y))});
        const int y1 = std::min({part.y1, static_cast<int>(std::floor(f.box.w - kClear - 0.5f)) + 1,
                                 static_cast<int>(std::floor(f.clip.w))});
        if (y1 <= y0) continue;
        // Where the top and bottom rows cross the outline. A convex shape's left side lies furthest right, and its
        // right side furthest left, at one of them: between them every row holds that span.
        float topFrom = 0, topTo = 0, bottomFrom = 0, bottomTo = 0;
        if (!Crossing(p, f.count, static_cast<float>(y0) + 0.5f - kClear, false, topFrom, topTo) ||
            !Crossing(p, f.count, static_cast<float>(y1) - 0.5f + kClear, false, bottomFrom, bottomTo) ||
            topFrom >= topTo || bottomFrom >= bottomTo)
            continue;
        // The columns whose centres lie clear inside, and inside the clip rectangle: clipped to the part, the fill
        // is clipped to the part's own pixels.
        const float from = std::max(topFrom, bottomFrom) + kClear, to = std::min(topTo, bottomTo) - kClear;
        const int x0 =
            std::max({part.x0, static_cast<int>(std::ceil(from - 0.5f)), static_cast<int>(std::ceil(f.clip.x))});
        const int x1 =
            std::min({part.x1, static_cast<int>(std::floor(to - 0.5f)) + 1, static_cast<int>(std::floor(f.clip.z))});
        // Only a fill under most of the part: what it leaves around is drawn whole.
        if (x1 <= x0 || 2 * static_cast<long>(x1 - x0) * (y1 - y0) < part.area()) continue;
        covered = PixelRect{x0, y0, x1, y1};
        cover.list = f.list;
        cover.command = f.command;
        cover.end = f.element + 3 * static_cast<unsigned int>(f.count - 2); // a fan of count corners
        cover.colour = f.colour;
        return true;
    }
    return false;
}

void FrameDiff::opaqueRectsIn(const PixelRect& part, const Cover& from, long least, std::vector<PixelRect>& out) {
    if (!havePrevious_ || !unscaled_ || part.x1 <= part.x0 || part.y1 <= part.y0) return;
    if (!opaqueRectsFound_ || least < opaqueRectsLeast_) findOpaqueRects(least);
    for (const OpaqueRect& o : opaqueRects_) {
        // Drawn from `from` on: a fill of an earlier list or command, or ending before from.end, is not.
        if (from.list >= 0 &&
            (o.list < from.list || (o.list == from.list &&
                                    (o.command < from.command || (o.command == from.command && o.element < from.end)))))
            continue;
        const PixelRect r{std::max(part.x0, o.pixels.x0), std::max(part.y0, o.pixels.y0),
                          std::min(part.x1, o.pixels.x1), std::min(part.y1, o.pixels.y1)};
        if (r.x1 <= r.x0 || r.y1 <= r.y0 || r.area() < least) continue;
        out.push_back(r);
    }
}

void FrameDiff::findOpaqueRects(long least) {
    // Once a frame: a waveform alone is thousands of fills, and every part of the frame asks. Most of them are too
    // small to be asked for.
    opaqueRectsFound_ = true;
    opaqueRectsLeast_ = least;
    opaqueRects_.clear();
    for (const Fill& f : previousFills_.fills) {
        if (!f.opaque || f.count != 4 || f.box.z <= f.box.x || f.box.w <= f.box.y ||
            (f.box.z - f.box.x + 1) * (f.box.w - f.box.y + 1) < static_cast<float>(least)) // holds fewer pixels
            continue;
        // An upright rectangle: its four corners on two columns and two rows.
        const ImVec2* p = previousFills_.corners.data() + f.first;
        int corners = 0;
        for (int i = 0; i < 4; ++i) {
            const bool left = p[i].x == f.box.x, right = p[i].x == f.box.z;
            const bool top = p[i].y == f.box.y, bottom = p[i].y == f.box.w;
            if ((left || right) && (top || bottom)) corners |= 1 << ((right ? 1 : 0) + (bottom ? 2 : 0));
        }
        if (corners != 0xF) continue;
        // The pixels whose centres lie clear inside it and inside its clip rectangle.
        const PixelRect r{
            std::max(static_cast<int>(std::ceil(f.box.x + kClear - 0.5f)), static_cast<int>(std::ceil(f.clip.x))),
            std::max(static_cast<int>(std::ceil(f.box.y + kClear - 0.5f)), static_cast<int>(std::ceil(f.clip.y))),
            std::min(static_cast<int>(std::floor(f.box.z - kClear - 0.5f)) + 1, static_cast<int>(std::floor(f.clip.z))),
            std::min(static_cast<int>(std::floor(f.box.w - kClear - 0.5f)) + 1,
                     static_cast<int>(std::floor(f.clip.w)))};
        if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
        opaqueRects_.push_back({r, f.list, f.command, f.element});
    }
}

void FrameDiff::markSteady(std::vector<Triangle>& triangles, const std::vector<size_t>& starts, const Fills& fills,
                           const std::vector<size_t>& fillStarts, const std::vector<ListLook>& looks, const Move& move,
                           std::vector<ImVec4>* bands) {
    std::vector<char>& steady = steadyFills_;
    steady.assign(fills.fills.size(), 0);
    const ImVec4& r = move.region;
    for (size_t n = 0; n < starts.size(); ++n) {
        if (passOver(looks[n], r)) continue;
        const size_t fillEnd = n + 1 < fillStarts.size() ? fillStarts[n + 1] : fills.fills.size();
        for (size_t i = fillStarts[n]; i < fillEnd; ++i) {
            const Fill& f = fills.fills[i];
            // Most fills (a waveform's columns, a row's boxes) lie beside the region or are far too short for it.
            if (f.box.z <= r.x || f.box.x >= r.z || f.box.w <= r.y || f.box.y >= r.w ||
                2 * (f.box.w - f.box.y) < r.w - r.y)
                continue;
            ImVec4 b[2];
            steady[i] = fills.steady(f, r, move.dy, b) ? 1 : 0;
            if (steady[i] && bands) bands->insert(bands->end(), b, b + 2);
        }
    }
    for (size_t n = 0; n < starts.size(); ++n) {
        if (passOver(looks[n], r)) continue;
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : triangles.size();
        for (size_t i = starts[n]; i < end; ++i) {
            Triangle& t = triangles[i];
            t.steady = t.fill >= 0 && steady[static_cast<size_t>(t.fill)] != 0;
        }
    }
}

void FrameDiff::keyForMove(std::vector<Triangle>& triangles, const std::vector<size_t>& starts, const Fills& fills,
                           const std::vector<size_t>& fillStarts, std::vector<ListLook>& looks, const Move& move,
                           bool after) {
    markSteady(triangles, starts, fills, fillStarts, looks, move, after ? &bands_ : nullptr);
    auto each = [&](auto&& f) {
        for (size_t n = 0; n < starts.size(); ++n)
            if (!passOver(looks[n], move.region)) f(starts[n], n + 1 < starts.size() ? starts[n + 1] : triangles.size());
    };
    if (after) each([&](size_t first, size_t end) { AddTallBands(triangles, first, end, move, bands_); });
    // After the move: keyed by the hash of where it was before the move; before it, by its own. The triangles that
    // match nothing are told apart by where they stand among all of the frame's, the parked lists' included.
    const std::vector<char>& parked = after ? parkedNow_ : previousParked_;
    uint64_t parkedBefore = 0;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : triangles.size();
        if (!passOver(looks[n], move.region))
            KeyByPlace(triangles, starts[n], end, move, after,
                       (after ? 0x200000000ull : 0x100000000ull) + parkedBefore, !after);
        if (n < parked.size() && parked[n]) parkedBefore += parked_[n].size();
    }
    if (after)
        for (ListLook& look : looks)
            look.plain = !look.reaches(move.region);
}

FrameDiff::ListLook FrameDiff::lookOf(size_t first, size_t end, size_t firstFill, size_t fillEnd) const {
    ListLook look;
    bool any = false;
    auto add = [&](float x0, float y0, float x1, float y1) {
        if (!(x0 <= x1) || !(y0 <= y1)) { // not a number
            look.anywhere = true;
            return;
        }
        look.box = any ? ImVec4(std::min(look.box.x, x0), std::min(look.box.y, y0), std::max(look.box.z, x1),
                                std::max(look.box.w, y1))
                       : ImVec4(x0, y0, x1, y1);
        any = true;
    };
    for (size_t i = first; i < end; ++i) {
        const Triangle& t = current_[i];
        add(t.x0, t.y0, t.x1, t.y1);
        if (t.cutAbove || t.cutBelow) ++look.cut;
    }
    for (size_t i = firstFill; i < fillEnd; ++i) {
        const ImVec4& b = currentFills_.fills[i].box;
        add(b.x, b.y, b.z, b.w);
    }
    return look;
}

void FrameDiff::KeyByPlace(std::vector<Triangle>& triangles, size_t first, size_t end, const Move& move, bool after,
                           uint64_t acrossSeed, bool fromHash) {
    const ImVec4& region = move.region;
    // Heights where the frame before had them. What of a rectangle lies beyond the region once moved is not seen,
    // and a list cuts a row's background to its own edge by the rectangle's corners: a rectangle is matched by the
    // part of it that lands inside.
    const float shift = after ? -move.dy : 0.0f, top = region.y - move.dy, bottom = region.w - move.dy;
    for (size_t i = first; i < end; ++i) {
        Triangle& t = triangles[i];
        switch (PlaceOf(t, region, after)) {
        case Place::Inside:
            if (fromHash) t.key = t.hash;
            if (t.sides != 0) {
                const float seenTop = std::max(t.cy0 + shift, top), seenBottom = std::min(t.cy1 + shift, bottom);
                uint64_t y0 = 0, y1 = 0;
                if (seenBottom > seenTop && (OnGrid(seenTop, y0) & OnGrid(seenBottom, y1)))
                    t.key = Mix(t.sides, y0 << 32 | y1);
            }
            t.key = Mix(t.key, 1); // matched only with triangles inside the region in the other frame
            break;
        case Place::Outside:
            t.key = t.hash;
            break;
        case Place::Across:
            t.key = Mix(t.hash, acrossSeed + i); // matches nothing
            break;
        }
    }
}

bool FrameDiff::Tall(const Triangle& t, const ImVec4& r) {
    return t.cx1 > t.cx0 && 2 * (t.ey1 - t.ey0) >= r.w - r.y;
}

void FrameDiff::AddTallBands(const std::vector<Triangle>& triangles, size_t first, size_t end, const Move& move,
                             std::vector<ImVec4>& bands) {
    const ImVec4& r = move.region;
    const float down = std::max(move.dy, 0.0f), up = std::max(-move.dy, 0.0f);
    for (size_t i = first; i < end; ++i) {
        const Triangle& t = triangles[i];
        // Once for the two halves.
        if (!Tall(t, r) || t.cx1 <= r.x || t.cx0 >= r.z || t.cy1 <= r.y || t.cy0 >= r.w) continue;
        if (i > 0 && triangles[i - 1].cx0 == t.cx0 && triangles[i - 1].cy0 == t.cy0 && triangles[i - 1].cx1 == t.cx1 &&
            triangles[i - 1].cy1 == t.cy1 && triangles[i - 1].ey0 == t.ey0)
            continue;
        // A pixel takes the one dy rows above it: the shape paints the two alike except across its ends.
        bands.emplace_back(t.cx0, t.cy0 - up, t.cx1, t.ey0 + down);
        bands.emplace_back(t.cx0, t.ey1 - up, t.cx1, t.cy1 + down);
    }
}

FrameDiff::Place FrameDiff::PlaceOf(const Triangle& t, const ImVec4& r, bool after) {
    if (t.x1 <= r.x || t.x0 >= r.z || t.y1 <= r.y || t.y0 >= r.w) return Place::Outside;
    // A large fill in one colour that stays: matched where it is (what it paints differently is added apart).
    if (t.steady) return Place::Outside;
    // Half of a tall rectangle that looks the same all the way down (a column line, a border) paints a moved pixel
    // as it painted it before the move, except near its top and bottom (added apart).
    if (Tall(t, r)) return Place::Outside;
    // After the move, a triangle whose clip rectangle cuts it only outside the region shows inside it what the
    // same triangle, whole, showed before the move: the row half scrolled out at the top.
    if ((t.whole() || (after && t.cutOutside)) && t.x0 >= r.x && t.x1 <= r.z && t.y0 >= r.y && t.y1 <= r.w)
        return Place::Inside;
    return Place::Across;
}

namespace {

// What triangles k and k + 3 paint when together they fill a quadrilateral with upright left and right sides,
// each side in one colour and texture point: a filled rectangle, a vertical line and its soft edges, the side of a
// window's frame. Both halves then vary across, never downwards, so between the lower of its top corners and the
// higher of its bottom corners (`even`, top and bottom) every row looks the same; `extent` is all it covers.
// False otherwise.
bool EvenDownwards(const ImDrawVert* vtx, const ImDrawIdx* idx, unsigned int k, ImVec4& extent, ImVec2& even) {
    // Only a tall one can reach over a list's rows; most triangles are glyphs and short edges.
    const float ya = vtx[idx[k]].pos.y, yb = vtx[idx[k + 1]].pos.y, yc = vtx[idx[k + 2]].pos.y;
    if (std::max({ya, yb, yc}) - std::min({ya, yb, yc}) < 8) return false;
    const ImDrawVert* v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = &vtx[idx[k + static_cast<unsigned int>(i)]];
    // Quickly out: every corner near one of two uprights, each upright in one colour and texture point (a glyph's
    // corners differ in their texture points).
    {
        float x0 = v[0]->pos.x, x1 = x0;
        for (const ImDrawVert* p : v) {
            x0 = std::min(x0, p->pos.x);
            x1 = std::max(x1, p->pos.x);
        }
        constexpr float kNear = 1.0f / 256;
        const ImDrawVert* side[2] = {nullptr, nullptr};
        for (const ImDrawVert* p : v) {
            const int s = p->pos.x - x0 <= kNear ? 0 : (x1 - p->pos.x <= kNear ? 1 : -1);
            if (s < 0) return false;
            if (side[s] == nullptr)
                side[s] = p;
            else if (side[s]->col != p->col || side[s]->uv.x != p->uv.x || side[s]->uv.y != p->uv.y)
                return false;
        }
    }
    // The corners as rasterised: a line's normal leaves them a few float steps off its upright.
    ImVec2 at[6];
    for (int i = 0; i < 6; ++i)
        at[i] = ImVec2(Snapped(v[i]->pos.x), Snapped(v[i]->pos.y));
    // Four corners, each triangle on three different ones.
    int corner[6];
    ImVec2 corners[4];
    int count = 0;
    for (int i = 0; i < 6; ++i) {
        int c = 0;
        while (c < count && (corners[c].x != at[i].x || corners[c].y != at[i].y))
            ++c;
        if (c == count) {
            if (count == 4) return false;
            corners[count++] = at[i];
        }
        corner[i] = c;
    }
    if (count != 4) return false;
    int used[2] = {0, 0};
    for (int i = 0; i < 6; ++i)
        used[i / 3] |= 1 << corner[i];
    auto bits = [](int m) { return (m & 1) + (m >> 1 & 1) + (m >> 2 & 1) + (m >> 3 & 1); };
    if (bits(used[0]) != 3 || bits(used[1]) != 3) return false;
    // Two corners on each upright, the upper above the lower.
    const float x0 = std::min({corners[0].x, corners[1].x, corners[2].x, corners[3].x});
    const float x1 = std::max({corners[0].x, corners[1].x, corners[2].x, corners[3].x});
    if (x1 <= x0) return false;
    int left[2], right[2], nl = 0, nr = 0;
    for (int c = 0; c < 4; ++c) {
        if (corners[c].x == x0)
            left[nl++ & 1] = c;
        else if (corners[c].x == x1)
            right[nr++ & 1] = c;
        else
            return false;
    }
    if (nl != 2 || nr != 2 || corners[left[0]].y == corners[left[1]].y || corners[right[0]].y == corners[right[1]].y)
        return false;
    // Each upright is then the group the quick check gave one colour and texture point.
    if (corners[left[0]].y > corners[left[1]].y) std::swap(left[0], left[1]);
    if (corners[right[0]].y > corners[right[1]].y) std::swap(right[0], right[1]);
    // The halves meet along a diagonal, or they would overlap and leave part of the quadrilateral out.
    const int shared = used[0] & used[1];
    if (shared != ((1 << left[0]) | (1 << right[1])) && shared != ((1 << left[1]) | (1 << right[0]))) return false;
    extent = ImVec4(x0, std::min(corners[left[0]].y, corners[right[0]].y), x1,
                    std::max(corners[left[1]].y, corners[right[1]].y));
    even = ImVec2(std::max(corners[left[0]].y, corners[right[0]].y), std::min(corners[left[1]].y, corners[right[1]].y));
    return true;
}

// Half of an upright rectangle without its heights: which of its corners are at the top, and everything else.
uint64_t SidesHash(uint64_t h, const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, float top) {
    for (const ImDrawVert* v : {&a, &b, &c}) {
        h = Mix(h, Bits(v->pos.x) << 1 | (Snapped(v->pos.y) <= top ? 1 : 0));
        h = Mix(h, Bits(v->uv.x) << 32 | Bits(v->uv.y));
        h = Mix(h, v->col);
    }
    return h == 0 ? 1 : h;
}

uint64_t MovedBackHash(uint64_t h, ImDrawVert v, float dy) {
    v.pos.y -= dy;
    return VertexHash(h, v);
}

// What a command's triangles hash from before their vertices: its clip rectangle and texture.
uint64_t CommandHash(const ImDrawCmd& cmd) {
    const ImVec4& clip = cmd.ClipRect;
    const uint64_t base = Mix(Bits(clip.x) << 32 | Bits(clip.y), Bits(clip.z) << 32 | Bits(clip.w));
    return Mix(base, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cmd.TextureId)));
}

// The key of a triangle inside a moved region, until its place is known: the hash of where it was before the move.
uint64_t MovedBackKey(uint64_t base, const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, float dy) {
    return MovedBackHash(MovedBackHash(MovedBackHash(base, a, dy), b, dy), c, dy);
}

bool Within(float x0, float y0, float x1, float y1, const ImVec4& r) {
    return x0 >= r.x && x1 <= r.z && y0 >= r.y && y1 <= r.w;
}

// Whether a triangle cut off by its clip rectangle is cut only outside the moved region.
bool CutOnlyOutside(bool cutAbove, bool cutBelow, const ImVec4& clip, const ImVec4& region) {
    return (cutAbove || cutBelow) && (!cutAbove || clip.y <= region.y) && (!cutBelow || clip.w >= region.w);
}

} // namespace

namespace {

// How many elements two arrays share from their start, compared as bytes.
template <class T> size_t SameHead(const T* a, size_t na, const T* b, size_t nb) {
    const size_t n = std::min(na, nb);
    constexpr size_t kBlock = 64;
    size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a + i, b + i, kBlock * sizeof(T)) == 0)
        i += kBlock;
    while (i < n && std::memcmp(a + i, b + i, sizeof(T)) == 0)
        ++i;
    return i;
}

// And from their end.
template <class T> size_t SameTail(const T* a, size_t na, const T* b, size_t nb) {
    const size_t n = std::min(na, nb);
    constexpr size_t kBlock = 64;
    size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a + na - i - kBlock, b + nb - i - kBlock, kBlock * sizeof(T)) == 0)
        i += kBlock;
    while (i < n && std::memcmp(a + na - i - 1, b + nb - i - 1, sizeof(T)) == 0)
        ++i;
    return i;
}

bool SameClip(const ImVec4& a, const ImVec4& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// (command, element) before (c, k).
bool Before(int command, unsigned int element, int c, unsigned int k) {
    return command < c || (command == c && element < k);
}

} // namespace

bool FrameDiff::collectUpTo(const ImDrawList& list, int n, Walk& walk, int command, unsigned int element,
                            const Move* move) {
    // Followed in a copy of its own, which the compiler keeps at hand while triangles are stored.
    Walk w = walk;
    struct Back {
        Walk& to;
        const Walk& from;
        ~Back() { to = from; }
    } back{walk, w};
    for (; w.command < list.CmdBuffer.Size; ++w.command, w.element = 0) {
        if (!Before(w.command, w.element, command, element)) return true;
        const ImDrawCmd& cmd = list.CmdBuffer[w.command];
        if (w.element == 0) {
            if (cmd.UserCallback != nullptr) return false;
            w.plainLeft = 0;
            w.filling = false;
        }
        const ImVec4 clip = cmd.ClipRect;
        if (clip.z <= clip.x || clip.w <= clip.y) continue;
        const uint64_t base = CommandHash(cmd);
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        const unsigned int end = w.command == command ? std::min(element, cmd.ElemCount) : cmd.ElemCount;
        for (; w.element + 2 < end; w.element += 3) {
            const unsigned int k = w.element;
            bool pairFirst = false;
            if (w.plainLeft > 0) {
                --w.plainLeft;
            } else if (watchMoves_ && k + 5 < cmd.ElemCount && EvenDownwards(vtx, idx, k, w.plain, w.plainEven)) {
                w.plainLeft = 1;
                pairFirst = true;
                w.rectTop = w.plainEven.x == w.plain.y && w.plainEven.y == w.plain.w ? w.plain.y : NAN;
                w.plain = ImVec4(std::max(w.plain.x, clip.x), std::max(w.plain.y, clip.y), std::min(w.plain.z, clip.z),
                                 std::min(w.plain.w, clip.w));
                w.plainEven = ImVec2(std::max(w.plainEven.x, clip.y), std::min(w.plainEven.y, clip.w));
            } else {
                w.plain = ImVec4(0, 0, 0, 0);
            }
            const ImDrawVert& a = vtx[idx[k]];
            const ImDrawVert& b = vtx[idx[k + 1]];
            const ImDrawVert& c = vtx[idx[k + 2]];
            const float minX = std::min({a.pos.x, b.pos.x, c.pos.x}), maxX = std::max({a.pos.x, b.pos.x, c.pos.x});
            const float minY = std::min({a.pos.y, b.pos.y, c.pos.y}), maxY = std::max({a.pos.y, b.pos.y, c.pos.y});
            Triangle t;
            t.x0 = std::max(clip.x, minX);
            t.y0 = std::max(clip.y, minY);
            t.x1 = std::min(clip.z, maxX);
            t.y1 = std::min(clip.w, maxY);
            if (t.x1 < t.x0 || t.y1 < t.y0) continue; // clipped away
            t.command = w.command;
            t.element = k;
            t.pairFirst = pairFirst;
            t.cutAbove = minY < clip.y;
            t.cutBelow = maxY > clip.w;
            t.cutOutside = move != nullptr && CutOnlyOutside(t.cutAbove, t.cutBelow, clip, move->region);
            const ImVec4& plain = w.plain;
            if (plain.z > plain.x && plain.w > plain.y) {
                t.cx0 = plain.x;
                t.cy0 = plain.y;
                t.cx1 = plain.z;
                t.cy1 = plain.w;
                t.ey0 = w.plainEven.x;
                t.ey1 = w.plainEven.y;
                if (!std::isnan(w.rectTop)) t.sides = SidesHash(base, a, b, c, w.rectTop);
            }
            t.hash = VertexHash(VertexHash(VertexHash(base, a), b), c);
            // Until its place is known: matched, inside a moved region, with where it was before the move. Only
            // one inside the region can be found there (KeyByPlace keys the others by their hash or by nothing).
            const bool within = move != nullptr && Within(t.x0, t.y0, t.x1, t.y1, move->region);
            t.key = !within ? t.hash : MovedBackKey(base, a, b, c, move->dy);
            // Fills in one colour: each triangle shares the fan's corner and the previous triangle's last corner.
            const bool even = watchMoves_ && a.col == b.col && a.col == c.col && a.uv.x == b.uv.x && a.uv.x == c.uv.x &&
                              a.uv.y == b.uv.y && a.uv.y == c.uv.y;
            if (even && w.filling && idx[k] == w.apex && idx[k + 1] == w.rim && vtx[w.apex].col == a.col &&
                vtx[w.apex].uv.x == a.uv.x && vtx[w.apex].uv.y == a.uv.y) {
                currentFills_.corners.push_back(c.pos);
                Fill& f = currentFills_.fills.back();
                ++f.count;
                f.box = ImVec4(std::min(f.box.x, c.pos.x), std::min(f.box.y, c.pos.y), std::max(f.box.z, c.pos.x),
                               std::max(f.box.w, c.pos.y));
                w.rim = idx[k + 2];
            } else if (even) {
                Fill f;
                f.first = currentFills_.corners.size();
                f.count = 3;
                f.clip = clip;
                f.box = ImVec4(minX, minY, maxX, maxY);
                f.list = n;
                f.command = w.command;
                f.element = k;
                f.colour = a.col;
                f.opaque = (a.col >> IM_COL32_A_SHIFT & 0xFF) == 0xFF && a.uv.x == opaqueUv_.x &&
                           a.uv.y == opaqueUv_.y && cmd.TextureId == opaqueTexture_;
                currentFills_.fills.push_back(f);
                currentFills_.corners.push_back(a.pos);
                currentFills_.corners.push_back(b.pos);
                currentFills_.corners.push_back(c.pos);
                w.apex = idx[k];
                w.rim = idx[k + 2];
                w.filling = true;
                t.startsFill = true;
            } else {
                w.filling = false;
            }
            if (w.filling) t.fill = static_cast<int>(currentFills_.fills.size() - 1);
            current_.push_back(t);
        }
        if (w.command == command) return true;
    }
    return true;
}

void FrameDiff::LookAgainAtMove(std::vector<Triangle>& triangles, size_t first, const ImDrawList& list,
                                const Move* move) {
    for (size_t i = first; i < triangles.size(); ++i) {
        Triangle& t = triangles[i];
        t.key = t.hash;
        t.cutOutside = false;
        t.steady = false; // marked again after a move, with every triangle of the frame
        if (move == nullptr) continue;
        const ImDrawCmd& cmd = list.CmdBuffer[t.command];
        t.cutOutside = CutOnlyOutside(t.cutAbove, t.cutBelow, cmd.ClipRect, move->region);
        if (!Within(t.x0, t.y0, t.x1, t.y1, move->region)) continue;
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset + t.element;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        t.key = MovedBackKey(CommandHash(cmd), vtx[idx[0]], vtx[idx[1]], vtx[idx[2]], move->dy);
    }
}

size_t FrameDiff::appendFills(size_t first, size_t end, size_t cornerEnd) {
    const size_t from = previousFills_.fills[first].first;
    const long cornerShift = static_cast<long>(currentFills_.corners.size()) - static_cast<long>(from);
    currentFills_.corners.insert(currentFills_.corners.end(),
                                 previousFills_.corners.begin() + static_cast<std::ptrdiff_t>(from),
                                 previousFills_.corners.begin() + static_cast<std::ptrdiff_t>(cornerEnd));
    // A waveform's list kept as it was brings thousands of fills every frame: copied as one block, and renumbered
    // only where the corners before them changed in number.
    const size_t at = currentFills_.fills.size();
    currentFills_.fills.insert(currentFills_.fills.end(),
                               previousFills_.fills.begin() + static_cast<std::ptrdiff_t>(first),
                               previousFills_.fills.begin() + static_cast<std::ptrdiff_t>(end));
    if (cornerShift != 0)
        for (size_t i = at; i < currentFills_.fills.size(); ++i)
            currentFills_.fills[i].first =
                static_cast<size_t>(static_cast<long>(currentFills_.fills[i].first) + cornerShift);
    return at;
}

void FrameDiff::takeOver(int n, size_t first, int commandShift, const ImDrawList& list, const Move* move) {
    const ListCopy& was = lastLists_[static_cast<size_t>(n)];
    const size_t end = static_cast<size_t>(n) + 1 < previousStarts_.size() ? previousStarts_[static_cast<size_t>(n) + 1]
                                                                           : previous_.size();
    const size_t fillsEnd = static_cast<size_t>(n) + 1 < previousFillStarts_.size()
                                ? previousFillStarts_[static_cast<size_t>(n) + 1]
                                : previousFills_.fills.size();
    // A command of the frame before keeps its triangles' places but in the one where the run begins, whose
    // triangles before the run may have grown or shrunk in number.
    auto shift = [&](int command) {
        const int now = command + commandShift;
        return static_cast<int>(list.CmdBuffer[now].ElemCount) -
               static_cast<int>(was.commands[static_cast<size_t>(command)].count);
    };
    // The fills begin with the first one a triangle of the run is in: none begins before it and goes on in it.
    int firstFill = -1;
    for (size_t i = first; i < end && firstFill < 0; ++i)
        firstFill = previous_[i].fill;
    const long fillShift = firstFill < 0 ? 0 : static_cast<long>(currentFills_.fills.size()) - firstFill;
    if (firstFill >= 0) {
        const Fill& last = previousFills_.fills[fillsEnd - 1];
        for (size_t i = appendFills(static_cast<size_t>(firstFill), fillsEnd, last.first + last.count);
             i < currentFills_.fills.size(); ++i) {
            Fill& f = currentFills_.fills[i];
            f.element = static_cast<unsigned int>(static_cast<int>(f.element) + shift(f.command));
            f.command += commandShift;
        }
    }
    const size_t at = current_.size();
    current_.insert(current_.end(), previous_.begin() + static_cast<std::ptrdiff_t>(first),
                    previous_.begin() + static_cast<std::ptrdiff_t>(end));
    int command = -1, elementShift = 0;
    for (size_t i = at; i < current_.size(); ++i) {
        Triangle& t = current_[i];
        if (t.command != command) {
            command = t.command;
            elementShift = shift(command);
        }
        t.element = static_cast<unsigned int>(static_cast<int>(t.element) + elementShift);
        t.command += commandShift;
        if (t.fill >= 0) t.fill = static_cast<int>(t.fill + fillShift);
    }
    LookAgainAtMove(current_, at, list, move);
}

void FrameDiff::appendFillsOf(int n, const Triangle* t, size_t count, long fillBase) {
    const size_t fillStart = previousFillStarts_[static_cast<size_t>(n)];
    auto fillOf = [&](size_t i) { return t[i].fill >= 0 ? static_cast<long>(t[i].fill) + fillBase : -1L; };
    long lastFill = -1;
    for (size_t i = count; i-- > 0 && lastFill < 0;)
        lastFill = fillOf(i);
    if (lastFill < 0) return;
    // The last fill, if the run ends in it, ends with the run: it may have gone on past it.
    size_t inLast = 0;
    for (size_t i = count; i-- > 0 && fillOf(i) == lastFill;)
        ++inLast;
    if (inLast == 0) inLast = previousFills_.fills[static_cast<size_t>(lastFill)].count - 2;
    const Fill& end = previousFills_.fills[static_cast<size_t>(lastFill)];
    appendFills(fillStart, static_cast<size_t>(lastFill) + 1, end.first + inLast + 2);
    Fill& cut = currentFills_.fills.back();
    cut.count = inLast + 2;
    const ImVec2* p = currentFills_.corners.data() + cut.first;
    cut.box = ImVec4(p[0].x, p[0].y, p[0].x, p[0].y);
    for (size_t i = 1; i < cut.count; ++i)
        cut.box = ImVec4(std::min(cut.box.x, p[i].x), std::min(cut.box.y, p[i].y), std::max(cut.box.z, p[i].x),
                         std::max(cut.box.w, p[i].y));
}

void FrameDiff::unpark(size_t n) {
    std::vector<Triangle>& parked = parked_[n];
    const size_t at = previousStarts_[n];
    const long fillBase = static_cast<long>(previousFillStarts_[n]);
    previous_.insert(previous_.begin() + static_cast<std::ptrdiff_t>(at), parked.begin(), parked.end());
    for (size_t i = at; i < at + parked.size(); ++i)
        if (previous_[i].fill >= 0) previous_[i].fill = static_cast<int>(previous_[i].fill + fillBase);
    for (size_t m = n + 1; m < previousStarts_.size(); ++m)
        previousStarts_[m] += parked.size();
    previousParked_[n] = 0;
    parked.clear();
}

const FrameDiff::Triangle* FrameDiff::trianglesOf(size_t n, bool after, size_t& count, long& fillBase) const {
    const std::vector<Triangle>& all = after ? previous_ : current_;
    const std::vector<size_t>& starts = after ? previousStarts_ : currentStarts_;
    const std::vector<char>& parked = after ? parkedNow_ : previousParked_;
    if (n < parked.size() && parked[n]) {
        count = parked_[n].size();
        fillBase = static_cast<long>((after ? previousFillStarts_ : currentFillStarts_)[n]);
        return parked_[n].data();
    }
    const size_t end = n + 1 < starts.size() ? starts[n + 1] : all.size();
    count = end - starts[n];
    fillBase = 0;
    return all.data() + starts[n];
}

bool FrameDiff::collectReusing(const ImDrawList& list, int n, const Move* move) {
    const ListCopy& was = lastLists_[static_cast<size_t>(n)];
    const int commandsNow = list.CmdBuffer.Size, commandsWas = static_cast<int>(was.commands.size());
    const size_t vertices = SameHead(list.VtxBuffer.Data, static_cast<size_t>(list.VtxBuffer.Size), was.vertices.data(),
                                     was.vertices.size());
    const size_t indices =
        SameHead(list.IdxBuffer.Data, static_cast<size_t>(list.IdxBuffer.Size), was.indices.data(), was.indices.size());
    lastLists_[static_cast<size_t>(n)].sameVertices = vertices;
    lastLists_[static_cast<size_t>(n)].sameIndices = indices;
    auto sameLook = [&](const ImDrawCmd& cmd, const CommandCopy& copy) {
        return cmd.UserCallback == nullptr && SameClip(cmd.ClipRect, copy.clip) && cmd.TextureId == copy.texture &&
               cmd.VtxOffset == copy.vtxOffset;
    };

    // The run at the start: triangles on the same indices of the same vertices, up to (headCommand, headElement).
    int headCommand = 0;
    unsigned int headElement = 0;
    for (; headCommand < commandsNow && headCommand < commandsWas; ++headCommand) {
        const ImDrawCmd& cmd = list.CmdBuffer[headCommand];
        const CommandCopy& copy = was.commands[static_cast<size_t>(headCommand)];
        if (!sameLook(cmd, copy) || cmd.IdxOffset != copy.idxOffset) break;
        const unsigned int count = std::min(cmd.ElemCount, copy.count);
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        unsigned int k = 0;
        for (; k + 2 < count && cmd.IdxOffset + k + 3 <= indices; k += 3)
            if (cmd.VtxOffset + std::max({idx[k], idx[k + 1], idx[k + 2]}) >= vertices) break;
        if (k < cmd.ElemCount || k < copy.count) {
            headElement = k;
            break;
        }
    }

    // A list kept whole in the frame before and drawn as it was stays where its triangles are held.
    const ListLook& look = previousLooks_[static_cast<size_t>(n)];
    auto keepsWhole = [&](bool allTaken) {
        return allTaken && headCommand == commandsNow && commandsNow == commandsWas && reuseRuns_ && look.cut == 0 &&
               look.plain && (move == nullptr || !look.reaches(move->region));
    };
    if (static_cast<size_t>(n) < previousParked_.size() && previousParked_[static_cast<size_t>(n)]) {
        const std::vector<Triangle>& parked = parked_[static_cast<size_t>(n)];
        if (keepsWhole(parked.empty() || !parked.back().pairFirst)) {
            appendFillsOf(n, parked.data(), parked.size(),
                          static_cast<long>(previousFillStarts_[static_cast<size_t>(n)]));
            keptWhole_.back() = 1;
            parkedNow_.back() = 1;
            takenOver_.back().first = parked.size();
            return true;
        }
        unpark(static_cast<size_t>(n));
    }

    // The run at the end: the same triangles on vertices that moved along with the end of the buffer, from
    // (tailCommandWas, tailElementWas) of the frame before on, as many from the end in this one; never into the run
    // at the start.
    const long moved = static_cast<long>(list.VtxBuffer.Size) - static_cast<long>(was.vertices.size());
    const size_t tail = SameTail(list.VtxBuffer.Data, static_cast<size_t>(list.VtxBuffer.Size), was.vertices.data(),
                                 was.vertices.size());
    const long sameFrom = static_cast<long>(was.vertices.size() - tail); // of the frame before
    int tailCommandWas = commandsWas;
    unsigned int tailElementWas = 0;
    for (int back = 0; back < commandsNow && back < commandsWas; ++back) {
        const int cn = commandsNow - 1 - back, cw = commandsWas - 1 - back;
        const ImDrawCmd& cmd = list.CmdBuffer[cn];
        const CommandCopy& copy = was.commands[static_cast<size_t>(cw)];
        if (!sameLook(cmd, copy) || cmd.VtxOffset != 0) break;
        const ImDrawIdx* now = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawIdx* before = was.indices.data() + copy.idxOffset;
        unsigned int kn = cmd.ElemCount, kw = copy.count;
        while (kn >= 3 && kw >= 3 && !Before(cn, kn - 3, headCommand, headElement) &&
               !Before(cw, kw - 3, headCommand, headElement)) {
            bool same = true;
            for (unsigned int j = kn - 3, i = kw - 3; j < kn; ++j, ++i)
                same = same && static_cast<long>(before[i]) >= sameFrom &&
                       static_cast<long>(now[j]) == static_cast<long>(before[i]) + moved;
            if (!same) break;
            kn -= 3;
            kw -= 3;
        }
        tailCommandWas = cw;
        tailElementWas = kw;
        if (kn != 0 || kw != 0) break;
    }

    // Take over the triangles of the run at the start, less a shape's first half whose second half changed.
    const size_t listStart = previousStarts_[static_cast<size_t>(n)];
    const size_t listEnd = static_cast<size_t>(n) + 1 < previousStarts_.size()
                               ? previousStarts_[static_cast<size_t>(n) + 1]
                               : previous_.size();
    // The triangles of a list are in drawing order.
    auto firstFrom = [&](size_t from, int command, unsigned int element) {
        return static_cast<size_t>(
            std::partition_point(previous_.begin() + static_cast<std::ptrdiff_t>(from),
                                 previous_.begin() + static_cast<std::ptrdiff_t>(listEnd),
                                 [&](const Triangle& t) { return Before(t.command, t.element, command, element); }) -
            previous_.begin());
    };
    size_t head = firstFrom(listStart, headCommand, headElement);
    while (head > listStart && previous_[head - 1].pairFirst)
        --head;
    Walk walk;
    if (head > listStart) {
        const bool whole = keepsWhole(head == listEnd);
        if (whole && parking_) {
            // Held apart from now on; its fills are the frame's as ever.
            std::vector<Triangle>& parked = parked_[static_cast<size_t>(n)];
            const long fillStart = static_cast<long>(previousFillStarts_[static_cast<size_t>(n)]);
            parked.assign(previous_.begin() + static_cast<std::ptrdiff_t>(listStart),
                          previous_.begin() + static_cast<std::ptrdiff_t>(head));
            for (Triangle& t : parked)
                if (t.fill >= 0) t.fill = static_cast<int>(t.fill - fillStart);
            appendFillsOf(n, parked.data(), parked.size(), fillStart);
            keptWhole_.back() = 1;
            parkedNow_.back() = 1;
            takenOver_.back().first = head - listStart;
            return true;
        }
        const size_t fillStart = previousFillStarts_[static_cast<size_t>(n)];
        const long fillShift = static_cast<long>(currentFills_.fills.size()) - static_cast<long>(fillStart);
        appendFillsOf(n, previous_.data() + listStart, head - listStart, 0);
        const size_t at = current_.size();
        current_.insert(current_.end(), previous_.begin() + static_cast<std::ptrdiff_t>(listStart),
                        previous_.begin() + static_cast<std::ptrdiff_t>(head));
        if (fillShift != 0)
            for (size_t i = at; i < current_.size(); ++i)
                if (current_[i].fill >= 0) current_[i].fill = static_cast<int>(current_[i].fill + fillShift);
        // A list drawn as before, keyed by its hashes and beside the region (none of its triangles cut, whose
        // marks hang on the region): looked at again, every triangle would come out as it is.
        if (whole) {
            keptWhole_.back() = 1;
            takenOver_.back().first = head - listStart;
            return true;
        }
        LookAgainAtMove(current_, at, list, move);
        // Go on where the last one taken over left off, following its fill.
        const Triangle& last = current_.back();
        walk.command = last.command;
        walk.element = last.element + 3;
        const ImDrawCmd& cmd = list.CmdBuffer[last.command];
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        walk.filling = last.fill >= 0;
        if (walk.filling) {
            walk.apex = idx[currentFills_.fills[static_cast<size_t>(last.fill)].element];
            walk.rim = idx[last.element + 2];
        }
    }
    const size_t takenAtStart = head - listStart;
    takenOver_.back().first = takenAtStart;

    // Collect up to the run at the end, then each triangle of it until one is collected as the frame before
    // collected it and leaves nothing to follow into the next (no fill goes on from it, no shape's half): from it
    // on, the frame before's triangles are this frame's.
    size_t from = firstFrom(head, tailCommandWas, tailElementWas);
    const int commandShift = commandsNow - commandsWas;
    for (; from < listEnd; ++from) {
        const Triangle& s = previous_[from];
        const int command = s.command + commandShift;
        const unsigned int element = static_cast<unsigned int>(
            static_cast<int>(s.element) + static_cast<int>(list.CmdBuffer[command].ElemCount) -
            static_cast<int>(was.commands[static_cast<size_t>(s.command)].count));
        const size_t before = current_.size();
        if (!collectUpTo(list, n, walk, command, element + 3, move)) return false;
        if (current_.size() == before) continue;
        const Triangle& t = current_.back();
        const bool alike = t.command == command && t.element == element && t.collectedAlike(s);
        if (!alike || (s.fill >= 0 && !s.startsFill)) continue;
        if (t.startsFill) {
            currentFills_.corners.resize(currentFills_.fills.back().first);
            currentFills_.fills.pop_back();
        }
        current_.pop_back();
        takenOver_.back().second = listEnd - from;
        takeOver(n, from, commandShift, list, move);
        return true;
    }
    return collectUpTo(list, n, walk, commandsNow, 0, move);
}

void FrameDiff::collect(const ImDrawData& data, bool& callbacks, const Move* move) {
    current_.clear();
    currentStarts_.clear();
    currentFillStarts_.clear();
    currentFills_.clear();
    takenOver_.clear();
    currentLooks_.clear();
    keptWhole_.clear();
    // Room for every triangle of the frame at once: a window's first frame would otherwise grow the list a dozen
    // times over, copying it each time.
    current_.reserve(static_cast<size_t>(std::max(data.TotalIdxCount, 0)) / 3);
    callbacks = false;
    // The frame before's triangles stand for this frame's only when looked at alike; what of them depends on a move
    // is looked at again.
    const bool reuse = reuseRuns_ && havePrevious_ && lastReusable_ && lastWatch_ == watchMoves_ &&
                       lastOpaqueTexture_ == opaqueTexture_ && lastOpaqueUv_.x == opaqueUv_.x &&
                       lastOpaqueUv_.y == opaqueUv_.y;
    const size_t listsBefore = reuse ? std::min(lastLists_.size(), previousStarts_.size()) : 0;
    lastReusable_ = false;
    // The frame before's parked lists go back among its triangles unless each list is looked at against its own.
    previousParked_.swap(parkedNow_);
    parkedNow_.clear();
    previousParked_.resize(previousStarts_.size(), 0);
    parking_ = reuse && static_cast<size_t>(data.CmdListsCount) == previousStarts_.size() &&
               lastLists_.size() == previousStarts_.size();
    if (!havePrevious_) {
        previousParked_.assign(previousParked_.size(), 0); // nothing is compared with the frame before
    } else if (!parking_) {
        for (size_t n = 0; n < previousParked_.size(); ++n)
            if (previousParked_[n]) unpark(n);
    }
    if (parked_.size() < static_cast<size_t>(data.CmdListsCount)) parked_.resize(static_cast<size_t>(data.CmdListsCount));
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        const size_t first = current_.size(), firstFill = currentFills_.fills.size();
        currentStarts_.push_back(first);
        currentFillStarts_.push_back(firstFill);
        takenOver_.emplace_back(0, 0);
        keptWhole_.push_back(0);
        parkedNow_.push_back(0);
        const bool ok = static_cast<size_t>(n) < listsBefore ? collectReusing(list, n, move) : [&] {
            Walk walk;
            return collectUpTo(list, n, walk, list.CmdBuffer.Size, 0, move);
        }();
        if (!ok) {
            callbacks = true;
            return;
        }
        if (keptWhole_.back()) {
            currentLooks_.push_back(previousLooks_[static_cast<size_t>(n)]);
        } else {
            currentLooks_.push_back(lookOf(first, current_.size(), firstFill, currentFills_.fills.size()));
        }
    }
    // Kept for the next frame to compare with: only what this one changed is copied.
    lastLists_.resize(static_cast<size_t>(data.CmdListsCount));
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        ListCopy& copy = lastLists_[static_cast<size_t>(n)];
        const bool compared = static_cast<size_t>(n) < listsBefore;
        const size_t sameVertices = compared ? copy.sameVertices : 0, sameIndices = compared ? copy.sameIndices : 0;
        copy.vertices.resize(static_cast<size_t>(list.VtxBuffer.Size));
        std::copy(list.VtxBuffer.Data + sameVertices, list.VtxBuffer.Data + list.VtxBuffer.Size,
                  copy.vertices.begin() + static_cast<std::ptrdiff_t>(sameVertices));
        copy.indices.resize(static_cast<size_t>(list.IdxBuffer.Size));
        std::copy(list.IdxBuffer.Data + sameIndices, list.IdxBuffer.Data + list.IdxBuffer.Size,
                  copy.indices.begin() + static_cast<std::ptrdiff_t>(sameIndices));
        copy.commands.clear();
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            copy.commands.push_back({cmd.ClipRect, cmd.TextureId, cmd.IdxOffset, cmd.VtxOffset, cmd.ElemCount});
    }
    lastReusable_ = true;
    lastWatch_ = watchMoves_;
    lastOpaqueTexture_ = opaqueTexture_;
    lastOpaqueUv_ = opaqueUv_;
    if (move == nullptr) return;
    bands_.clear();
    keyForMove(current_, currentStarts_, currentFills_, currentFillStarts_, currentLooks_, *move, true);
}

bool FrameDiff::sameOrder() const {
    // Both frames' triangles list by list, wherever each list is held; a list kept whole is the same in both.
    struct Cursor {
        const FrameDiff& diff;
        bool after;
        size_t lists, n = 0, at = 0, count = 0;
        const Triangle* t = nullptr;
        long fillBase = 0;
        // Onto the next triangle left, false at the end.
        bool settle() {
            while (at >= count) {
                if (t != nullptr) ++n;
                if (n >= lists) return false;
                t = diff.trianglesOf(n, after, count, fillBase);
                at = 0;
            }
            return true;
        }
    };
    Cursor b{*this, false, currentStarts_.size()}, a{*this, true, previousStarts_.size()};
    const bool sameLists = b.lists == a.lists;
    for (;;) {
        const bool moreBefore = b.settle(), moreAfter = a.settle();
        if (!moreBefore || !moreAfter) return moreBefore == moreAfter;
        if (sameLists && b.n == a.n && b.at == 0 && a.at == 0 && keptWhole_[a.n]) {
            b.at = b.count;
            a.at = a.count;
            continue;
        }
        if (b.t[b.at++].hash != a.t[a.at++].hash) return false;
    }
}

bool FrameDiff::holdsTheSameAs(const FrameDiff& other) const {
    auto sameTriangle = [](const Triangle& a, const Triangle& b) {
        return a.collectedAlike(b) && a.key == b.key && a.cutOutside == b.cutOutside && a.steady == b.steady &&
               a.fill == b.fill && a.command == b.command && a.element == b.element;
    };
    auto sameFill = [](const Fill& a, const Fill& b) {
        return a.first == b.first && a.count == b.count && std::memcmp(&a.clip, &b.clip, sizeof a.clip) == 0 &&
               std::memcmp(&a.box, &b.box, sizeof a.box) == 0 && a.list == b.list && a.command == b.command &&
               a.element == b.element && a.opaque == b.opaque && a.colour == b.colour;
    };
    const Fills& mine = previousFills_;
    const Fills& theirs = other.previousFills_;
    if (havePrevious_ != other.havePrevious_ || previousStarts_.size() != other.previousStarts_.size()) return false;
    for (size_t n = 0; n < previousStarts_.size(); ++n) {
        size_t count = 0, otherCount = 0;
        long fillBase = 0, otherFillBase = 0;
        const Triangle* t = trianglesOf(n, true, count, fillBase);
        const Triangle* o = other.trianglesOf(n, true, otherCount, otherFillBase);
        if (count != otherCount) return false;
        for (size_t i = 0; i < count; ++i) {
            Triangle x = t[i], y = o[i];
            if (x.fill >= 0) x.fill = static_cast<int>(x.fill + fillBase);
            if (y.fill >= 0) y.fill = static_cast<int>(y.fill + otherFillBase);
            if (!sameTriangle(x, y)) return false;
        }
    }
    return std::equal(mine.fills.begin(), mine.fills.end(), theirs.fills.begin(), theirs.fills.end(), sameFill) &&
           mine.corners.size() == theirs.corners.size() &&
           std::memcmp(mine.corners.data(), theirs.corners.data(), mine.corners.size() * sizeof(ImVec2)) == 0;
}

void FrameDiff::SortByKey(std::vector<Keyed>& keyed, std::vector<Keyed>& scratch) {
    // A scrolled frame's thousands of keys: a byte at a time, each pass keeping the order of alike bytes, costs a
    // fraction of a sort by comparisons. Passes over a byte all keys share are left out.
    const size_t n = keyed.size();
    if (n < 256) {
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        return;
    }
    size_t counts[8][256] = {};
    for (const Keyed& k : keyed)
        for (int b = 0; b < 8; ++b)
            ++counts[b][(k.key >> (8 * b)) & 0xFF];
    scratch.resize(n);
    for (int b = 0; b < 8; ++b) {
        size_t* count = counts[b];
        if (count[(keyed[0].key >> (8 * b)) & 0xFF] == n) continue;
        size_t at = 0;
        for (int v = 0; v < 256; ++v) {
            const size_t c = count[v];
            count[v] = at;
            at += c;
        }
        for (const Keyed& k : keyed)
            scratch[count[(k.key >> (8 * b)) & 0xFF]++] = k;
        keyed.swap(scratch);
    }
}

bool FrameDiff::update(const ImDrawData& data, int fbWidth, int fbHeight, std::vector<PixelRect>& rects,
                       const Move* move, bool* moved) {
    rects.clear();
    opaqueRectsFound_ = false;
    if (moved) *moved = false;
    // Only a move of whole pixels in an unscaled picture, inside the picture, by less than the region's height.
    if (move != nullptr) {
        const ImVec4& r = move->region;
        const bool whole = move->dy == std::floor(move->dy) && r.x == std::floor(r.x) && r.y == std::floor(r.y) &&
                           r.z == std::floor(r.z) && r.w == std::floor(r.w);
        if (!whole || move->dy == 0 || std::fabs(move->dy) >= r.w - r.y || r.z <= r.x || r.x < 0 || r.y < 0 ||
            r.z > static_cast<float>(fbWidth) || r.w > static_cast<float>(fbHeight) || data.FramebufferScale.x != 1 ||
            data.FramebufferScale.y != 1 || data.DisplayPos.x != 0 || data.DisplayPos.y != 0)
            move = nullptr;
    }
    bool callbacks = false;
    collect(data, callbacks, havePrevious_ ? move : nullptr);
    if (callbacks) {
        havePrevious_ = false;
        return false;
    }
    const bool comparable = havePrevious_ && fbWidth == width_ && fbHeight == height_;
    std::swap(previous_, current_); // previous_ holds this frame for the next call, current_ the frame before
    std::swap(previousStarts_, currentStarts_);
    std::swap(previousFillStarts_, currentFillStarts_);
    std::swap(previousFills_, currentFills_);
    std::swap(previousLooks_, currentLooks_);
    width_ = fbWidth;
    height_ = fbHeight;
    unscaled_ = data.FramebufferScale.x == 1 && data.FramebufferScale.y == 1 && data.DisplayPos.x == 0 &&
                data.DisplayPos.y == 0;
    havePrevious_ = true;
    if (!comparable) return false;
    std::vector<Triangle>& before = current_;
    const std::vector<Triangle>& after = previous_;
    if (move != nullptr) {
        keyForMove(before, currentStarts_, currentFills_, currentFillStarts_, currentLooks_, *move, false);
    } else {
        for (size_t n = 0; n < currentStarts_.size(); ++n) {
            if (reuseRuns_ && currentLooks_[n].plain) continue; // keyed so already
            const size_t end = n + 1 < currentStarts_.size() ? currentStarts_[n + 1] : before.size();
            for (size_t i = currentStarts_[n]; i < end; ++i)
                before[i].key = before[i].hash;
        }
    }

    // What differs between the frames lies, list by list, between their equal first and last triangles.
    was_.clear();
    now_.clear();
    auto middles = [&](size_t wasBegin, size_t wasEnd, size_t nowBegin, size_t nowEnd, size_t head, size_t tail) {
        // The runs taken over from the frame before are alike by what they are, unless a move keys them by where
        // they are (what stayed over the moved region is drawn again).
        if (move != nullptr) head = tail = 0;
        wasBegin += head;
        nowBegin += head;
        wasEnd -= tail;
        nowEnd -= tail;
        while (wasBegin < wasEnd && nowBegin < nowEnd && before[wasBegin].key == after[nowBegin].key) {
            ++wasBegin;
            ++nowBegin;
        }
        while (wasBegin < wasEnd && nowBegin < nowEnd && before[wasEnd - 1].key == after[nowEnd - 1].key) {
            --wasEnd;
            --nowEnd;
        }
        for (size_t k = wasBegin; k < wasEnd; ++k)
            was_.push_back(Keyed{before[k].key, k});
        for (size_t k = nowBegin; k < nowEnd; ++k)
            now_.push_back(Keyed{after[k].key, k});
    };
    if (currentStarts_.size() == previousStarts_.size()) {
        for (size_t n = 0; n < previousStarts_.size(); ++n) {
            // A list taken over whole with the keys it had, beside the region in both frames, is the same in both.
            if (keptWhole_[n]) continue;
            const size_t wasEnd = n + 1 < currentStarts_.size() ? currentStarts_[n + 1] : before.size();
            const size_t nowEnd = n + 1 < previousStarts_.size() ? previousStarts_[n + 1] : after.size();
            middles(currentStarts_[n], wasEnd, previousStarts_[n], nowEnd, takenOver_[n].first, takenOver_[n].second);
        }
    } else {
        middles(0, before.size(), 0, after.size(), 0, 0);
    }
    // Alike keys in drawing order: which of them is left unmatched does not hang on the sort.
    SortByKey(was_, sortScratch_);
    SortByKey(now_, sortScratch_);

    const float sx = data.FramebufferScale.x, sy = data.FramebufferScale.y;
    const float ox = data.DisplayPos.x, oy = data.DisplayPos.y;
    // Boxes near each other are joined; after a move only where that adds little (the moved list's thin columns
    // and the rows that came in would join into the whole list).
    auto join = [&](const PixelRect& a, const PixelRect& b) { return move ? WorthJoining(a, b) : Near(a, b, 8); };
    auto addBox = [&](float x0, float y0, float x1, float y1) {
        PixelRect r;
        // A pixel is painted when its centre lies inside, and the rasteriser moves corners by less than half a
        // pixel: the pixels the box reaches into hold all it paints. A scaled picture keeps a pixel to spare.
        const int pad = (sx == 1 && sy == 1) ? 0 : 1;
        r.x0 = std::max(0, static_cast<int>(std::floor((x0 - ox) * sx)) - pad);
        r.y0 = std::max(0, static_cast<int>(std::floor((y0 - oy) * sy)) - pad);
        r.x1 = std::min(fbWidth, static_cast<int>(std::ceil((x1 - ox) * sx)) + pad);
        r.y1 = std::min(fbHeight, static_cast<int>(std::ceil((y1 - oy) * sy)) + pad);
        if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
        for (PixelRect& e : rects)
            if (join(e, r)) {
                e = Union(e, r);
                return;
            }
        rects.push_back(r);
    };
    auto add = [&](const Triangle& t) { addBox(t.x0, t.y0, t.x1, t.y1); };
    // A triangle of the frame before that is not in this one: where its pixels are now. Inside a moved region
    // they moved with it.
    auto addBefore = [&](const Triangle& t) {
        if (move == nullptr) return add(t);
        const ImVec4& r = move->region;
        const Place place = PlaceOf(t, r, false);
        if (place == Place::Across && t.x0 >= r.x && t.x1 <= r.z) {
            // Where it stood inside the region, the move painted over it: only what lay beyond it stayed.
            if (t.y0 < r.y) addBox(t.x0, t.y0, t.x1, r.y);
            if (t.y1 > r.w) addBox(t.x0, r.w, t.x1, t.y1);
        } else if (place != Place::Inside) {
            add(t);
        }
        if (t.x1 <= r.x || t.x0 >= r.z || t.y1 <= r.y || t.y0 >= r.w) return;
        const float y0 = std::max(r.y, std::max(t.y0, r.y) + move->dy);
        const float y1 = std::min(r.w, std::min(t.y1, r.w) + move->dy);
        if (y1 > y0) addBox(std::max(t.x0, r.x), y0, std::min(t.x1, r.z), y1);
    };
    // The rows that came into view hold nothing yet, and large fills that stayed paint their ends anew. First: the
    // changed triangles among those rows then join them instead of counting as parts of their own.
    if (move != nullptr) {
        const ImVec4& r = move->region;
        // Only where moved pixels landed: the rows that came into view are drawn anyway.
        const float top = r.y + std::max(move->dy, 0.0f), bottom = r.w + std::min(move->dy, 0.0f);
        if (move->dy > 0)
            addBox(r.x, r.y, r.z, r.y + move->dy);
        else
            addBox(r.x, r.w + move->dy, r.z, r.w);
        for (const ImVec4& b : bands_) {
            const ImVec4 in(std::max(b.x, r.x), std::max(b.y, top), std::min(b.z, r.z), std::min(b.w, bottom));
            if (in.z > in.x && in.w > in.y) addBox(in.x, in.y, in.z, in.w);
        }
    }
    // Both middles sorted by key: what only one of them has changed.
    const std::vector<Keyed>& was = was_;
    const std::vector<Keyed>& now = now_;
    size_t i = 0, j = 0;
    while (i < was.size() || j < now.size()) {
        if (j >= now.size() || (i < was.size() && was[i].key < now[j].key)) {
            addBefore(before[was[i++].at]);
        } else if (i >= was.size() || now[j].key < was[i].key) {
            add(after[now[j++].at]);
        } else {
            ++i;
            ++j;
        }
    }
    // The same triangles drawn in another order may look different.
    if (rects.empty()) return sameOrder();

    // Join boxes that grew into each other, then make the parts disjoint and few.
    if (rects.size() > kMaxRectsToPair) rects.assign(1, std::accumulate(rects.begin(), rects.end(), rects[0], Union));
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t a = 0; a < rects.size() && !joined; ++a)
            for (size_t b = a + 1; b < rects.size(); ++b)
                if (join(rects[a], rects[b])) {
                    rects[a] = Union(rects[a], rects[b]);
                    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(b));
                    joined = true;
                    break;
                }
    }
    // A moved list leaves thin columns and rows to draw (its lines, its scroll bar, the rows that came in): more
    // parts keep them apart; otherwise fewer parts cost less to hand to the driver.
    Tidy(rects, move != nullptr ? kMaxMovedRects : kMaxRects);
    long area = 0;
    for (const PixelRect& r : rects)
        area += r.area();
    if (area * 10 > static_cast<long>(fbWidth) * fbHeight * 6) {
        rects.clear();
        return false;
    }
    if (moved) *moved = move != nullptr;
    return true;
}

bool ScrollWatch::find(ImGuiContext& context, FrameDiff::Move& move) {
    now_.clear();
    bool found = false;
    float bestArea = 0;
    for (ImGuiWindow* w : context.Windows) {
        if (!w->Active || w->Hidden || w->ScrollMax.y <= 0) continue;
        const ImRect& outer = w->OuterRectClipped;
        const ImRect& inner = w->InnerClipRect;
        const Seen now{w->ID, w->Pos.y - w->Scroll.y, ImVec4(outer.Min.x, inner.Min.y, outer.Max.x, inner.Max.y)};
        now_.push_back(now);
        for (const Seen& before : seen_) {
            if (before.id != now.id) continue;
            const float dy = now.originY - before.originY;
            const ImVec4& a = now.clip;
            const ImVec4& b = before.clip;
            const float area = (a.z - a.x) * (a.w - a.y);
            if (dy != 0 && a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w && area > bestArea) {
                move.region = a;
                move.dy = dy;
                bestArea = area;
                found = true;
            }
            break;
        }
    }
    seen_.swap(now_);
    return found;
}

std::vector<PixelRect> JoinForShowing(std::vector<PixelRect> rects, long slack) {
    auto overlapArea = [](const PixelRect& a, const PixelRect& b) {
        const long w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
        return w > 0 && h > 0 ? w * h : 0L;
    };
    rects.erase(std::remove_if(rects.begin(), rects.end(), [](const PixelRect& r) { return r.area() <= 0; }),
                rects.end());
    for (;;) {
        // The pair whose union adds the fewest pixels covered by neither.
        size_t bestA = 0, bestB = 0;
        long best = slack + 1;
        for (size_t a = 0; a < rects.size(); ++a)
            for (size_t b = a + 1; b < rects.size(); ++b) {
                const long added = Union(rects[a], rects[b]).area() - rects[a].area() - rects[b].area() +
                                   overlapArea(rects[a], rects[b]);
                if (added < best) {
                    best = added;
                    bestA = a;
                    bestB = b;
                }
            }
        if (best > slack) return rects;
        rects[bestA] = Union(rects[bestA], rects[bestB]);
        rects.erase(rects.begin() + static_cast<long>(bestB));
    }
}

} // namespace platform
