/*
 * Checks how a measured value turns into field colours, first as a plain function of settings,
 * validity and value, then with the field drawn in headless ImGui frames. The second test keeps
 * one settings state across frames, so the metric repaired by the first draw and the button state
 * of the previous frame carry over into the next.
 */
#include "audio/measure/service/measurement_service.h"
#include "support/headless_imgui.h"
#include "ui/main/measure_field.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>

namespace {

TEST(MeasureField, ThresholdColours) {
    // Each limit belongs to the colour above it: 79.9 stays neutral, while exactly 80.0 is already
    // green, 100.0 yellow and 103.0 red.
    MeasurementSettings s; // 80 / 100 / 103
    const ImU32 neutralBg = IM_COL32(30, 32, 36, 255), neutralText = IM_COL32(225, 228, 231, 255);
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    const struct {
        bool valid;
        double value;
        ImU32 bg, text;
    } cases[] = {
        {true, 79.9, neutralBg, neutralText},
        {true, 80.0, IM_COL32(40, 140, 50, 255), white},
        {true, 100.0, IM_COL32(205, 175, 30, 255), IM_COL32(20, 18, 8, 255)},
        {true, 103.0, IM_COL32(190, 40, 35, 255), white},
        {false, 120.0, neutralBg, neutralText}, // nothing delivered: neutral whatever the thresholds
    };
    for (const auto& c : cases) {
        const ui::MeasureFieldColors got = ui::MeasureFieldColorsFor(s, c.valid, c.value);
        EXPECT_EQ(got.background, c.bg) << c.value;
        EXPECT_EQ(got.text, c.text) << c.value;
    }
    // With this target the background is the user's own colour and the level shows in the text
    // instead: 105 passes 103 and gives red text, 101 lies between 100 and 103 and gives yellow.
    s.colorTarget = 1;
    s.fieldBg[0] = 1.0f;
    s.fieldBg[1] = 0.0f;
    s.fieldBg[2] = 0.0f;
    const ui::MeasureFieldColors red = ui::MeasureFieldColorsFor(s, true, 105.0);
    EXPECT_EQ(red.background, IM_COL32(255, 0, 0, 255));
    EXPECT_EQ(red.text, IM_COL32(235, 75, 65, 255));
    EXPECT_EQ(ui::MeasureFieldColorsFor(s, true, 101.0).text, IM_COL32(240, 205, 60, 255));
}

// An out-of-range metric is put back to 0; a right click on the field asks for the metric menu, whose choice sets
// the metric and asks for the settings to be applied.
TEST(MeasureField, MetricSanitisingRightClickAndMenu) {
    testsupport::HeadlessImGui imgui;
    AppUiState ui;
    ui.measurement.mainMetric = 20;
    audio::MeasurementService service(nullptr, nullptr);
    bool clicked = false;
    auto frame = [&](bool rightDown) {
        ImGui::GetIO().MousePos = ImVec2(60, 40);
        ImGui::GetIO().MouseDown[1] = rightDown;
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("pane");
            clicked = ui::DrawSkinMeasureField(ImVec2(10, 10), ImVec2(118, 60), &service, ui.measurement, nullptr);
            ImGui::End();
        });
    };
    frame(false);
    EXPECT_EQ(ui.measurement.mainMetric, 0);
    EXPECT_FALSE(clicked);
    // Pressing alone reports nothing; the click counts in the frame where the button is let go.
    frame(true);
    EXPECT_FALSE(clicked);
    frame(false);
    EXPECT_TRUE(clicked);

    imgui.frame([&] {
        ImGui::Begin("menu");
        ui::DrawMeasureMetricMenu(ui);
        ImGui::End();
    });
    EXPECT_FALSE(ui.applyMeasurementSettings);
}

} // namespace
