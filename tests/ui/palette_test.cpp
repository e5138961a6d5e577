/*
 * Feeds palettes to the style code and compares the result with colours recomputed here or written
 * down as numbers. A palette goes in through ApplyPalette, which fills two shared outputs, the
 * current ImGui style and the table behind GetThemeColors, and the tests read both after the call.
 * Tests that read the ImGui style create HeadlessImGui first, because the style lives in the
 * current context. Language and tooltip settings are shared as well, so the tests that change them
 * set them once more before they end. The remaining tests check rules of the palette itself:
 * automatic colours, member order and the starting theme.
 */
#include "support/headless_imgui.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/palette.h"
#include "ui/style/style.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// ImGui clamps each channel to 0..1 and rounds it to 8 bits, so packed values can be compared with
// EXPECT_EQ. An alpha of 235 becomes 235 / 255 and comes back as 235.
ImU32 Packed(float r, float g, float b, int alpha = 255) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, alpha / 255.0f));
}
// Pass a resolved colour here: a negative component, the mark of an automatic one, would be
// clamped to 0 and look like a real dark colour. That is why the checks below ask isAutomatic()
// first.
ImU32 Packed(const ui::PaletteColor& c, int alpha = 255) {
    return Packed(c.r, c.g, c.b, alpha);
}

// The tolerance of 1e-4 absorbs float rounding but is far below one 8-bit step (about 0.0039). The
// alpha has to be fully opaque.
void ExpectColour(const ImVec4& actual, float r, float g, float b, const char* what) {
    EXPECT_NEAR(actual.x, r, 1e-4) << what;
    EXPECT_NEAR(actual.y, g, 1e-4) << what;
    EXPECT_NEAR(actual.z, b, 1e-4) << what;
    EXPECT_FLOAT_EQ(actual.w, 1.0f) << what;
}

