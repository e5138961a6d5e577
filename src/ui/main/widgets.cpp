/*
 * Draws the small hand-made controls of the ImGui interface: icon buttons, glyphs, arrows, a
 * spinner, tooltips, fade shape rows and a two-answer button pair. Drawing helpers take a draw
 * list and plain coordinates and leave no trace; the controls combine them with ImGui items and
 * report clicks through return values or out parameters. Two file-wide flags outlive a frame: the
 * highlighted dialog answer and the choice of transport icons. Text is measured with the ImGui
 * font before it is wrapped, shortened or placed, so a current ImGui context is needed. Popups are
 * not opened here, only requested through the shared UI state.
 */
#include "ui/main/widgets.h"

#include "platform/gui_window.h"
#include "platform/log.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <imgui_internal.h>

namespace ui {

namespace {

// True while the first answer of YesNoButtons is highlighted. One flag serves every dialog, which
// works because it is reset to the second answer in the frame a dialog window appears.
bool g_yesNoFirst = false;
// Swaps the shapes of icons 1 and 2 in DrawIcon; the other icons ignore it.
bool g_altTransportIcons = false;

// Points whichever way the tip lies: left when tip < a, right when tip > a.
void TriangleLeft(ImDrawList* dl, float a, float tip, float cy, float half, ImU32 col) {
    dl->AddTriangleFilled(ImVec2(a, cy - half), ImVec2(a, cy + half), ImVec2(tip, cy), col);
}

// Every shape is built from r, 0.24 of the rectangle's height, around its centre; a button 50 high
// gives r = 12, whatever its width. Nothing is clipped here, and an unknown icon number draws
// nothing.
void DrawIcon(ImDrawList* dl, int icon, ImVec2 mn, ImVec2 mx, ImU32 col, bool loopOne) {
    const float h = mx.y - mn.y, r = 0.24f * h;
    const float cx = (mn.x + mx.x) * 0.5f, cy = (mn.y + mx.y) * 0.5f;
    auto bar = [&](float x0, float x1, float half) {
        dl->AddRectFilled(ImVec2(x0, cy - half), ImVec2(x1, cy + half), col);
    };
    // A triangle with its base at x = a spanning cy +- half and its tip at (b, cy).
    auto tri = [&](float a, float b, float half) { TriangleLeft(dl, a, b, cy, half, col); };
    switch (icon) {
    case 0:
        // The tip stops one pixel short of the bar, so the two shapes stay apart at small sizes.
        bar(cx - r, cx - 0.6f * r, r);
        tri(cx + r, cx - 0.6f * r + 1, r);
        break;
    case 1:
        if (!g_altTransportIcons) {
            tri(cx - 0.7f * r, cx + r, r);
        } else {
            dl->AddRectFilled(ImVec2(cx - 0.24f * r, cy - 0.55f * r), ImVec2(cx + 0.24f * r, cy + 0.45f * r), col,
                              0.22f * r);
            dl->AddCircleFilled(ImVec2(cx, cy - 0.62f * r), 0.34f * r, col);
            dl->AddCircleFilled(ImVec2(cx - 0.34f * r, cy + 0.55f * r), 0.36f * r, col);
            dl->AddCircleFilled(ImVec2(cx + 0.34f * r, cy + 0.55f * r), 0.36f * r, col);
        }
        break;
    case 2:
        if (!g_altTransportIcons) {
            bar(cx - 0.6f * r, cx - 0.6f * r + 0.45f * r, r);
            bar(cx + 0.15f * r, cx + 0.15f * r + 0.45f * r, r);
        } else {
            ImVec2 pts[4] = {ImVec2(cx, cy - r), ImVec2(cx + r, cy), ImVec2(cx, cy + r), ImVec2(cx - r, cy)};
            dl->AddPolyline(pts, 4, col, ImDrawFlags_Closed, 2.0f);
            dl->AddLine(ImVec2(cx, cy - 0.5f * r), ImVec2(cx, cy + 0.5f * r), col, 2.0f);
        }
        break;
    case 3:
        dl->AddRectFilled(ImVec2(cx - 0.8f * r, cy - 0.8f * r), ImVec2(cx + 0.8f * r, cy + 0.8f * r), col);
        break;
    case 4:
        tri(cx - r, cx + 0.6f * r - 1, r);
        bar(cx + 0.6f * r, cx + r, r);
        break;
    case 5: {
        // Angles grow clockwise on screen because y points down. The arc runs from about 20° to
        // 335°, which leaves a gap of some 45° at the right for the arrowhead.
        const float a1 = 5.84779f;
        dl->PathArcTo(ImVec2(cx, cy), r, 0.35f, a1, 24);
        dl->PathStroke(col, 0, 2.2f);
        // p is the arc's end, t the direction of travel there and n the outward radius. The head
        // reaches 0.7r ahead along t and is r wide across n, so it follows if the end angle
        // changes.
        ImVec2 p(cx + r * std::cos(a1), cy + r * std::sin(a1));
        ImVec2 t(-std::sin(a1), std::cos(a1)), n(std::cos(a1), std::sin(a1));
        dl->AddTriangleFilled(ImVec2(p.x + 0.7f * r * t.x, p.y + 0.7f * r * t.y),
                              ImVec2(p.x + 0.5f * r * n.x, p.y + 0.5f * r * n.y),
                              ImVec2(p.x - 0.5f * r * n.x, p.y - 0.5f * r * n.y), col);
        // The digit is centred by its measured size, since its width depends on the current font.
        if (loopOne) {
            ImFont* font = ImGui::GetFont();
            const float size = 1.3f * r;
            ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "1");
            dl->AddText(font, size, ImVec2(cx - ts.x * 0.5f, cy - ts.y * 0.5f), col, "1");
        }
        break;
    }
    case 6:
        ui::DrawArrow(dl, col, ImVec2(cx - r, cy - 0.9f * r), ImVec2(cx + r, cy + 0.9f * r), 0.7f * r);
        ui::DrawArrow(dl, col, ImVec2(cx - r, cy + 0.9f * r), ImVec2(cx + r, cy - 0.9f * r), 0.7f * r);
        break;
    case 7:
        tri(cx, cx - 0.95f * r, 0.8f * r);
        tri(cx + 0.95f * r, cx, 0.8f * r);
        break;
    case 8:
        tri(cx - 0.95f * r, cx, 0.8f * r);
        tri(cx, cx + 0.95f * r, 0.8f * r);
        break;
    case 9:
        // Each triangle is 0.75r wide, so the first ends at −0.2r and the second starts at −0.05r,
        // leaving a gap of 0.15r.
        ui::DrawPlayTriangle(dl, col, cy, r, cx - 0.95f * r);
        ui::DrawPlayTriangle(dl, col, cy, r, cx - 0.05f * r);
        break;
    case 10:
        tri(cx - r, cx - r + 0.715f * r, 0.75f * r);
        bar(cx + 0.12f * r, cx + 0.4f * r, 0.75f * r);
        bar(cx + 0.55f * r, cx + 0.83f * r, 0.75f * r);
        break;
    case 11:
        // Mirror image of icon 10: the same offsets with their signs turned, the tip at r − 0.715r
        // = 0.285r.
        bar(cx - 0.83f * r, cx - 0.55f * r, 0.75f * r);
        bar(cx - 0.4f * r, cx - 0.12f * r, 0.75f * r);
        tri(cx + r, cx + 0.285f * r, 0.75f * r);
        break;
    case 12:
        tri(cx - r, cx, 0.8f * r);
        tri(cx + r, cx, 0.8f * r);
        break;
    case 13: {
        // From π to 2π is the upper half circle, as y grows downwards; its ends meet the top edge
        // of the body at cy − 0.1r.
        dl->PathArcTo(ImVec2(cx, cy - 0.1f * r), 0.48f * r, IM_PI, 2 * IM_PI, 12);
        dl->PathStroke(col, 0, 0.24f * r);
        dl->AddRectFilled(ImVec2(cx - 0.75f * r, cy - 0.1f * r), ImVec2(cx + 0.75f * r, cy + 1.25f * r), col, 1.5f);
        // Painted after the body and in the window background colour, so it looks like a hole. It
        // does not follow the button's own fill.
        dl->AddCircleFilled(ImVec2(cx, cy - 0.1f * r + 0.625f * r), 0.16f * r, ImGui::GetColorU32(ImGuiCol_WindowBg),
                            10);
        break;
    }
    case 14:
        for (float dy : {-0.62f * r, 0.0f, 0.62f * r}) {
            dl->AddLine(ImVec2(cx - 0.95f * r, cy + dy), ImVec2(cx - 0.67f * r, cy + dy), col, 0.26f * r);
            dl->AddLine(ImVec2(cx - 0.4f * r, cy + dy), ImVec2(cx + 0.95f * r, cy + dy), col, 0.26f * r);
        }
        break;
    case 15:
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j) {
                ImVec2 c(cx + i * 0.72f * r, cy + j * 0.72f * r);
                dl->AddRectFilled(ImVec2(c.x - 0.24f * r, c.y - 0.24f * r), ImVec2(c.x + 0.24f * r, c.y + 0.24f * r),
                                  col, 0.12f * r);
            }
        break;
    default:
        break;
    }
}

