// The main window's size limits and the tray menu, without a window.
#include "app/app_ui_state.h"
#include "app/main_window_shape.h"
#include "app/tool_windows.h"
#include "support/headless_imgui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

TEST(MainWindowLimits, MinimumWidthFollowsTheControlsShown) {
    struct Case {
        float scale;
        bool measure, seek, loopShuffle, endOfTrack, crossfade;
        float paneWidth;
    } cases[] = {
        {1.0f, false, true, true, true, true, 304 + 72.8f + 54},                 // 10d + seek buttons
        {1.0f, true, true, true, true, true, 304 + 132 + 72.8f + 54},            // with the measurement field
        {1.0f, false, false, false, false, false, 304 - 72.8f - 42.4f * 2 + 54}, // everything optional hidden
        {2.0f, false, true, true, true, true, 608 + 133.6f + 54},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ui::PlayerPaneMinWidth(c.scale, c.measure, c.seek, c.loopShuffle, c.endOfTrack, c.crossfade),
                    c.paneWidth, 0.01f);
        AppUiState state;
        state.controlScale = c.scale;
        state.measurement.source = c.measure ? 1 : 0;
        state.showSeekButtons = c.seek;
        state.showLoopShuffleButtons = c.loopShuffle;
        state.showEndOfTrackButton = c.endOfTrack;
        state.showCrossfadeButton = c.crossfade;
        const float transport = c.measure ? 118 * c.scale + 14 + 198 : 198;
        // The wider of the pane and the transport row sets the minimum; the pane wins in these
        // cases. In the first, 430.8 beats 198, and 430.8 - 490 + 540 = 480.8 is cut to 480.
        EXPECT_EQ(ComputeMainWindowLimits(state, 300, false).minWidth,
                  static_cast<int>(std::max(c.paneWidth, transport) - 490 + 540));
    }
}

// The rows tell a pane that has really left the main window from one that is merely marked
// detached: until its own window exists, the main window is neither compact nor locked in height.
TEST(MainWindowLimits, ShortWhenThePaneIsAwayTallWhenItIsBack) {
    struct Case {
        const char* name;
        bool visible, detached, windowExists, skinFullWindow;
        bool compact, lockHeight;
        int minHeight;
    } cases[] = {
        {"pane in the main window", true, false, false, false, false, false, 300 + 101},
        {"pane hidden", false, false, false, false, true, true, 300},
        {"pane in its own window", true, true, true, false, true, true, 300},
        {"detached, window not made yet", true, true, false, false, false, false, 300},
        {"skin full-window mode", false, false, false, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppUiState state;
        state.controlScale = 1.5f;
        state.playlistVisible = c.visible;
        state.playlistDetached = c.detached;
        state.skinFullWindow = c.skinFullWindow;
        const MainWindowLimits limits = ComputeMainWindowLimits(state, 300, c.windowExists);
        EXPECT_EQ(limits.compact, c.compact);
        EXPECT_EQ(limits.lockHeight, c.lockHeight);
        // The control scale adds its part of a tab row while the pane is shown.
        const int scaleExtra = c.compact || c.skinFullWindow ? 0 : static_cast<int>(1.5f * 25.6f - 25.6f + 0.0001f);
        // At scale 1.5 the extra is 38.4 - 25.6 = 12.8, cut to 12, so the pane in the main window
        // expects 300 + 101 + 12 = 413 and the detached pane without a window 312. One pixel of
        // rounding is allowed.
        if (c.skinFullWindow)
            EXPECT_EQ(limits.minHeight, 0);
        else
            EXPECT_NEAR(limits.minHeight, c.minHeight + scaleExtra, 1);
    }
}

TEST(SamplerPadWindow, GrowsToTheWantedHeightButNotPastTheWorkArea) {
    // The grow field is the new height to set, not an increase, and 0 means the window keeps its
    // height. With 1500 wanted and a work area of 1080 the result is 1080 - 80 = 1000.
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
    // A menu item acts on release, so press and release go to separate frames. The position comes
    // by value because draw rewrites first and last whenever it runs.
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
            // Rectangle of the last item DrawTrayMenu submitted, the quit entry; an item drawn
            // between the two calls would take its place.
            last = ImGui::GetItemRectMin();
            first = ImVec2(start.x + 5, start.y + ImGui::GetTextLineHeight() / 2);
            ImGui::End();
        };
        // Frames are needed before the first click: the auto-sized window has to measure its
        // contents, and draw itself sets the click positions.
        imgui.frame(draw);
        imgui.frame(draw);
        ClickAt(imgui, draw, first);
        EXPECT_EQ(state.trayMenuShowRequested, hidden);
        EXPECT_EQ(state.trayMenuHideRequested, !hidden);
        EXPECT_FALSE(state.trayMenuQuitRequested);
        EXPECT_TRUE(state.popupCloseRequested);
        // Nothing here acts on popupCloseRequested, so the menu is still drawn and can take a
        // second click.
        ClickAt(imgui, draw, ImVec2(last.x + 5, last.y + 3));
        EXPECT_TRUE(state.trayMenuQuitRequested);
    }
}

} // namespace
