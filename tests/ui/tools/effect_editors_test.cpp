// The effect editors driven headless like a user: every control moves its effect's parameter and keeps it within
// its range, the double-click and right-click resets, and the parametric EQ's drawn response against the response
// of the filters the effect runs.

#include "audio/effects/builtin_effects.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "control_driver.h"
#include "support/cut_text.h"
#include "support/sound_driver.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/effect_rack.h"
#include "ui/tools/eq_editor.h"
#include "ui/tools/normalizer_editor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <string>

namespace {

// One playlist whose rack holds the effect under test, with its editor open on it.
class EditorFixture : public ::testing::Test, private testsupport::SilentSoundDriver {
protected:
    EditorFixture() {
        player.playlists.push_back(std::make_unique<Playlist>("P0"));
        rack = ui::ResolveEffectRack(player, nullptr, 0);
    }
    template <typename T> T& add(const char* type) {
        const int slot = ui::AddBuiltinEffectToRack(rack, ui, 0, type);
        EXPECT_GE(slot, 0);
        return dynamic_cast<T&>(*rack.effects->slots()[slot]->effect);
    }

    Player player;
    AppUiState ui;
    ui::EffectRackTarget rack;
};

// A slider control: its probe name, what it shows, its range, and whether it is vertical.
struct Slider {
    std::string name;
    std::function<float()> value;
    float min, max;
    bool vertical = false;
};

// Drags each slider past both ends of its track: the parameter follows to each end of its range and no further.
void DragEveryControlToItsEnds(uitest::ControlDriver& driver, const std::vector<Slider>& sliders) {
    for (const Slider& s : sliders) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(driver.has(s.name));
        const uitest::ControlRect r = driver.rect(s.name);
        const ImVec2 c = r.centre();
        const float tolerance = (s.max - s.min) * 1e-3f;
        driver.drag(c, s.vertical ? ImVec2(c.x, r.y0 - 300) : ImVec2(r.x1 + 300, c.y));
        EXPECT_NEAR(s.value(), s.max, tolerance);
        driver.drag(driver.rect(s.name).centre(), s.vertical ? ImVec2(c.x, r.y1 + 300) : ImVec2(r.x0 - 300, c.y));
        EXPECT_NEAR(s.value(), s.min, tolerance);
    }
}

TEST_F(EditorFixture, GraphicEqFadersReachTheirRangeAndReset) {
    audio::GraphicEq31& eq = add<audio::Eq31Effect>("eq31").core();
    uitest::ControlDriver driver([&] { ui::DrawEqEditor(player, ui, nullptr); });
    std::vector<Slider> sliders = {{"preamp", [&] { return eq.preampDb(); }, -12, 12, true}};
    for (int band = 0; band < audio::GraphicEq31::kBands; ++band)
        sliders.push_back({"band" + std::to_string(band), [&eq, band] { return eq.bandGainDb(band); }, -12, 12, true});
    DragEveryControlToItsEnds(driver, sliders);

    // A double click resets a band and holds it at 0 dB while the same press drags on.
    eq.setBandGainDb(7, 9.0f);
    const ImVec2 c = driver.rect("band7").centre();
    driver.click(c);
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true; // the second press: a double click
    driver.frame();
    EXPECT_FLOAT_EQ(eq.bandGainDb(7), 0.0f);
    io.MousePos = ImVec2(c.x, c.y - 60);
    driver.frame();
    driver.frame();
    EXPECT_FLOAT_EQ(eq.bandGainDb(7), 0.0f);
    io.MouseDown[0] = false;
    driver.frame();
    // After the release a new drag moves it again.
    driver.drag(driver.rect("band7").centre(), ImVec2(c.x, c.y - 300));
    EXPECT_FLOAT_EQ(eq.bandGainDb(7), 12.0f);

    // A right click on the preamp sets it to 0 dB and leaves the bands alone.
    eq.setPreampDb(5.0f);
    driver.click("preamp", 1);
    EXPECT_FLOAT_EQ(eq.preampDb(), 0.0f);
    EXPECT_FLOAT_EQ(eq.bandGainDb(7), 12.0f);

    // The bypass checkbox.
    driver.click("Zapnuto");
    EXPECT_TRUE(rack.effects->slots()[0]->bypass.load());
}

