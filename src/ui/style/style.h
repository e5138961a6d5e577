#pragma once

#include "ui/style/palette.h"

#include <cstdint>
#include <imgui.h>

namespace ui {

// Packed colours (ImGui's packing: red in the lowest byte, alpha in the
// highest) derived from the palette applied last, for custom drawing code.
// One process-wide table; UI thread only.
struct ThemeColors {
    ImU32 accent = 0, accentBright = 0, accentDim = 0;
    ImU32 windowBg = 0, panelBg = 0, border = 0;
    ImU32 button = 0, buttonHover = 0, buttonActive = 0;
    ImU32 glyph = 0;
    ImU32 accentText = 0; // text drawn on accent surfaces
    ImU32 textDim = 0, danger = 0;
    ImU32 contrastText = 0;
    ImU32 rowHover = 0;
    ImU32 trackUnplayed = 0, trackPlayed = 0, trackCurrent = 0;
    ImU32 trackCursorFrame = 0; // alpha 235
    ImU32 tabSelectedBg = 0, tabSelectedText = 0;
    bool light = false;    // the palette's window background is light
    bool graphite = false; // a GraphiteStyleScope is active
    // Used by the button drawing of the widgets.
    ImU32 buttonBorder = 0; // the palette's border colour
    ImU32 glyphOn = 0;      // icons on lit buttons (white)
};

// The 25 palette colours in their stored order: state key, the label the
// settings window shows (Czech, passed through Translate), the colour's member
// of the palette, and whether the colour may be left automatic (the last seven
// only).
struct PaletteKey {
    const char* key;
    const char* label;
    PaletteColor Palette::*member;
    bool mayBeAuto;
};
constexpr int kPaletteColorCount = 25;
// The table and, when `count` is given, its length.
const PaletteKey* PaletteKeys(int* count = nullptr);

// Luminance 0.2126 R + 0.7152 G + 0.0722 B of a colour.
float Luminance(const PaletteColor& c);
// A palette is light when the luminance of its window background is above 0.5.
bool IsLightPalette(const Palette& palette);

// The colour the interface draws for one palette member: the member itself, or where it is automatic the colour
// derived from the rest of the palette (the track colours, the cursor frame, the selected tab's fill and text,
// the tabs' own background).
PaletteColor ShownPaletteColor(const Palette& palette, PaletteColor Palette::*member);

// Sets the style and colours of the current ImGui context from the palette and
// fills the ThemeColors table. Needs a current context.
void ApplyPalette(const Palette& palette);
// ApplyPalette of the default palette; every new window's creator calls it.
void ApplyDefaultPalette();
ThemeColors* GetThemeColors();

// ImGui 1.86 has no overline colour for the selected tab; ApplyPalette keeps
// it here for the tab bar, which draws the line itself.
ImVec4 TabSelectedOverlineColor();

// The Graphite look of the skinned player for the life of the scope: the
// Graphite palette, its roundings and the graphite flag. Restores the style
// and the table on destruction. Inactive scopes change nothing.
class GraphiteStyleScope {
public:
    explicit GraphiteStyleScope(bool active);
    ~GraphiteStyleScope();
    GraphiteStyleScope(const GraphiteStyleScope&) = delete;
    GraphiteStyleScope& operator=(const GraphiteStyleScope&) = delete;

private:
    bool active_;
    ImGuiStyle savedStyle_;
    ThemeColors savedColors_;
    ImVec4 savedOverline_;
};

// The Graphite palette (the default palette with the Graphite colours).
Palette GraphitePalette();

// Border colour of the current context's style and, for rounded windows, the
// corner fill at the top of the viewport. colour is RGB 0..1 or null.
// squareCorners makes the window rounding 0 (video windows).
void ApplyWindowBorder(bool enabled, const float* colour, bool squareCorners);

// Glow around the last drawn item (the glow skin).
void DrawGlowFrame(bool enabled);

// Settings read by ui::Tooltip; alpha is kept within 0.35..1 and the width
// within 200..2400 pixels.
struct TooltipSettings {
    bool enabled = true;
    float alpha = 1.0f;
    float maxWidth = 420.0f;
    bool inPopup = false; // popup window content is being drawn
};
void SetTooltipStyle(bool enabled, float alpha, float maxWidth);
void SetTooltipInPopup(bool inPopup);
const TooltipSettings& GetTooltipSettings();

} // namespace ui
