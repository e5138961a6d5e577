// The Vyx normaliser's editor: its canvas layout and scale, the knobs' drag rule, the mode grid, the panels and
// presets, and the spectrum's filled outline.

#include "audio/effects/builtin_effects.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "control_driver.h"
#include "platform/drawn_text.h"
#include "support/sound_driver.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/imgui_compat.h"
#include "ui/tools/effect_rack.h"
#include "ui/tools/normalizer_editor.h"
#include "ui/tools/vyx_editor.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

class VyxEditor : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    VyxEditor() {
        player.playlists.push_back(std::make_unique<Playlist>("P0"));
        rack = ui::ResolveEffectRack(player, nullptr, 0);
        const int slot = ui::AddBuiltinEffectToRack(rack, ui, 0, "vyxnorm1");
        effect = dynamic_cast<audio::VyxNormalizerEffect*>(rack.effects->slots()[slot]->effect.get());
        driver = std::make_unique<uitest::ControlDriver>([this] { ui::DrawNormalizerEditor(player, ui, nullptr); });
        const uitest::ControlRect canvas = driver->rect("vyxcanvas");
        origin = ImVec2(canvas.x0, canvas.y0);
    }
    // The screen point of a design point (the headless window draws the canvas at scale 1).
    ImVec2 at(float x, float y) const { return ImVec2(origin.x + x, origin.y + y); }
    ImVec2 centreOf(const ui::VyxRect& r) const { return at((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2); }
    audio::VyxParams params() const { return effect->params(); }
    void set(void (*change)(audio::VyxParams&)) {
        audio::VyxParams p = effect->params();
        change(p);
        effect->setParams(p);
    }

    Player player;
    AppUiState ui;
    ui::EffectRackTarget rack;
    audio::VyxNormalizerEffect* effect = nullptr;
    std::unique_ptr<uitest::ControlDriver> driver;
    ImVec2 origin;
    const ui::VyxEditorLayout layout = ui::ComputeVyxEditorLayout();
};

TEST_F(VyxEditor, LayoutAndScale) {
    const float knobX[5] = {101, 189, 276, 363, 451};
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(layout.knobs[k].x0, knobX[k]);
        EXPECT_FLOAT_EQ(layout.knobs[k].x1 - layout.knobs[k].x0, 72);
    }
    EXPECT_FLOAT_EQ(layout.cellWidth, 99);
    EXPECT_FLOAT_EQ(ui::VyxCanvasScale(1247), 1);
    EXPECT_FLOAT_EQ(ui::VyxCanvasScale(1248), 2);
    EXPECT_FLOAT_EQ(ui::VyxCanvasScale(300), 1);
    EXPECT_FLOAT_EQ(ui::VyxCanvasScale(2000), 3);
    EXPECT_TRUE(ui::VyxEditorLayout().knobs[2].x1 == 0.0f);
}

TEST_F(VyxEditor, KnobsFollowTheDragRule) {
    set([](audio::VyxParams& p) { p.targetLufs = -60; });
    const ImVec2 target = centreOf(layout.knobs[0]);
    driver->drag(target, ImVec2(target.x, target.y - 1200), 40); // the whole span over 1200 px
    EXPECT_NEAR(params().targetLufs, 0.0f, 0.01f);
    driver->drag(target, ImVec2(target.x, target.y - 300), 10); // past the end it stays there
    EXPECT_FLOAT_EQ(params().targetLufs, 0.0f);

    set([](audio::VyxParams& p) { p.targetLufs = -60; });
    driver->keys(false, true); // Shift: ten times slower
    driver->drag(target, ImVec2(target.x, target.y - 1200), 40);
    driver->keys(false, false);
    EXPECT_NEAR(params().targetLufs, -54.0f, 0.01f);

    // Ctrl+click resets without starting a drag.
    driver->keys(true, false);
    driver->drag(centreOf(layout.knobs[2]), ImVec2(target.x, target.y - 500));
    driver->keys(false, false);
    EXPECT_FLOAT_EQ(params().upMs, 300.0f);

    // Every knob moves its own value within its range.
    struct Knob {
        ui::VyxRect rect;
        float audio::VyxParams::*value;
        float min, max;
    };
    const Knob knobs[] = {
        {layout.knobs[1], &audio::VyxParams::downMs, 5, 2000},
        {layout.knobs[2], &audio::VyxParams::upMs, 10, 4000},
        {layout.knobs[3], &audio::VyxParams::customMs, 10, 10000},
        {layout.knobs[4], &audio::VyxParams::ceilingDb, -6, 0},
        {layout.inGainKnob, &audio::VyxParams::inputGainDb, -24, 24},
    };
    for (const Knob& k : knobs) {
        const ImVec2 c = centreOf(k.rect);
        driver->drag(c, ImVec2(c.x, c.y - 5000), 20);
        EXPECT_FLOAT_EQ(params().*k.value, k.max);
        driver->drag(c, ImVec2(c.x, c.y + 5000), 20);
        EXPECT_FLOAT_EQ(params().*k.value, k.min);
    }
}