TEST_F(EditorFixture, ParametricEqControlsReachTheirRange) {
    audio::ParametricEq6& eq = add<audio::ParamEq6Effect>("peq6").core();
    uitest::ControlDriver driver([&] { ui::DrawEqEditor(player, ui, nullptr); });
    std::vector<Slider> sliders = {{"peqout", [&] { return eq.outputDb(); }, -12, 12}};
    for (int b = 0; b < audio::ParametricEq6::kBands; ++b) {
        const std::string n = std::to_string(b);
        sliders.push_back({"freq" + n, [&eq, b] { return eq.bandFreq(b); }, 20, 20000});
        sliders.push_back({"gain" + n, [&eq, b] { return eq.bandGainDb(b); }, -18, 18});
        sliders.push_back({"q" + n, [&eq, b] { return eq.bandQ(b); }, 0.2f, 18});
    }
    DragEveryControlToItsEnds(driver, sliders);

    // A band switched off has no handle; its checkbox brings it back.
    driver.click("on3");
    EXPECT_FALSE(eq.bandOn(3));
    driver.frame();
    EXPECT_FALSE(driver.has("handle3"));
    driver.click("on3");
    EXPECT_TRUE(eq.bandOn(3));

    // Dragging a handle moves its band to the point under the mouse; a wheel notch over it scales Q by 2^0.15.
    eq.setFlat();
    driver.frame();
    const uitest::ControlRect plot = driver.rect("peqplot");
    ui::PeqPlotMap map{plot.x0, plot.y0, plot.x1 - plot.x0, plot.y1 - plot.y0};
    const ImVec2 to(map.x(1000.0), map.y(6.0));
    driver.drag(driver.rect("handle2").centre(), to);
    EXPECT_NEAR(eq.bandFreq(2), 1000.0f, 15.0f);
    EXPECT_NEAR(eq.bandGainDb(2), 6.0f, 0.2f);
    const float q = eq.bandQ(2);
    driver.wheel(driver.rect("handle2").centre(), 1.0f);
    EXPECT_NEAR(eq.bandQ(2), q * std::pow(2.0f, 0.15f), 1e-4);
    // A right click on a handle zeroes only its gain.
    driver.click("handle2", 1);
    EXPECT_FLOAT_EQ(eq.bandGainDb(2), 0.0f);
    EXPECT_NEAR(eq.bandFreq(2), 1000.0f, 15.0f);
}

// At the editor window's default size (860 x 560), in Czech and in English, with every band type shown once:
// nothing is cut (no preview of a type combo, header or slider value), every combo is wide enough for the longest
// type, and the table's sliders are as wide as their columns.
TEST_F(EditorFixture, ParametricEqShowsEveryTextWholeAtTheDefaultSize) {
    audio::ParametricEq6& eq = add<audio::ParamEq6Effect>("peq6").core();
    for (int b = 0; b < audio::ParametricEq6::kBands; ++b)
        eq.setBandType(b, b);
    eq.setBandGainDb(1, -18.0f);
    eq.setBandFreq(2, 20000.0f);
    eq.setBandQ(4, 18.0f);
    uitest::ControlDriver driver([&] { ui::DrawEqEditor(player, ui, nullptr); }, 860, 560);
    for (const int language : {0, 1}) {
        SCOPED_TRACE(language ? "English" : "Czech");
        ui::SetLanguage(language);
        driver.frame();
        driver.frame();
        for (const std::string& fault : testsupport::CutOffContent(testsupport::WindowNamed("##peqeditorhost")))
            ADD_FAILURE() << fault;
        float longest = 0;
        for (int t = 0; t < 6; ++t)
            longest =
                std::max(longest, ImGui::CalcTextSize(ui::Translate(audio::ParametricEq6::bandTypeName(t).c_str())).x);
        const ImGuiStyle& style = ImGui::GetStyle();
        for (int b = 0; b < audio::ParametricEq6::kBands; ++b) {
            const std::string n = std::to_string(b);
            ASSERT_TRUE(driver.has("type" + n));
            const uitest::ControlRect combo = driver.rect("type" + n);
            // The preview runs from the frame padding to the arrow button, which is as wide as the frame is high.
            EXPECT_GE(combo.x1 - combo.x0 - style.FramePadding.x - ImGui::GetFrameHeight(), longest) << "band " << b;
            // Each slider fills its column (the combo does too): the gap to the next control is the one between
            // the combo and the frequency slider.
            const float gap = driver.rect("freq" + n).x0 - combo.x1;
            EXPECT_NEAR(driver.rect("gain" + n).x0 - driver.rect("freq" + n).x1, gap, 1.0f) << "band " << b;
            EXPECT_NEAR(driver.rect("q" + n).x0 - driver.rect("gain" + n).x1, gap, 1.0f) << "band " << b;
        }
        const uitest::ControlRect out = driver.rect("peqout");
        EXPECT_NEAR(out.x1 - out.x0, 160.0f, 0.5f);
    }
    ui::SetLanguage(0);
}

// |H(e^jw)| of one section in dB.
double SectionDb(const audio::BiquadSection& s, double hz, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2)));
}

