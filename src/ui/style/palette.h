#pragma once

#include <string>
#include <vector>

namespace ui {

// One colour of the palette, R G B in 0..1. A colour with any negative
// component is "automatic": derived where it is used.
struct PaletteColor {
    float r = -1.0f, g = -1.0f, b = -1.0f;
    bool isAutomatic() const { return r < 0.0f || g < 0.0f || b < 0.0f; }
};

// The 25 user colours of the interface, in their stored order.
struct Palette {
    PaletteColor windowBg{0.117f, 0.117f, 0.121f};
    PaletteColor panelBg{0.150f, 0.150f, 0.155f};
    PaletteColor border{0.055f, 0.055f, 0.058f};
    PaletteColor accent{0.360f, 0.720f, 0.300f};
    PaletteColor accentBright{0.459f, 0.851f, 0.380f};
    PaletteColor accentDim{0.200f, 0.380f, 0.200f};
    PaletteColor button{0.240f, 0.240f, 0.250f};
    PaletteColor buttonHover{0.300f, 0.300f, 0.320f};
    PaletteColor buttonActive{0.350f, 0.350f, 0.370f};
    PaletteColor text{0.820f, 0.830f, 0.840f};
    PaletteColor textDim{0.450f, 0.460f, 0.470f};
    PaletteColor glyph{0.871f, 0.878f, 0.878f};
    PaletteColor danger{0.804f, 0.235f, 0.196f};
    PaletteColor tableRowBg{0.130f, 0.130f, 0.135f};
    PaletteColor tableRowBgAlt{0.145f, 0.145f, 0.150f};
    PaletteColor tableLines{0.230f, 0.230f, 0.250f};
    PaletteColor titleBar{0.118f, 0.118f, 0.122f};
    PaletteColor titleBarText{0.820f, 0.831f, 0.839f};
    PaletteColor trackUnplayed{};
    PaletteColor trackPlayed{};
    PaletteColor trackCurrent{};
    PaletteColor trackCursorFrame{};
    PaletteColor tabSelectedBg{};
    PaletteColor tabSelectedText{};
    PaletteColor tabDefaultBg{};

    // The three track text colours with automatic ones resolved: unplayed and
    // current fall back to near black on a light palette and white on a dark
    // one, played to textDim.
    void resolveTrackColors(PaletteColor& unplayed, PaletteColor& played, PaletteColor& current) const;
};

struct Theme {
    std::string name;
    Palette palette;
};

struct TabColorPreset {
    std::string name;
    float color[3] = {0, 0, 0};
};

// A user's named palette.
struct SavedPalette {
    std::string name;
    Palette palette;
};

// The three built-in themes; the first is the palette of a fresh interface state.
const std::vector<Theme>& BuiltinThemes();
// The eight colours offered for playlist tabs.
std::vector<TabColorPreset> DefaultTabColorPresets();

} // namespace ui
