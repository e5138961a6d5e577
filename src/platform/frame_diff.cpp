#include "platform/frame_diff.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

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

uint64_t VertexHash(uint64_t h, const ImDrawVert& v) {
    h = Mix(h, Bits(v.pos.x) << 32 | Bits(v.pos.y));
    h = Mix(h, Bits(v.uv.x) << 32 | Bits(v.uv.y));
    return Mix(h, v.col);
}

bool Near(const PixelRect& a, const PixelRect& b, int gap) {
    return a.x0 <= b.x1 + gap && b.x0 <= a.x1 + gap && a.y0 <= b.y1 + gap && b.y0 <= a.y1 + gap;
}

PixelRect Union(const PixelRect& a, const PixelRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

} // namespace

void FrameDiff::collect(const ImDrawData& data, bool& callbacks) {
    current_.clear();
    currentStarts_.clear();
    callbacks = false;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        currentStarts_.push_back(current_.size());
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                callbacks = true;
                return;
            }
            const ImVec4 clip = cmd.ClipRect;
            if (clip.z <= clip.x || clip.w <= clip.y) continue;
            uint64_t base = Mix(Bits(clip.x) << 32 | Bits(clip.y), Bits(clip.z) << 32 | Bits(clip.w));
            base = Mix(base, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cmd.TextureId)));
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
            for (unsigned int k = 0; k + 2 < cmd.ElemCount; k += 3) {
                const ImDrawVert& a = vtx[idx[k]];
                const ImDrawVert& b = vtx[idx[k + 1]];
                const ImDrawVert& c = vtx[idx[k + 2]];
                Triangle t;
                t.x0 = std::max(clip.x, std::min({a.pos.x, b.pos.x, c.pos.x}));
                t.y0 = std::max(clip.y, std::min({a.pos.y, b.pos.y, c.pos.y}));
                t.x1 = std::min(clip.z, std::max({a.pos.x, b.pos.x, c.pos.x}));
                t.y1 = std::min(clip.w, std::max({a.pos.y, b.pos.y, c.pos.y}));
                if (t.x1 < t.x0 || t.y1 < t.y0) continue; // clipped away
                t.hash = VertexHash(VertexHash(VertexHash(base, a), b), c);
                current_.push_back(t);
            }
        }
    }
}

bool FrameDiff::update(const ImDrawData& data, int fbWidth, int fbHeight, std::vector<PixelRect>& rects) {
    rects.clear();
    bool callbacks = false;
    collect(data, callbacks);
    if (callbacks) {
        havePrevious_ = false;
        return false;
    }
    // The triangles in drawing order tell whether only the order changed; sorted, they are compared as sets.
    uint64_t orderHash = 0;
    for (const Triangle& t : current_)
        orderHash = Mix(orderHash, t.hash);
    const bool comparable = havePrevious_ && fbWidth == width_ && fbHeight == height_;
    std::swap(previous_, current_); // previous_ holds this frame for the next call, current_ the frame before
    std::swap(previousStarts_, currentStarts_);
    width_ = fbWidth;
    height_ = fbHeight;
    havePrevious_ = true;
    const bool sameOrder = orderHash_ == orderHash;
    orderHash_ = orderHash;
    if (!comparable) return false;

    // What differs between the frames lies, list by list, between their equal first and last triangles.
    was_.clear();
    now_.clear();
    auto middles = [&](size_t wasBegin, size_t wasEnd, size_t nowBegin, size_t nowEnd) {
        while (wasBegin < wasEnd && nowBegin < nowEnd && current_[wasBegin].hash == previous_[nowBegin].hash) {
            ++wasBegin;
            ++nowBegin;
        }
        while (wasBegin < wasEnd && nowBegin < nowEnd && current_[wasEnd - 1].hash == previous_[nowEnd - 1].hash) {
            --wasEnd;
            --nowEnd;
        }
        was_.insert(was_.end(), current_.begin() + static_cast<std::ptrdiff_t>(wasBegin),
                    current_.begin() + static_cast<std::ptrdiff_t>(wasEnd));
        now_.insert(now_.end(), previous_.begin() + static_cast<std::ptrdiff_t>(nowBegin),
                    previous_.begin() + static_cast<std::ptrdiff_t>(nowEnd));
    };
    if (currentStarts_.size() == previousStarts_.size()) {
        for (size_t n = 0; n < previousStarts_.size(); ++n) {
            const size_t wasEnd = n + 1 < currentStarts_.size() ? currentStarts_[n + 1] : current_.size();
            const size_t nowEnd = n + 1 < previousStarts_.size() ? previousStarts_[n + 1] : previous_.size();
            middles(currentStarts_[n], wasEnd, previousStarts_[n], nowEnd);
        }
    } else {
        middles(0, current_.size(), 0, previous_.size());
    }
    auto byHash = [](const Triangle& a, const Triangle& b) { return a.hash < b.hash; };
    std::sort(was_.begin(), was_.end(), byHash);
    std::sort(now_.begin(), now_.end(), byHash);

    const float sx = data.FramebufferScale.x, sy = data.FramebufferScale.y;
    const float ox = data.DisplayPos.x, oy = data.DisplayPos.y;
    auto add = [&](const Triangle& t) {
        PixelRect r;
        r.x0 = std::max(0, static_cast<int>(std::floor((t.x0 - ox) * sx)) - 1);
        r.y0 = std::max(0, static_cast<int>(std::floor((t.y0 - oy) * sy)) - 1);
        r.x1 = std::min(fbWidth, static_cast<int>(std::ceil((t.x1 - ox) * sx)) + 1);
        r.y1 = std::min(fbHeight, static_cast<int>(std::ceil((t.y1 - oy) * sy)) + 1);
        if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
        for (PixelRect& e : rects)
            if (Near(e, r, 8)) {
                e = Union(e, r);
                return;
            }
        rects.push_back(r);
    };
    // Both middles sorted by hash: what only one of them has changed.
    const std::vector<Triangle>& was = was_;
    const std::vector<Triangle>& now = now_;
    size_t i = 0, j = 0;
    while (i < was.size() || j < now.size()) {
        if (j >= now.size() || (i < was.size() && was[i].hash < now[j].hash)) {
            add(was[i++]);
        } else if (i >= was.size() || now[j].hash < was[i].hash) {
            add(now[j++]);
        } else {
            ++i;
            ++j;
        }
    }
    // The same triangles drawn in another order may look different.
    if (rects.empty()) return sameOrder;

    // Merge rectangles that grew into each other, then down to a few.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t a = 0; a < rects.size() && !merged; ++a)
            for (size_t b = a + 1; b < rects.size(); ++b)
                if (Near(rects[a], rects[b], 8) || rects.size() > kMaxRects) {
                    rects[a] = Union(rects[a], rects[b]);
                    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(b));
                    merged = true;
                    break;
                }
    }
    long area = 0;
    for (const PixelRect& r : rects)
        area += r.area();
    if (area * 10 > static_cast<long>(fbWidth) * fbHeight * 6) {
        rects.clear();
        return false;
    }
    return true;
}

} // namespace platform
