/*
 * Draws and runs the editor of a loudness normaliser as one fixed 624 by 496 canvas in ImGui, with
 * a few ordinary widgets beneath it. Each frame copies the effect's parameters, advances the meter
 * history, paints the picture back to front, and only then tests the same areas for clicks and
 * drags. Edits are made in the copy and reach the effect through setParams, so the copy must be
 * read again after a helper has written to the effect itself. The dragged knob, the about panel
 * and the hover flag are file-wide variables, while the graph view, the visible curves and the
 * open compressor panel sit in the effect's history object.
 */
#include "ui/tools/vyx_editor.h"

#include "audio/effects/vyx_normalizer_effect.h"
#include "platform/clock.h"
#include "ui/lang/translate.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/imgui_compat.h"
#include "ui/tools/editor_controls.h"
#include "ui/tools/effect_rack.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace ui {
namespace {

constexpr float kCanvasW = 624.0f, kCanvasH = 496.0f;
constexpr float kDeg = static_cast<float>(std::numbers::pi / 180.0);

// Colours are plain 0xRRGGBB without alpha, so they have to pass through Col before a draw call.
// Used directly as an ImU32 in ImGui's default layout, they would have red and blue swapped and be
// fully transparent.
constexpr uint32_t kBg = 0x141414, kBar = 0x1A1A1A, kOrange = 0xE8A020, kCompColour = 0xE86050;
constexpr uint32_t kGreen = 0x30C870, kBlue = 0x2090FF, kTeal = 0x40D0C0, kViolet = 0xC060E0, kRed = 0xFF6040;
constexpr uint32_t kText1 = 0xCCCCCC, kText2 = 0xA8A8A8, kText3 = 0x888888, kGrid = 0x1E1E1E, kFrame = 0x2A2A2A;

// Alpha is a separate argument so that one base colour serves for solid, dimmed and tinted
// drawing: 0x40 gives about a quarter opacity, 0xFF is solid.
ImU32 Col(uint32_t rgb, int alpha = 0xFF) {
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

// Indexed by mode % 4, so a mode and its "C" partner four places later share a colour.
const uint32_t kModeColours[4] = {kGreen, kBlue, kOrange, kTeal};
// The first four colours match kModeColours, which ties a curve to its mode button. The fifth
// belongs to the fader curve.
const uint32_t kMeasureColours[5] = {kGreen, kBlue, kOrange, kTeal, kViolet};
const char* const kModeNames[8] = {"Momentary",   "Short",   "Integrated",   "Custom",
                                   "Momentary C", "Short C", "Integrated C", "Custom C"};

// The process-wide editor state: the knob being dragged and the about panel.
int g_activeKnob = -1;
bool g_aboutOpen = false;
// The canvas itself is under the mouse this frame (not a popup or another window over it): clicks count only then.
bool g_canvasHovered = true;

// The order is part of the contract: PresetLabel translates from index 11 on, and the preset menu
// at the end of the editor picks its categories by index range. A row inserted in the middle
// shifts both.
const VyxPreset kPresets[] = {
    {"Spotify  (-14)", -14, -1, 1000, 150},
    {"Spotify Loud  (-11)", -11, -1, 1000, 150},
    {"Apple Music  (-16)", -16, -1, 1000, 150},
    {"YouTube  (-14)", -14, -1, 1000, 150},
    {"Amazon Music  (-14)", -14, -1, 1000, 150},
    {"Tidal  (-14)", -14, -1, 1000, 150},
    {"Deezer  (-15)", -15, -1, 1000, 150},
    {"EBU R128  (-23)", -23, -1, 1500, 250},
    {"ATSC A/85  (-24)", -24, -2, 1500, 250},
    {"TR-B32  (-24)", -24, -1, 1500, 250},
    {"Podcast  (-16)", -16, -1, 1200, 120},
    {"Řeč  (-19)", -19, -1, 1200, 120},
    {"Klub  (-8)", -8, -1, 500, 50},
    {"Na maximum  (-6)", -6, -0.3f, 300, 30},
};
// Must equal the number of rows in kPresets. Nothing ties the two together, and a larger value
// would make the preset menu read past the end of the array.
constexpr int kPresetCount = 14;

// Rows 0 to 10 are names that stay the same in each language, so only the last three go through
// Translate.
const char* PresetLabel(int index) {
    return index >= 11 ? Translate(kPresets[index].label) : kPresets[index].label;
}

// The knobs: id, caption, unit, the parameter, range, step, default.
struct KnobSpec {
    const char* caption;
    const char* unit;
    // A pointer to member, so one loop can read and write any of these parameters with
    // p.*spec.value instead of a switch over the knobs.
    float audio::VyxParams::*value;
    // The step sets the number of decimals shown and the speed of a drag, but values are not
    // snapped to it. The default is what Ctrl+click restores.
    float min, max, step, def;
};
// The index is the knob's identity: 0 to 4 are the main row, 5 is the input gain and 6 to 9 the
// compressor. The same number selects the hit area and is stored in g_activeKnob, and index 3
// (WINDOW) gets special treatment when drawn, so rows can't be reordered on their own.
const KnobSpec kKnobs[10] = {
    {"TARGET LUFS", "LUFS", &audio::VyxParams::targetLufs, -60, 0, 0.1f, -14},
    {"DOWN", "ms", &audio::VyxParams::downMs, 5, 2000, 1, 80},
    {"UP", "ms", &audio::VyxParams::upMs, 10, 4000, 1, 300},
    {"WINDOW", "ms", &audio::VyxParams::customMs, 10, 10000, 1, 1000},
    {"LIMITER", "dBFS", &audio::VyxParams::ceilingDb, -6, 0, 0.1f, -0.3f},
    {"", "", &audio::VyxParams::inputGainDb, -24, 24, 0.1f, 0},
    {"THRESHOLD", "dB", &audio::VyxParams::compThresh, -40, 0, 0.1f, -20},
    {"RATIO", ":1", &audio::VyxParams::compRatio, 1, 8, 0.1f, 3},
    {"ATTACK", "ms", &audio::VyxParams::compAttack, 1, 100, 0.1f, 10},
    {"RELEASE", "ms", &audio::VyxParams::compRelease, 10, 1000, 1, 150},
};

VyxRect R(float x0, float y0, float x1, float y1) {
    return VyxRect{x0, y0, x1, y1};
}

// Position of a value within its range, held to 0..1: a target of -14 in -60..0 gives 46 / 60,
// about 0.77. The range must not be empty, since its width is the divisor.
float Normalised(float v, float min, float max) {
    return std::clamp((v - min) / (max - min), 0.0f, 1.0f);
}

// Sets one line of text in r, centred vertically; align 0 is left, 1 centred, 2 right. Nothing
// clips or wraps it, so a centred text that is too wide spills equally over both edges.
void DrawVyxText(ImDrawList* dl, const VyxCanvas& c, const VyxRect& r, const char* text, float nominal, ImU32 colour,
                 int align, bool bold) {
    ImFont* font = VyxFont(nominal, bold);
    // VyxFont returns null when the atlas lacks the editor's fonts. The default font is then drawn
    // at the same pixel size, so the layout holds.
    if (font == nullptr) font = ImGui::GetFont();
    // The size follows from the nominal size and the canvas scale, not from the size the font was
    // loaded at: nominal 10 at scale 2 gives 24 pixels.
    const float px = nominal * 1.2f * c.s;
    const ImVec2 size = font->CalcTextSizeA(px, FLT_MAX, 0.0f, text);
    const ImVec2 a = c.p(r.x0, r.y0), b = c.p(r.x1, r.y1);
    const float x = align == 0 ? a.x : align == 1 ? (a.x + b.x - size.x) / 2.0f : b.x - size.x;
    dl->AddText(font, px, ImVec2(x, (a.y + b.y - size.y) / 2.0f), colour, text);
}

void Fill(ImDrawList* dl, const VyxCanvas& c, const VyxRect& r, ImU32 colour, float rounding = 0.0f) {
    dl->AddRectFilled(c.p(r.x0, r.y0), c.p(r.x1, r.y1), colour, rounding * c.s);
}

void Frame(ImDrawList* dl, const VyxCanvas& c, const VyxRect& r, ImU32 colour, float rounding = 0.0f,
           float thickness = 1.0f) {
    dl->AddRect(c.p(r.x0, r.y0), c.p(r.x1, r.y1), colour, rounding * c.s, 0, thickness * c.s);
}

// Draws a knob for v in 0..1 over a sweep of 288 degrees. ImGui measures angles from the right and
// clockwise on screen, so -234 degrees is the lower left, 54 the lower right, and v = 0.5 points
// straight up at -90.
void DrawVyxKnob(ImDrawList* dl, const VyxCanvas& c, const VyxRect& r, float v, bool dimmed, const char* text) {
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    const float radius = std::min(w, h) / 2.0f - 4.0f;
    // A rectangle of 8 units or less leaves no room for the ring.
    if (radius <= 0.0f) return;
    const float cx = (r.x0 + r.x1) / 2.0f, cy = (r.y0 + r.y1) / 2.0f;
    const ImVec2 centre = c.p(cx, cy);
    dl->PathArcTo(centre, radius * c.s, -234.0f * kDeg, 54.0f * kDeg, 48);
    dl->PathStroke(Col(0x333333), 0, 3.0f * c.s);
    const float end = v * 288.0f - 144.0f;
    // Below about v = 0.002 the lit arc would be shorter than half a degree, so only the grey ring
    // and the pointer dot are drawn.
    if (end > -143.5f) {
        dl->PathArcTo(centre, radius * c.s, -234.0f * kDeg, (end - 90.0f) * kDeg, 48);
        dl->PathStroke(dimmed ? Col(kOrange, 0x47) : Col(kOrange), 0, 3.0f * c.s);
    }
    const float a = (end - 90.0f) * kDeg;
    dl->AddCircleFilled(c.p(cx + (radius - 2.0f) * std::cos(a), cy + (radius - 2.0f) * std::sin(a)), 3.0f * c.s,
                        dimmed ? Col(0x5A5A5A) : Col(0xFFFFFF));
    dl->AddCircleFilled(centre, (radius - 9.0f) * c.s, Col(0x1E1E1E));
    // Small knobs carry no number inside. The input gain knob is 40 units wide and has its value
    // drawn below it by the editor.
    if (text == nullptr || w < 50.0f) return;
    float nominal = std::min(17.0f, 0.7f * (radius - 9.0f));
    const float limit = 2.0f * (radius - 9.0f) * 0.92f * 1.2f;
    ImFont* font = VyxFont(nominal, true);
    if (font == nullptr) font = ImGui::GetFont();
    const float width = font->CalcTextSizeA(nominal * 1.2f, FLT_MAX, 0.0f, text).x;
    // Shrinks a long number in proportion. A 72 unit knob has radius 32 and nominal size 16.1,
    // with a limit of about 50.8; a text measuring 60 would drop to a nominal size of about 13.6.
    if (width > limit && width > 0.0f) nominal *= limit / width;
    DrawVyxText(dl, c, R(cx - radius, cy - 8, cx + radius, cy + 8), text, nominal,
                dimmed ? Col(0x6E6E6E) : Col(0xFFFFFF), 1, true);
}

void DrawVyxButton(ImDrawList* dl, const VyxCanvas& c, const VyxRect& r, const char* label, uint32_t colour, bool lit) {
    // The half-unit inset keeps the one-unit outline, which is centred on its path, inside the
    // rectangle.
    const VyxRect in = R(r.x0 + 0.5f, r.y0 + 0.5f, r.x1 - 0.5f, r.y1 - 0.5f);
    Fill(dl, c, in, lit ? Col(colour, 0x40) : Col(kBar), 4.0f);
    Frame(dl, c, in, lit ? Col(colour) : Col(colour, 0x66), 4.0f);
    DrawVyxText(dl, c, in, label, 10.0f, lit ? Col(colour) : Col(colour, 0x8B), 1, lit);
}

// Steps below 1 show one decimal, others none, so the text matches the fineness of the control.
std::string ValueText(float value, float step) {
    char text[32];
    std::snprintf(text, sizeof text, step < 1.0f ? "%.1f" : "%.0f", value);
    return text;
}

// ---- meters and graph ----

void DrawVyxMeterBar(ImDrawList* dl, const VyxCanvas& c, const VyxRect& bar, float dB, const char* label) {
    Fill(dl, c, bar, Col(0x0A0A0A), 2.0f);
    // The scale runs from -60 to +6 dB, 66 dB in all. -12 dB gives 48 / 66, so about 73 percent of
    // the bar is filled.
    const float f = std::clamp((dB + 60.0f) / 66.0f, 0.0f, 1.0f);
    const float h = bar.y1 - bar.y0;
    const float filledTop = 1.0f - f; // fraction from the top where the fill starts
    // Gradient bands as fractions from the top of the bar. They must touch each other and cover 0
    // to 1, or gaps would show in the fill.
    static const struct {
        float a, b;
        uint32_t top, bottom;
    } kBands[] = {{0.0f, 0.1f, 0xFF2020, 0xFF2020},
                  {0.1f, 0.2f, 0xFF2020, 0xFFCC00},
                  {0.2f, 0.42f, 0xFFCC00, 0x50DD50},
                  {0.42f, 1.0f, 0x50DD50, 0x30C870}};
    for (const auto& band : kBands) {
        // Clips the band to the filled part. At -12 dB the fill starts at about 0.27, so the first
        // two bands are skipped and the third begins inside its own range.
        const float from = std::max(band.a, filledTop), to = band.b;
        if (to <= from) continue;
        // Takes the colour at a fixed height of the bar rather than stretching the gradient over
        // the fill, so a given level has the same colour however high the meter stands.
        auto mix = [&](float t) {
            const float k = (t - band.a) / (band.b - band.a);
            auto ch = [&](int shift) {
                const float x = ((band.top >> shift) & 0xFF) * (1 - k) + ((band.bottom >> shift) & 0xFF) * k;
                return static_cast<uint32_t>(std::lround(x));
            };
            return Col((ch(16) << 16) | (ch(8) << 8) | ch(0));
        };
        const ImU32 top = mix(from), bottom = mix(to);
        dl->AddRectFilledMultiColor(c.p(bar.x0, bar.y0 + from * h), c.p(bar.x1, bar.y0 + to * h), top, top, bottom,
                                    bottom);
    }
    DrawVyxText(dl, c, R(bar.x0, bar.y1, bar.x1, bar.y1 + 10), label, 7.0f, Col(kText3), 1, true);
}

void DrawVyxPeakMeter(ImDrawList* dl, const VyxCanvas& c, const VyxRect& panel, float left, float right, bool output) {
    Fill(dl, c, panel, Col(0x111111), 4.0f);
    Frame(dl, c, panel, Col(kFrame), 4.0f);
    DrawVyxText(dl, c, R(panel.x0, panel.y0, panel.x1, panel.y0 + 14), output ? "OUT" : "IN", 8.5f, Col(kText1), 1,
                true);
    const VyxRect area = R(panel.x0 + 3, panel.y0 + 16, panel.x1 - 3, panel.y1 - 28);
    const float barW = (area.x1 - area.x0 - 2.0f) / 2.0f;
    DrawVyxMeterBar(dl, c, R(area.x0, area.y0, area.x0 + barW, area.y1), left, "L");
    DrawVyxMeterBar(dl, c, R(area.x1 - barW, area.y0, area.x1, area.y1), right, "R");
    for (int db : {0, -6, -12, -24, -48}) {
        // Has to use the same 66 dB scale as DrawVyxMeterBar, otherwise the marks would not line
        // up with the fill.
        const float y = area.y1 - (db + 60.0f) / 66.0f * (area.y1 - area.y0);
        dl->AddLine(c.p(area.x0, y), c.p(area.x1, y), Col(kFrame), c.s);
        char label[8];
        std::snprintf(label, sizeof label, "%d", db);
        DrawVyxText(dl, c, R(area.x0, y - 15, area.x1, y - 5), label, 9.0f, Col(0xAAAAAA), 1, true);
    }
    const float peak = std::max(left, right);
    char text[16];
    if (peak <= -59.0f)
        std::snprintf(text, sizeof text, "-inf");
    else
        std::snprintf(text, sizeof text, "%.1f", peak);
    const float fill = std::clamp((peak + 60.0f) / 66.0f, 0.0f, 1.0f);
    // Grey covers the lowest 5 percent, up to about -56.7 dB; red starts above 0 dB, and green
    // lies between.
    const ImU32 colour = fill <= 0.05f ? Col(kText3) : peak > 0.0f ? Col(0xFF4040) : Col(0x80EE80);
    DrawVyxText(dl, c, R(panel.x0, panel.y1 - 12, panel.x1, panel.y1), text, 8.0f, colour, 1, true);
}

void DrawVyxReadouts(ImDrawList* dl, const VyxCanvas& c, const VyxEditorLayout& layout,
                     const audio::VyxMeterHistory& h) {
    // The first five entries follow the curve numbering used by curveShown and kMeasureColours.
    // The sixth, the limiter, has no curve and is treated separately throughout.
    const float values[6] = {h.momentary, h.shortTerm, h.integrated, h.custom, h.gain, h.limiterReduction};
    static const char* const kCaptions[6] = {"M", "S", "I", "C", "FADER", "LIM"};
    for (int i = 0; i < 6; ++i) {
        const float x = layout.readouts.x0 + layout.cellWidth * i;
        const VyxRect cell = R(x, layout.readouts.y0, x + layout.cellWidth - 4, layout.readouts.y1);
        Fill(dl, c, cell, Col(kBar), 3.0f);
        const bool shown = i < 5 ? h.curveShown(i) : true;
        // The test for i == 5 has to come first, because kMeasureColours has only five entries.
        ImU32 colour = i == 5 ? Col(kText1) : shown ? Col(kMeasureColours[i]) : Col(kText3);
        DrawVyxText(dl, c, R(x + 6, cell.y0 + 2, cell.x1, cell.y0 + 12), kCaptions[i], 9.0f, colour, 0, true);
        char text[16];
        const float v = values[i];
        // Readings at or below -69 are shown as no signal. The limiter value is exempt and is
        // instead rounded up to 0.0 when above -0.1, which avoids printing "-0.0".
        if (i < 5 && v <= -69.0f)
            std::snprintf(text, sizeof text, "-inf");
        else if (i == 4)
            std::snprintf(text, sizeof text, "%+.1f", v);
        else if (i == 5)
            std::snprintf(text, sizeof text, "%.1f", v > -0.1f ? 0.0f : v);
        else
            std::snprintf(text, sizeof text, "%.1f", v);
        // The colour is replaced only after the caption has been drawn, so the limiter's caption
        // keeps its bright colour while its number turns red from a reduction of more than 0.3 dB.
        if (i == 5) colour = v < -0.3f ? Col(kRed) : Col(kText3);
        DrawVyxText(dl, c, R(cell.x0, 55, cell.x1, cell.y1), text, 14.0f, colour, 1, true);
    }
}

// Shows how far the level after the gain is from the target, for the measurement the mode uses.
// With a target of -14 and a level of -13.2 the difference is +0.8: outside the 0.5 that counts as
// on target, inside the 1.5 that is still orange.
void DrawVyxTargetLed(ImDrawList* dl, const VyxCanvas& c, const VyxRect& r, int mode, float target,
                      const audio::VyxMeterHistory& h) {
    const float cx = (r.x0 + r.x1) / 2.0f, cy = (r.y0 + r.y1) / 2.0f;
    // Folds the eight modes onto four measurements. The second modulo brings a negative mode into
    // 0..3 as well.
    const int column = ((mode % 4) + 4) % 4;
    float v = -70.0f;
    bool missing = false;
    if (column == 0) v = h.momentary + h.gain;
    if (column == 1) v = h.shortTerm + h.gain;
    if (column == 2) v = h.outputEstimate;
    if (column == 3) {
        // Tests the raw reading before the gain is added: -70 with a gain of +24 would become -46
        // and pass the check below as a real level. Written as a negation, the test also catches
        // NaN.
        missing = !(h.custom > -69.0f);
        v = h.custom + h.gain;
    }
    ImU32 colour = Col(0x444444);
    char text[16] = "--";
    if (!missing && v > -69.0f) {
        const float d = v - target;
        if (std::fabs(d) < 0.5f) {
            colour = Col(kGreen);
            std::snprintf(text, sizeof text, "%s", Translate("V CÍLI"));
        } else {
            colour = std::fabs(d) < 1.5f ? Col(kOrange) : Col(0xFF5030);
            std::snprintf(text, sizeof text, d > 0 ? "+%.1f" : "%.1f", d);
        }
    }
    DrawVyxText(dl, c, R(cx - 24, cy - 16, cx + 24, cy - 7), Translate("CÍL"), 7.5f, Col(kText3), 1, true);
    // Replaces only the alpha byte, the top one in ImGui's default colour layout, to get a faint
    // halo in the same colour.
    const ImU32 glow = (colour & 0x00FFFFFF) | (0x40u << 24);
    dl->AddCircleFilled(c.p(cx, cy), 9.0f * c.s, glow);
    dl->AddCircleFilled(c.p(cx, cy), 5.5f * c.s, colour);
    dl->AddCircle(c.p(cx, cy), 5.5f * c.s, IM_COL32(255, 255, 255, 0x80), 0, c.s);
    DrawVyxText(dl, c, R(cx - 26, cy + 8, cx + 26, cy + 18), text, 8.0f, colour, 1, true);
}

void DrawVyxLraDial(ImDrawList* dl, const VyxCanvas& c, const VyxRect& dial, const VyxRect& caption, float value,
                    bool output) {
    const float cx = (dial.x0 + dial.x1) / 2.0f, cy = (dial.y0 + dial.y1) / 2.0f;
    const float radius = std::min(dial.x1 - dial.x0, dial.y1 - dial.y0) / 2.0f;
    dl->AddCircleFilled(c.p(cx, cy), radius * c.s, Col(0x333333));
    dl->AddCircle(c.p(cx, cy), (radius - 3.0f) * c.s, Col(kOrange), 0, 2.0f * c.s);
    dl->AddCircleFilled(c.p(cx, cy), (radius - 5.0f) * c.s, Col(0x1E1E1E));
    char text[16];
    // A range this close to zero is shown as dashes, meaning no measurement yet, rather than as a
    // number.
    if (value <= 0.05f)
        std::snprintf(text, sizeof text, "--");
    else
        std::snprintf(text, sizeof text, "%.1f", value);
    DrawVyxText(dl, c, R(cx - radius, cy - 14, cx + radius, cy + 6), text, 20.0f, Col(0xFFFFFF), 1, true);
    DrawVyxText(dl, c, R(cx - radius, cy + 7, cx + radius, cy + 17), "LU", 8.0f, Col(kText2), 1, false);
    DrawVyxText(dl, c, caption, output ? "LRA OUT" : "LRA IN", 9.0f, Col(kText1), 1, true);
}

struct Plot {
    float left, top, width, height, bottom;
};

// Inner drawing area of the graph: 32 units on the left are kept for the scale and 14 at the
// bottom for the time row. The frame and the curves both take it from here, which keeps the lines
// on their grid. The graph of 496 by 198 units leaves 462 by 182.
Plot PlotOf(const VyxRect& g) {
    Plot p;
    p.left = g.x0 + 32;
    p.top = g.y0 + 2;
    p.width = (g.x1 - 2) - p.left;
    p.bottom = g.y1 - 14;
    p.height = p.bottom - p.top;
    return p;
}

// Draws the background, grid, labels and tabs for view 0 (loudness), 1 (fader) or 2 (spectrum). It
// fills the whole graph area, so it has to run before the curves.
void DrawVyxGraphFrame(ImDrawList* dl, const VyxCanvas& c, const VyxRect& g, float target, int64_t frames, double rate,
                       int view) {
    Fill(dl, c, g, Col(0x111111), 5.0f);
    Frame(dl, c, g, Col(kFrame), 5.0f);
    const Plot p = PlotOf(g);
    const float right = p.left + p.width;
    char label[24];
    if (view == 0) {
        // These marks use the -60 to +6 scale that DrawVyxGraphCurves passes on for the loudness
        // curves; a change to one needs the other.
        for (int v : {6, 0, -6, -12, -18, -23, -30, -40, -50, -60}) {
            const float y = p.bottom - std::clamp((v + 60.0f) / 66.0f, 0.0f, 1.0f) * p.height;
            const bool marked = v == 0 || v == -23;
            dl->AddLine(c.p(p.left, y), c.p(right, y), marked ? Col(0x303020) : Col(kGrid), c.s);
            std::snprintf(label, sizeof label, "%d", v);
            DrawVyxText(dl, c, R(g.x0, y - 10, g.x0 + 29, y), label, 8.0f, marked ? Col(kOrange, 0x99) : Col(kText3), 2,
                        false);
        }
        const float y = p.bottom - std::clamp((target + 60.0f) / 66.0f, 0.0f, 1.0f) * p.height;
        // Dashes of 6 units with gaps of 4. The last one is cut at the right edge so that it stays
        // inside the plot.
        for (float x = p.left; x < right; x += 10.0f)
            dl->AddLine(c.p(x, y), c.p(std::min(x + 6.0f, right), y), Col(kOrange, 0x80), c.s);
        std::snprintf(label, sizeof label, "%.1f LUFS", target);
        DrawVyxText(dl, c, R(g.x1 - 58, y - 10, g.x1 - 3, y), label, 8.0f, Col(kOrange, 0xCC), 2, true);
    } else if (view == 1) {
        for (int v : {24, 12, 0, -12, -24}) {
            const float y = p.bottom - std::clamp((v + 24.0f) / 48.0f, 0.0f, 1.0f) * p.height;
            dl->AddLine(c.p(p.left, y), c.p(right, y), v == 0 ? Col(0x353028) : Col(kGrid), c.s);
            std::snprintf(label, sizeof label, "%s%d", v > 0 ? "+" : "", v);
            DrawVyxText(dl, c, R(g.x0, y - 10, g.x0 + 29, y), label, 8.0f, v == 0 ? Col(kViolet, 0xB3) : Col(kText3), 2,
                        false);
        }
        DrawVyxText(dl, c, R(g.x0 + 4, g.y0 + 2, g.x0 + 30, g.y0 + 10), "dB", 7.0f, Col(kText3), 0, false);
    } else {
        for (int v : {0, -20, -40, -60, -80}) {
            const float y = p.bottom - std::clamp((v + 90.0f) / 90.0f, 0.0f, 1.0f) * p.height;
            dl->AddLine(c.p(p.left, y), c.p(right, y), Col(kGrid), c.s);
            std::snprintf(label, sizeof label, "%d", v);
            DrawVyxText(dl, c, R(g.x0, y - 10, g.x0 + 29, y), label, 8.0f, Col(kText3), 2, false);
        }
        static const struct {
            double hz;
            const char* label;
        } kLines[] = {{100, "100"}, {1000, "1k"}, {10000, "10k"}};
        for (const auto& line : kLines) {
            // Logarithmic frequency axis from 20 Hz over three decades to 20 kHz: 1000 Hz lands at
            // log(50) / log(1000), about 57 percent of the width.
            const float x = p.left + static_cast<float>(std::log(line.hz / 20.0) / std::log(1000.0)) * p.width;
            dl->AddLine(c.p(x, p.top), c.p(x, p.bottom), Col(kGrid), c.s);
            DrawVyxText(dl, c, R(x - 15, p.bottom + 1, x + 15, g.y1), line.label, 7.5f, Col(kText3), 1, false);
        }
        DrawVyxText(dl, c, R(g.x0 + 4, g.y0 + 2, g.x0 + 30, g.y0 + 10), "dB", 7.0f, Col(kText3), 0, false);
    }
    // The curves enter at the right edge (the newest entry) and move left, so "now" marks the right end.
    DrawVyxText(dl, c, R(p.left, p.bottom, p.left + 30, g.y1), "-60s", 8.0f, Col(kText3), 0, false);
    DrawVyxText(dl, c, R(right - 30, p.bottom, right, g.y1), "now", 8.0f, Col(kText3), 2, false);
    int seconds = 0;
    // Measured time is counted in audio frames, so it depends on the sample rate. The guard keeps
    // the clock at 0:00 until there is a valid rate; 125 seconds print as 2:05.
    if (frames > 0 && rate > 0.0) seconds = static_cast<int>(static_cast<double>(frames) / rate);
    std::snprintf(label, sizeof label, "%d:%02d", seconds / 60, seconds % 60);
    DrawVyxText(dl, c, R(p.left + 4, p.top + 2, p.left + 60, p.top + 13), label, 9.0f, Col(kOrange, 0xB3), 0, true);
    DrawVyxText(dl, c, R(p.left + 4, p.top + 13, p.left + 60, p.top + 22), "INT", 7.5f, Col(kText3), 0, false);
    static const char* const kTabs[3] = {"LOUDNESS", "FADER", "SPECTRUM"};
    for (int k = 0; k < 3; ++k) {
        // The click test in DrawVyxNormalizerEditor repeats these numbers, so both must change
        // together. The third tab is cut at 438, where the legend begins.
        const VyxRect tab = R(210 + 78.0f * k, 148, std::min(438.0f, 288 + 78.0f * k), 161);
        DrawVyxText(dl, c, tab, kTabs[k], 8.5f, k == view ? Col(kOrange) : Col(kText3), 1, true);
        if (k > 0) DrawVyxText(dl, c, R(tab.x0 - 4, tab.y0, tab.x0 + 4, tab.y1), "|", 8.5f, Col(kText3), 1, false);
    }
}

// Draws one curve from ring buffer number ring, one entry per canvas unit. lo and span give the
// scale: -60 and 66 for loudness, -24 and 48 for gain.
void DrawVyxLufsHistory(ImDrawList* dl, const VyxCanvas& c, const Plot& p, const audio::VyxMeterHistory& h, int ring,
                        float lo, float span, ImU32 colour, float thickness, bool dashed) {
    // Never takes more entries than have been recorded or than fit the width. Fewer than two
    // points make no line.
    const int n = std::min(h.fill, static_cast<int32_t>(p.width));
    if (n < 2) return;
    const int length = audio::VyxMeterHistory::kLength;
    auto point = [&](int i) {
        // The newest entry lies just before writeIndex, and i counts back from it. Adding the
        // length keeps the index from going negative: with writeIndex 0 and i = 0 it wraps to the
        // last slot.
        const float v = h.curves[ring][(h.writeIndex - i + length - 1) % length];
        const float f = std::clamp((v - lo) / span, 0.0f, 1.0f);
        return c.p(p.left + p.width - 1.0f - static_cast<float>(i), p.bottom - f * p.height);
    };
    if (!dashed) {
        // Static so that the memory is reused from frame to frame; resize(0) empties the list but
        // keeps its capacity. AddPolyline copies what it needs, so the next curve may overwrite
        // the points.
        static ImVector<ImVec2> points;
        points.resize(0);
        for (int i = 0; i < n; ++i)
            points.push_back(point(i));
        dl->AddPolyline(points.Data, points.Size, colour, 0, thickness * c.s);
        return;
    }
    // Six entries on, six off, counted by the entry's running number and not by its place on
    // screen, so the dashes travel with the curve. Entry 99 is i = 0 after 100 updates and i = 1
    // after 101, and is drawn both times. The double modulo covers negative numbers.
    for (int i = 1; i < n; ++i)
        if (((h.updates - 1 - i) % 12 + 12) % 12 < 6) dl->AddLine(point(i - 1), point(i), colour, thickness * c.s);
}

void DrawVyxGraphCurves(ImDrawList* dl, const VyxCanvas& c, const VyxRect& g, const audio::VyxMeterHistory& h,
                        const audio::VyxMeters& meters, int mode, int view) {
    const Plot p = PlotOf(g);
    if (view == 2) {
        // The spectrum is held in atomics, so it is copied into plain floats first. Relaxed loads
        // make each band valid by itself, but the bands may come from different updates.
        float bands[audio::VyxMeters::kBands];
        for (int n = 0; n < audio::VyxMeters::kBands; ++n)
            bands[n] = meters.spectrum[n].load(std::memory_order_relaxed);
        static ImVector<ImVec2> outline;
        VyxSpectrumOutline(bands, audio::VyxMeters::kBands, p.left, p.bottom, p.width, p.height, outline);
        for (ImVec2& v : outline)
            v = c.p(v.x, v.y);
        AddConcavePolyFilled(dl, outline.Data, outline.Size, Col(kBlue, 0x38));
        // Leaves out the first and last points, the bottom corners that close the filled shape, so
        // the bright line follows only the spectrum itself.
        dl->AddPolyline(outline.Data + 1, outline.Size - 2, Col(kBlue), 0, 1.3f * c.s);
        return;
    }
    if (view == 0) {
        // The fader goes first and so lies beneath the loudness curves. It has its own scale of
        // -24 to +24 dB, labelled along the right edge further down.
        if (h.curveShown(4)) DrawVyxLufsHistory(dl, c, p, h, 4, -24.0f, 48.0f, Col(kViolet), 1.2f, false);
        // Counts down so that Momentary is painted last and stays on top where curves cross.
        for (int m = 3; m >= 0; --m)
            if (h.curveShown(m))
                DrawVyxLufsHistory(dl, c, p, h, m, -60.0f, 66.0f, Col(kMeasureColours[m]), 1.5f, false);
        if (h.curveShown(4)) {
            for (int v : {24, 12, 0, -12, -24}) {
                const float y = p.bottom - (v + 24.0f) / 48.0f * p.height;
                char label[8];
                std::snprintf(label, sizeof label, "%s%d", v > 0 ? "+" : "", v);
                DrawVyxText(dl, c, R(g.x1 - 30, y - 10, g.x1 - 3, y), label, 7.0f, Col(kViolet, 0x80), 2, false);
            }
        }
        return;
    }
    const int column = ((mode % 4) + 4) % 4;
    // In the fader view, rings 5 to 8 hold one gain curve per measurement. The one the current
    // mode uses is solid and thicker, the others are dashed for comparison.
    for (int m = 0; m < 4; ++m)
        if (h.curveShown(m))
            DrawVyxLufsHistory(dl, c, p, h, 5 + m, -24.0f, 48.0f, Col(kMeasureColours[m]), m == column ? 1.7f : 1.2f,
                               m != column);
}

// Shared by the legend's drawing and its click test, so the two can't drift apart.
VyxRect LegendRect(int k) {
    return R(438 + 24.0f * k, 150, 460 + 24.0f * k, 162);
}

void DrawVyxGraphLegend(ImDrawList* dl, const VyxCanvas& c, const VyxRect& g, const audio::VyxMeterHistory& h, int mode,
                        int view) {
    if (view == 2) {
        DrawVyxText(dl, c, R(g.x1 - 122, g.y0 + 6, g.x1 - 4, g.y0 + 16), Translate("SPEKTRUM (výstup)"), 8.0f,
                    Col(kBlue, 0xCC), 0, true);
        return;
    }
    static const char* const kLetters[5] = {"M", "S", "I", "C", "F"};
    const int column = ((mode % 4) + 4) % 4;
    const int entries = view == 0 ? 5 : 4;
    for (int k = 0; k < entries; ++k) {
        const VyxRect r = LegendRect(k);
        const bool shown = h.curveShown(k);
        const float y = (r.y0 + r.y1) / 2.0f;
        const ImU32 swatch = shown ? Col(kMeasureColours[k]) : Col(kText3, 0x80);
        // Repeats the graph's line style: dashes for the measurements not in use, a solid stroke
        // for the active one.
        if (view == 1 && k != column) {
            for (int piece = 0; piece < 3; ++piece)
                dl->AddLine(c.p(r.x0 + 4.0f * piece, y), c.p(r.x0 + 4.0f * piece + 2.0f, y), swatch, 1.5f * c.s);
        } else {
            dl->AddLine(c.p(r.x0, y), c.p(r.x0 + 10, y), swatch, 1.5f * c.s);
        }
        DrawVyxText(dl, c, R(r.x0 + 12, r.y0, r.x1, r.y1), kLetters[k], 9.0f,
                    shown ? Col(kMeasureColours[k]) : Col(kText3, 0x99), 0, view == 1 && k == column);
    }
}

// Fills its whole area first and thereby hides the main knobs beneath, so it must be drawn after
// them. With the compressor off the knobs are dimmed but still show their values.
void DrawVyxCompPanel(ImDrawList* dl, const VyxCanvas& c, const VyxEditorLayout& layout, const audio::VyxParams& p,
                      float reduction) {
    Fill(dl, c, layout.compPanel, Col(kBg));
    DrawVyxText(dl, c, R(82, 356, 542, 369), "COMPRESSOR", 9.5f, Col(kCompColour, 0xE6), 1, true);
    DrawVyxText(dl, c, R(482, 356, 538, 369), p.compOn ? "ON" : "OFF", 8.0f, p.compOn ? Col(kGreen) : Col(kText3), 2,
                false);
    for (int k = 0; k < 4; ++k) {
        const KnobSpec& spec = kKnobs[6 + k];
        const VyxRect& r = layout.compKnobs[k];
        const float value = p.*spec.value;
        DrawVyxKnob(dl, c, r, Normalised(value, spec.min, spec.max), !p.compOn, ValueText(value, spec.step).c_str());
        DrawVyxText(dl, c, R(r.x0 - 10, layout.captionY0, r.x1 + 10, layout.captionY1), spec.caption, 9.0f, Col(kText1),
                    1, true);
        DrawVyxText(dl, c, R(r.x0 - 10, layout.unitY0, r.x1 + 10, layout.unitY1), spec.unit, 8.5f, Col(kText2), 1,
                    false);
    }
    const VyxRect& gr = layout.compGr;
    Fill(dl, c, gr, Col(0x0E0E0E), 2.0f);
    Frame(dl, c, gr, Col(kFrame), 2.0f);
    // Reduction arrives as a negative number of dB and fills the bar from the top, full at 18 dB:
    // -6 gives a third, 18 of the 54 units inside the frame. Positive values count as none.
    const float f = std::min(18.0f, std::max(0.0f, -reduction)) / 18.0f;
    if (f > 0.0f)
        Fill(dl, c, R(gr.x0 + 1, gr.y0 + 1, gr.x1 - 1, gr.y0 + 1 + f * (gr.y1 - gr.y0 - 2)), Col(kCompColour), 2.0f);
    DrawVyxText(dl, c, R(gr.x0 - 6, gr.y0 - 11, gr.x1 + 6, gr.y0 - 1), "GR", 7.0f, Col(kText3), 1, true);
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", reduction);
    DrawVyxText(dl, c, R(gr.x0 - 10, gr.y1 + 1, gr.x1 + 10, gr.y1 + 11), text, 7.5f,
                reduction < -0.3f ? Col(kCompColour) : Col(kText3), 1, true);
}

void DrawVyxAbout(ImDrawList* dl, const VyxCanvas& c) {
    Fill(dl, c, R(0, 0, kCanvasW, kCanvasH), IM_COL32(0, 0, 0, 0x8C));
    Fill(dl, c, R(102, 13, 522, 483), Col(0x161616));
    Frame(dl, c, R(102, 13, 522, 483), Col(kOrange));
    DrawVyxText(dl, c, R(102, 43, 522, 74), "Vyx NORMALIZER", 25.0f, Col(kOrange), 1, true);
    char version[64];
    std::snprintf(version, sizeof version, "%s %s", Translate("verze"), "1.0");
    DrawVyxText(dl, c, R(102, 79, 522, 103), version, 18.0f, Col(kText1), 1, true);
    DrawVyxText(dl, c, R(102, 111, 522, 131), Translate("Srovnání hlasitosti LUFS — EBU R128 / ITU-R BS.1770"), 14.0f,
                Col(kText3), 1, false);
    Fill(dl, c, R(142, 163, 482, 164), Col(0x372D1E));
    Fill(dl, c, R(142, 237, 482, 238), Col(0x372D1E));
    DrawVyxText(dl, c, R(102, 211, 522, 229.5f), Translate("VST je ochranná známka Steinberg Media Technologies GmbH."),
                12.5f, Col(kText3), 1, false);
    DrawVyxText(dl, c, R(102, 249, 522, 265),
                Translate("Licence a upozornění najdeš v souboru NOTICES vedle programu. Kliknutím panel zavřeš."),
                10.0f, Col(0x787878), 1, false);
}

// Has to be drawn first, since it paints the background of the entire canvas.
void DrawVyxHeader(ImDrawList* dl, const VyxCanvas& c, const VyxEditorLayout& layout, bool compPanelOpen, int column) {
    Fill(dl, c, R(0, 0, kCanvasW, kCanvasH), Col(kBg));
    Fill(dl, c, R(0, 0, kCanvasW, 44), Col(kBar));
    Fill(dl, c, R(0, 43, kCanvasW, 44), Col(kOrange));
    DrawVyxText(dl, c, R(56, 0, 206, 44), "Vyx NORMALIZER", 14.0f, Col(kOrange), 0, true);
    DrawVyxText(dl, c, R(6, 484, 76, 495), "1.0", 8.0f, Col(kText3), 0, false);
    Fill(dl, c, layout.separator, Col(0x282828));
    // DrawVyxCompPanel writes its own captions in the same rows, so the main ones are left out
    // while it is open.
    if (!compPanelOpen) {
        for (int k = 0; k < 5; ++k) {
            const VyxRect& r = layout.knobs[k];
            // Dims the WINDOW caption in the integrated modes, in step with the dimmed knob
            // itself.
            const int alpha = k == 3 && column == 2 ? 0x6B : 0xFF;
            DrawVyxText(dl, c, R(r.x0 - 10, layout.captionY0, r.x0 + 82, layout.captionY1), kKnobs[k].caption, 9.5f,
                        Col(kText1, alpha), 1, true);
            DrawVyxText(dl, c, R(r.x0 - 10, layout.unitY0, r.x0 + 82, layout.unitY1), kKnobs[k].unit, 9.0f,
                        Col(kText2, alpha), 1, false);
        }
    }
}

void DrawVyxModes(ImDrawList* dl, const VyxCanvas& c, const VyxEditorLayout& layout, int mode) {
    for (int k = 0; k < 8; ++k) {
        const float x = layout.modeX + (layout.modeW + layout.modeGapX) * (k % 4);
        // The integer division picks the row: button 5 is column 1, row 1, at x = 111 + 102 = 213
        // and y = 88 + 26 = 114. The click test in the editor repeats this sum.
        const float y = layout.modeY + (layout.modeH + layout.modeGapY) * static_cast<float>(k / 4);
        const VyxRect cell = R(x + 0.5f, y + 0.5f, x + layout.modeW - 0.5f, y + layout.modeH - 0.5f);
        const uint32_t colour = kModeColours[k % 4];
        const bool selected = k == mode;
        Fill(dl, c, cell, selected ? Col(colour, 0x40) : Col(kBar), 4.0f);
        Frame(dl, c, cell, selected ? Col(colour) : Col(colour, 0x66), 4.0f);
        DrawVyxText(dl, c, cell, kModeNames[k], 10.0f, selected ? Col(colour) : Col(colour, 0x8B), 1, selected);
    }
}

void DrawVyxPanelToggle(ImDrawList* dl, const VyxCanvas& c, const VyxRect& t, bool open) {
    const VyxRect in = R(t.x0 + 0.5f, t.y0 + 0.5f, t.x1 - 0.5f, t.y1 - 0.5f);
    Fill(dl, c, in, Col(kBar), 4.0f);
    Frame(dl, c, in, Col(kCompColour, 0x66), 4.0f);
    const float cx = (t.x0 + t.x1) / 2.0f, cy = (t.y0 + t.y1) / 2.0f;
    if (open)
        dl->AddTriangleFilled(c.p(cx - 4.5f, cy + 3), c.p(cx + 4.5f, cy + 3), c.p(cx, cy - 3), Col(kCompColour));
    else
        dl->AddTriangleFilled(c.p(cx - 4.5f, cy - 3), c.p(cx + 4.5f, cy - 3), c.p(cx, cy + 3), Col(kCompColour));
}

void DrawVyxCheck(ImDrawList* dl, const VyxCanvas& c, const VyxRect& r, const char* label, bool on) {
    const float side = 1.1f * std::min(0.75f * (r.y1 - r.y0), 15.0f);
    const float y0 = (r.y0 + r.y1 - side) / 2.0f;
    const VyxRect box = R(r.x0 + 5, y0, r.x0 + 5 + side, y0 + side);
    if (on) {
        Fill(dl, c, box, Col(kOrange), 3.0f);
    } else {
        Fill(dl, c, box, Col(kBar), 3.0f);
        Frame(dl, c, box, Col(0x555555), 3.0f, 1.2f);
    }
    DrawVyxText(dl, c, R(box.x1 + 5, r.y0, r.x1, r.y1), label, 10.0f, Col(kText1), 0, false);
}

// True only in the frame the button goes down, and only if nothing lies over the canvas at that
// point.
bool Clicked(const VyxCanvas& c, const VyxRect& r) {
    return g_canvasHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && VyxHit(c, r);
}

// Both ends of the range are included. A chosen item is applied to the effect at once, so a copy
// of the parameters taken earlier is out of date afterwards.
void PresetItems(audio::VyxNormalizerEffect& effect, int first, int last) {
    for (int i = first; i <= last; ++i)
        if (ImGui::MenuItem(PresetLabel(i))) ApplyVyxPreset(effect, kPresets[i]);
}

} // namespace

VyxEditorLayout::VyxEditorLayout() = default;

// Returns the fixed positions used for both drawing and hit testing. They are in unscaled canvas
// units, so the result is the same each time.
VyxEditorLayout ComputeVyxEditorLayout() {
    VyxEditorLayout l;
    constexpr float knob = 72.0f;
    const float cell = std::floor((608.0f - 14.0f) / 6.0f);
    const float spacing = (596.0f - knob) / 6.0f;
    l.preset = R(214, 12, 306, 32);
    l.comp = R(322, 12, 370, 32);
    l.compToggle = R(372, 12, 390, 32);
    l.resetI = R(394, 12, 446, 32);
    l.normalize = R(452, 11, 588, 33);
    l.help = R(592, 12, 614, 32);
    l.logo = R(10, 3, 50, 43);
    l.readouts = R(14, 46, 608, 80);
    // Works out at 99 units. The click test for the readouts has 99 written in as a number and
    // must follow a change here.
    l.cellWidth = cell;
    l.inGainKnob = R(17, 90, 57, 130);
    l.modeX = 111;
    l.modeY = 88;
    l.modeW = 96;
    l.modeH = 22;
    l.modeGapX = 6;
    l.modeGapY = 4;
    l.targetLed = R(558, 97, 616, 139);
    l.inMeter = R(14, 144, 60, 342);
    l.outMeter = R(564, 144, 610, 342);
    l.graph = R(64, 144, 560, 342);
    // Starts at 1 because the row is divided into seven places, the outer two being taken by the
    // LRA dials. With a spacing of 87.33 the first knob sits at round(87.33) + 14 = 101; rounding
    // keeps the edges on whole units.
    for (int k = 1; k <= 5; ++k) {
        const float x0 = std::round(k * spacing) + 14.0f;
        l.knobs[k - 1] = R(x0, 384, x0 + knob, 384 + knob);
    }
    l.captionY0 = 361;
    l.captionY1 = 374;
    l.unitY0 = 461;
    l.unitY1 = 473;
    l.lraIn = R(18, 388, 82, 452);
    l.lraInCaption = R(18, 361, 82, 374);
    l.lraOut = R(542, 388, 606, 452);
    l.lraOutCaption = R(542, 361, 606, 374);
    l.compPanel = R(82, 353, 542, 496);
    const float compX[4] = {98, 187, 276, 365};
    for (int k = 0; k < 4; ++k)
        l.compKnobs[k] = R(compX[k], 384, compX[k] + knob, 384 + knob);
    l.compGr = R(478, 392, 502, 448);
    l.separator = R(0, 352, kCanvasW, 353);
    return l;
}

float VyxCanvasScale(float availableWidth) {
    // Only whole factors are used: 1300 pixels give 2, 1200 give 1. A window narrower than the
    // canvas also gets 1, so the picture is never shrunk.
    return availableWidth > kCanvasW ? std::floor(availableWidth / kCanvasW) : 1.0f;
}

// The right and bottom edges don't count, so rectangles that touch can't both be hit: x = 288
// belongs to the second graph tab, not the first.
bool VyxHit(const VyxCanvas& c, const VyxRect& r) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    const ImVec2 a = c.p(r.x0, r.y0), b = c.p(r.x1, r.y1);
    return m.x >= a.x && m.x < b.x && m.y >= a.y && m.y < b.y;
}

