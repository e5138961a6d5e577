/*
 * Draws a track's waveform as a strip of layers and turns the mouse over it into seeks and edits
 * of the loop, the cue markers and the fades. WaveformSeekArea paints from back to front with the
 * values it was given, then lays an invisible button over the strip and writes changes back
 * through the caller's pointers, so an edit shows in the next frame's drawing. The three frequency
 * bands go through a small cache of finished vertices, filled by DrawWaveformBands and replayed
 * while its inputs stay the same. Positions are fractions of the track, and the view range maps
 * them to pixels. Drag mode, loop anchor and seek throttle are shared by all strips, which works
 * because ImGui has one active item at a time.
 */
#include "ui/main/waveform_seek_area.h"

#include "audio/engine/fade_curves.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <imgui_internal.h>
#include <vector>

namespace ui {

namespace {

// The drag in progress and the seek throttle; one set for every caller.
int g_dragMode = 0;
// The fraction where an Alt drag began. It stays put while the mouse moves, so the loop can be
// drawn out to either side of it.
float g_loopAnchor = 0.0f;
double g_lastSeekTime = -1.0;
// The last reported seek, kept with its time so that a still mouse does not repeat it.
float g_lastSeekFraction = -1.0f;

// Folds the alpha into the channels and returns an opaque colour, since ScreenBlend ignores alpha.
// For example {1, 0.5, 0, 0.5} gives (128, 64, 0, 255).
ImU32 OpaqueScaled(const float* rgba) {
    const float k = rgba[3];
    auto c = [k](float v) { return static_cast<int>(std::clamp(v * k, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(c(rgba[0]), c(rgba[1]), c(rgba[2]), 255);
}

// Reads a band between two points by linear interpolation: p = 2.25 takes three quarters of point
// 2 and one quarter of point 3. Positions before the first or past the last point take that end
// point's value. A band with fewer than n points counts as silent, which keeps the indices inside
// the vector.
float BandValue(const std::vector<float>& band, size_t n, double p) {
    if (band.size() < n || n == 0) return 0.0f;
    const double base = std::floor(p);
    const long long i0 = std::clamp<long long>(static_cast<long long>(base), 0, static_cast<long long>(n) - 1);
    const long long i1 = std::clamp<long long>(static_cast<long long>(base) + 1, 0, static_cast<long long>(n) - 1);
    const float w = static_cast<float>(std::clamp(p - base, 0.0, 1.0));
    return band[static_cast<size_t>(i0)] + (band[static_cast<size_t>(i1)] - band[static_cast<size_t>(i0)]) * w;
}

// Shapes 1 to 5 pass through; 6 and values out of range are drawn with curve 0.
int FadeShapeForDrawing(int shape) {
    if (shape == 6) return 0;
    return shape < 0 || shape > 6 ? 0 : shape;
}

// The fade-in handle's and fade-out handle's x, as the drawing places them.
struct FadeGeometry {
    // The start and end of the faded stretch, as track fractions.
    float as = 0.0f, ae = 1.0f;
    // These two are screen x positions in pixels, unlike the fractions above. The hit tests use
    // them, so a handle is grabbed where it was drawn.
    float inHandle = 0.0f, outHandle = 0.0f;
};

// The bands of one waveform strip as last drawn, with everything they were drawn from. A strip drawn again from
// the same envelope at the same place, size, view and colours (every frame while a list scrolls or the time moves)
// has its vertices copied instead of worked out column by column: thousands of fills a frame.
struct BandsCache {
    ImGuiID id = 0;
    bool valid = false;
    // What they were drawn from.
    size_t points = 0;
    // Full copies, compared by content and not by address, so an envelope refilled in place is
    // noticed.
    std::vector<float> low, mid, high;
    // The white pixel's texture coordinates are stored in each vertex of a fill. If the font atlas
    // is rebuilt and they move, old vertices would sample the wrong texel.
    ImVec2 topLeft, whiteUv;
    float width = 0, height = 0, viewStart = 0, viewEnd = 0, latency = 0;
    ImU32 colours[3] = {};
    bool enabled[3] = {};
    // What was drawn: the vertices, and the indices counted from the first of them.
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
};

// A few strips are drawn at once at most (the player pane, a tool window or two).
constexpr size_t kCachedStrips = 4;
BandsCache g_bands[kCachedStrips];
// The slot the next unknown strip takes, going round in turn.
size_t g_nextBands = 0;

// Finds the strip's slot or hands it the next one in turn, dropping what was there. With five
// strips drawn in the same order each frame, each would lose its slot before its next turn and
// nothing would be replayed, so kCachedStrips must cover the strips shown together.
BandsCache& BandsFor(ImGuiID id) {
    for (BandsCache& c : g_bands)
        if (c.id == id) return c;
    BandsCache& c = g_bands[g_nextBands];
    g_nextBands = (g_nextBands + 1) % kCachedStrips;
    c.id = id;
    // The slot still holds the previous strip's vertices; clearing the flag keeps them from being
    // replayed under the new id.
    c.valid = false;
    return c;
}

// Compares bit patterns, so a NaN matches itself, while 0.0 and -0.0 differ and merely cause a
// redraw. The empty test keeps a possible null data pointer away from memcmp.
bool SameValues(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Appends the cached vertices as the fills that made them appended them: a draw list with 16-bit indices that runs
// out of them on the way starts its next command at the same fill.
void ReplayBands(ImDrawList* dl, const BandsCache& c) {
    const int vertices = static_cast<int>(c.vertices.size()), indices = static_cast<int>(c.indices.size());
    if (vertices == 0) return;
    // For example, 60000 vertices in the current command plus 8000 cached ones pass 65536. One
    // large reservation would change command before the first fill instead of part of the way
    // through.
    if (sizeof(ImDrawIdx) == 2 && dl->_VtxCurrentIdx + static_cast<unsigned int>(vertices) >= (1u << 16)) {
        // Fill by fill (four corners, two triangles each), as AddRectFilled reserves them.
        for (int v = 0, i = 0; v + 4 <= vertices && i + 6 <= indices; v += 4, i += 6) {
            dl->PrimReserve(6, 4);
            std::memcpy(dl->_VtxWritePtr, c.vertices.data() + v, 4 * sizeof(ImDrawVert));
            // Subtracting v leaves the corner within this fill, 0 to 3: in the fifth fill v is 16,
            // so index 18 becomes corner 2. _VtxCurrentIdx has to be read after PrimReserve, which
            // may have begun a new vertex offset and set it back to 0.
            for (int k = 0; k < 6; ++k)
                dl->_IdxWritePtr[k] = static_cast<ImDrawIdx>(
                    dl->_VtxCurrentIdx + (c.indices[static_cast<size_t>(i + k)] - static_cast<unsigned int>(v)));
            dl->_VtxWritePtr += 4;
            dl->_IdxWritePtr += 6;
            // PrimReserve does not advance this counter, and the next shape numbers its vertices
            // from it.
            dl->_VtxCurrentIdx += 4;
        }
        return;
    }
    // PrimReserve takes the index count first, then the vertex count.
    dl->PrimReserve(indices, vertices);
    std::memcpy(dl->_VtxWritePtr, c.vertices.data(), static_cast<size_t>(vertices) * sizeof(ImDrawVert));
    const unsigned int base = dl->_VtxCurrentIdx;
    for (int k = 0; k < indices; ++k)
        dl->_IdxWritePtr[k] = static_cast<ImDrawIdx>(base + c.indices[static_cast<size_t>(k)]);
    dl->_VtxWritePtr += vertices;
    dl->_IdxWritePtr += indices;
    dl->_VtxCurrentIdx += static_cast<unsigned int>(vertices);
}

// DrawWaveformBands for the strip `id`, from its cache while nothing it is drawn from changed.
void DrawBandsCached(ImGuiID id, ImDrawList* dl, const audio::WaveformEnvelope* env, ImVec2 topLeft, float width,
                     float height, float viewStart, float viewEnd, float latencyFraction, const WaveformStyle& style) {
    // The same test as in DrawWaveformBands, made before BandsFor so that a strip with nothing to
    // draw does not push another out of the cache.
    if (!env || env->peak.empty() || width <= 1.0f) return;
    BandsCache& c = BandsFor(id);
    // Compared after rounding to bytes, so a style change too small to alter a channel keeps the
    // cache.
    const ImU32 colours[3] = {OpaqueScaled(style.bassColor), OpaqueScaled(style.midColor),
                              OpaqueScaled(style.trebleColor)};
    const bool enabled[3] = {style.bassEnabled, style.midEnabled, style.trebleEnabled};
    const ImVec2 whiteUv = dl->_Data->TexUvWhitePixel;
    // The cheap comparisons come first, and the band contents are compared only when those agree.
    // For peak the size is enough, because the drawing uses only its count. An input added to
    // DrawWaveformBands must be added here and to the copies below, or old bands stay on screen.
    const bool same = c.valid && c.points == env->peak.size() && c.topLeft.x == topLeft.x && c.topLeft.y == topLeft.y &&
                      c.whiteUv.x == whiteUv.x && c.whiteUv.y == whiteUv.y && c.width == width && c.height == height &&
                      c.viewStart == viewStart && c.viewEnd == viewEnd && c.latency == latencyFraction &&
                      std::equal(colours, colours + 3, c.colours) && std::equal(enabled, enabled + 3, c.enabled) &&
                      SameValues(c.low, env->low) && SameValues(c.mid, env->mid) && SameValues(c.high, env->high);
    if (same) {
        ReplayBands(dl, c);
        return;
    }
    // Taken before drawing: whatever lies past these sizes afterwards is what this strip appended.
    const int firstVertex = dl->VtxBuffer.Size, firstIndex = dl->IdxBuffer.Size, commands = dl->CmdBuffer.Size;
    const unsigned int vtxOffset = dl->_CmdHeader.VtxOffset, base = dl->_VtxCurrentIdx;
    DrawWaveformBands(dl, env, topLeft, width, height, viewStart, viewEnd, latencyFraction, style);
    // Kept only when the fills went into one command (a draw list that ran out of 16-bit indices on the way is
    // drawn afresh next time).
    c.valid = dl->_CmdHeader.VtxOffset == vtxOffset && dl->CmdBuffer.Size == commands;
    if (!c.valid) return;
    // A strip that produced no fills, say with its bands switched off, is kept too; ReplayBands
    // then returns at once.
    c.points = env->peak.size();
    c.low = env->low;
    c.mid = env->mid;
    c.high = env->high;
    c.topLeft = topLeft;
    c.whiteUv = whiteUv;
    c.width = width;
    c.height = height;
    c.viewStart = viewStart;
    c.viewEnd = viewEnd;
    c.latency = latencyFraction;
    std::copy(colours, colours + 3, c.colours);
    std::copy(enabled, enabled + 3, c.enabled);
    c.vertices.assign(dl->VtxBuffer.Data + firstVertex, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
    c.indices.resize(static_cast<size_t>(dl->IdxBuffer.Size - firstIndex));
    // Stored relative to the strip's first vertex, so they fit wherever the strip lands in a later
    // frame: with base 1000, index 1002 is kept as 2.
    for (size_t k = 0; k < c.indices.size(); ++k)
        c.indices[k] = static_cast<ImDrawIdx>(dl->IdxBuffer.Data[firstIndex + static_cast<int>(k)] - base);
}

} // namespace

// Works per channel on the inverted values: 128 with 128 gives 255 - 127 * 127 / 255 = 192. Black
// leaves the other colour unchanged, and no channel gets darker than either input. The result is
// opaque whatever the alphas were.
ImU32 ScreenBlend(ImU32 a, ImU32 b) {
    auto ch = [](ImU32 c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    auto s = [](int x, int y) { return 255 - (255 - x) * (255 - y) / 255; };
    return IM_COL32(s(ch(a, IM_COL32_R_SHIFT), ch(b, IM_COL32_R_SHIFT)),
                    s(ch(a, IM_COL32_G_SHIFT), ch(b, IM_COL32_G_SHIFT)),
                    s(ch(a, IM_COL32_B_SHIFT), ch(b, IM_COL32_B_SHIFT)), 255);
}

// Rounds to the nearest second before choosing the form, so 59.5 shows as 1:00 and 3599.6 as
// 1:00:00. Negative values and NaN fail the comparison and show as 0:00.
void FormatGridTime(float seconds, char* buffer, size_t size) {
    const long long total = seconds > 0.0f ? static_cast<long long>(std::floor(static_cast<double>(seconds) + 0.5)) : 0;
    if (total < 3600)
        std::snprintf(buffer, size, "%lld:%02lld", total / 60, total % 60);
    else
        std::snprintf(buffer, size, "%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
}

// Picks the smallest step that puts major lines at least 68 pixels apart. 240 seconds over 800
// pixels need 20.4, so the step is 30 seconds, or 100 pixels. Past the last step the lines move
// closer together. The width must be above zero.
double GridMajorStep(double visibleSeconds, float width) {
    static const double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600};
    const double wanted = visibleSeconds / width * 68.0;
    for (double step : kSteps)
        if (step >= wanted) return step;
    return 21600.0;
}

// Multiples of five split into fifths and the rest into quarters, which gives even times: 30 is
// divided every 6 seconds, 10 every 2, and 1 every 0.25.
double GridMinorStep(double major) {
    const bool fifths = major >= 5.0 && std::fmod(major, 5.0) == 0.0;
    return fifths ? major / 5.0 : major / 4.0;
}

// Draws one column per pixel, mirrored about the centre. In each column the bands are sorted by
// height and drawn as stacked spans that do not overlap, each in the screen blend of the bands
// reaching that far. With bass 30, mid 20 and treble 10, the span 0 to 10 blends all three, 10 to
// 20 bass and mid, and 20 to 30 is bass alone.
void DrawWaveformBands(ImDrawList* dl, const audio::WaveformEnvelope* env, ImVec2 topLeft, float width, float height,
                       float viewStart, float viewEnd, float latencyFraction, const WaveformStyle& style) {
    if (!env || env->peak.empty() || width <= 1.0f) return;
    const size_t n = env->peak.size();
    // One pixel row is left free for the centre line: a height of 41 gives 20 pixels above it and
    // 20 below.
    const float hh = (height - 1.0f) * 0.5f;
    if (hh <= 0.0f) return;
    viewStart = std::max(viewStart, 0.0f);
    // The minimum width keeps the view from being empty or reversed. WaveformSeekArea limits its
    // view the same way, so bands and marks share one scale.
    viewEnd = std::max(viewStart + 0.0001f, std::min(1.0f, viewEnd));
    const double vw = viewEnd - viewStart;
    const float centre = topLeft.y + hh;
    const ImU32 colours[3] = {OpaqueScaled(style.bassColor), OpaqueScaled(style.midColor),
                              OpaqueScaled(style.trebleColor)};
    const bool enabled[3] = {style.bassEnabled, style.midEnabled, style.trebleEnabled};
    const std::vector<float>* bands[3] = {&env->low, &env->mid, &env->high};
    const int columns = static_cast<int>(width);
    for (int i = 0; i < columns; ++i) {
        // Goes from pixel to track fraction to envelope index: column 200 of 800 over the whole
        // track is 0.25, or point 1000 of 4000. A positive latency reads earlier points and so
        // shifts the picture to the right.
        const double p = ((static_cast<double>(i) / width) * vw + viewStart - static_cast<double>(latencyFraction)) *
                         static_cast<double>(n);
        float h[3];
        ImU32 c[3];
        for (int b = 0; b < 3; ++b) {
            // A disabled band gets height 0 and sorts to the bottom, where the innermost span is
            // skipped, so its colour never enters a blend.
            h[b] = enabled[b] ? std::clamp(BandValue(*bands[b], n, p), 0.0f, 1.0f) * hh : 0.0f;
            c[b] = colours[b];
        }
        // Ascending heights with their colours.
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2 - a; ++b)
                if (h[b] > h[b + 1]) {
                    std::swap(h[b], h[b + 1]);
                    std::swap(c[b], c[b + 1]);
                }
        const float x = topLeft.x + static_cast<float>(i);
        auto span = [&](float from, float to, ImU32 colour) {
            dl->AddRectFilled(ImVec2(x, centre - to), ImVec2(x + 1.0f, centre - from), colour);
            dl->AddRectFilled(ImVec2(x, centre + 1.0f + from), ImVec2(x + 1.0f, centre + 1.0f + to), colour);
        };
        if (h[0] > 0.0f) span(0.0f, h[0], ScreenBlend(ScreenBlend(c[0], c[1]), c[2]));
        if (h[1] > h[0]) span(h[0], h[1], ScreenBlend(c[1], c[2]));
        if (h[2] > h[1]) span(h[1], h[2], c[2]);
    }
}

// A negative f means the mark is not set. A mark outside the view is left out, and the flag at the
// top points into the marked stretch: right for the start, left for the end.
void DrawWaveMark(ImDrawList* dl, float f, bool endMark, ImVec2 a, float width, float height, float viewStart,
                  float viewEnd) {
    if (f < 0.0f) return;
    const float vw = viewEnd - viewStart;
    const float u = (f - viewStart) / vw;
    if (u < 0.0f || u > 1.0f) return;
    const float x = a.x + u * width;
    const ImU32 colour = endMark ? IM_COL32(255, 150, 60, 235) : IM_COL32(80, 200, 255, 235);
    dl->AddLine(ImVec2(x, a.y), ImVec2(x, a.y + height), colour, 2.0f);
    const float tip = endMark ? x - 8.0f : x + 8.0f;
    dl->AddTriangleFilled(ImVec2(x, a.y), ImVec2(tip, a.y), ImVec2(x, a.y + 8.0f), colour);
}

// 1 is seeking, 2 drawing a new loop, 3 and 4 moving the loop's start and end, 5 and 6 the start
// and end markers, 7 and 8 the fade-in and fade-out lengths. It is 0 until the first press; each
// press chooses it anew.
int WaveformDragMode() {
    return g_dragMode;
}

// Returns true only in frames where it wrote a new position to seekFraction. Null for loop,
// markers, fades or seekFraction turns that kind of editing off.
bool WaveformSeekArea(const char* id, const audio::WaveformEnvelope* envelope, float progress, ImVec2 size,
                      float* seekFraction, const WaveformStyle& style, float viewStart, float viewEnd, float startMark,
                      float endMark, WaveLoopEdit* loop, WaveMarkerEdit* markers, WaveFadeEdit* fades, float length,
                      float latencyFraction) {
    // Keeps the fixed ids "##bands" and "##seekarea" apart between strips, for the cache as well
    // as for ImGui. The function has no early return, so the PopID at the end always matches.
    ImGui::PushID(id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float W = size.x, H = size.y;
    const float hh = (H - 1.0f) * 0.5f;
    const float y0 = a.y, bottom = a.y + H;
    viewStart = std::max(viewStart, 0.0f);
    viewEnd = std::max(viewStart + 0.0001f, std::min(1.0f, viewEnd));
    const float vw = viewEnd - viewStart;
    auto xOf = [&](float f) { return a.x + (f - viewStart) / vw * W; };
    progress = std::clamp(progress, 0.0f, 1.0f);
    // Editable markers replace the plain arguments, so the drawing, the fades and the hit tests
    // use the same positions.
    if (markers) {
        startMark = markers->start;
        endMark = markers->end;
    }

    // 1. Background, 2. grid, 3. centre line.
    dl->AddRectFilled(a, ImVec2(a.x + W, bottom), IM_COL32(8, 9, 10, 255));
    if (length > 0.0f && W > 8.0f) {
        const double visible = static_cast<double>(vw) * length;
        const double major = GridMajorStep(visible, W);
        const double minor = GridMinorStep(major);
        const double from = viewStart * static_cast<double>(length), to = viewEnd * static_cast<double>(length);
        // Starts on a multiple of the minor step, so lines stay fixed to their times while the
        // view scrolls. With the view starting at 7 and a step of 2, t begins at 6, is skipped,
        // and the first line is at 8.
        double t = std::floor(from / minor) * minor;
        // The count limits the work when the step is at its largest and the track is extremely
        // long.
        for (int lines = 0; t <= to && lines < 4096; t += minor, ++lines) {
            if (t < from) continue;
            const float x = a.x + static_cast<float>((t / length - viewStart) / vw) * W;
            // Adding half a minor step absorbs the rounding that builds up in t. With major 10 and
            // minor 2, a t of 9.9999 becomes 10.9999, leaves 0.9999 and counts as major, while 8
            // leaves 9 and does not.
            const bool isMajor = std::fmod(t + minor / 2.0, major) < minor;
            dl->AddLine(ImVec2(x, y0), ImVec2(x, bottom),
                        isMajor ? IM_COL32(52, 55, 60, 255) : IM_COL32(28, 30, 33, 255), 1.0f);
            if (!isMajor) continue;
            char label[32];
            FormatGridTime(static_cast<float>(t), label, sizeof label);
            const float textWidth = ImGui::CalcTextSize(label).x;
            if (x + 3.0f + textWidth <= a.x + W - 2.0f)
                dl->AddText(ImVec2(x + 3.0f, y0 + 2.0f), IM_COL32(120, 126, 134, 255), label);
        }
    }
    dl->AddLine(ImVec2(a.x, y0 + hh), ImVec2(a.x + W, y0 + hh), IM_COL32(38, 40, 43, 255), 1.0f);

    // 4. Bands.
    DrawBandsCached(ImGui::GetID("##bands"), dl, envelope, a, W, H, viewStart, viewEnd, latencyFraction, style);

    // 5. Play cursor.
    {
        // Outside the view the cursor rests on the nearer edge, while the cue marks disappear.
        const float x = a.x + std::clamp((progress - viewStart) / vw, 0.0f, 1.0f) * W;
        const float w = std::clamp(style.cursorWidth, 1.0f, 6.0f);
        auto c = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
        // A dark line one pixel wider on each side keeps the cursor visible over bright bands.
        dl->AddLine(ImVec2(x, y0), ImVec2(x, bottom), IM_COL32(0, 0, 0, 150), w + 2.0f);
        dl->AddLine(ImVec2(x, y0), ImVec2(x, bottom),
                    IM_COL32(c(style.cursorColor[0]), c(style.cursorColor[1]), c(style.cursorColor[2]), 255), w);
    }

    // 6. Cue marks.
    DrawWaveMark(dl, startMark, false, a, W, H, viewStart, viewEnd);
    DrawWaveMark(dl, endMark, true, a, W, H, viewStart, viewEnd);

    // 7. Loop region.
    if (loop && loop->enabled && loop->end > loop->start) {
        const float xa = xOf(loop->start), xb = xOf(loop->end);
        // The fill is cut to the strip, while an edge line is drawn only if the edge itself is in
        // view.
        const float left = std::max(xa, a.x), right = std::min(xb, a.x + W);
        if (right > left) dl->AddRectFilled(ImVec2(left, y0), ImVec2(right, bottom), IM_COL32(235, 205, 50, 45));
        for (float x : {xa, xb})
            if (x >= a.x && x <= a.x + W)
                dl->AddLine(ImVec2(x, y0), ImVec2(x, bottom), IM_COL32(245, 215, 60, 255), 3.0f);
    }

    // 8. Fades.
    const bool fadesUsable = fades && fades->length > 0.0f;
    FadeGeometry fg;
    if (fadesUsable) {
        // The fades run from the start mark to the end mark; where a mark is not set, the edge of
        // the view takes its place.
        fg.as = startMark >= 0.0f ? startMark : viewStart;
        fg.ae = endMark >= 0.0f ? endMark : viewEnd;
        const float xa = xOf(fg.as), xe = xOf(fg.ae);
        fg.inHandle = xa;
        fg.outHandle = xe;
        if (fades->fadeIn > 0.0f) {
            // The fade's length over the track's length is a fraction: 6 of 240 is 0.025 past the
            // start. A fade half a pixel wide or less is not drawn, and its handle stays at the
            // start.
            const float xb = xOf(fg.as + fades->fadeIn / fades->length);
            if (xb > xa + 0.5f) {
                const int shape = FadeShapeForDrawing(fades->fadeInShape);
                ImVec2 prev(xa, bottom);
                for (int k = 1; k <= 24; ++k) {
                    const float t = static_cast<float>(k) / 24.0f;
                    const ImVec2 next(xa + t * (xb - xa), bottom - audio::FadeCurve(shape, t) * H);
                    dl->AddLine(prev, next, IM_COL32(120, 220, 255, 230), 2.0f);
                    prev = next;
                }
                dl->AddRectFilled(ImVec2(xa, y0), ImVec2(xb, bottom), IM_COL32(80, 200, 255, 28));
                fg.inHandle = xb;
            }
        }
        if (fades->fadeOut > 0.0f) {
            const float xs = xOf(fg.ae - fades->fadeOut / fades->length);
            if (xe > xs + 0.5f) {
                const int shape = FadeShapeForDrawing(fades->fadeOutShape);
                ImVec2 prev(xs, y0);
                for (int k = 1; k <= 24; ++k) {
                    const float t = static_cast<float>(k) / 24.0f;
                    // Reads the curve backwards, so the line starts at the top and falls as the
                    // mirror image of a fade-in of the same shape.
                    const ImVec2 next(xs + t * (xe - xs), bottom - audio::FadeCurve(shape, 1.0f - t) * H);
                    dl->AddLine(prev, next, IM_COL32(255, 170, 90, 230), 2.0f);
                    prev = next;
                }
                dl->AddRectFilled(ImVec2(xs, y0), ImVec2(xe, bottom), IM_COL32(255, 150, 60, 28));
                fg.outHandle = xs;
            }
        }
        // The handle is drawn for a zero fade too, which is how a new fade can be pulled out of
        // the mark.
        const float hx = fg.inHandle;
        if (hx >= a.x - 2.0f && hx <= a.x + W + 2.0f)
            dl->AddTriangleFilled(ImVec2(hx, y0), ImVec2(hx + 11.0f, y0), ImVec2(hx, y0 + 11.0f),
                                  IM_COL32(130, 225, 255, 255));
        const float ox = fg.outHandle;
        if (ox >= a.x - 2.0f && ox <= a.x + W + 2.0f)
            dl->AddTriangleFilled(ImVec2(ox, y0), ImVec2(ox - 11.0f, y0), ImVec2(ox, y0 + 11.0f),
                                  IM_COL32(255, 180, 100, 255));
    }

    // 9. Border.
    dl->AddRect(a, ImVec2(a.x + W, bottom), IM_COL32(50, 52, 55, 255), 0.0f, 0, 1.0f);

    // 10. Interaction.
    ImGui::InvisibleButton("##seekarea", ImVec2(std::max(W, 1.0f), std::max(H, 1.0f)));
    const ImGuiIO& io = ImGui::GetIO();
    const float mx = io.MousePos.x, my = io.MousePos.y;
    // The mouse as a track fraction: the middle of a view from 0.2 to 0.6 gives 0.4. The clamp
    // holds it at the view's edge when a drag leaves the strip.
    const float m = viewStart + std::clamp((mx - a.x) / std::max(W, 1.0f), 0.0f, 1.0f) * vw;
    const bool alt = io.KeyAlt;
    const bool hovered = ImGui::IsItemHovered();
    const bool regionOn = loop && loop->enabled && loop->end > loop->start;
    auto near = [&](float x, float px) { return std::fabs(mx - x) <= px; };
    // Fade handles react only in the top 16 pixels; below that, a marker at the same x can be
    // reached.
    const bool inHandleBand = my - y0 >= 0.0f && my - y0 <= 16.0f;

    if (hovered) {
        // The resize cursor announces what a press would grab, so these distances have to match
        // those used at the press below.
        bool resize = false;
        if (loop && (alt || (regionOn && (near(xOf(loop->start), 6.0f) || near(xOf(loop->end), 6.0f))))) resize = true;
        if (markers && !alt &&
            ((startMark >= 0.0f && near(xOf(startMark), 6.0f)) || (endMark >= 0.0f && near(xOf(endMark), 6.0f))))
            resize = true;
        if (fadesUsable && inHandleBand && (near(fg.inHandle, 9.0f) || near(fg.outHandle, 9.0f))) resize = true;
        if (resize) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    }

    bool report = false;
    if (ImGui::IsItemActivated()) {
        // Chosen once, at the press, and kept while the button is held, so passing over another
        // handle does not switch the drag. Loop edges come first, then fades, then markers; a seek
        // is what remains.
        g_dragMode = 1;
        if (loop) {
            if (alt) {
                g_loopAnchor = m;
                // The loop starts with no length and shows only once the drag has separated its
                // ends.
                loop->start = loop->end = m;
                loop->enabled = true;
                loop->changed = true;
                g_dragMode = 2;
            } else if (regionOn && near(xOf(loop->start), 6.0f)) {
                g_dragMode = 3;
            } else if (regionOn && near(xOf(loop->end), 6.0f)) {
                g_dragMode = 4;
            }
        }
        if (g_dragMode == 1) {
            // Fades are tested before markers because the handle of a zero fade sits exactly on
            // its marker.
            if (fadesUsable && inHandleBand && near(fg.inHandle, 9.0f))
                g_dragMode = 7;
            else if (fadesUsable && inHandleBand && near(fg.outHandle, 9.0f))
                g_dragMode = 8;
            else if (markers && startMark >= 0.0f && near(xOf(startMark), 6.0f))
                g_dragMode = 5;
            else if (markers && endMark >= 0.0f && near(xOf(endMark), 6.0f))
                g_dragMode = 6;
        }
    }
    // Also runs in the frame of the press, so a plain click already acts.
    if (ImGui::IsItemActive()) {
        switch (g_dragMode) {
        case 2:
            if (loop) {
                // Sorted each frame: with the anchor at 0.5 and the mouse at 0.3 the loop is 0.3
                // to 0.5.
                loop->start = std::min(g_loopAnchor, m);
                loop->end = std::max(g_loopAnchor, m);
                loop->changed = true;
            }
            break;
        case 3:
            if (loop) {
                // The gap of 0.0001 stops the start from reaching the end, which would make the
                // region count as off in the middle of the drag.
                loop->start = std::max(0.0f, std::min(m, loop->end - 0.0001f));
                loop->changed = true;
            }
            break;
        case 4:
            if (loop) {
                loop->end = std::min(1.0f, std::max(m, loop->start + 0.0001f));
                loop->changed = true;
            }
            break;
        case 5:
            if (markers) {
                markers->start = std::clamp(m, 0.0f, 1.0f);
                markers->changed = true;
            }
            break;
        case 6:
            if (markers) {
                markers->end = std::clamp(m, 0.0f, 1.0f);
                markers->changed = true;
            }
            break;
        case 7:
            if (fades) {
                // The reverse of the drawing: from 0.10 to 0.15 of a track of length 240 is a fade
                // of 12. Dragging to the left of the start gives 0.
                fades->fadeIn = std::max(0.0f, m - fg.as) * fades->length;
                fades->changed = true;
            }
            break;
        case 8:
            if (fades) {
                fades->fadeOut = std::max(0.0f, fg.ae - m) * fades->length;
                fades->changed = true;
            }
            break;
        case 1:
            if (seekFraction) {
                const double now = ImGui::GetTime();
                // A press reports at once. After that the mouse must have moved and 0.07 seconds
                // must have passed, so a drag causes about 14 seeks a second at most. A position
                // held back is still new to a later frame of the drag and is reported then.
                report = ImGui::IsItemActivated() ||
                         (std::fabs(m - g_lastSeekFraction) > 0.000000001f && now - g_lastSeekTime >= 0.07);
                if (report) {
                    *seekFraction = m;
                    g_lastSeekTime = now;
                    g_lastSeekFraction = m;
                }
            }
            break;
        default:
            break;
        }
    }

    // InvisibleButton answers to the left button by default, so the right button is checked here
    // by hand. The request is only set, 1 for the fade-in and 2 for the fade-out; nothing here
    // clears it.
    if (fadesUsable && hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && inHandleBand) {
        if (near(fg.inHandle, 9.0f))
            fades->shapeMenu = 1;
        else if (near(fg.outHandle, 9.0f))
            fades->shapeMenu = 2;
    }

    if (hovered && length > 0.0f) {
        dl->AddLine(ImVec2(mx, y0), ImVec2(mx, bottom), IM_COL32(200, 208, 218, 150), 1.0f);
        char label[32];
        FormatGridTime(m * length, label, sizeof label);
        const ImVec2 text = ImGui::CalcTextSize(label);
        const float boxW = text.x + 6.0f;
        float left = mx + 6.0f;
        // Near the right edge the time box moves to the left of the mouse, and the next step keeps
        // it from starting before the strip.
        if (left + boxW > a.x + W) left = mx - 6.0f - boxW;
        left = std::max(left, a.x);
        const float textTop = bottom - 5.0f - text.y;
        dl->AddRectFilled(ImVec2(left, textTop - 2.0f), ImVec2(left + boxW, textTop + text.y + 2.0f),
                          IM_COL32(12, 14, 16, 220), 3.0f);
        dl->AddText(ImVec2(left + 3.0f, textTop), IM_COL32(235, 240, 246, 255), label);
    }

    ImGui::PopID();
    return report;
}

} // namespace ui
