/*
 * Turns a Palette into what the interface draws with: the style of the current ImGui context and
 * one set of packed colours shared by the whole process. ApplyPalette writes both, resolving
 * automatic colours on the way. GraphiteStyleScope swaps in another look and puts the old one back
 * when it ends, while ApplyWindowBorder changes the style afterwards and so must follow
 * ApplyPalette. The tooltip settings are kept apart, and no palette touches them. The state has no
 * lock, so it belongs to one thread.
 */
#include "ui/style/style.h"

#include <algorithm>
#include <imgui_internal.h>

namespace ui {

namespace {

// One set for all contexts, whereas ImGuiStyle belongs to each: applying a palette in one window
// changes these colours for the others too, but not their styles.
ThemeColors g_colors;
ImVec4 g_tabOverline(0, 0, 0, 1);
TooltipSettings g_tooltip;

// Does not look for automatic colours; those have to be resolved before they get here.
ImVec4 V4(const PaletteColor& c) {
    return ImVec4(c.r, c.g, c.b, 1.0f);
}
// The conversion clamps each component to 0..1, so an unresolved automatic colour of -1 would come
// out as black rather than fail.
ImU32 Pack(const PaletteColor& c, float alpha = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha));
}
// Linear from a at t = 0 to b at t = 1; t is not clamped.
PaletteColor Mix(const PaletteColor& a, const PaletteColor& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
PaletteColor Scale(const PaletteColor& a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}
PaletteColor TowardsWhite(const PaletteColor& a, float t) {
    return Mix(a, PaletteColor{1, 1, 1}, t);
}

} // namespace

// The rows follow the field order of Palette. The last value is true for just the seven colours
// whose default is automatic. count may be null, and the table lives as long as the program.
const PaletteKey* PaletteKeys(int* count) {
    if (count) *count = kPaletteColorCount;
    static const PaletteKey entries[kPaletteColorCount] = {
        {"windowBg", "Pozadí okna", &Palette::windowBg, false},
        {"panelBg", "Pozadí panelů", &Palette::panelBg, false},
        {"border", "Okraje a oddělovače", &Palette::border, false},
        {"accent", "Akcent", &Palette::accent, false},
        {"accentBright", "Akcent (světlý)", &Palette::accentBright, false},
        {"accentDim", "Akcent (ztlumený — rozbalený seznam)", &Palette::accentDim, false},
        {"button", "Tlačítka", &Palette::button, false},
        {"buttonHover", "Tlačítka (pod myší)", &Palette::buttonHover, false},
        {"buttonActive", "Tlačítka (stisknutá)", &Palette::buttonActive, false},
        {"text", "Text", &Palette::text, false},
        {"textDim", "Text (sekundární)", &Palette::textDim, false},
        {"glyph", "Ikony (glyfy)", &Palette::glyph, false},
        {"danger", "Výstraha (červená)", &Palette::danger, false},
        {"tableRowBg", "Řádek tabulky (playlist)", &Palette::tableRowBg, false},
        {"tableRowBgAlt", "Řádek tabulky (lichý — jen přehled zkratek)", &Palette::tableRowBgAlt, false},
        {"tableLines", "Čáry v tabulce", &Palette::tableLines, false},
        {"titleBar", "Titulková lišta okna (na Linuxu ji kreslí správce oken)", &Palette::titleBar, false},
        {"titleBarText", "Text titulkové lišty (na Linuxu ho kreslí správce oken)", &Palette::titleBarText, false},
        {"trackUnplayed", "Skladba (nepřehraná)", &Palette::trackUnplayed, true},
        {"trackPlayed", "Skladba (přehraná)", &Palette::trackPlayed, true},
        {"trackCurrent", "Skladba (načtená)", &Palette::trackCurrent, true},
        {"trackCursorFrame", "Rámeček vybrané skladby", &Palette::trackCursorFrame, true},
        {"tabSelectedBg", "Vybraný playlist (orámování)", &Palette::tabSelectedBg, true},
        {"tabSelectedText", "Vybraný playlist (název)", &Palette::tabSelectedText, true},
        {"tabDefaultBg", "Záložka playlistu bez vlastní barvy", &Palette::tabDefaultBg, true},
    };
    return entries;
}