// Returns the value after this frame's mouse input and sets changed if it moved. Called for each
// knob in each frame; g_activeKnob remembers which one was grabbed, so the drag goes on when the
// pointer leaves the knob.
float VyxKnobDrag(const VyxCanvas& c, const VyxRect& hit, int id, float value, float min, float max, float step,
                  float def, bool& changed) {
    const ImGuiIO& io = ImGui::GetIO();
    float out = value;
    if (g_canvasHovered && VyxHit(c, hit) && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        // Ctrl+click restores the default without grabbing the knob, so moving the mouse before
        // letting go doesn't alter it again.
        if (io.KeyCtrl)
            out = def;
        else
            g_activeKnob = id;
    }
    if (g_activeKnob == id && ImGui::IsMouseDown(ImGuiMouseButton_Left) && io.MouseDelta.y != 0.0f) {
        const float span = max - min;
        // Pixels of travel for the full range: two per step, kept within 300 to 2000. The target
        // has 600 steps and needs 1200 pixels, the limiter has 60 and is raised to 300.
        const float travel = std::clamp(span / (step <= 0.0f ? 1.0f : step) * 2.0f, 300.0f, 2000.0f);
        // Holding Ctrl or Shift during a drag makes it ten times finer.
        const float f = io.KeyCtrl || io.KeyShift ? 10.0f : 1.0f;
        // Screen y grows downwards, hence the minus: moving up raises the value. Clamping each
        // frame means a drag past the end leaves no overshoot to undo.
        out = std::clamp(out - io.MouseDelta.y / (travel * f) * span, min, max);
    }
    changed = out != value;
    return out;
}