// Fills the half of the rectangle below a diagonal, with the right angle at the bottom right or
// bottom left corner. The clip rectangle is intersected with the current one, so a mark cannot
// spill out of a scrolled area.
void CornerMark(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 col, bool right) {
    dl->PushClipRect(a, b, true);
    if (right)
        dl->AddTriangleFilled(ImVec2(a.x, b.y), b, ImVec2(b.x, a.y), col);
    else
        dl->AddTriangleFilled(a, ImVec2(a.x, b.y), b, col);
    dl->PopClipRect();
}

// Length in UTF-8 bytes of the first n UTF-16 code units of text.
size_t BytesForUnits(const std::string& text, size_t units) {
    size_t i = 0, u = 0;
    while (i < text.size() && u < units) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length. A stray continuation or invalid byte counts as
        // one, so the loop moves forward on broken text too.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        size_t unitCount = len == 4 ? 2 : 1;
        // A character of two units is taken whole or not at all: for "a" followed by a four-byte
        // character, 2 units give 1 byte and 3 units give 5.
        if (u + unitCount > units) break;
        i += len;
        u += unitCount;
    }
    // A sequence cut off at the end of the text may claim more bytes than there are.
    return std::min(i, text.size());
}

// Total that BytesForUnits can be asked for; EllipsizeToWidth uses it as the upper bound of its
// search. Both must keep the same length and unit rules, or the search would cover the wrong
// range.
size_t CountUnits(const std::string& text) {
    size_t i = 0, u = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        u += len == 4 ? 2 : 1;
        i += len;
    }
    return u;
}

