#include "platform/draw_batches.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// A few rectangles among other triangles are not worth a draw of their own.
constexpr unsigned int kFewestRectangles = 4;
// Below this many pixels (by the triangles' areas) a run of white-texel triangles is drawn with the rest: the
// switch of programs would cost more than it saves.
constexpr float kWorthPlainPixels = 2048;

// True when the six indices at idx are two triangles sharing a diagonal of an upright rectangle, in the order
// ImGui writes a box or a glyph: (a, b, c) and (a, c, d).
bool IsRectangle(const ImDrawIdx* idx, const ImDrawVert* vtx) {
    if (idx[0] != idx[3] || idx[2] != idx[4]) return false;
    const ImVec2& a = vtx[idx[0]].pos;
    const ImVec2& b = vtx[idx[1]].pos;
    const ImVec2& c = vtx[idx[2]].pos;
    const ImVec2& d = vtx[idx[5]].pos;
    return (a.y == b.y && b.x == c.x && c.y == d.y && d.x == a.x) ||
           (a.x == b.x && b.y == c.y && c.x == d.x && d.y == a.y);
}

void Emit(const ImDrawCmd& cmd, unsigned int from, unsigned int to, ImVector<ImDrawCmd>& out) {
    if (to <= from) return;
    ImDrawCmd part = cmd;
    part.IdxOffset = cmd.IdxOffset + from;
    part.ElemCount = to - from;
    out.push_back(part);
}

} // namespace

void DrawBatcher::setProgram(Program program, const ImDrawCmd& cmd, ImVector<ImDrawCmd>& out) {
    if (program == Program::Opaque && style_.opaqueColour == nullptr) program = Program::Plain;
    if (program == program_) return;
    program_ = program;
    ImDrawCmd change = cmd;
    change.ElemCount = 0;
    change.UserCallback = program == Program::Textured ? style_.textured
                          : program == Program::Plain  ? style_.plainColour
                                                       : style_.opaqueColour;
    change.UserCallbackData = style_.data;
    out.push_back(change);
}

void DrawBatcher::finish(ImVector<ImDrawCmd>& out) {
    if (program_ == Program::Textured) return;
    ImDrawCmd change{};
    change.UserCallback = style_.textured;
    change.UserCallbackData = style_.data;
    out.push_back(change);
    program_ = Program::Textured;
}

void DrawBatcher::appendRectangles(const ImDrawList& list, const ImDrawCmd& cmd, unsigned int from, unsigned int to,
                                   ImVector<ImDrawCmd>& out) {
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    unsigned int pending = from; // start of the triangles not yet handed out
    unsigned int k = from;
    while (k + 3 <= to) {
        unsigned int end = k;
        while (end + 6 <= to && IsRectangle(idx + end, vtx))
            end += 6;
        if ((end - k) / 6 < kFewestRectangles) {
            k = end > k ? end : k + 3;
            continue;
        }
        Emit(cmd, pending, k, out);
        for (unsigned int at = k; at < end; at += 6 * kMostRectangles)
            Emit(cmd, at, std::min(end, at + 6 * kMostRectangles), out);
        pending = k = end;
    }
    Emit(cmd, pending, to, out);
}

void DrawBatcher::append(const ImDrawList& list, const ImDrawCmd& cmd, ImVector<ImDrawCmd>& out) {
    if (cmd.UserCallback != nullptr) {
        // A callback may draw on its own: it finds the renderer's program in use.
        finish(out);
        out.push_back(cmd);
        return;
    }
    const unsigned int count = cmd.ElemCount - cmd.ElemCount % 3;
    const bool mayPlain =
        style_.plainColour && style_.textured && style_.whiteTexture != nullptr && cmd.TextureId == style_.whiteTexture;
    if (!mayPlain) {
        setProgram(Program::Textured, cmd, out);
        appendRectangles(list, cmd, 0, cmd.ElemCount, out);
        return;
    }
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    auto white = [&](unsigned int k) {
        for (unsigned int i = k; i < k + 3; ++i) {
            const ImVec2& uv = vtx[idx[i]].uv;
            if (uv.x != style_.whiteUv.x || uv.y != style_.whiteUv.y) return false;
        }
        return true;
    };
    auto opaque = [&](unsigned int k) {
        for (unsigned int i = k; i < k + 3; ++i)
            if ((vtx[idx[i]].col & IM_COL32_A_MASK) != IM_COL32_A_MASK) return false;
        return true;
    };
    // Runs of white-texel triangles, all opaque or not, large enough to be worth the other program; the rest
    // keeps the renderer's.
    unsigned int textured = 0; // start of the triangles left to the renderer's program
    unsigned int k = 0;
    while (k < count) {
        if (!white(k)) {
            k += 3;
            continue;
        }
        const unsigned int start = k;
        const bool opaqueRun = opaque(k);
        float pixels = 0;
        for (; k < count && white(k) && opaque(k) == opaqueRun; k += 3) {
            const ImVec2& a = vtx[idx[k]].pos;
            const ImVec2& b = vtx[idx[k + 1]].pos;
            const ImVec2& c = vtx[idx[k + 2]].pos;
            // Its area: a line's triangles span long boxes and cover little of them.
            pixels += 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
        }
        if (pixels < kWorthPlainPixels) continue;
        if (start > textured) {
            setProgram(Program::Textured, cmd, out);
            appendRectangles(list, cmd, textured, start, out);
        }
        setProgram(opaqueRun ? Program::Opaque : Program::Plain, cmd, out);
        const int before = out.Size;
        appendRectangles(list, cmd, start, k, out);
        plainDraws_ += static_cast<unsigned long>(out.Size - before);
        textured = k;
    }
    if (textured < cmd.ElemCount) {
        setProgram(Program::Textured, cmd, out);
        appendRectangles(list, cmd, textured, cmd.ElemCount, out);
    }
}