// Must run before the knobs are tested. If an old id were left behind, the next press anywhere
// would move that knob again.
void VyxReleaseKnobs() {
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) g_activeKnob = -1;
}

// Picks the loaded size nearest to the nominal one; on a tie the smaller wins. Nominal 12.5 gives
// 14, and anything above 20 uses the 20 font scaled up.
ImFont* VyxFont(float nominal, bool bold) {
    static const float kSizes[10] = {7, 7.5f, 8, 8.5f, 9, 9.5f, 10, 10.5f, 14, 20};
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // The index below is by position, so the atlas must hold three other fonts, then ten regular
    // and ten bold ones in the order of kSizes. With fewer than 23 the caller gets null and falls
    // back.
    if (atlas == nullptr || atlas->Fonts.Size < 23) return nullptr;
    int best = 0;
    for (int i = 1; i < 10; ++i)
        if (std::fabs(kSizes[i] - nominal) < std::fabs(kSizes[best] - nominal)) best = i;
    return atlas->Fonts[(bold ? 13 : 3) + best];
}

const VyxPreset* VyxPresets(int& count) {
    count = kPresetCount;
    return kPresets;
}

// Starts from the current parameters, so the mode, compressor, input gain and output volume
// survive a change of preset.
void ApplyVyxPreset(audio::VyxNormalizerEffect& effect, const VyxPreset& preset) {
    audio::VyxParams p = effect.params();
    p.targetLufs = preset.targetLufs;
    p.ceilingDb = preset.ceilingDb;
    p.upMs = preset.upMs;
    p.downMs = preset.downMs;
    effect.setParams(p);
}