void Triangle(ImDrawList* dl, float a, float b, float cy, float half, ImU32 col) {
    dl->AddTriangleFilled(ImVec2(a, cy - half), ImVec2(a, cy + half), ImVec2(b, cy), col);
}

} // namespace

namespace {

// Greedy breaking of one paragraph (no line breaks in it) at width; appends the lines joined by '\n' to *out (when
// given) and returns how many there are.
int WrapParagraph(const std::string& p, float width, float size, std::string* out) {
    // Works on byte offsets: start is the line's first byte, fit the end of the longest piece that
    // fits, next where the following line begins. For "one two three" with room for "one two", fit
    // is 7 and next is 8, so the space at the break disappears.
    ImFont* font = ImGui::GetFont();
    const size_t n = p.size();
    auto measure = [&](size_t from, size_t to) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, p.data() + from, p.data() + to).x;
    };
    // Continuation bytes have the form 10xxxxxx; skipping them keeps a break from landing inside a
    // character.
    auto charLength = [&](size_t i) {
        size_t k = i + 1;
        while (k < n && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80)
            ++k;
        return k - i;
    };
    int lines = 0;
    size_t start = 0;
    // A paragraph of spaces alone ends here with nothing appended, yet still counts as one line
    // through the final max.
    while (start < n && p[start] == ' ')
        ++start;
    while (start < n) {
        size_t fit = std::string::npos, next = std::string::npos;
        for (size_t i = start + 1; i <= n; ++i) {
            const bool end = i == n, space = !end && p[i] == ' ';
            // Paths may break after a slash or backslash, which stays at the end of the upper
            // line.
            const bool afterSeparator = !end && !space && (p[i - 1] == '/' || p[i - 1] == '\\');
            if (!end && !space && !afterSeparator) continue;
            // Text only gets wider as i grows, so no later break can fit once one has failed.
            if (measure(start, i) > width) break;
            fit = i;
            next = space ? i + 1 : i;
            if (end) break;
        }
        if (fit == std::string::npos) {
            // A word wider than the line alone: as many whole characters as fit, at least one.
            size_t i = start + charLength(start);
            // Taking the first character without measuring guarantees progress; with a width of 0
            // each character gets its own line instead of the loop never ending.
            while (i < n && p[i] != ' ' && measure(start, i + charLength(i)) <= width)
                i += charLength(i);
            fit = next = i;
        }
        if (out) {
            // The break goes before each line but the first, so the result has none at its end and
            // WrapToWidth can add the ones between paragraphs itself.
            if (lines > 0) *out += '\n';
            out->append(p, start, fit - start);
        }
        ++lines;
        start = next;
        while (start < n && p[start] == ' ')
            ++start;
    }
    return std::max(lines, 1);
}

} // namespace

// Line breaks already in the text are kept and each paragraph is wrapped on its own, so "a\n\nb"
// keeps its blank line. A fontSize of 0 or less means the current font size.
std::string WrapToWidth(const std::string& text, float width, float fontSize) {
    const float size = fontSize > 0 ? fontSize : ImGui::GetFontSize();
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t nl = text.find('\n', from);
        const std::string p = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        // An empty paragraph adds nothing, but the line break after it is still written below.
        if (!p.empty()) WrapParagraph(p, width, size, &out);
        if (nl == std::string::npos) break;
        out += '\n';
        from = nl + 1;
    }
    return out;
}