TEST_F(VyxEditor, CompressorKnobsCoverTheMainKnobsWhileThePanelIsOpen) {
    driver->click(centreOf(layout.compToggle));
    ASSERT_TRUE(effect->history().compPanelOpen);
    const float target = params().targetLufs;
    // A spot inside both the first compressor knob and the first main knob.
    const ImVec2 c = at(120, 420);
    driver->drag(c, ImVec2(c.x, c.y - 5000), 20);
    EXPECT_FLOAT_EQ(params().compThresh, 0.0f);
    EXPECT_FLOAT_EQ(params().targetLufs, target);
    // Dimmed while the compressor is off, but still draggable; COMP switches it.
    EXPECT_FALSE(params().compOn);
    driver->click(centreOf(layout.comp));
    EXPECT_TRUE(params().compOn);
}

TEST_F(VyxEditor, ModesButtonsAndTheAboutPanel) {
    const auto modeCentre = [&](int k) {
        return at(layout.modeX + (layout.modeW + layout.modeGapX) * (k % 4) + 10,
                  layout.modeY + (layout.modeH + layout.modeGapY) * (k / 4) + 10);
    };
    driver->click(modeCentre(2)); // "Integrated"
    EXPECT_EQ(params().mode, 2);
    EXPECT_FLOAT_EQ(params().downMs, 250);
    EXPECT_FLOAT_EQ(params().upMs, 1000);
    set([](audio::VyxParams& p) { p.downMs = 111, p.upMs = 222; });
    driver->click(modeCentre(7)); // "Custom C" keeps the speeds
    EXPECT_EQ(params().mode, 7);
    EXPECT_FLOAT_EQ(params().downMs, 111);
    driver->click(modeCentre(4)); // "Momentary C"
    EXPECT_FLOAT_EQ(params().downMs, 80);
    EXPECT_FLOAT_EQ(params().upMs, 300);

    driver->click(centreOf(layout.normalize));
    EXPECT_FALSE(params().normalize);
    driver->click(centreOf(layout.resetI));
    EXPECT_TRUE(effect->measurementResetPending());
    driver->click(centreOf(layout.help));
    EXPECT_TRUE(ui.openHelpRequest);
    driver->click(at(438 + 24 * 1 + 5, 156)); // the S legend entry
    EXPECT_FALSE(effect->history().showS);
    driver->click(at(320, 154)); // the FADER tab
    EXPECT_EQ(effect->history().graphView, 1);

    // While the about panel is open a click only closes it.
    driver->click(centreOf(layout.logo));
    const bool normalize = params().normalize;
    driver->click(centreOf(layout.normalize));
    EXPECT_EQ(params().normalize, normalize);
    driver->click(centreOf(layout.normalize));
    EXPECT_NE(params().normalize, normalize);
}

TEST_F(VyxEditor, AClickOnTheOpenPresetMenuDoesNotReachTheCanvasUnderIt) {
    ASSERT_EQ(params().mode, 2);
    driver->click(centreOf(layout.preset));
    // The menu opened at the button and hangs over the mode grid: pick an item lying over the "Short" cell.
    driver->click(at(295, 99));
    EXPECT_EQ(params().mode, 2);
    EXPECT_NE(params().downMs, 80.0f); // a preset was chosen (none keeps 80 ms)
}