// Each built-in theme through ApplyPalette: the derived style colours and the
// packed table follow the dark or light rules of its window background.
TEST(Palette, DerivedColoursOfEveryBuiltinTheme) {
    testsupport::HeadlessImGui imgui;
    const auto& themes = ui::BuiltinThemes();
    ASSERT_EQ(themes.size(), 3u);
    for (const ui::Theme& theme : themes) {
        SCOPED_TRACE(theme.name);
        const ui::Palette& p = theme.palette;
        // All themes share one ImGui context, so this call must overwrite whatever the previous
        // theme left in the style and the table. The pointers below are read only after it.
        ui::ApplyPalette(p);
        const ImVec4* c = ImGui::GetStyle().Colors;
        const ui::ThemeColors& t = *ui::GetThemeColors();
        // Brightness is weighted with the Rec. 709 factors straight on the stored components, and
        // only a value strictly above 0.5 counts as light. A grey of 0.5 would therefore still
        // follow the dark rules.
        const bool light = 0.2126f * p.windowBg.r + 0.7152f * p.windowBg.g + 0.0722f * p.windowBg.b > 0.5f;
        EXPECT_EQ(t.light, light);
        EXPECT_EQ(theme.name == "Světlá (slunečný den)", light);

        // Popups step away from the window background: a light one goes 55 % of the way to white
        // (0.90 gives 0.955), a dark one drops to 64 % (0.10 gives 0.064).
        auto popup = [&](float v) { return light ? v + (1 - v) * 0.55f : v * 0.64f; };
        // Hovering goes the opposite way, darker on light and lighter on dark. With k = 0.10, a
        // light 0.90 becomes 0.81 and a dark 0.20 becomes 0.28.
        auto hover = [&](float v, float k) { return light ? v * (1 - k) : v + (1 - v) * k; };
        ExpectColour(c[ImGuiCol_PopupBg], popup(p.windowBg.r), popup(p.windowBg.g), popup(p.windowBg.b), "PopupBg");
        ExpectColour(c[ImGuiCol_FrameBg], popup(p.windowBg.r), popup(p.windowBg.g), popup(p.windowBg.b), "FrameBg");
        ExpectColour(c[ImGuiCol_FrameBgHovered], hover(p.panelBg.r, 0.04f), hover(p.panelBg.g, 0.04f),
                     hover(p.panelBg.b, 0.04f), "FrameBgHovered");
        ExpectColour(c[ImGuiCol_FrameBgActive], hover(p.panelBg.r, 0.10f), hover(p.panelBg.g, 0.10f),
                     hover(p.panelBg.b, 0.10f), "FrameBgActive");
        ExpectColour(c[ImGuiCol_TabActive], p.panelBg.r, p.panelBg.g, p.panelBg.b, "selected tab");
        ExpectColour(c[ImGuiCol_HeaderActive], p.accentDim.r, p.accentDim.g, p.accentDim.b, "HeaderActive");
        ExpectColour(ui::TabSelectedOverlineColor(), p.accent.r, p.accent.g, p.accent.b, "tab overline");
        EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 8.0f);
        EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, 5.0f);

        EXPECT_EQ(t.contrastText, light ? IM_COL32(14, 16, 18, 255) : IM_COL32(255, 255, 255, 255));
        EXPECT_EQ(t.accentText, IM_COL32(255, 255, 255, 255));
        // The hovered row lies 55 % of the way from the row colour to the button hover colour, so
        // 0.10 and 0.30 give 0.21. The mix is done in floats and packed once; rounding the two
        // ends first could shift a channel by one step.
        EXPECT_EQ(t.rowHover, Packed(p.tableRowBg.r + (p.buttonHover.r - p.tableRowBg.r) * 0.55f,
                                     p.tableRowBg.g + (p.buttonHover.g - p.tableRowBg.g) * 0.55f,
                                     p.tableRowBg.b + (p.buttonHover.b - p.tableRowBg.b) * 0.55f));
        // The light value packs to 14, 16, 18 (0.055 × 255 = 14.025 and so on), the same dark text
        // as contrastText above.
        const ImU32 automaticText = light ? Packed(0.055f, 0.063f, 0.071f) : IM_COL32(255, 255, 255, 255);
        EXPECT_EQ(t.trackUnplayed, p.trackUnplayed.isAutomatic() ? automaticText : Packed(p.trackUnplayed));
        EXPECT_EQ(t.trackPlayed, p.trackPlayed.isAutomatic() ? Packed(p.textDim) : Packed(p.trackPlayed));
        EXPECT_EQ(t.trackCurrent, p.trackCurrent.isAutomatic() ? automaticText : Packed(p.trackCurrent));
        // The cursor frame is slightly see-through: alpha 235 applies to the built-in blue and to
        // a colour chosen in the palette alike.
        EXPECT_EQ(t.trackCursorFrame,
                  p.trackCursorFrame.isAutomatic() ? IM_COL32(96, 156, 230, 235) : Packed(p.trackCursorFrame, 235));
        // The fallback is read from the table, not the palette, so accentBright must have been
        // filled by the same ApplyPalette call.
        EXPECT_EQ(t.tabSelectedBg, p.tabSelectedBg.isAutomatic() ? t.accentBright : Packed(p.tabSelectedBg));
        EXPECT_EQ(t.tabSelectedText, t.contrastText); // automatic in all three themes
        EXPECT_FALSE(t.graphite);
        // The settings' swatch of an automatic colour is the colour drawn.
        const auto shown = [&](ui::PaletteColor ui::Palette::*member, int alpha = 255) {
            // ShownPaletteColor gives a colour without alpha, so the caller adds it; the cursor
            // frame needs 235 to match the table entry.
            return Packed(ui::ShownPaletteColor(p, member), alpha);
        };
        EXPECT_EQ(shown(&ui::Palette::trackUnplayed), t.trackUnplayed);
        EXPECT_EQ(shown(&ui::Palette::trackPlayed), t.trackPlayed);
        EXPECT_EQ(shown(&ui::Palette::trackCurrent), t.trackCurrent);
        EXPECT_EQ(shown(&ui::Palette::trackCursorFrame, 235), t.trackCursorFrame);
        EXPECT_EQ(shown(&ui::Palette::tabSelectedBg), t.tabSelectedBg);
        EXPECT_EQ(shown(&ui::Palette::tabSelectedText), t.tabSelectedText);
        // An unselected tab is drawn by ImGui itself, so its swatch is compared with the style
        // colour instead of a table entry.
        EXPECT_EQ(shown(&ui::Palette::tabDefaultBg), ImGui::ColorConvertFloat4ToU32(c[ImGuiCol_Tab]));
        EXPECT_EQ(shown(&ui::Palette::accent), Packed(p.accent));
    }
}