// Switching the mode also sets speeds to suit it: mode 6 is column 2 and gets 250 and 1000 ms. The
// custom modes leave both times as they are.
void SelectVyxMode(audio::VyxNormalizerEffect& effect, int mode) {
    audio::VyxParams p = effect.params();
    p.mode = mode;
    const int column = mode % 4;
    if (column == 0) {
        p.downMs = 80;
        p.upMs = 300;
    } else if (column == 1 || column == 2) {
        p.downMs = 250;
        p.upMs = 1000;
    }
    effect.setParams(p);
}

// Builds the closed outline of the spectrum: a bottom corner, one point per band, the other
// corner, so count + 2 points. Bands are spread evenly and -90..0 dB fills the height, so -45 dB
// reaches halfway. A single band sits at the left edge, which avoids dividing by zero.
void VyxSpectrumOutline(const float* bandsDb, int count, float left, float bottom, float width, float height,
                        ImVector<ImVec2>& outline) {
    outline.resize(0);
    outline.push_back(ImVec2(left, bottom));
    for (int n = 0; n < count; ++n) {
        const float f = std::clamp((bandsDb[n] + 90.0f) / 90.0f, 0.0f, 1.0f);
        outline.push_back(
            ImVec2(left + (count > 1 ? static_cast<float>(n) / (count - 1) : 0.0f) * width, bottom - f * height));
    }
    outline.push_back(ImVec2(left + width, bottom));
}

