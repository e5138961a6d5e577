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
        // grow is the complete new height, not the amount added: 600.4 wanted over a client height
        // of 520 gives 600, not 80. A 0 means the window keeps its size.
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

// A tool window without a stored place goes beside the main window where it
// fits, and never over the main window's transport band while the screen
// leaves room below it.
TEST(ToolWindowPlace, BesideTheMainWindowElseBelowItsTransport) {
    const ScreenRect screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        ScreenRect main;
        int w, h;
        // Beside the main window a gap of 8 pixels is kept: on the right x is 100 + 1100 + 8 =
        // 1208, on the left 800 - 8 - 705 = 87. With no room beside, the window goes to the screen
        // edge on the roomier side, the right one on a tie, and its top goes to the band's lower
        // edge, 50 + 340 = 390.
        ScreenRect expected;
        // False just for the last row: the band ends at 700 + 340 = 1040, which leaves 40 pixels,
        // so the minimum height of 300 wins and the window starts at 1080 - 300 = 780, over the
        // band.
        bool clearOfBand = true;
    } cases[] = {
        {"room on the right", {100, 100, 1100, 700}, 705, 659, {1208, 100, 705, 659}},
        {"room on the left only", {800, 100, 1100, 700}, 705, 659, {87, 100, 705, 659}},
        {"right preferred when both fit", {600, 100, 700, 700}, 500, 400, {1308, 100, 500, 400}},
        {"taller than the room below its top: moved up", {100, 600, 1100, 400}, 705, 659, {1208, 421, 705, 659}},
        {"no room beside: below the band, right roomier", {120, 50, 1500, 900}, 705, 659, {1215, 390, 705, 659}},
        {"no room beside, left roomier", {300, 50, 1500, 900}, 705, 659, {0, 390, 705, 659}},
        {"no room beside, cut to what is left below", {0, 200, 1920, 880}, 705, 659, {1215, 540, 705, 540}},
        {"never cut below its minimum", {0, 700, 1920, 380}, 705, 659, {1215, 780, 705, 300}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int transport = 340;
        // The final 300 is the minimum height. The row cut to what is left stays above it: 1080 -
        // 540 = 540.
        const ScreenRect got = ToolWindowPlaceBesideMain(c.main, transport, screen, c.w, c.h, 300);
        EXPECT_EQ(got, c.expected) << got.x << "," << got.y << " " << got.w << "x" << got.h;
        EXPECT_GE(got.x, screen.x);
        EXPECT_LE(got.x + got.w, screen.x + screen.w);
        EXPECT_LE(got.y + got.h, screen.y + screen.h);
        const bool beside = got.x >= c.main.x + c.main.w || got.x + got.w <= c.main.x;
        const bool belowBand = got.y >= c.main.y + transport;
        // Compared for equality, so the row that must overlap the band fails too if it stops
        // overlapping.
        EXPECT_EQ(beside || belowBand, c.clearOfBand);
    }
}

// A second tool window opened while one stands where it would go moves on by steps until both title bars show,
// within the work area.
TEST(ToolWindowPlace, ClearOfTheToolWindowsAlreadyOpen) {
    const ScreenRect area{0, 0, 1280, 800};
    // Ends exactly at the bottom of the area (333 + 467 = 800), so any step down has to shorten
    // the window.
    const ScreenRect place{0, 333, 705, 467};
    struct Case {
        const char* name;
        ScreenRect place;
        std::vector<ScreenRect> open;
        // A step is 32 pixels right and down: 333 becomes 365 and the height 800 - 365 = 435.
        // Where the right edge would pass 1280 (575 + 32 + 705 = 1312) x steps left to 543. Where
        // less than the minimum of 300 would remain (800 - 532 = 268) y stays and only x moves.
        // Corners decide, not sizes: an open window 440 wide at the same corner still counts.
        ScreenRect expected;
    } cases[] = {
        {"nothing open", place, {}, place},
        {"one open elsewhere", place, {{600, 0, 400, 300}}, place},
        {"one open there: a step on, cut at the bottom", place, {{0, 333, 440, 467}}, {32, 365, 705, 435}},
        {"a corner nearly there counts", place, {{20, 310, 705, 467}}, {32, 365, 705, 435}},
        {"two in a cascade: two steps", place, {{0, 333, 705, 467}, {32, 365, 705, 435}}, {64, 397, 705, 403}},
        {"at the right edge: steps left", {575, 100, 705, 400}, {{575, 100, 705, 400}}, {543, 132, 705, 400}},
        {"no room below: stays at its height", {0, 500, 705, 300}, {{0, 500, 705, 300}}, {32, 500, 705, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenRect got = ToolWindowClearOfOthers(c.place, area, c.open, 300);
        EXPECT_EQ(got, c.expected) << got.x << "," << got.y << " " << got.w << "x" << got.h;
        EXPECT_LE(got.x + got.w, area.x + area.w);
        EXPECT_LE(got.y + got.h, area.y + area.h);
    }
}

// Clicks the menu item whose row holds y (screen), in a fresh frame pair.
void ClickAt(testsupport::HeadlessImGui& imgui, const std::function<void()>& draw, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    // ImGui finds a click by comparing the button with the previous frame, so press and release
    // each need a frame of their own.
    io.MouseDown[0] = true;
    imgui.frame(draw);
    io.MouseDown[0] = false;
    imgui.frame(draw);
    // One more frame with the button up ends the release, so the next click starts from a settled
    // state.
    imgui.frame(draw);
}

TEST(TrayMenu, ShowOrHideThenQuit) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden in the tray" : "shown");
        // A new context and state for each pass, since the request flags set by one pass would
        // otherwise still be set in the next.
        testsupport::HeadlessImGui imgui;
        AppUiState state;
        ImVec2 first, last;
        auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("##menu", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
            const ImVec2 start = ImGui::GetCursorScreenPos();
            DrawTrayMenu(state, hidden);
            // Taken right after the menu is drawn, so it is the corner of its last item, the one
            // expected to quit. Both points are refreshed on every frame.
            last = ImGui::GetItemRectMin();
            first = ImVec2(start.x + 5, start.y + ImGui::GetTextLineHeight() / 2);
            ImGui::End();
        };
        // An auto-sized window takes its size from the contents of an earlier frame, so two frames
        // pass before the item positions are used for clicks.
        imgui.frame(draw);
        imgui.frame(draw);
        ClickAt(imgui, draw, first);
        EXPECT_EQ(state.trayMenuShowRequested, hidden);
        EXPECT_EQ(state.trayMenuHideRequested, !hidden);
        // Checked before the second click, so that the quit request seen afterwards can only come
        // from that click.
        EXPECT_FALSE(state.trayMenuQuitRequested);
        EXPECT_TRUE(state.popupCloseRequested);
        ClickAt(imgui, draw, ImVec2(last.x + 5, last.y + 3));
        EXPECT_TRUE(state.trayMenuQuitRequested);
    }
}

} // namespace