// The weights add up to 1, so a grey keeps its own value: 0.5 in all three components gives 0.5.
// They are applied to the components as stored, with no gamma step.
float Luminance(const PaletteColor& c) {
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

// The window background alone decides. The default one gives about 0.117, which is dark; the
// built-in light theme gives about 0.88.
bool IsLightPalette(const Palette& palette) {
    return Luminance(palette.windowBg) > 0.5f;
}

void Palette::resolveTrackColors(PaletteColor& unplayed, PaletteColor& played, PaletteColor& current) const {
    // The near black is 14, 16, 18 out of 255, the same as contrastText in ApplyPalette; change
    // them together.
    const PaletteColor automatic = IsLightPalette(*this) ? PaletteColor{0.055f, 0.063f, 0.071f} : PaletteColor{1, 1, 1};
    unplayed = trackUnplayed.isAutomatic() ? automatic : trackUnplayed;
    played = trackPlayed.isAutomatic() ? textDim : trackPlayed;
    current = trackCurrent.isAutomatic() ? automatic : trackCurrent;
}

// The popup background, also the tabs' own background.
PaletteColor PopupColor(const Palette& p) {
    // A light background moves 55 % of the way to white (0.878 becomes about 0.945); a dark one is
    // darkened to 64 % (0.117 becomes about 0.075).
    return IsLightPalette(p) ? TowardsWhite(p.windowBg, 0.55f) : Scale(p.windowBg, 0.64f);
}

// Gives the colour that an automatic entry stands for, so that it can be shown as a plain colour.
// The fallbacks repeat those ApplyPalette uses, without the cursor frame's alpha; a change to one
// must be made in the other.
PaletteColor ShownPaletteColor(const Palette& p, PaletteColor Palette::*member) {
    const PaletteColor& c = p.*member;
    if (!c.isAutomatic()) return c;
    PaletteColor unplayed, played, current;
    p.resolveTrackColors(unplayed, played, current);
    if (member == &Palette::trackPlayed) return played;
    if (member == &Palette::trackCurrent) return current;
    if (member == &Palette::trackCursorFrame) return PaletteColor{96 / 255.0f, 156 / 255.0f, 230 / 255.0f};
    if (member == &Palette::tabSelectedBg) return p.accentBright;
    if (member == &Palette::tabSelectedText)
        return IsLightPalette(p) ? PaletteColor{14 / 255.0f, 16 / 255.0f, 18 / 255.0f} : PaletteColor{1, 1, 1};
    if (member == &Palette::tabDefaultBg) return PopupColor(p);
    // Reached by trackUnplayed, and by any other member with a negative component that has no case
    // above.
    return unplayed;
}

void ApplyPalette(const Palette& p) {
    // Cleared even without a context, in which case the packed colours below keep their former
    // values. GraphiteStyleScope relies on this order and sets the flag again after the call.
    g_colors.graphite = false;
    if (!ImGui::GetCurrentContext()) return;
    ImGuiStyle& s = ImGui::GetStyle();
    // Sizes are set anew on each call, so earlier changes to them, such as square corners from
    // ApplyWindowBorder, are lost and must be made again.
    s.WindowPadding = ImVec2(8, 8);
    s.WindowRounding = 8;
    s.WindowBorderSize = 1;
    s.ChildRounding = 4;
    s.PopupRounding = 4;
    s.FramePadding = ImVec2(6, 4);
    s.FrameRounding = 4;
    s.FrameBorderSize = 1;
    s.ItemSpacing = ImVec2(6, 5);
    s.ScrollbarRounding = 3;
    s.GrabRounding = 3;
    s.TabRounding = 4;

    const bool light = IsLightPalette(p);
    const PaletteColor popup = PopupColor(p);
    // Hover and press move away from the panel colour in small steps: a dark 0.150 goes to 0.184
    // and then 0.235, a light 0.949 to about 0.911 and then 0.854.
    const PaletteColor frameHover = light ? Scale(p.panelBg, 0.96f) : TowardsWhite(p.panelBg, 0.04f);
    const PaletteColor frameActive = light ? Scale(p.panelBg, 0.90f) : TowardsWhite(p.panelBg, 0.10f);

    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = V4(p.text);
    c[ImGuiCol_TextDisabled] = V4(p.textDim);
    c[ImGuiCol_WindowBg] = V4(p.windowBg);
    c[ImGuiCol_ChildBg] = V4(p.panelBg);
    c[ImGuiCol_PopupBg] = V4(popup);
    c[ImGuiCol_Border] = V4(p.border);
    c[ImGuiCol_FrameBg] = V4(popup);
    c[ImGuiCol_FrameBgHovered] = V4(frameHover);
    c[ImGuiCol_FrameBgActive] = V4(frameActive);
    // The ImGui title bars take the border and popup colours; titleBar and titleBarText of the
    // palette are not read in this function.
    c[ImGuiCol_TitleBg] = V4(p.border);
    c[ImGuiCol_TitleBgActive] = V4(popup);
    c[ImGuiCol_MenuBarBg] = V4(p.border);
    c[ImGuiCol_ScrollbarBg] = V4(popup);
    c[ImGuiCol_ScrollbarGrab] = V4(p.button);
    c[ImGuiCol_ScrollbarGrabHovered] = V4(p.buttonHover);
    c[ImGuiCol_ScrollbarGrabActive] = V4(p.buttonActive);
    c[ImGuiCol_CheckMark] = V4(p.accent);
    c[ImGuiCol_SliderGrab] = V4(p.accent);
    c[ImGuiCol_SliderGrabActive] = V4(p.accentBright);
    c[ImGuiCol_Button] = V4(p.button);
    c[ImGuiCol_ButtonHovered] = V4(p.buttonHover);
    c[ImGuiCol_ButtonActive] = V4(p.buttonActive);
    c[ImGuiCol_Header] = V4(p.button);
    c[ImGuiCol_HeaderHovered] = V4(p.buttonHover);
    c[ImGuiCol_HeaderActive] = V4(p.accentDim);
    c[ImGuiCol_Separator] = V4(p.border);
    c[ImGuiCol_SeparatorHovered] = V4(p.accent);
    c[ImGuiCol_SeparatorActive] = V4(p.accentBright);
    c[ImGuiCol_ResizeGrip] = V4(p.button);
    c[ImGuiCol_ResizeGripHovered] = V4(p.buttonHover);
    c[ImGuiCol_ResizeGripActive] = V4(p.accent);
    c[ImGuiCol_Tab] = V4(popup);
    c[ImGuiCol_TabHovered] = V4(p.buttonHover);
    // ImGui 1.86 names: TabActive is the selected tab, TabUnfocused* the dimmed ones.
    c[ImGuiCol_TabActive] = V4(p.panelBg);
    c[ImGuiCol_TabUnfocused] = V4(popup);
    c[ImGuiCol_TabUnfocusedActive] = V4(p.panelBg);
    // ImGui 1.86 has no style colour for this line, so it is kept beside the style and handed out
    // by TabSelectedOverlineColor.
    g_tabOverline = V4(p.accent);
    c[ImGuiCol_PlotLines] = V4(p.accent);
    c[ImGuiCol_PlotHistogram] = V4(p.accent);
    c[ImGuiCol_PlotLinesHovered] = V4(p.accentBright);
    c[ImGuiCol_PlotHistogramHovered] = V4(p.accentBright);
    c[ImGuiCol_TableHeaderBg] = V4(p.button);
    c[ImGuiCol_TableBorderStrong] = V4(p.border);
    c[ImGuiCol_TableBorderLight] = V4(p.tableLines);
    c[ImGuiCol_TableRowBg] = V4(p.tableRowBg);
    c[ImGuiCol_TableRowBgAlt] = V4(p.tableRowBgAlt);
    c[ImGuiCol_TextSelectedBg] = V4(p.accentDim);
    c[ImGuiCol_DragDropTarget] = V4(p.accentBright);

    // Written in place, so pointers from GetThemeColors see the new colours at once. Some later
    // lines read fields set earlier here: buttonBorder needs border, tabSelectedBg needs
    // accentBright and tabSelectedText needs contrastText.
    ThemeColors& t = g_colors;
    t.accent = Pack(p.accent);
    t.accentBright = Pack(p.accentBright);
    t.accentDim = Pack(p.accentDim);
    t.windowBg = Pack(p.windowBg);
    t.panelBg = Pack(p.panelBg);
    t.border = Pack(p.border);
    t.button = Pack(p.button);
    t.buttonHover = Pack(p.buttonHover);
    t.buttonActive = Pack(p.buttonActive);
    t.glyph = Pack(p.glyph);
    t.accentText = IM_COL32(255, 255, 255, 255);
    t.textDim = Pack(p.textDim);
    t.danger = Pack(p.danger);
    t.contrastText = light ? IM_COL32(14, 16, 18, 255) : IM_COL32(255, 255, 255, 255);
    // A little over half way from the row to the hovered button: with the default palette red goes
    // from 0.130 towards 0.300 and ends at about 0.224.
    t.rowHover = Pack(Mix(p.tableRowBg, p.buttonHover, 0.55f));
    PaletteColor unplayed, played, current;
    p.resolveTrackColors(unplayed, played, current);
    t.trackUnplayed = Pack(unplayed);
    t.trackPlayed = Pack(played);
    t.trackCurrent = Pack(current);
    // Alpha is 235 in both cases, so a chosen colour is as slightly translucent as the automatic
    // blue.
    t.trackCursorFrame =
        p.trackCursorFrame.isAutomatic() ? IM_COL32(96, 156, 230, 235) : Pack(p.trackCursorFrame, 235.0f / 255.0f);
    t.tabSelectedBg = p.tabSelectedBg.isAutomatic() ? t.accentBright : Pack(p.tabSelectedBg);
    t.tabSelectedText = p.tabSelectedText.isAutomatic() ? t.contrastText : Pack(p.tabSelectedText);
    t.light = light;
    t.buttonBorder = t.border;
    t.glyphOn = IM_COL32(255, 255, 255, 255);
}

void ApplyDefaultPalette() {
    ApplyPalette(Palette());
}

// Points at the shared set itself, not a copy: it is never null, its contents change with each
// palette, and writing through it affects every user.
ThemeColors* GetThemeColors() {
    return &g_colors;
}

ImVec4 TabSelectedOverlineColor() {
    return g_tabOverline;
}

// Fields not set here keep the Palette defaults, among them danger and the tab colours; the
// selected tab therefore takes accentBright. The background is dark, so automatic text colours
// become white.
Palette GraphitePalette() {
    Palette p;
    p.windowBg = {0.067f, 0.090f, 0.110f};
    p.panelBg = {0.098f, 0.133f, 0.161f};
    p.border = {0.192f, 0.251f, 0.290f};
    p.accent = {0.188f, 0.800f, 0.745f};
    p.accentBright = {0.341f, 0.898f, 0.843f};
    p.accentDim = {0.114f, 0.282f, 0.290f};
    p.button = {0.141f, 0.184f, 0.224f};
    p.buttonHover = {0.192f, 0.259f, 0.306f};
    p.buttonActive = {0.125f, 0.361f, 0.365f};
    p.text = {0.894f, 0.922f, 0.945f};
    p.textDim = {0.608f, 0.667f, 0.714f};
    p.glyph = {0.914f, 0.949f, 0.969f};
    p.tableRowBg = {0.090f, 0.122f, 0.149f};
    p.tableRowBgAlt = {0.106f, 0.141f, 0.169f};
    p.tableLines = {0.153f, 0.200f, 0.235f};
    p.trackUnplayed = {0.894f, 0.922f, 0.945f};
    p.trackPlayed = {0.608f, 0.667f, 0.714f};
    p.trackCurrent = {0.341f, 0.898f, 0.843f};
    p.trackCursorFrame = {0.188f, 0.800f, 0.745f};
    return p;
}

// Without a current context the scope stays inactive and its destructor does nothing. The three
// saves must come before ApplyPalette, which overwrites all of them.
GraphiteStyleScope::GraphiteStyleScope(bool active) : active_(active && ImGui::GetCurrentContext()) {
    if (!active_) return;
    savedStyle_ = ImGui::GetStyle();
    savedColors_ = g_colors;
    savedOverline_ = g_tabOverline;
    ApplyPalette(GraphitePalette());
    // Both lines must follow ApplyPalette, which clears the flag and makes accentText white.
    g_colors.graphite = true;
    g_colors.accentText = IM_COL32(12, 33, 36, 255);
    ImGuiStyle& s = ImGui::GetStyle();
    // Spacing goes back to what the caller had, so the layout does not shift when only the look
    // changes.
    s.WindowPadding = savedStyle_.WindowPadding;
    s.FramePadding = savedStyle_.FramePadding;
    s.ItemSpacing = savedStyle_.ItemSpacing;
    // ApplyPalette has just set these to 4 or 3; placed before it, they would be lost.
    s.ChildRounding = 8;
    s.FrameRounding = 5;
    s.PopupRounding = 7;
    s.GrabRounding = 5;
    s.TabRounding = 5;
}

// The style goes into whichever context is current now, so the one from the constructor must be
// current again. Nested scopes have to end in reverse order, as scoped objects do, or an outer
// look would be overwritten by an inner one's saved copy. The shared colours are restored even if
// the context is gone.
GraphiteStyleScope::~GraphiteStyleScope() {
    if (!active_) return;
    if (ImGui::GetCurrentContext()) ImGui::GetStyle() = savedStyle_;
    g_colors = savedColors_;
    g_tabOverline = savedOverline_;
}

// Changes the border in the ImGui style only; the shared border colour stays the palette's. colour
// is three floats, or null for the built-in grey, and is ignored when enabled is false.
void ApplyWindowBorder(bool enabled, const float* colour, bool squareCorners) {
    if (!ImGui::GetCurrentContext()) return;
    ImGuiStyle& s = ImGui::GetStyle();
    ImVec4 border = !enabled ? ImVec4(0.055f, 0.055f, 0.058f, 1)
                    : colour ? ImVec4(colour[0], colour[1], colour[2], 1)
                             : ImVec4(0.55f, 0.57f, 0.60f, 1);
    s.Colors[ImGuiCol_Border] = border;
    if (squareCorners) {
        // Stays 0 until the style's sizes are set again; passing false later does not bring the
        // rounding back.
        s.WindowRounding = 0;
        return;
    }
    const float r = s.WindowRounding;
    ImGuiViewport* vp = ImGui::GetMainViewport();
    // With no rounding there are no gaps to fill, and without a viewport size there is no place
    // for them.
    if (r <= 0 || !vp || vp->Size.x <= 0 || vp->Size.y <= 0) return;
    // The host window sits flush with the top of the OS window; fill the
    // corners its rounding leaves open with the border colour.
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    ImU32 col = ImGui::ColorConvertFloat4ToU32(border);
    // Two squares with the rounding as their side, 8 by 8 pixels at the usual value, at the top
    // left and top right. The background list lies behind all windows and is emptied for each
    // frame, so the call has to be repeated in every frame.
    bg->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + r, vp->Pos.y + r), col);
    bg->AddRectFilled(ImVec2(vp->Pos.x + vp->Size.x - r, vp->Pos.y), ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + r),
                      col);
}