void DrawVyxNormalizerEditor(const EffectRackTarget& rack, const audio::EffectChain::Slot&, int slotIndex,
                             audio::VyxNormalizerEffect& effect, AppUiState& ui) {
    BeginHostWindow("##vyxeditorhost");
    const VyxEditorLayout layout = ComputeVyxEditorLayout();
    VyxCanvas c;
    c.s = VyxCanvasScale(ImGui::GetContentRegionAvail().x);
    c.origin = ImGui::GetCursorScreenPos();
    // Reserves the canvas area in the window's layout, so that the widgets below start under it,
    // and gives the hover test an item to ask about.
    ImGui::InvisibleButton("##vyxcanvas", ImVec2(kCanvasW * c.s, kCanvasH * c.s));
    // Refreshed before any click is tested. The flag keeps the canvas hovered while another item
    // is active, but a popup on top still blocks it.
    g_canvasHovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    ProbeRect("vyxcanvas", c.origin.x, c.origin.y, c.origin.x + kCanvasW * c.s, c.origin.y + kCanvasH * c.s);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A copy: changes to p have no effect until setParams. The history is taken by reference, so
    // clicks that alter it apply directly.
    audio::VyxParams p = effect.params();
    audio::VyxMeterHistory& h = effect.history();
    const int column = ((p.mode % 4) + 4) % 4;

    DrawVyxHeader(dl, c, layout, h.compPanelOpen, column);
    // The five main knobs.
    for (int k = 0; k < 5; ++k) {
        float value = p.*kKnobs[k].value;
        // Shows the fixed window of the measurement, 400 ms for momentary and 3000 ms for short
        // term, in place of the user's own setting. Only the display is replaced; customMs keeps
        // its value.
        if (k == 3) value = column == 0 ? 400.0f : column == 1 ? 3000.0f : p.customMs;
        DrawVyxKnob(dl, c, layout.knobs[k], Normalised(value, kKnobs[k].min, kKnobs[k].max), k == 3 && column == 2,
                    ValueText(value, kKnobs[k].step).c_str());
    }
    // The meters' history advances at most 30 times a second, and only while the editor is drawn.
    effect.updateHistory(platform::NowMs() / 1000.0);
    DrawVyxPeakMeter(dl, c, layout.inMeter, h.peaks[0], h.peaks[1], false);
    DrawVyxPeakMeter(dl, c, layout.outMeter, h.peaks[2], h.peaks[3], true);
    DrawVyxReadouts(dl, c, layout, h);
    DrawVyxModes(dl, c, layout, p.mode);
    // A gain of 0 dB gives 0.5, so the pointer stands upright at neutral.
    DrawVyxKnob(dl, c, layout.inGainKnob, (p.inputGainDb + 24.0f) / 48.0f, false, nullptr);
    DrawVyxText(dl, c, R(9, 80, 65, 89), "IN GAIN", 7.5f, Col(kText3), 1, false);
    {
        char text[16];
        std::snprintf(text, sizeof text, p.inputGainDb > 0 ? "+%.1f dB" : "%.1f dB", p.inputGainDb);
        const ImU32 colour = std::fabs(p.inputGainDb) < 0.05f ? Col(kText3)
                             : p.inputGainDb > 0              ? Col(kGreen)
                                                              : Col(kRed);
        DrawVyxText(dl, c, R(9, 131, 65, 141), text, 8.0f, colour, 1, false);
    }
    // Header buttons.
    DrawVyxButton(dl, c, layout.preset, "PRESET", kOrange, false);
    DrawVyxButton(dl, c, layout.comp, "COMP", kCompColour, p.compOn);
    DrawVyxPanelToggle(dl, c, layout.compToggle, h.compPanelOpen);
    DrawVyxButton(dl, c, layout.resetI, "RESET I", kOrange, false);
    DrawVyxCheck(dl, c, layout.normalize, "NORMALIZE", p.normalize);
    DrawVyxButton(dl, c, layout.help, "?", kOrange, false);
    if (h.compPanelOpen) DrawVyxCompPanel(dl, c, layout, p, h.compressorReduction);
    DrawVyxLraDial(dl, c, layout.lraIn, layout.lraInCaption, h.inputRange, false);
    DrawVyxLraDial(dl, c, layout.lraOut, layout.lraOutCaption, h.outputRange, true);
    const int view = std::clamp(static_cast<int>(h.graphView), 0, 2);
    DrawVyxGraphFrame(dl, c, layout.graph, p.targetLufs, h.activeFrames, h.sampleRate, view);
    DrawVyxGraphCurves(dl, c, layout.graph, h, effect.meters(), p.mode, view);
    DrawVyxGraphLegend(dl, c, layout.graph, h, p.mode, view);
    DrawVyxTargetLed(dl, c, layout.targetLed, p.mode, p.targetLufs, h);
    // The about panel lies over the whole canvas, the graph included (drawn before it, the graph hid its notices).
    if (g_aboutOpen) DrawVyxAbout(dl, c);

    // Canvas clicks.
    bool openCanvasPresets = false;
    // While the about panel is open, a click on the canvas only closes it and reaches nothing
    // underneath. The click that opens it can't close it, as this test comes before the flag is
    // set and the next frame no longer counts it as a click.
    if (g_aboutOpen) {
        if (Clicked(c, R(0, 0, kCanvasW, kCanvasH))) g_aboutOpen = false;
    } else {
        VyxReleaseKnobs();
        bool any = false;
        const int knobCount = h.compPanelOpen ? 10 : 6;
        for (int id = 0; id < knobCount; ++id) {
            const KnobSpec& spec = kKnobs[id];
            const VyxRect& hit = id < 5 ? layout.knobs[id] : id == 5 ? layout.inGainKnob : layout.compKnobs[id - 6];
            bool changed = false;
            const float value =
                VyxKnobDrag(c, hit, id, p.*spec.value, spec.min, spec.max, spec.step, spec.def, changed);
            if (changed) {
                p.*spec.value = value;
                any = true;
            }
        }
        // Written once after the loop, and before the mode buttons, because SelectVyxMode reads
        // the parameters back from the effect.
        if (any) effect.setParams(p);
        for (int k = 0; k < 3; ++k)
            if (Clicked(c, R(210 + 78.0f * k, 148, std::min(438.0f, 288 + 78.0f * k), 161))) h.graphView = k;
        for (int k = 0; k < 5; ++k)
            if (Clicked(c, LegendRect(k)) || Clicked(c, R(14 + 99.0f * k, 46, 109 + 99.0f * k, 80)))
                h.curveShown(k) = !h.curveShown(k);
        for (int k = 0; k < 8; ++k) {
            const float x = layout.modeX + (layout.modeW + layout.modeGapX) * (k % 4);
            const float y = layout.modeY + (layout.modeH + layout.modeGapY) * static_cast<float>(k / 4);
            if (Clicked(c, R(x, y, x + layout.modeW, y + layout.modeH))) SelectVyxMode(effect, k);
        }
        if (Clicked(c, layout.lraIn)) effect.requestRangeReset(0);
        if (Clicked(c, layout.lraOut)) effect.requestRangeReset(1);
        if (Clicked(c, layout.logo)) g_aboutOpen = true;
        if (Clicked(c, layout.help)) ui.openHelpRequest = true;
        if (Clicked(c, layout.preset)) openCanvasPresets = true;
        // Read again because a mode click may just have changed the effect. Writing back the older
        // copy below would undo it.
        p = effect.params();
        bool flip = false;
        if (Clicked(c, layout.comp)) {
            p.compOn = !p.compOn;
            flip = true;
        }
        if (Clicked(c, layout.compToggle)) h.compPanelOpen = !h.compPanelOpen;
        if (Clicked(c, layout.resetI)) effect.requestMeasurementReset();
        if (Clicked(c, layout.normalize)) {
            p.normalize = !p.normalize;
            flip = true;
        }
        if (flip) effect.setParams(p);
    }
    // Opened outside the click handling but in the same window as the BeginPopup that follows,
    // since ImGui resolves popup names within the current ID scope.
    if (openCanvasPresets) ImGui::OpenPopup("vyx_presets_canvas");
    if (ImGui::BeginPopup("vyx_presets_canvas")) {
        PresetItems(effect, 0, kPresetCount - 1);
        ImGui::EndPopup();
    }

    // The controls under the canvas.
    if (VyxFont(10.0f, false) == nullptr)
        ImGui::TextDisabled("%s", Translate("Fonty Roboto se nenačetly — vzhled není 1:1"));
    ImGui::Separator();
    ImGui::TextDisabled("%s", rack.title.c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("|  Vyx Normalizer 1.0");
    ImGui::Separator();
    SlotBypassCheckbox(*rack.effects, slotIndex);
    ImGui::SameLine();
    ImGui::TextDisabled("|");
    ImGui::SameLine();
    SlotPhaseText(*rack.effects, slotIndex);
    if (!effect.active()) {
        ImGui::Spacing();
        ImGui::TextWrapped("%s", Translate("Tenhle výstup má víc než dva kanály — efekt umí mono a stereo,\ntakže "
                                           "zvuk propouští BEZ ZÁSAHU. Změřit hlasitost 5.1 jen z prvních\ndvou "
                                           "kanálů by bylo špatně."));
    }
    ImGui::Spacing();
    ImGui::TextDisabled("%s", Translate("Provizorní ovládání — vzhled pluginu 1:1 se dodělává."));
    ImGui::Spacing();
    ImGui::Separator();
    if (ImGui::Button(Translate("Presety"))) ImGui::OpenPopup("vyxpresets");
    if (ImGui::BeginPopup("vyxpresets")) {
        static const struct {
            const char* name;
            int first, last;
        } kCategories[] = {
            {"Streamovací služby", 0, 6}, {"Vysílání a TV", 7, 9}, {"Podcast", 10, 11}, {"Klub a DJ", 12, 13}};
        for (const auto& category : kCategories)
            if (ImGui::BeginMenu(Translate(category.name))) {
                PresetItems(effect, category.first, category.last);
                ImGui::EndMenu();
            }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    ImGui::TextDisabled("%s", Translate("(nastaví cíl, strop a rychlosti; kompresor nechá být)"));
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextUnformatted(Translate("Limiter a hlasitost"));
    // A preset chosen in either popup has changed the effect by now, so the slider has to start
    // from fresh parameters, or moving it would bring the old ones back.
    p = effect.params();
    float volume = p.outputVol;
    bool changed =
        ImGui::SliderFloat(Translate("Výstupní hlasitost"), &volume, 0.0f, 1.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    ProbeItem("outputVol");
    // Using |= makes this run in each frame, including those in which the slider itself moved; a
    // short-circuiting || would skip it then.
    changed |= DoubleClickReset("##outvoldblskip", volume, 1.0f);
    if (changed) {
        p.outputVol = volume;
        effect.setParams(p);
    }
    ImGui::End();
}

} // namespace ui