// Belongs right after the item it explains, because the placement reads the last item's rectangle.
// The size is worked out from the wrapped text beforehand, since the position has to be set before
// the tooltip window begins.
void Tooltip(const char* format, ...) {
    const TooltipSettings& set = GetTooltipSettings();
    if (!set.enabled || !format || !ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    ImGuiStyle& style = ImGui::GetStyle();
    bool pushedAlpha = set.alpha < 0.999f;
    if (pushedAlpha) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, set.alpha);
    float wrap = set.maxWidth;
    // The display limits the width only if at least 140 pixels remain after the margin: with a
    // maximum of 500, a display of 400 gives 368, while one of 150 keeps 500.
    if (io.DisplaySize.x - 32.0f >= 140.0f) wrap = std::min(io.DisplaySize.x - 32.0f, set.maxWidth);
    char text[4096];
    va_list args;
    va_start(args, format);
    // Longer text is cut at the buffer's size, terminator included.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Lines are filled up to the wrap width and broken only between words.
    // Measured in the tooltip's own font size: the calling window may show its font scaled.
    const float fontSize = ImGui::GetCurrentContext()->FontBaseSize;
    const std::string wrapped = WrapToWidth(text, wrap - style.WindowPadding.x, fontSize);
    ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, wrapped.c_str());
    // Padding and border on both sides, to match the window ImGui will make around the text.
    float w = ts.x + 2 * (style.WindowPadding.x + style.WindowBorderSize);
    float h = ts.y + 2 * (style.WindowPadding.y + style.WindowBorderSize);
    const float scale = style.MouseCursorScale;
    ImVec2 itemMin = ImGui::GetItemRectMin(), itemMax = ImGui::GetItemRectMax();
    ImVec2 mouse = io.MousePos;
    // Shown for the item highlighted with the keyboard (a menu walked with the arrow keys): the tooltip goes beside
    // that item, as if the pointer were at its start, wherever the pointer was left.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.NavDisableMouseHover && !g.NavDisableHighlight && ImGui::IsItemFocused())
        mouse = ImVec2(itemMin.x, 0.5f * (itemMin.y + itemMax.y));
    float x = mouse.x + 16 * scale;
    // Past the right edge the tooltip flips to the pointer's left: display 1000, pointer 950,
    // width 200 and scale 1 give 740. If that starts below 0, it is pushed against the right edge,
    // but never beyond the left one.
    if (x + w > io.DisplaySize.x) {
        x = mouse.x - 10 * scale - w;
        if (x < 0) x = std::max(0.0f, io.DisplaySize.x - w);
    }
    float y;
    bool placed = false;
    // With the pointer level with the item (one pixel of tolerance), the tooltip goes below the
    // item or else above it, so that it does not cover it. Otherwise it is placed from the pointer
    // in the same order.
    if (itemMax.y - itemMin.y > 0 && mouse.y >= itemMin.y - 1 && mouse.y <= itemMax.y + 1) {
        if (itemMax.y + 4 + h <= io.DisplaySize.y) {
            y = itemMax.y + 4;
            placed = true;
        } else if (itemMin.y - 4 - h >= 0) {
            y = itemMin.y - 4 - h;
            placed = true;
        } else {
            y = itemMax.y + 4;
        }
    } else if (mouse.y + 10 * scale + h <= io.DisplaySize.y) {
        y = mouse.y + 10 * scale;
        placed = true;
    } else if (mouse.y - 10 * scale - h >= 0) {
        y = mouse.y - 10 * scale - h;
        placed = true;
    } else {
        y = mouse.y + 10 * scale;
    }
    // Neither side had room: the tooltip is aligned with the display's bottom, or its top if it is
    // taller. For inPopup the position below is kept, even past the edge.
    if (!placed && !set.inPopup) y = std::max(0.0f, io.DisplaySize.y - h);
    // Whole pixels keep the text from being blurred.
    ImGui::SetNextWindowPos(ImVec2(std::floor(x), std::floor(y)), ImGuiCond_Always);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(wrapped.c_str());
    ImGui::EndTooltip();
    // Must mirror the push above, hence the stored flag instead of a second look at the settings.
    if (pushedAlpha) ImGui::PopStyleVar();
}

// Takes effect for all icon buttons drawn from then on.
void SetAltTransportIcons(bool alternative) {
    g_altTransportIcons = alternative;
}

// An invisible ImGui button supplies the id, hover and click, and everything visible is painted
// over its rectangle. A fill or mark of 0 means none. The click is returned whatever the look, and
// the theme picks between a flat style and a glossy one.
bool IconButton(const char* id, int icon, ImVec2 size, bool on, int group, ImU32 fill, ImU32 mark, bool markRight,
                bool loopOne) {
    const bool clicked = ImGui::InvisibleButton(id, size);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ThemeColors& t = *GetThemeColors();
    ImU32 iconColour;
    if (t.graphite) {
        ImVec2 a(mn.x + 2, mn.y + 1), b(mx.x - 2, mx.y - 1);
        // The first match wins: an own fill hides all states, and a button that is on does not
        // show being held.
        ImU32 bg = fill      ? fill
                   : on      ? (hovered ? t.accentBright : t.accent)
                   : held    ? t.buttonActive
                   : hovered ? t.buttonHover
                             : t.button;
        dl->AddRectFilled(a, b, bg, 5.0f);
        if (mark) CornerMark(dl, a, b, mark, markRight);
        dl->AddRect(a, b, hovered || on ? t.accentBright : t.buttonBorder, 5.0f, 0, 1.0f);
        // The glyph colour for "on" is meant for the accent background, so an own fill keeps the
        // normal one.
        iconColour = on && !fill ? t.glyphOn : t.glyph;
        // Raw colours given to the draw list ignore the style's alpha, so a faded button is
        // imitated with a dark veil: alpha 0.5 lays it on with 127. It covers the mark and border
        // too, but the icon is drawn later in the dim colour.
        const float alpha = ImGui::GetStyle().Alpha;
        if (alpha < 1.0f) {
            dl->AddRectFilled(a, b, IM_COL32(17, 23, 28, static_cast<int>((1.0f - alpha) * 255)), 5.0f);
            iconColour = t.textDim;
        }
    } else {
        // Only the outer ends of a group are rounded, so neighbouring buttons join without a gap.
        ImDrawFlags corners = 0;
        if (group == kIconAlone || group == kIconLeftEnd) corners |= ImDrawFlags_RoundCornersLeft;
        if (group == kIconAlone || group == kIconRightEnd) corners |= ImDrawFlags_RoundCornersRight;
        // ImGui reads corner flags of 0 as "round all", so square corners have to be asked for
        // explicitly; the same holds for the top corners below.
        if (!corners) corners = ImDrawFlags_RoundCornersNone;
        ImU32 dark, middle, light;
        if (fill) {
            // With an own fill the state only changes brightness, and held comes before hover
            // because a held button is normally hovered as well.
            const float k = held ? 0.65f : hovered ? 1.15f : 1.0f;
            dark = ScaleColour(fill, 0.55f * k);
            middle = ScaleColour(fill, k);
            light = ScaleColour(fill, 1.35f * k);
        } else {
            ImU32 base;
            float fd, fm, fl;
            if (on) {
                base = t.accent, fd = 0.42f, fm = 0.72f, fl = 0.96f;
            } else if (held) {
                base = t.buttonActive, fd = 0.36f, fm = 0.49f, fl = 0.59f;
            } else if (hovered) {
                base = t.buttonHover, fd = 0.57f, fm = 1.0f, fl = 1.35f;
            } else {
                base = t.button, fd = 0.53f, fm = 1.0f, fl = 1.44f;
            }
            // A light theme needs a flatter gradient: the dark factor is squeezed towards 0.82, so
            // 0.53 becomes 0.82 and 0.42 about 0.79. State then shows mainly through the base
            // colour.
            if (t.light) fd = (fd - 0.53f) * 0.25f + 0.82f, fm = 1.0f, fl = 1.1f;
            dark = ScaleColour(base, fd);
            middle = ScaleColour(base, fm);
            light = ScaleColour(base, fl);
        }
        const float rounding = 9.0f, h = mx.y - mn.y;
        ImDrawFlags top = corners & (ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersTopRight);
        if (!top) top = ImDrawFlags_RoundCornersNone;
        // Three overlapping layers form the gloss: dark over the whole button, middle over the top
        // 55 percent and light over the top 30. The order matters, as each covers part of the one
        // before.
        dl->AddRectFilled(mn, mx, dark, rounding, corners);
        dl->AddRectFilled(mn, ImVec2(mx.x, mn.y + 0.55f * h), middle, rounding, top);
        dl->AddRectFilled(mn, ImVec2(mx.x, mn.y + 0.30f * h), light, rounding, top);
        // The highlight line is left out while held, so the button looks pressed in. It starts and
        // ends 9 pixels in at rounded sides, the same as the rounding, to stay off the curve.
        if (!held) {
            float x0 = mn.x + ((corners & ImDrawFlags_RoundCornersLeft) ? 9.0f : 0.0f);
            float x1 = mx.x - ((corners & ImDrawFlags_RoundCornersRight) ? 9.0f : 0.0f);
            dl->AddLine(ImVec2(x0, mn.y + 1.5f), ImVec2(x1, mn.y + 1.5f), IM_COL32(255, 255, 255, 45), 1.0f);
        }
        // The mark's own alpha is replaced by 190, so the gloss shows through.
        if (mark) CornerMark(dl, mn, mx, (mark & ~IM_COL32_A_MASK) | (190u << IM_COL32_A_SHIFT), markRight);
        dl->AddRect(mn, mx, IM_COL32(12, 13, 15, 255), rounding, corners, 1.2f);
        iconColour = on ? t.glyphOn : t.glyph;
    }
    // Drawn last, above fill, mark and border.
    DrawIcon(dl, icon, mn, mx, iconColour, loopOne);
    return clicked;
}