bool DrawBatcher::ours(const ImDrawCmd& cmd) const {
    const ImDrawCallback callback = cmd.UserCallback;
    return callback != nullptr && cmd.UserCallbackData == style_.data &&
           (callback == style_.textured || callback == style_.plainColour || callback == style_.opaqueColour);
}

void DrawBatcher::beginGroup(const ImVector<ImDrawCmd>& out) {
    groupStart_ = out.Size;
    groupProgram_ = program_;
}

void DrawBatcher::endGroup(const ImDrawList& list, ImVector<ImDrawCmd>& out) {
    const int start = groupStart_;
    groupStart_ = -1;
    if (start < 0 || start > out.Size) return;
    // Each pass below looks at every draw left against the ones it passed over: a frame's few hundred draws of
    // parts are cheap, a whole frame's thousands are left in order.
    constexpr int kMostRegrouped = 512;
    if (out.Size - start > kMostRegrouped) return;
    regrouped_.resize(0);
    program_ = groupProgram_;
    Program tag = groupProgram_;
    auto emitPending = [&] {
        // Every pass starts with the first draw left, which nothing left precedes; it takes every later draw of
        // that program that meets none of the draws it passed over.
        size_t first = 0;
        while (first < draws_.size()) {
            const Program program = draws_[first].program;
            passed_.clear();
            for (size_t i = first; i < draws_.size(); ++i) {
                Draw& d = draws_[i];
                if (d.done) continue;
                const bool meets = std::any_of(passed_.begin(), passed_.end(), [&](const ImVec4& b) {
                    return d.box.x < b.z && b.x < d.box.z && d.box.y < b.w && b.y < d.box.w;
                });
                if (d.program != program || meets) {
                    if (d.box.z > d.box.x && d.box.w > d.box.y) passed_.push_back(d.box);
                    continue;
                }
                setProgram(program, d.cmd, regrouped_);
                regrouped_.push_back(d.cmd);
                d.done = true;
            }
            while (first < draws_.size() && draws_[first].done)
                ++first;
        }
        draws_.clear();
    };
    for (int i = start; i < out.Size; ++i) {
        const ImDrawCmd& cmd = out[i];
        if (ours(cmd)) {
            tag = cmd.UserCallback == style_.textured      ? Program::Textured
                  : cmd.UserCallback == style_.plainColour ? Program::Plain
                                                           : Program::Opaque;
            continue;
        }
        if (cmd.UserCallback != nullptr) {
            // The frame's own callback finds the renderer's program, after everything drawn before it.
            emitPending();
            setProgram(Program::Textured, cmd, regrouped_);
            regrouped_.push_back(cmd);
            continue;
        }
        Draw d{cmd, tag, ImVec4(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX), false};
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        for (unsigned int k = 0; k < cmd.ElemCount; ++k) {
            const ImVec2& p = vtx[idx[k]].pos;
            d.box.x = std::min(d.box.x, p.x);
            d.box.y = std::min(d.box.y, p.y);
            d.box.z = std::max(d.box.z, p.x);
            d.box.w = std::max(d.box.w, p.y);
        }
        // As whole pixels, edges included: a pixel is drawn when its centre lies in a triangle, and the scissor
        // takes whole pixels. Two boxes that only touch share no pixel.
        const ImVec4& clip = cmd.ClipRect;
        d.box = ImVec4(std::floor(std::max(d.box.x, clip.x)), std::floor(std::max(d.box.y, clip.y)),
                       std::ceil(std::min(d.box.z, clip.z)), std::ceil(std::min(d.box.w, clip.w)));
        draws_.push_back(d);
    }
    emitPending();
    // The program the stream ends with is the one the next draws find.
    out.resize(start);
    for (const ImDrawCmd& cmd : regrouped_)
        out.push_back(cmd);
}