TEST(Palette, PopupBackgroundOfTheDefaultAndTheLightPalette) {
    testsupport::HeadlessImGui imgui;
    ui::ApplyDefaultPalette();
    EXPECT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_PopupBg].x, 0.075f, 0.0005f);
    ui::ApplyPalette(ui::BuiltinThemes()[2].palette);
    EXPECT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_PopupBg].x, 0.945f, 0.0005f);
}

// Only green is negative in trackPlayed, yet the whole colour is replaced by textDim, red
// included. trackCurrent has no negative component and passes through unchanged.
TEST(Palette, OneNegativeComponentMakesATrackColourAutomatic) {
    ui::Palette p;
    p.trackPlayed = {0.5f, -0.1f, 0.5f};
    p.trackCurrent = {0.2f, 0.3f, 0.4f};
    ui::PaletteColor unplayed, played, current;
    p.resolveTrackColors(unplayed, played, current);
    EXPECT_FLOAT_EQ(played.r, p.textDim.r);
    EXPECT_FLOAT_EQ(played.g, p.textDim.g);
    EXPECT_FLOAT_EQ(current.b, 0.4f);
    EXPECT_FLOAT_EQ(unplayed.r, 1.0f); // white on the dark default
}

TEST(Palette, FreshInterfaceStateUsesTheFirstTheme) {
    // The variable hides the namespace name only for plain lookup; in ui::BuiltinThemes() the name
    // before :: can only be a namespace or type, so both uses work.
    AppUiState ui;
    EXPECT_FLOAT_EQ(ui.palette.windowBg.b, ui::BuiltinThemes()[0].palette.windowBg.b);
    EXPECT_FLOAT_EQ(ui.palette.trackPlayed.r, 0.747f);
}

// The Graphite scope applies its look and puts everything back; an inactive
// scope touches nothing.
TEST(Palette, GraphiteScopeRestoresStyleAndTable) {
    testsupport::HeadlessImGui imgui;
    ui::ApplyDefaultPalette();
    // Both snapshots are copies, not references. The scope changes the live style and table in
    // place, and a reference would compare the restored values with themselves.
    const ImGuiStyle before = ImGui::GetStyle();
    const ui::ThemeColors colours = *ui::GetThemeColors();
    {
        ui::GraphiteStyleScope scope(true);
        EXPECT_TRUE(ui::GetThemeColors()->graphite);
        EXPECT_EQ(ui::GetThemeColors()->accentText, IM_COL32(12, 33, 36, 255));
        EXPECT_FLOAT_EQ(ImGui::GetStyle().ChildRounding, 8.0f);
        EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].z, 0.110f);
        // The scope changes colours and rounding but leaves the item spacing as it was, so the
        // layout keeps its gaps.
        EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.x, before.ItemSpacing.x);
    }
    EXPECT_FALSE(ui::GetThemeColors()->graphite);
    EXPECT_EQ(ui::GetThemeColors()->accent, colours.accent);
    EXPECT_EQ(ui::GetThemeColors()->accentText, colours.accentText);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ChildRounding, before.ChildRounding);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].z, before.Colors[ImGuiCol_WindowBg].z);
    {
        ui::GraphiteStyleScope scope(false);
        EXPECT_FALSE(ui::GetThemeColors()->graphite);
        // Written while the inactive scope is alive: if its destructor put back a saved style,
        // this value would be lost.
        ImGui::GetStyle().ChildRounding = 2.0f;
    }
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ChildRounding, 2.0f); // nothing restored either
}