TEST_F(VyxEditor, PresetsSetTargetCeilingAndSpeedsOnly) {
    set([](audio::VyxParams& p) { p.compThresh = -33, p.mode = 5; });
    int count = 0;
    const ui::VyxPreset* presets = ui::VyxPresets(count);
    ASSERT_EQ(count, 14);
    EXPECT_STREQ(presets[8].label, "ATSC A/85  (-24)");
    ui::ApplyVyxPreset(*effect, presets[8]);
    EXPECT_FLOAT_EQ(params().targetLufs, -24);
    EXPECT_FLOAT_EQ(params().ceilingDb, -2);
    EXPECT_FLOAT_EQ(params().upMs, 1500);
    EXPECT_FLOAT_EQ(params().downMs, 250);
    EXPECT_FLOAT_EQ(params().compThresh, -33);
    EXPECT_EQ(params().mode, 5);

    // The output volume slider, with its double-click reset to 1.
    const uitest::ControlRect r = driver->rect("outputVol");
    driver->drag(r.centre(), ImVec2(r.x0 - 200, r.centre().y));
    EXPECT_FLOAT_EQ(params().outputVol, 0.0f);
    driver->doubleClick(driver->rect("outputVol").centre());
    EXPECT_FLOAT_EQ(params().outputVol, 1.0f);
    // A number typed into it after Ctrl+click is kept within 0 to 1.
    for (auto [typed, kept] : {std::pair{"-8", 0.0f}, std::pair{"0.25", 0.25f}, std::pair{"7", 1.0f}}) {
        driver->ctrlType(driver->rect("outputVol").centre(), typed);
        EXPECT_FLOAT_EQ(params().outputVol, kept) << typed;
    }
}

// The history curves enter at the graph's right edge and move left: the time labels under it say so.
TEST_F(VyxEditor, TheGraphsNowLabelIsAtTheEndWhereTheCurvesEnter) {
    for (int view = 0; view < 3; ++view) {
        effect->history().graphView = view;
        driver->frame();
        ImGui::Render();
        float now = -1, past = -1;
        for (const platform::DrawnText& t : platform::ReadDrawnText(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts)) {
            if (t.text == "now") now = t.x0;
            if (t.text == "-60s") past = t.x0;
        }
        ASSERT_GE(now, 0) << view;
        ASSERT_GE(past, 0) << view;
        const ui::VyxRect& g = layout.graph;
        EXPECT_GT(now, at((g.x0 + g.x1) / 2, 0).x) << "view " << view;
        EXPECT_LT(past, at((g.x0 + g.x1) / 2, 0).x) << "view " << view;
    }
}

// The about panel covers the whole canvas: what lies under it, the graph included, is drawn before it.
TEST_F(VyxEditor, TheAboutPanelIsDrawnOverTheGraph) {
    driver->click(centreOf(layout.logo));
    driver->frame();
    ImGui::Render();
    int graph = -1, notice = -1, index = 0;
    for (const platform::DrawnText& t : platform::ReadDrawnText(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts)) {
        if (t.text == "LOUDNESS" || t.text == "now" || t.text == "INT") graph = index;
        if (t.text.rfind("VST je ochranná", 0) == 0) notice = index;
        ++index;
    }
    ASSERT_GE(graph, 0);
    ASSERT_GE(notice, 0) << "the about panel is not open";
    EXPECT_GT(notice, graph) << "the graph covers the panel's notices";
    driver->click(centreOf(layout.logo)); // a click anywhere closes it
}

TEST(VyxSpectrum, OutlineFillCoversExactlyTheAreaUnderTheCurve) {
    // A jagged spectrum: a concave outline that a convex fill would get wrong.
    float bands[96];
    for (int n = 0; n < 96; ++n)
        bands[n] = n % 2 == 0 ? -10.0f : -80.0f;
    ImVector<ImVec2> outline;
    ui::VyxSpectrumOutline(bands, 96, 0, 90, 95, 90, outline);
    ASSERT_EQ(outline.Size, 98);
    EXPECT_FLOAT_EQ(outline[1].y, 90 - 80); // -10 dB on the -90..0 scale
    EXPECT_FLOAT_EQ(outline[2].y, 90 - 10);
    ImVector<int> triangles;
    ui::TriangulatePolygon(outline.Data, outline.Size, triangles);
    ASSERT_EQ(triangles.Size, 3 * (outline.Size - 2));
    double area = 0.0, expected = 0.0;
    for (int i = 0; i < triangles.Size; i += 3) {
        const ImVec2 &a = outline[triangles[i]], &b = outline[triangles[i + 1]], &c = outline[triangles[i + 2]];
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2.0;
    }
    for (int n = 0; n + 1 < 96; ++n) // trapezoids between neighbouring bands, one unit wide
        expected += ((90 - outline[n + 1].y) + (90 - outline[n + 2].y)) / 2.0;
    EXPECT_NEAR(area, expected, 1e-3 * expected);
}

} // namespace
