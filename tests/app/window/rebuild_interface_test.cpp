#include "app/frame_body.h"
#include "app/rebuild_interface.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "ui/state/app_ui_state.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// The rebuild after repeated failures: a fresh main window at the old place,
// the tool windows gone with their open flags, the video window kept.
TEST(RebuildInterface, ANewMainWindowAtTheOldPlaceAndTheToolWindowsClosed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::ScopedAppFolders folders;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::GuiWindow main;
    ASSERT_TRUE(main.create("Ulvo obnova", 640, 480, true));
    main.setPosition(150, 120);
    main.setClientSize(700, 500);
    platform::PumpWindowEvents();
    int x0, y0, w0, h0;
    ASSERT_TRUE(main.clientRect(x0, y0, w0, h0));

    Player player;
    AppUiState ui;
    FrameContext ctx(main, player, ui);
    int drawn = 0;
    ctx.drawMainWindowFrame = [&drawn] { ++drawn; };
    ctx.recorderWindow = platform::GuiWindow::Make();
    ASSERT_TRUE(ctx.recorderWindow->create("rekorder", 200, 150, false));
    ctx.videoWindow = platform::GuiWindow::Make();
    ASSERT_TRUE(ctx.videoWindow->create("video", 200, 150, false));
    ui.recorderWindowOpen = true;
    ctx.popupWindow = platform::GuiWindow::Make();
    ASSERT_TRUE(ctx.popupWindow->createPopup(&main, 10, 10, 100, 50));
    ui.popupRequest = [] {};
    ctx.lastSkinFullWindow = true;
    const ImGuiContext* oldContext = main.imguiContext;

    ASSERT_TRUE(RebuildInterface(ctx));
    EXPECT_TRUE(main.ready);
    EXPECT_NE(main.imguiContext, nullptr);
    EXPECT_NE(main.imguiContext, oldContext);
    EXPECT_TRUE(main.acceptsShowExisting);
    int x, y, w, h;
    ASSERT_TRUE(main.clientRect(x, y, w, h));
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(h, h0);
    EXPECT_FALSE(ctx.recorderWindow);
    EXPECT_FALSE(ui.recorderWindowOpen);
    EXPECT_FALSE(ctx.popupWindow);
    EXPECT_FALSE(ui.popupRequest);
    EXPECT_TRUE(ctx.videoWindow);
    EXPECT_FALSE(ctx.lastSkinFullWindow);
    ASSERT_TRUE(main.liveRender);
    main.liveRender();
    EXPECT_EQ(drawn, 1);

    // The new window draws.
    const float clear[4] = {0, 0, 0, 1};
    ASSERT_TRUE(main.beginFrame());
    ImGui::Begin("obsah");
    ImGui::TextUnformatted("ok");
    ImGui::End();
    main.endFrame(clear);

    ctx.videoWindow->destroy();
    main.destroy();
    platform::ShutdownWindowSystem();
}

} // namespace