// Maps progress 0..1 to level 0..1, clamped outside. Halfway, shape 1 gives 0.25, shape 2 gives
// 0.75 and shape 5 about 0.71; the S shapes 3 and 4 both give 0.5 but differ at a quarter, about
// 0.16 against 0.10. Unknown shapes are linear.
float FadeShapeValue(int shape, float f) {
    if (f <= 0) return 0;
    if (f >= 1) return 1;
    switch (shape) {
    case 1:
        return f * f;
    case 2:
        return 1 - (1 - f) * (1 - f);
    case 3:
        return f * f * (3 - 2 * f);
    case 4:
        return f * f * f * (f * (6 * f - 15) + 10);
    case 5:
        return std::sin(f * IM_PI / 2);
    default:
        return f;
    }
}

// Samples FadeShapeValue in 24 straight pieces inside a 40 × 20 box. A fade-out feeds in 1 − t,
// which mirrors the same curve instead of needing its own formulas.
void DrawFadeCurve(ImDrawList* dl, ImVec2 box, int shape, bool fadeOut) {
    dl->AddRectFilled(box, ImVec2(box.x + 40, box.y + 20), IM_COL32(14, 15, 17, 255));
    dl->AddRect(box, ImVec2(box.x + 40, box.y + 20), IM_COL32(70, 74, 80, 255), 0, 0, 1.0f);
    ImVec2 previous;
    for (int j = 0; j <= 24; ++j) {
        const float t = j / 24.0f;
        const float f = FadeShapeValue(shape, fadeOut ? 1 - t : t);
        // Level 0 lies one pixel above the box's bottom and level 1 one pixel below its top, clear
        // of the frame.
        ImVec2 p(box.x + t * 40, box.y + 20 - 18 * f - 1);
        if (j > 0) dl->AddLine(previous, p, IM_COL32(120, 200, 240, 235), 1.5f);
        previous = p;
    }
}

bool DrawFadeShapeRow(int shape, const char* label, bool selected, bool fadeOut) {
    const ImVec2 rowMin = ImGui::GetCursorScreenPos();
    // The id is the same for each row, so the caller has to push a distinct one around it. The
    // selectable comes first, as its highlight would otherwise cover the curve and label.
    const bool clicked = ImGui::Selectable("##fopt", selected, 0, ImVec2(210, 26));
    const ImVec2 rowMax = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float rowH = rowMax.y - rowMin.y;
    DrawFadeCurve(dl, ImVec2(rowMin.x + 4, rowMin.y + (rowH - 20) * 0.5f), shape, fadeOut);
    dl->AddText(ImVec2(rowMin.x + 52, rowMin.y + 5), ImGui::GetColorU32(ImGuiCol_Text), Translate(label));
    if (selected) {
        const float right = rowMax.x, top = rowMin.y;
        dl->AddLine(ImVec2(right - 18, top + 13), ImVec2(right - 13, top + 18), IM_COL32(120, 220, 130, 255), 2);
        dl->AddLine(ImVec2(right - 13, top + 18), ImVec2(right - 6, top + 8), IM_COL32(120, 220, 130, 255), 2);
    }
    return clicked;
}