TEST_F(EditorFixture, DrawnResponseMatchesTheFiltersTheEffectRuns) {
    audio::ParamEq6Effect& effect = add<audio::ParamEq6Effect>("peq6");
    audio::ParametricEq6& eq = effect.core();
    eq.setBandType(0, audio::kBandHighPass);
    eq.setBandFreq(0, 60.0f);
    eq.setBandGainDb(1, -7.5f);
    eq.setBandQ(1, 2.5f);
    eq.setBandGainDb(3, 9.0f);
    eq.setBandType(4, audio::kBandNotch);
    eq.setBandFreq(4, 3150.0f);
    eq.setBandQ(4, 8.0f);
    eq.setBandGainDb(5, -4.0f);
    eq.setOutputDb(-2.0f);
    effect.reset(); // the running filters jump to the targets
    const double rate = rack.effects->sampleRate();

    const ui::PeqPlotMap map{10.0f, 20.0f, 700.0f, 300.0f};
    std::vector<ImVec2> curve;
    ui::ParamEqCurve(eq, map, curve);
    ASSERT_EQ(curve.size(), 351u);
    int compared = 0;
    for (size_t i = 0; i < curve.size(); i += 7) {
        const double hz = map.hzAt(curve[i].x);
        double filters = eq.outputDb();
        for (int b = 0; b < audio::ParametricEq6::kBands; ++b)
            if (eq.bandActive(b)) filters += SectionDb(*eq.section(0, b), hz, rate);
        if (std::fabs(filters) >= 17.5) continue; // drawn clamped to the plot
        SCOPED_TRACE(hz);
        EXPECT_NEAR(map.dbAt(curve[i].y), filters, 0.05);
        ++compared;
    }
    EXPECT_GT(compared, 40);
}

TEST_F(EditorFixture, NormaliserControlsReachTheirRangeAndPresetsKeepTheLimiterSwitch) {
    audio::NormalizerEffect& effect = add<audio::NormalizerEffect>("norm1");
    audio::LoudnessNormalizer& n = effect.normalizer();
    n.setRefMode(3);
    n.setLevelerOn(true);
    uitest::ControlDriver driver([&] { ui::DrawNormalizerEditor(player, ui, nullptr); });
    DragEveryControlToItsEnds(driver, {
                                          {"targetLufs", [&] { return n.targetLufs(); }, -60, 0},
                                          {"windowMs", [&] { return n.windowMs(); }, 10, 10000},
                                          {"upMs", [&] { return n.upMs(); }, 10, 4000},
                                          {"downMs", [&] { return n.downMs(); }, 5, 2000},
                                          {"ceiling", [&] { return effect.limiter().ceilingDb(); }, -6, 0},
                                          {"levThresh", [&] { return n.levThreshDb(); }, -40, 0},
                                          {"levRatio", [&] { return n.levRatio(); }, 1, 8},
                                          {"levAttack", [&] { return n.levAttackMs(); }, 1, 100},
                                          {"levRelease", [&] { return n.levReleaseMs(); }, 10, 1000},
                                      });
    // Double-click on "Rychlost ubírání" gives 80 ms and holds it through the rest of the press.
    const ImVec2 c = driver.rect("downMs").centre();
    driver.click(c);
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    driver.frame();
    io.MousePos = ImVec2(c.x + 200, c.y);
    driver.frame();
    driver.frame();
    io.MouseDown[0] = false;
    driver.frame();
    EXPECT_FLOAT_EQ(n.downMs(), 80.0f);

    // The custom window's slider is drawn only for the custom window.
    n.setRefMode(1);
    driver.frame();
    EXPECT_FALSE(driver.has("windowMs"));
    // The checkboxes switch the limiter and the leveller.
    driver.click("limiterOn");
    EXPECT_FALSE(effect.limiterOn());
    driver.frame();
    EXPECT_FALSE(driver.has("ceiling"));

    int count = 0;
    const ui::NormalizerPreset* presets = ui::NormalizerPresets(count);
    ASSERT_EQ(count, 5);
    ui::ApplyNormalizerPreset(effect, presets[3]); // "Živé pouštění (-9 LUFS)"
    EXPECT_FLOAT_EQ(n.targetLufs(), -9.0f);
    EXPECT_EQ(n.refMode(), 1);
    EXPECT_FLOAT_EQ(effect.limiter().ceilingDb(), -0.3f);
    EXPECT_FALSE(effect.limiterOn());
}

TEST_F(EditorFixture, EditorsCloseWhenTheirSlotGoes) {
    add<audio::Eq31Effect>("eq31");
    add<audio::ParamEq6Effect>("peq6");
    EXPECT_EQ(ui.eqEditorSlot, 1);
    uitest::ControlDriver driver([&] { ui::DrawEqEditor(player, ui, nullptr); });
    EXPECT_TRUE(driver.has("peqplot"));
    rack.effects->remove(1);
    driver.frame();
    EXPECT_EQ(ui.eqEditorRack, -1);
    EXPECT_EQ(ui.eqEditorSlot, -1);
    // A normaliser slot shown in the EQ editor is another type: closed too.
    ui.eqEditorRack = 0;
    ui.eqEditorSlot = 0;
    add<audio::NormalizerEffect>("norm1");
    ui.eqEditorRack = 0;
    ui.eqEditorSlot = 2;
    driver.frame();
    EXPECT_EQ(ui.eqEditorRack, -1);
}

} // namespace
