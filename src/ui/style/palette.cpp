/*
 * Holds the colour data a user can start from: the built-in themes and the preset tab colours.
 * Each theme starts as a default Palette and overwrites some fields, so a field not named here
 * keeps its default, which for the track and tab colours means automatic. Those are resolved
 * later, where the palette is applied or shown.
 */
#include "ui/style/palette.h"

namespace ui {

// Built once, on the first call; the reference stays valid for the rest of the program and is
// shared by the callers, so a palette to be edited must be copied.
const std::vector<Theme>& BuiltinThemes() {
    static const std::vector<Theme> themes = [] {
        std::vector<Theme> list;
        // Leaves trackUnplayed, tabSelectedText and tabDefaultBg automatic. The window background
        // is dark, so the first two resolve to white.
        Palette vyx;
        vyx.windowBg = {0.059f, 0.059f, 0.078f};
        vyx.panelBg = {0.059f, 0.059f, 0.078f};
        vyx.border = {0.815f, 0.815f, 0.815f};
        vyx.accent = {0.171f, 1.000f, 0.000f};
        vyx.accentBright = {1.000f, 0.737f, 0.290f};
        vyx.accentDim = {0.353f, 0.243f, 0.063f};
        vyx.button = {0.165f, 0.165f, 0.165f};
        vyx.buttonHover = {0.212f, 0.212f, 0.212f};
        vyx.buttonActive = {0.259f, 0.259f, 0.259f};
        vyx.text = {0.800f, 0.800f, 0.800f};
        vyx.textDim = {1.000f, 0.993f, 0.466f};
        vyx.glyph = {0.851f, 0.835f, 0.800f};
        vyx.danger = {0.804f, 0.235f, 0.196f};
        vyx.tableRowBg = {0.098f, 0.098f, 0.098f};
        vyx.tableRowBgAlt = {0.122f, 0.122f, 0.122f};
        vyx.tableLines = {0.200f, 0.200f, 0.200f};
        vyx.titleBar = {0.976f, 0.451f, 0.086f};
        vyx.titleBarText = {0.000f, 0.000f, 0.000f};
        vyx.trackPlayed = {0.747f, 0.747f, 0.747f};
        vyx.trackCurrent = {0.976f, 0.451f, 0.086f};
        vyx.trackCursorFrame = {0.976f, 0.451f, 0.086f};
        vyx.tabSelectedBg = {0.976f, 0.451f, 0.086f};
        list.push_back({"Vyx", vyx});

        list.push_back({"Klasická (tmavá)", Palette{}});

        // Sets none of the seven track and tab colours. They follow from the light window
        // background: unplayed and current tracks become near black, and the selected tab takes
        // accentBright.
        Palette light;
        light.windowBg = {0.878f, 0.882f, 0.890f};
        light.panelBg = {0.949f, 0.953f, 0.961f};
        light.border = {0.729f, 0.737f, 0.749f};
        light.accent = {0.106f, 0.478f, 0.263f};
        light.accentBright = {0.157f, 0.596f, 0.333f};
        light.accentDim = {0.792f, 0.878f, 0.812f};
        light.button = {0.855f, 0.863f, 0.875f};
        light.buttonHover = {0.788f, 0.800f, 0.816f};
        light.buttonActive = {0.706f, 0.722f, 0.745f};
        light.text = {0.106f, 0.114f, 0.125f};
        light.textDim = {0.400f, 0.412f, 0.427f};
        light.glyph = {0.169f, 0.176f, 0.188f};
        light.danger = {0.729f, 0.153f, 0.129f};
        light.tableRowBg = {0.965f, 0.969f, 0.976f};
        light.tableRowBgAlt = {0.933f, 0.937f, 0.945f};
        light.tableLines = {0.800f, 0.808f, 0.820f};
        light.titleBar = {0.878f, 0.882f, 0.890f};
        light.titleBarText = {0.106f, 0.114f, 0.125f};
        list.push_back({"Světlá (slunečný den)", light});
        return list;
    }();
    return themes;
}

// Returns a fresh list on each call, so the caller may change its copy without touching the
// defaults.
std::vector<TabColorPreset> DefaultTabColorPresets() {
    return {
        {"Červená", {0.824f, 0.275f, 0.275f}}, {"Oranžová", {0.902f, 0.549f, 0.196f}},
        {"Žlutá", {0.863f, 0.784f, 0.235f}},   {"Zelená", {0.353f, 0.706f, 0.314f}},
        {"Azurová", {0.275f, 0.706f, 0.784f}}, {"Modrá", {0.314f, 0.549f, 0.863f}},
        {"Fialová", {0.627f, 0.392f, 0.824f}}, {"Růžová", {0.863f, 0.392f, 0.627f}},
    };
}

} // namespace ui
