// The sampler pad window's growth and the tray menu, without a window.
#include "app/tool_windows.h"
#include "app/tray_service.h"
#include "support/headless_imgui.h"
#include "ui/state/app_ui_state.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

TEST(SamplerPadWindow, GrowsToTheWantedHeightButNotPastTheWorkArea) {
    struct Case {
        float wanted;
        int workArea, client, grow;
    } cases[] = {
        {600.4f, 1080, 520, 600},                          // grows, rounded
        {600.6f, 1080, 520, 601}, {1500, 1080, 520, 1000}, // limited to the work area less 80
        {1500, 260, 100, 1500},                            // a limit of 180 is no limit
        {521, 1080, 520, 0},                               // within 2 pixels: stays
        {400, 1080, 520, 0},                               // never shrinks
        {0, 1080, 520, 0},                                 // nothing wanted
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamplerPadGrowHeight(c.wanted, c.workArea, c.client), c.grow) << c.wanted << " " << c.workArea;
}

// Clicks the menu item whose row holds y (screen), in a fresh frame pair.
void ClickAt(testsupport::HeadlessImGui& imgui, const std::function<void()>& draw, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    imgui.frame(draw);
    io.MouseDown[0] = false;
    imgui.frame(draw);
    imgui.frame(draw);
}

TEST(TrayMenu, ShowOrHideThenQuit) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden in the tray" : "shown");
        testsupport::HeadlessImGui imgui;
        AppUiState state;
        ImVec2 first, last;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("##menu", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
            const ImVec2 start = ImGui::GetCursorScreenPos();
            DrawTrayMenu(state, hidden);
            last = ImGui::GetItemRectMin();
            first = ImVec2(start.x + 5, start.y + ImGui::GetTextLineHeight() / 2);
            ImGui::End();
        };
        imgui.frame(draw);
        imgui.frame(draw);
        ClickAt(imgui, draw, first);
        EXPECT_EQ(state.trayMenuShowRequested, hidden);
        EXPECT_EQ(state.trayMenuHideRequested, !hidden);
        EXPECT_FALSE(state.trayMenuQuitRequested);
        EXPECT_TRUE(state.popupCloseRequested);
        ClickAt(imgui, draw, ImVec2(last.x + 5, last.y + 3));
        EXPECT_TRUE(state.trayMenuQuitRequested);
    }
}

} // namespace
