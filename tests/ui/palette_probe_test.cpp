// The palette inspector's registry: which region a point names, what it is labelled, what a click picks, and where
// the label goes; driven in a headless ImGui frame.

#include "support/headless_imgui.h"
#include "ui/lang/translate.h"
#include "ui/main/palette_probe.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"

#include <cstring>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

int PaletteIndex(const char* key) {
    for (int i = 0; i < ui::kPaletteColorCount; ++i)
        if (std::strcmp(ui::PaletteKeys()[i].key, key) == 0) return i;
    return -1;
}

TEST(PaletteInspector, TheSmallestRegionUnderThePointWinsAndTheFirstOfEqualOnes) {
    ui::InspectorBeginFrame(true);
    ui::InspectorAddRegion(ImVec2(0, 0), ImVec2(400, 300), "windowBg");      // 0
    ui::InspectorAddRegion(ImVec2(10, 10), ImVec2(390, 200), "panelBg");     // 1
    ui::InspectorAddRegion(ImVec2(20, 40), ImVec2(380, 60), "tableRowBg");   // 2: a row inside the panel
    ui::InspectorAddRegion(ImVec2(20, 40), ImVec2(380, 60), "trackCurrent"); // 3: the same rectangle again
    ui::InspectorAddRegion(ImVec2(50, 250), ImVec2(50, 280), "danger");      // zero width: not recorded
    ui::InspectorAddRegion(ImVec2(60, 250), ImVec2(90, 250), "danger");      // zero height: not recorded
    ASSERT_EQ(ui::InspectorRegions().Size, 4);
    struct Case {
        ImVec2 point;
        int region;
    };
    const Case cases[] = {
        {ImVec2(100, 50), 2},  // the row, not the panel, and the first of the two equal rows
        {ImVec2(100, 100), 1}, // the panel
        {ImVec2(390, 200), 1}, // exactly on the panel's right bottom corner
        {ImVec2(395, 250), 0}, // the window only
        {ImVec2(401, 10), -1}, // outside everything
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::InspectorHitTest(c.point), c.region) << c.point.x << "," << c.point.y;

    ui::InspectorBeginFrame(false);
    EXPECT_EQ(ui::InspectorRegions().Size, 0);
    ui::InspectorAddRegion(ImVec2(0, 0), ImVec2(10, 10), "panelBg");
    EXPECT_EQ(ui::InspectorRegions().Size, 0) << "nothing is collected while off";
    EXPECT_EQ(ui::InspectorHitTest(ImVec2(5, 5)), -1);
}

TEST(PaletteInspector, LabelsComeFromThePaletteTableTheNoteOrTheFallback) {
    int index = 99;
    ui::InspectorRegion keyed{0, 0, 1, 1, "panelBg", "ignored"};
    EXPECT_STREQ(ui::InspectorLabel(keyed, &index), ui::Translate("Pozadí panelů"));
    EXPECT_EQ(index, PaletteIndex("panelBg"));
    ui::InspectorRegion noted{0, 0, 1, 1, "noSuchKey", "obrázek skinu"};
    EXPECT_STREQ(ui::InspectorLabel(noted, &index), ui::Translate("obrázek skinu"));
    EXPECT_EQ(index, -1);
    ui::InspectorRegion bare{0, 0, 1, 1, nullptr, nullptr};
    EXPECT_STREQ(ui::InspectorLabel(bare, &index), ui::Translate("(barvu neřídí paleta)"));
}

TEST(PaletteInspector, TheLabelGoesAboveTheRegionUnlessThatLeavesTheScreen) {
    const ui::InspectorRegion low{10, 100, 200, 140, "panelBg", nullptr};
    EXPECT_FLOAT_EQ(ui::InspectorLabelTop(low, 17.0f), 100.0f - 8.0f - 17.0f);
    const ui::InspectorRegion top{10, 0, 200, 30, "panelBg", nullptr};
    EXPECT_FLOAT_EQ(ui::InspectorLabelTop(top, 17.0f), 34.0f);
    const ui::InspectorRegion edge{10, 27, 200, 60, "panelBg", nullptr}; // exactly y = 2 still fits above
    EXPECT_FLOAT_EQ(ui::InspectorLabelTop(edge, 17.0f), 2.0f);
}

TEST(PaletteInspector, AClickPicksTheKeyUnderTheMouseAndAKeylessRegionPicksNothing) {
    testsupport::HeadlessImGui imgui;
    AppUiState ui;
    auto frameAt = [&](ImVec2 mouse, bool down, const char* key) {
        ImGui::GetIO().MousePos = mouse;
        ImGui::GetIO().MouseDown[0] = down;
        bool clicked = false;
        imgui.frame([&] {
            ui::InspectorBeginFrame(true);
            ui::InspectorAddRegion(ImVec2(0, 0), ImVec2(600, 400), "windowBg");
            ui::InspectorAddRegion(ImVec2(100, 0), ImVec2(300, 80), key); // touches the top of the screen
            clicked = ui::DrawPaletteInspector(ui);
        });
        return clicked;
    };
    EXPECT_FALSE(frameAt(ImVec2(150, 40), false, "accent")) << "no click, no pick";
    EXPECT_EQ(ui.inspectedPaletteKey, -1);
    EXPECT_TRUE(frameAt(ImVec2(150, 40), true, "accent"));
    EXPECT_EQ(ui.inspectedPaletteKey, PaletteIndex("accent"));
    frameAt(ImVec2(150, 40), false, "accent");
    EXPECT_TRUE(frameAt(ImVec2(150, 40), true, nullptr)) << "a click over a keyless region is reported";
    EXPECT_EQ(ui.inspectedPaletteKey, PaletteIndex("accent")) << "...but picks nothing";
    frameAt(ImVec2(700, 500), false, nullptr);
    EXPECT_FALSE(frameAt(ImVec2(700, 500), true, nullptr)) << "outside every region";
}

} // namespace
