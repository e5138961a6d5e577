// The help window, the lighting operators' window and the palette inspector on a real display (Xvfb), driven
// through the program's own window table and the user's own input (XTest clicks).

#include "app/frame_body.h"
#include "app/state_io.h"
#include "app/tool_windows.h"
#include "app/window/tool_window_kind.h"
#include "app/window_frames.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/main/palette_probe.h"
#include "ui/main/track_display.h"
#include "ui/player_fixture.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"
#include "ui/tools/help_window.h"
#include "ui/tools/lighting_window.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>

namespace {

class InfoWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
        ASSERT_TRUE(x11.ok());
        ASSERT_TRUE(main.create("Ulvo", 1100, 700, true));
        ctx = std::make_unique<FrameContext>(main, *fx.player, fx.ui);
    }
    void TearDown() override {
        if (!ctx) return;
        DestroyAllToolWindows(*ctx);
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }
    // One pass of the window table for the kind (its group, then the group its open request is taken in), and a
    // frame of the window when it is open.
    void pass(const ToolWindowKind& kind) {
        platform::PumpWindowEvents();
        RunToolWindowSlots(*ctx, ProgramToolWindows(), kind.group);
        if (RequestGroup(kind) != kind.group) RunToolWindowSlots(*ctx, ProgramToolWindows(), RequestGroup(kind));
    }
    // Clicks the middle of a rectangle given in the window's own pixels.
    bool clickIn(platform::GuiWindow& window, ImVec2 min, ImVec2 max) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!window.clientRect(x, y, w, h)) return false;
        return x11.click(x + static_cast<int>((min.x + max.x) * 0.5f), y + static_cast<int>((min.y + max.y) * 0.5f));
    }

    testsupport::ScopedAppFolders folders;
    testsupport::X11Display x11;
    uitest::PlayerFixture fx{2, 3, 8.0};
    platform::GuiWindow main;
    std::unique_ptr<FrameContext> ctx;
};

TEST_F(InfoWindows, TheHelpWindowStepsThroughEveryChapterAndReopensWhereItWasLeft) {
    const ToolWindowKind& kind = ToolWindowKindOf(&FrameContext::helpWindow);
    ASSERT_NE(kind.body, nullptr);
    ui::HelpChapterIndex() = 0;
    fx.ui.openHelpRequest = true;
    pass(kind);
    ASSERT_TRUE(ctx->helpWindow);
    ASSERT_NE(x11.waitForWindow(ctx->helpWindow->title, 5000), 0u);
    const int count = static_cast<int>(ui::HelpChapters().size());
    ASSERT_EQ(count, 24);

    // Wait until the first frame is drawn and the window is on screen.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        pass(kind);
        int x, y, w, h;
        return ui::LastHelpWindowLayout().nextMax.x > 0 && ctx->helpWindow->clientRect(x, y, w, h);
    }));
    EXPECT_STREQ(ui::LastHelpWindowLayout().counter, "1 / 24");
    EXPECT_FALSE(ui::LastHelpWindowLayout().prevEnabled);
    for (int chapter = 1; chapter < count; ++chapter) {
        const ui::HelpWindowLayout before = ui::LastHelpWindowLayout();
        ASSERT_TRUE(before.nextEnabled) << chapter;
        ASSERT_TRUE(clickIn(*ctx->helpWindow, before.nextMin, before.nextMax));
        ASSERT_TRUE(testsupport::WaitFor([&] {
            pass(kind);
            return ui::LastHelpWindowLayout().chapter == chapter;
        })) << "the click on \"Další kapitola\" did not reach chapter "
            << chapter + 1;
    }
    EXPECT_FALSE(ui::LastHelpWindowLayout().nextEnabled) << "the last chapter";
    EXPECT_STREQ(ui::LastHelpWindowLayout().counter, "24 / 24");
    // A click on the disabled button changes nothing.
    const ui::HelpWindowLayout last = ui::LastHelpWindowLayout();
    ASSERT_TRUE(clickIn(*ctx->helpWindow, last.nextMin, last.nextMax));
    for (int i = 0; i < 5; ++i)
        pass(kind);
    EXPECT_EQ(ui::HelpChapterIndex(), count - 1);
    ASSERT_TRUE(clickIn(*ctx->helpWindow, last.prevMin, last.prevMax));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        pass(kind);
        return ui::LastHelpWindowLayout().chapter == count - 2;
    }));

    // Closed and opened again: the same chapter.
    ctx->helpWindow->closeRequested = true;
    pass(kind);
    EXPECT_FALSE(ctx->helpWindow);
    fx.ui.openHelpRequest = true;
    pass(kind);
    ASSERT_TRUE(ctx->helpWindow);
    pass(kind);
    EXPECT_EQ(ui::LastHelpWindowLayout().chapter, count - 2);
}