// Frames the item submitted last, so it must be called right after that item, before another one
// replaces its rectangle.
void DrawGlowFrame(bool enabled) {
    if (!enabled || !ImGui::GetCurrentContext() || !ImGui::GetCurrentWindowRead()) return;
    ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    float r = ImGui::GetStyle().ChildRounding;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 border = g_colors.border;
    // Indexed by n from 1 to 3; entry 0 only fills the place.
    const int alphas[4] = {0, 50, 36, 22};
    // From the outside in: 4.5, 3 and 1.5 pixels out with alpha 22, 36 and 50, so the glow
    // strengthens towards the item. The corner radius grows by the same distance, which keeps the
    // rings parallel.
    for (int n = 3; n >= 1; --n) {
        float d = 1.5f * n;
        // Keeps the colour bits and replaces the top byte, where ImGui's default packing has the
        // alpha.
        ImU32 col = (border & 0x00FFFFFFu) | (static_cast<ImU32>(alphas[n]) << 24);
        dl->AddRect(ImVec2(mn.x - d, mn.y - d), ImVec2(mx.x + d, mx.y + d), col, r + d, 0, 1.5f);
    }
    dl->AddRect(mn, mx, border | 0xFF000000u, r, 0, 1.8f);
}

// Out-of-range values are brought to the nearest limit: an alpha of 0.1 becomes 0.35, which keeps
// the tooltip visible, and a width of 50 becomes 200. inPopup is left as it was.
void SetTooltipStyle(bool enabled, float alpha, float maxWidth) {
    g_tooltip.enabled = enabled;
    g_tooltip.alpha = std::clamp(alpha, 0.35f, 1.0f);
    g_tooltip.maxWidth = std::clamp(maxWidth, 200.0f, 2400.0f);
}

void SetTooltipInPopup(bool inPopup) {
    g_tooltip.inPopup = inPopup;
}

const TooltipSettings& GetTooltipSettings() {
    return g_tooltip;
}

} // namespace ui