// Writes *chosen on every call: the clicked shape, or current when nothing was clicked. A caller
// that wants to know about a change has to compare the two.
void FadeShapePicker(int current, bool fadeOut, int* chosen) {
    // The position in this table is the shape number passed to FadeShapeValue, so the order must
    // match its cases.
    static const char* labels[6] = {"Linearni",   "Pomaly nabeh", "Rychly nabeh",
                                    "Hladka (S)", "Strma (S)",    "Konstantni hlasitost"};
    ImGui::TextUnformatted(Translate(fadeOut ? "Tvar fade-out" : "Tvar fade-in"));
    int picked = current;
    for (int i = 0; i < 6; ++i) {
        ImGui::PushID(labels[i]);
        if (DrawFadeShapeRow(i, labels[i], i == current, fadeOut)) picked = i;
        ImGui::PopID();
    }
    if (chosen) *chosen = picked;
}

// A missing font or text measures as zero, matching DrawSizedText, which then draws nothing.
ImVec2 SizedTextSize(ImFont* font, float size, const char* text) {
    if (!font || !text) return ImVec2(0, 0);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
}

void DrawSizedText(ImDrawList* drawList, ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* text) {
    if (drawList && font && text) drawList->AddText(font, size, pos, colour, text);
}

// Rounded up so the widest text is not clipped by a fraction. For text 60 wide, padding 4, frame
// height 20 and spacing 4: 68 + 2 × 24 = 116.
float StepFieldWidth(const char* widest) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The field's text with its padding, then the two square step buttons, each after the inner spacing.
    const float field = ImGui::CalcTextSize(widest).x + 2.0f * style.FramePadding.x;
    return std::ceil(field + 2.0f * (ImGui::GetFrameHeight() + style.ItemInnerSpacing.x));
}