namespace {

// The six indices at idx as an upright rectangle of one colour and one texel, in the order ImGui fills a box:
// (top left, top right, bottom right) and (top left, bottom right, bottom left).
bool IsFlatBox(const ImDrawIdx* idx, const ImDrawVert* vtx) {
    if (idx[0] != idx[3] || idx[2] != idx[4]) return false;
    const ImDrawVert& a = vtx[idx[0]];
    const ImDrawVert& b = vtx[idx[1]];
    const ImDrawVert& c = vtx[idx[2]];
    const ImDrawVert& d = vtx[idx[5]];
    if (!(a.pos.y == b.pos.y && b.pos.x == c.pos.x && c.pos.y == d.pos.y && d.pos.x == a.pos.x &&
          a.pos.x < b.pos.x && a.pos.y < d.pos.y))
        return false;
    for (const ImDrawVert* v : {&b, &c, &d})
        if (v->col != a.col || v->uv.x != a.uv.x || v->uv.y != a.uv.y) return false;
    return true;
}

// The whole pixels a triangle or box may touch (see DrawBatcher::endGroup).
ImVec4 PixelBox(const ImDrawIdx* idx, unsigned int n, const ImDrawVert* vtx) {
    ImVec4 box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (unsigned int k = 0; k < n; ++k) {
        const ImVec2& p = vtx[idx[k]].pos;
        box.x = std::min(box.x, p.x);
        box.y = std::min(box.y, p.y);
        box.z = std::max(box.z, p.x);
        box.w = std::max(box.w, p.y);
    }
    return ImVec4(std::floor(box.x), std::floor(box.y), std::ceil(box.z), std::ceil(box.w));
}

bool Meet(const ImVec4& a, const ImVec4& b) {
    return a.x < b.z && b.x < a.z && a.y < b.w && b.y < a.w;
}

} // namespace

unsigned int JoinRowRectangles(ImDrawIdx* idx, unsigned int count, const ImDrawVert* vtx) {
    count -= count % 3;
    // Looking back over more draws than this between two rows is not worth it.
    constexpr size_t kMostBetween = 256;
    std::vector<ImVec4> between; // what was drawn since the open box began
    bool open = false;
    unsigned int box = 0; // where the open box's indices are
    unsigned int write = 0;
    for (unsigned int k = 0; k < count;) {
        if (k + 6 <= count && IsFlatBox(idx + k, vtx)) {
            if (open) {
                const ImDrawVert& top = vtx[idx[box]];
                const ImDrawVert& right = vtx[idx[box + 1]];
                const ImDrawVert& bottom = vtx[idx[box + 2]];
                const ImDrawVert& a = vtx[idx[k]];
                const ImDrawVert& b = vtx[idx[k + 1]];
                if (a.col == top.col && a.uv.x == top.uv.x && a.uv.y == top.uv.y && a.pos.y == bottom.pos.y &&
                    a.pos.x == top.pos.x && b.pos.x == right.pos.x) {
                    const ImVec4 pixels = PixelBox(idx + k, 6, vtx);
                    if (std::none_of(between.begin(), between.end(), [&](const ImVec4& o) { return Meet(o, pixels); })) {
                        // The open box reaches down to this one's bottom edge.
                        idx[box + 2] = idx[box + 4] = idx[k + 2];
                        idx[box + 5] = idx[k + 5];
                        k += 6;
                        continue;
                    }
                }
            }
            open = true;
            between.clear();
            std::copy(idx + k, idx + k + 6, idx + write);
            box = write;
            write += 6;
            k += 6;
            continue;
        }
        if (open) {
            if (between.size() < kMostBetween)
                between.push_back(PixelBox(idx + k, 3, vtx));
            else
                open = false;
        }
        if (write != k) std::copy(idx + k, idx + k + 3, idx + write);
        write += 3;
        k += 3;
    }
    return write;
}

unsigned long SplitIntoBatches(ImDrawData& data, const BatchStyle& style, std::vector<ImVector<ImDrawCmd>>& saved) {
    saved.resize(static_cast<size_t>(data.CmdListsCount));
    DrawBatcher batcher(style);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        ImDrawList& list = *data.CmdLists[n];
        ImVector<ImDrawCmd>& kept = saved[static_cast<size_t>(n)];
        kept.swap(list.CmdBuffer);
        list.CmdBuffer.resize(0);
        for (const ImDrawCmd& cmd : kept)
            if (cmd.UserCallback != nullptr || cmd.ElemCount > 0) batcher.append(list, cmd, list.CmdBuffer);
        if (n + 1 == data.CmdListsCount) batcher.finish(list.CmdBuffer);
    }
    return batcher.plainDraws();
}

void RestoreCommands(ImDrawData& data, std::vector<ImVector<ImDrawCmd>>& saved) {
    for (int n = 0; n < data.CmdListsCount && static_cast<size_t>(n) < saved.size(); ++n)
        data.CmdLists[n]->CmdBuffer.swap(saved[static_cast<size_t>(n)]);
}

} // namespace platform
