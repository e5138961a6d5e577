// The detached playlist window made, drawn, docked and closed by the frame
// body's window commands, with real windows on the display; under a window
// manager, it stays where it is put until the user drags it back.

#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
#include <thread>

namespace {

// Ends the window system as a case ends, whatever fails in it: a window system left running stays on its display,
// and a later case of the process that starts a display of its own would make its windows on the old one.
struct WindowSystemEnd {
    ~WindowSystemEnd() { platform::ShutdownWindowSystem(); }
};

TEST(DetachedPlaylistWindow, DetachDrawDockAndClose) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (test.sh starts Xvfb)";
    WindowSystemEnd windowSystemEnd;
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

// openbox places the new window (a move the program did not make) and later the user drags it by the title bar
// the window manager draws: placed or dropped elsewhere it stays detached, dragged back under the main window it
// docks. The window is one made after an earlier detached window was closed.
TEST(DetachedPlaylistWindow, UnderAWindowManagerItStaysWhereItIsPutUntilDraggedBack) {
    testsupport::PrivateDisplay display(true);
    ASSERT_TRUE(display.ok()) << "Xvfb or openbox did not start";
    // One left running by an earlier case would still be on that case's display.
    platform::ShutdownWindowSystem();
    WindowSystemEnd windowSystemEnd;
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
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    ASSERT_NE(x11.waitForWindow("Ulvo zkouska", 5000), 0u);
    auto pass = [&] {
        platform::PumpWindowEvents();
        UpdatePlaylistWindow(ctx);
        ApplyWindowCommands(ctx);
    };
    // Passes for a while (the window manager maps and places the window meanwhile); false once it is docked.
    auto staysDetached = [&](std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
            pass();
            if (!ctx.playlistWindow || !ui.playlistDetached) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    // A drag of the window's title bar (just above its client area) by dy pixels, with passes in between.
    auto dragTitleBar = [&](int dy) {
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(ctx.playlistWindow && ctx.playlistWindow->clientRect(x, y, w, h));
        x11.movePointer(x + 60, y - 8);
        pass();
        x11.setLeftButton(true);
        for (int i = 1; i <= 10; ++i) {
            x11.movePointer(x + 60, y - 8 + dy * i / 10);
            for (int k = 0; k < 3; ++k) {
                pass();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        x11.setLeftButton(false);
    };

    // Detached, closed by its close box, and shown again: a window of its own again.
    ui.playlistDetachRequested = true;
    ApplyWindowCommands(ctx);
    ASSERT_NE(ctx.playlistWindow, nullptr);
    EXPECT_TRUE(staysDetached(std::chrono::milliseconds(500))) << "placed below the main window, it docked";
    ASSERT_NE(ctx.playlistWindow, nullptr);
    ctx.playlistWindow->closeRequested = true;
    pass();
    ASSERT_EQ(ctx.playlistWindow, nullptr);
    EXPECT_FALSE(ui.playlistVisible);
    ui.playlistVisibleToggleRequested = true;
    pass();
    ASSERT_NE(ctx.playlistWindow, nullptr);
    EXPECT_TRUE(ui.playlistDetached);

    EXPECT_TRUE(staysDetached(std::chrono::milliseconds(1500))) << "placed below the main window, it docked";

    dragTitleBar(200);
    EXPECT_TRUE(staysDetached(std::chrono::milliseconds(1000))) << "dropped apart, it docked";
    int x = 0, y = 0, w = 0, h = 0, mx = 0, my = 0, mw = 0, mh = 0;
    ASSERT_TRUE(ctx.playlistWindow && ctx.playlistWindow->clientRect(x, y, w, h) && main.clientRect(mx, my, mw, mh));
    EXPECT_GT(y, my + mh + 100) << "the window did not move with the drag";

    dragTitleBar(my + mh + 10 - y);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return !ctx.playlistWindow;
        },
        5000))
        << "dragged back under the main window, it stayed apart";
    EXPECT_FALSE(ui.playlistDetached);
    main.destroy();
}

} // namespace