// Returns the text unchanged if it fits, otherwise the longest beginning that fits together with
// "...". The result is empty when not even the dots fit.
std::string EllipsizeToWidth(const std::string& text, float maxWidth) {
    if (maxWidth <= 0) return {};
    // Only the beginning that can show is measured, so that a text of megabytes costs a frame what a short one does:
    // the font stops at the first character that takes the line beyond the width. Every prefix that fits lies
    // within that beginning.
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const char* stop = end;
    ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), maxWidth + 1.0f, 0.0f, begin, end, &stop);
    if (stop == end && ImGui::CalcTextSize(text.c_str()).x <= maxWidth) return text;
    const std::string head(begin, stop);
    const char* dots = "...";
    if (ImGui::CalcTextSize(dots).x > maxWidth) return {};
    // Binary search over UTF-16 units; BytesForUnits turns each count into a whole-character cut.
    // Invariant: lo units fit with the dots (0 does, as checked above), and more than hi do not.
    size_t lo = 0, hi = CountUnits(head);
    while (lo < hi) {
        // Rounded up on purpose: with lo = 3 and hi = 4, rounding down would try 3 again and never
        // finish.
        size_t mid = lo + (hi - lo + 1) / 2;
        std::string candidate = head.substr(0, BytesForUnits(head, mid)) + dots;
        if (ImGui::CalcTextSize(candidate.c_str()).x <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo > 0 ? head.substr(0, BytesForUnits(head, lo)) + dots : std::string(dots);
}

// Scales red, green and blue and clamps them, so 200 × 1.35 becomes 255. The input's alpha is
// dropped and the result is fully opaque.
ImU32 ScaleColour(ImU32 colour, float factor) {
    auto channel = [&](int shift) {
        float v = static_cast<float>((colour >> shift) & 0xFF) * factor;
        return static_cast<ImU32>(std::clamp(v, 0.0f, 255.0f));
    };
    return channel(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT | channel(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT |
           channel(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT | 0xFFu << IM_COL32_A_SHIFT;
}

// L is the head's length in pixels, its half width 0.6 L. The head does not shrink for a short
// line.
void DrawArrow(ImDrawList* dl, ImU32 colour, ImVec2 from, ImVec2 to, float L) {
    dl->AddLine(from, to, colour, 2.0f);
    float dx = to.x - from.x, dy = to.y - from.y;
    float len = std::sqrt(dx * dx + dy * dy);
    // Without a length there is no direction, and the division below would be by zero.
    if (len < 0.001f) return;
    float ux = dx / len, uy = dy / len;
    ImVec2 base(to.x - ux * L, to.y - uy * L);
    // (−uy, ux) is the direction turned by 90°, which spreads the base evenly to both sides of the
    // line.
    dl->AddTriangleFilled(to, ImVec2(base.x - uy * 0.6f * L, base.y + ux * 0.6f * L),
                          ImVec2(base.x + uy * 0.6f * L, base.y - ux * 0.6f * L), colour);
}

// x is the left edge, not the centre; the shape is 0.75r wide and 1.5r high.
void DrawPlayTriangle(ImDrawList* dl, ImU32 colour, float cy, float r, float x) {
    dl->AddTriangleFilled(ImVec2(x, cy - 0.75f * r), ImVec2(x, cy + 0.75f * r), ImVec2(x + 0.75f * r, cy), colour);
}

// c is the top left corner of a square of side s, and shapes keep to 0.16..0.84 of its height. The
// numbering 0..7 is separate from DrawIcon's.
void DrawGlyph(ImDrawList* dl, int glyph, ImVec2 c, float s, ImU32 col) {
    if (!dl || s <= 0 || glyph < 0 || glyph > 7) return;
    const float x = c.x, y = c.y;
    const float top = y + 0.16f * s, bottom = y + 0.84f * s, mid = (top + bottom) * 0.5f;
    // Minimum thicknesses keep small glyphs readable: at s = 10 the bar is 1.6 instead of 1.5, at
    // s = 20 it is 3.
    const float e = 0.1f * s, bar = std::max(1.6f, 0.15f * s), line = std::max(1.4f, 0.11f * s);
    const float half = (bottom - top) * 0.5f;
    switch (glyph) {
    case 0:
        dl->AddRectFilled(ImVec2(x + e, top), ImVec2(x + e + bar, bottom), col);
        Triangle(dl, x + 2 * e + bar, x + 0.92f * s, mid, half, col);
        break;
    case 1:
        Triangle(dl, x + 0.08f * s, x + 0.92f * s - bar - e, mid, half, col);
        dl->AddRectFilled(ImVec2(x + 0.92f * s - bar, top), ImVec2(x + 0.92f * s, bottom), col);
        break;
    case 2: {
        // The arc goes from −54° to 252°, open at the top for 54°. Unlike icon 5, the head sits at
        // the arc's start, so t points against the growing angle and the arrow turns
        // counterclockwise.
        const float R = 0.34f * s, cx = x + 0.5f * s, a = -0.942478f;
        dl->PathArcTo(ImVec2(cx, mid), R, a, 4.39823f, 22);
        dl->PathStroke(col, 0, std::max(1.6f, 0.13f * s));
        ImVec2 P(cx + R * std::cos(a), mid + R * std::sin(a));
        ImVec2 t(std::sin(a), -std::cos(a)), n(std::cos(a), std::sin(a));
        ImVec2 tip(P.x + 0.6f * R * t.x, P.y + 0.6f * R * t.y);
        ImVec2 b(P.x - 0.3f * R * t.x, P.y - 0.3f * R * t.y);
        dl->AddTriangleFilled(tip, ImVec2(b.x + 0.46f * R * n.x, b.y + 0.46f * R * n.y),
                              ImVec2(b.x - 0.46f * R * n.x, b.y - 0.46f * R * n.y), col);
        break;
    }
    case 3:
        dl->AddTriangleFilled(ImVec2(x + e, bottom), ImVec2(x + 0.9f * s, bottom), ImVec2(x + 0.9f * s, top), col);
        break;
    case 4:
        dl->AddTriangleFilled(ImVec2(x + e, bottom), ImVec2(x + 0.9f * s, bottom), ImVec2(x + e, top), col);
        break;
    case 5: {
        const float rho = 0.36f * s, cx = x + 0.5f * s;
        dl->AddCircle(ImVec2(cx, mid), rho, col, 20, line);
        dl->AddLine(ImVec2(cx, mid), ImVec2(cx, mid - 0.62f * rho), col, line);
        dl->AddLine(ImVec2(cx, mid), ImVec2(cx + 0.6f * rho, mid + 0.34f * rho), col, line);
        break;
    }
    case 6:
        dl->AddLine(ImVec2(x + 0.08f * s, top), ImVec2(x + 0.92f * s, bottom), col, line);
        dl->AddLine(ImVec2(x + 0.08f * s, bottom), ImVec2(x + 0.92f * s, top), col, line);
        break;
    case 7: {
        const float H = 0.72f * (bottom - top);
        dl->AddRect(ImVec2(x + e, top), ImVec2(x + e + 0.56f * s, top + H), col, 0, 0, std::max(1.2f, 0.09f * s));
        // The filled rectangle overlaps the outlined one and ends at 0.92 s across and about 0.99
        // of the glyph's height (1.38 × 0.72), so both stay inside the square.
        ImVec2 m(x + e + 0.26f * s, top + 0.38f * H);
        dl->AddRectFilled(m, ImVec2(m.x + 0.56f * s, m.y + H), col);
        break;
    }
    default:
        break;
    }
}

// Keeps no state: the arc follows from ImGui's clock, so it moves only while frames are being
// drawn.
void DrawSpinner(ImDrawList* dl, ImVec2 centre, float radius, ImU32 colour, float thickness) {
    if (!dl || radius <= 0) return;
    dl->AddCircle(centre, radius, (colour & ~IM_COL32_A_MASK) | (40u << IM_COL32_A_SHIFT), 32, thickness);
    float t = static_cast<float>(ImGui::GetTime());
    float a0 = 2.6f * t;
    // The start turns at 2.6 radians a second, a round in about 2.4 s, while the length swings
    // between 0.2 and 1.6 radians. The end still always moves forward, at 1.2 radians a second or
    // more.
    dl->PathArcTo(centre, radius, a0, a0 + 0.9f + 0.7f * std::sin(2.0f * t), 32);
    dl->PathStroke(colour, 0, thickness);
}

// Returns 1 or 2 for the answer given in this frame and 0 for none. The highlight moves first, so
// an arrow and Enter in the same frame answer with the new choice; clicks are looked at before the
// answering keys.
int YesNoButtons(const char* first, const char* second, float firstWidth, float secondWidth) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A newly shown dialog starts on the second answer, whatever the previous one was left on.
    if (window && window->Appearing) g_yesNoFirst = false;
    // Key repeat is off, so holding Tab does not flicker between the answers.
    auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); };
    bool left = pressed(ImGuiKey_LeftArrow), right = pressed(ImGuiKey_RightArrow);
    if (left && !right)
        g_yesNoFirst = true;
    else if (right && !left)
        g_yesNoFirst = false;
    else if (pressed(ImGuiKey_Tab) || pressed(ImGuiKey_UpArrow) || pressed(ImGuiKey_DownArrow))
        g_yesNoFirst = !g_yesNoFirst;
    auto button = [](const char* label, float width, bool chosen) {
        // Two colours and one style variable are pushed and must be popped under the same
        // condition.
        if (chosen) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered]);
            ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetStyle().Colors[ImGuiCol_Text]);
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
        }
        bool clicked = ImGui::Button(label, ImVec2(width, 0));
        if (chosen) {
            ImGui::PopStyleVar();
            ImGui::PopStyleColor(2);
        }
        return clicked;
    };
    // The answer is chosen with the keys above alone. Keyboard navigation (the popup's menus and dialogs are walked
    // with the arrow keys) never rests on one of the two buttons, not even as the first item it lands on, so Enter or
    // Space cannot press one answer while the dialog shows the other one chosen.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The ids are computed in the current id stack, so they match only while the buttons are drawn
    // at this same level, with nothing pushed in between.
    if (g.NavId != 0 && (g.NavId == ImGui::GetID(first) || g.NavId == ImGui::GetID(second))) {
        g.NavId = 0;
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavActivateInputId = 0;
        g.NavDisableHighlight = true;
    }
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    bool firstClicked = button(first, firstWidth, g_yesNoFirst);
    ImGui::SameLine();
    bool secondClicked = button(second, secondWidth, !g_yesNoFirst);
    ImGui::PopItemFlag();
    if (secondClicked) return 2;
    if (firstClicked) return 1;
    // The answering key is the dialog's: nothing drawn after it in this frame sees it.
    if (pressed(ImGuiKey_Escape)) {
        // Escape gives the second answer even when the first one is highlighted.
        TakeFrameKeys();
        return 2;
    }
    if (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter)) {
        TakeFrameKeys();
        return g_yesNoFirst ? 1 : 2;
    }
    return 0;
}

