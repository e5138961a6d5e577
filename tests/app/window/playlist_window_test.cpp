// The detached playlist window made, drawn, docked and closed by the frame
// body's window commands, with real windows on the display.

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

TEST(DetachedPlaylistWindow, DetachDrawDockAndClose) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    testsupport::ScopedAppFolders folders;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::GuiWindow main;
    ASSERT_TRUE(main.create("Ulvo zkouska", 900, 600, true));
    main.makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();
    ui::LoadFonts(false);
    Player player;
    player.createPlaylist("Playlist 1", true);
    AppUiState ui;
    ui.selected = 0;
    FrameContext ctx(main, player, ui);
    ctx.liveRender = [] {};

    ui.playlistDetachRequested = true;
    ApplyWindowCommands(ctx);
    ASSERT_NE(ctx.playlistWindow, nullptr);
    EXPECT_TRUE(ui.playlistDetached);
    EXPECT_FALSE(ui.playlistDetachRequested);
    EXPECT_EQ(ctx.playlistWindow->dockAnchor, &main);
    for (int i = 0; i < 3; ++i) {
        platform::PumpWindowEvents();
        UpdatePlaylistWindow(ctx); // draws the tabs and the track table
    }
    EXPECT_EQ(ui.selected, 0);

    ui.playlistDockRequested = true;
    ApplyWindowCommands(ctx);
    EXPECT_EQ(ctx.playlistWindow, nullptr);
    EXPECT_FALSE(ui.playlistDetached);
    EXPECT_TRUE(ui.playlistVisible);

    // Closing the detached window hides the playlist area.
    ui.playlistDetachRequested = true;
    ApplyWindowCommands(ctx);
    ASSERT_NE(ctx.playlistWindow, nullptr);
    ctx.playlistWindow->closeRequested = true;
    UpdatePlaylistWindow(ctx);
    EXPECT_EQ(ctx.playlistWindow, nullptr);
    EXPECT_FALSE(ui.playlistVisible);
    EXPECT_GT(ui.windowGeom.playlist.w, 0);
    main.destroy();
}

} // namespace