TEST_F(InfoWindows, TheLightingWindowFollowsThePlayingTrack) {
    const ToolWindowKind& kind = ToolWindowKindOf(&FrameContext::lightingWindow);
    ASSERT_NE(kind.body, nullptr);
    fx.ui.selected = -1;
    fx.ui.lightingOpen = true;
    pass(kind);
    ASSERT_TRUE(ctx->lightingWindow);
    pass(kind);
    EXPECT_EQ(ui::LastLightingLayout().title, ui::Translate("(nic nehraje)")) << "nothing started yet";

    fx.ui.selected = 0;
    fx.start(1);
    auto nameOf = [&](int track) { return ui::TrackDisplayName(fx.pl(1).tracks[static_cast<size_t>(track)], fx.ui); };
    for (int track = 0; track < 3; ++track) {
        if (track > 0) {
            fx.pl(1).playTrack(track, false, false);
            fx.pump();
        }
        ASSERT_TRUE(testsupport::WaitFor([&] {
            fx.pump();
            pass(kind);
            return ui::LastLightingLayout().title == nameOf(track) && ui::LastLightingLayout().elapsed != "0:00.00";
        })) << "track "
            << track << " shows " << ui::LastLightingLayout().title;
        EXPECT_EQ(ui::LastLightingLayout().next, track < 2 ? std::string(ui::Translate("Další: ")) + nameOf(track + 1)
                                                           : std::string(ui::Translate("Další: (konec playlistu)")));
        EXPECT_TRUE(fx.ui.lightingOpen) << "the window stays open across passes";
    }

    // The window's double click asks the frame body to maximise it.
    fx.ui.lightingToggleMaximise = true;
    CarryOutToolWindowRequests(*ctx, 1);
    EXPECT_FALSE(fx.ui.lightingToggleMaximise);
    ASSERT_TRUE(testsupport::WaitFor([&] {
        platform::PumpWindowEvents();
        return ctx->lightingWindow->isMaximized();
    }));

    // A save while it is maximised keeps its last normal rectangle: the next start opens it at that size, not at the
    // size of the screen.
    const WindowPlacement normal{40, 50, 640, 360};
    fx.ui.windowGeom.lighting = normal;
    testsupport::TempDir dir("ulvo-lighting-geometry");
    ASSERT_TRUE(SaveAppState(*fx.player, fx.ui, (dir / "state.json").string(), ctx.get()));
    const WindowPlacement kept = fx.ui.windowGeom.lighting;
    EXPECT_EQ(kept.x, normal.x);
    EXPECT_EQ(kept.y, normal.y);
    EXPECT_EQ(kept.w, normal.w);
    EXPECT_EQ(kept.h, normal.h);
}

TEST_F(InfoWindows, ThePaletteInspectorNamesTheKeyUnderAPointOfTheMainWindowAndAClickPicksIt) {
    main.makeCurrent();
    ui::LoadFonts(false);
    fx.ui.inactiveOverlay = false;
    fx.ui.paletteInspectorOn = true;
    ASSERT_NE(x11.waitForWindow("Ulvo", 5000, true), 0u);
    ASSERT_TRUE(testsupport::WaitFor([&] {
        platform::PumpWindowEvents();
        DrawMainWindowFrame(*ctx);
        return ui::LastMainWindowLayout().playerMax.y > 0;
    }));
    const ui::MainWindowLayout layout = ui::LastMainWindowLayout();
    // A point in the bottom panel, below the tracks: the panel's own colour.
    const ImVec2 point(layout.bottomMin.x + 6.0f, layout.bottomMax.y - 6.0f);
    const int hit = ui::InspectorHitTest(point);
    ASSERT_GE(hit, 0);
    int key = -1;
    EXPECT_STREQ(ui::InspectorLabel(ui::InspectorRegions()[hit], &key), ui::Translate("Pozadí panelů"));
    // A track's name inside its row inside the panel: the name's colour, not the row's or the panel's.
    int nameRegion = -1;
    for (int i = 0; i < ui::InspectorRegions().Size; ++i) {
        const char* k = ui::InspectorRegions()[i].key;
        if (k && (std::strcmp(k, "trackUnplayed") == 0 || std::strcmp(k, "trackCurrent") == 0)) nameRegion = i;
    }
    ASSERT_GE(nameRegion, 0) << "the track table registers its rows";
    const ui::InspectorRegion& name = ui::InspectorRegions()[nameRegion];
    const int onName = ui::InspectorHitTest(ImVec2((name.minX + name.maxX) * 0.5f, (name.minY + name.maxY) * 0.5f));
    ASSERT_GE(onName, 0);
    EXPECT_STREQ(ui::InspectorRegions()[onName].key, name.key);

    const int cursorBefore = fx.pl(0).cursor;
    ASSERT_TRUE(clickIn(main, point, point));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        platform::PumpWindowEvents();
        DrawMainWindowFrame(*ctx);
        return fx.ui.inspectedPaletteKey >= 0;
    }));
    EXPECT_STREQ(ui::PaletteKeys()[fx.ui.inspectedPaletteKey].key, "panelBg");
    EXPECT_EQ(fx.pl(0).cursor, cursorBefore) << "the click did not reach the track list beneath";
    EXPECT_TRUE(fx.ui.paletteInspectorOn);
}

} // namespace