// Only records a request in ui, replacing an earlier one: the content to draw and an anchor at the
// left edge of the given rectangle, with its top and bottom. Coordinates come in relative to the
// client area and are stored relative to the screen.
void OpenAnchoredPopup(AppUiState& ui, ImVec2 min, ImVec2 max, std::function<void()> content, bool closeOnDeactivate) {
    // The io user data is expected to hold the platform::GuiWindow. Without it the origin stays 0
    // and the coordinates are stored unshifted.
    void* handle = ImGui::GetCurrentContext() ? ImGui::GetIO().UserData : nullptr;
    int clientOriginX = 0, clientOriginY = 0, w = 0, h = 0;
    if (handle) static_cast<platform::GuiWindow*>(handle)->clientRect(clientOriginX, clientOriginY, w, h);
    // Adding 0.5 before the cut rounds to the nearest pixel for positions from 0 up: 10.6 becomes
    // 11.
    int topX = static_cast<int>(min.x + 0.5f) + clientOriginX, topY = static_cast<int>(min.y + 0.5f) + clientOriginY;
    int botX = topX, botY = static_cast<int>(max.y + 0.5f) + clientOriginY;
    ui.popupAnchorX = static_cast<float>(topX);
    ui.popupAnchorY = static_cast<float>(topY);
    ui.popupAnchorBottomY = static_cast<float>(botY);
    ui.popupRequest = std::move(content);
    ui.popupRequestClosesOnDeactivate = closeOnDeactivate;
    platform::Log("popup kotva: hwnd=%p anchor klient=(%.0f,%.0f)-(%.0f,%.0f) -> obrazovka top=(%d,%d) bot=(%d,%d)",
                  handle, min.x, min.y, max.x, max.y, topX, topY, botX, botY);
}

// Sets the current window's font to a given pixel size until the object is destroyed. It must end
// in the window it began in, since the scale belongs to the current window. A size of 0 or less
// leaves the scale alone.
FontSizeScope::FontSizeScope(ImFont* font, float size) {
    if (font) {
        ImGui::PushFont(font);
        pushed_ = true;
    }
    // Read after the push, because the size measured next depends on the font just set.
    savedScale_ = ImGui::GetCurrentWindow()->FontWindowScale;
    const float now = ImGui::GetFontSize();
    // The present size already contains the saved scale, so the ratio corrects it: scale 2 showing
    // 32 pixels, asked for 24, becomes 1.5.
    if (size > 0.0f && now > 0.0f) ImGui::SetWindowFontScale(savedScale_ * size / now);
}

FontSizeScope::~FontSizeScope() {
    // Undone in reverse order of the constructor, the font only if one was pushed.
    ImGui::SetWindowFontScale(savedScale_);
    if (pushed_) ImGui::PopFont();
}

} // namespace ui