TEST(Palette, WindowBorderColourAndCorners) {
    testsupport::HeadlessImGui imgui;
    const float orange[3] = {0.976f, 0.451f, 0.086f};
    // A null colour with the border on selects the built-in grey, and switching the border off
    // overrides a given colour. The palette is applied anew for each case so that no border colour
    // carries over.
    struct Case {
        bool enabled;
        const float* colour;
        float r, g, b;
    } cases[] = {{true, orange, 0.976f, 0.451f, 0.086f},
                 {true, nullptr, 0.55f, 0.57f, 0.60f},
                 {false, orange, 0.055f, 0.055f, 0.058f}};
    for (const Case& c : cases) {
        ui::ApplyDefaultPalette();
        ui::ApplyWindowBorder(c.enabled, c.colour, false);
        ExpectColour(ImGui::GetStyle().Colors[ImGuiCol_Border], c.r, c.g, c.b, "Border");
        EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 8.0f);
    }
    // The last argument alone squares the corners, even with the border off. No palette is applied
    // in between, so the rounding has to fall from the 8 left by the loop to 0.
    ui::ApplyWindowBorder(false, nullptr, true);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 0.0f);
}

// Opacity is held to 0.35..1.0 and width to 200..2400. Each call breaks one limit of both ranges:
// 0.2 and 3000 give 0.35 and 2400, then 2.0 and 10 give 1.0 and 200.
TEST(Palette, TooltipSettingsAreClamped) {
    ui::SetTooltipStyle(true, 0.2f, 3000.0f);
    EXPECT_FLOAT_EQ(ui::GetTooltipSettings().alpha, 0.35f);
    EXPECT_FLOAT_EQ(ui::GetTooltipSettings().maxWidth, 2400.0f);
    ui::SetTooltipStyle(false, 2.0f, 10.0f);
    EXPECT_FALSE(ui::GetTooltipSettings().enabled);
    EXPECT_FLOAT_EQ(ui::GetTooltipSettings().alpha, 1.0f);
    EXPECT_FLOAT_EQ(ui::GetTooltipSettings().maxWidth, 200.0f);
    // The settings outlive the test, so it leaves tooltips on with values inside both ranges for
    // whatever runs next in the process.
    ui::SetTooltipStyle(true, 1.0f, 420.0f);
}

// The palette table names every colour once, in the stored order, and only
// the last seven may be automatic; every label and theme name has English.
TEST(Palette, EntriesCoverTheWholePaletteInOrder) {
    const ui::PaletteKey* entries = ui::PaletteKeys();
    ui::Palette p;
    ui::SetLanguage(1);
    for (int i = 0; i < ui::kPaletteColorCount; ++i) {
        SCOPED_TRACE(entries[i].key);
        EXPECT_EQ(entries[i].mayBeAuto, i >= 18);
        // Treats the palette as a row of adjacent PaletteColor members starting at windowBg.
        // Moving a member without moving its table entry, or putting another field between them,
        // breaks this.
        EXPECT_EQ(&(p.*entries[i].member), &p.windowBg + i); // members follow the stored order
        EXPECT_EQ((p.*entries[i].member).isAutomatic(), i >= 18);
        // The result is dropped on purpose: a text without English raises the miss count, which is
        // checked once after all three loops.
        ui::Translate(entries[i].label);
    }
    for (const ui::Theme& theme : ui::BuiltinThemes())
        ui::Translate(theme.name.c_str());
    for (const ui::TabColorPreset& preset : ui::DefaultTabColorPresets())
        ui::Translate(preset.name.c_str());
    EXPECT_EQ(ui::TranslationMissCount(), 0);
    // The language is global, and later tests compare Czech text, so it goes back to 0 here.
    ui::SetLanguage(0);
    EXPECT_STREQ(entries[5].key, "accentDim");
    EXPECT_STREQ(entries[24].label, "Záložka playlistu bez vlastní barvy");
}

} // namespace
