// Tool windows as OS windows on a real display (Xvfb): the open-flag table,
// placements kept across close and reopen, and the main window's shape with
// the detached playlist window.
#include "app/frame_body.h"
#include "app/interface_requests.h"
#include "app/tool_windows.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/main/main_window.h"
#include "ui/state/app_ui_state.h"

#include <SDL.h>
#include <array>
#include <gtest/gtest.h>
#include <memory>

namespace {

int g_draws = 0;
void CountingBody(FrameContext&) {
    ++g_draws;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

Rect RectOf(platform::GuiWindow& window) {
    Rect r;
    window.clientRect(r.x, r.y, r.w, r.h);
    return r;
}

// Pumps events until the window reports the rectangle (the X server takes a moment).
bool WaitForRect(platform::GuiWindow& window, Rect want) {
    return testsupport::WaitFor([&] {
        platform::PumpWindowEvents();
        return RectOf(window) == want;
    });
}

class ToolWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(main.create("Ulvo", 1100, 700, true));
        ctx = std::make_unique<FrameContext>(main, player, state);
        g_draws = 0;
    }
    void TearDown() override {
        DestroyAllToolWindows(*ctx);
        ctx.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        ui::ResetMainWindowParts();
    }
    void pass(std::span<const ToolWindowKind> kinds) {
        platform::PumpWindowEvents();
        RunToolWindowSlots(*ctx, kinds, 2);
    }

    testsupport::ScopedAppFolders folders;
    platform::GuiWindow main;
    Player player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
};

const ToolWindowKind kRecorderLike[] = {
    {.label = "TestWindow",
     .slot = &FrameContext::recorderWindow,
     .group = 2,
     .openFlag = &AppUiState::recorderWindowOpen,
     .placement = &WindowGeometry::recorder,
     .savePlacementOnClose = true,
     .spec = {.fixedTitle = "Ulvo — Test", .defaultWidth = 320, .defaultHeight = 240},
     .body = CountingBody}};

TEST_F(ToolWindowsTest, FlagOpensOnceClosingSavesThePlacementReopeningUsesIt) {
    pass(kRecorderLike);
    EXPECT_FALSE(ctx->recorderWindow);

    state.recorderWindowOpen = true;
    pass(kRecorderLike);
    ASSERT_TRUE(ctx->recorderWindow);
    platform::GuiWindow* made = ctx->recorderWindow.get();
    EXPECT_EQ(made->title, "Ulvo — Test");
    EXPECT_EQ(g_draws, 0) << "drawn from the next pass on";
    for (int i = 0; i < 3; ++i)
        pass(kRecorderLike);
    EXPECT_EQ(ctx->recorderWindow.get(), made) << "created once";
    // A frame each pass (the first one drawn twice, as it is laid out before it is shown).
    EXPECT_EQ(made->framesPresented() + made->framesUnchanged(), 3u);
    EXPECT_EQ(g_draws, 4);

    // Moved by the user, then the flag goes off: destroyed, placement saved.
    made->setPosition(300, 200);
    ASSERT_TRUE(WaitForRect(*made, Rect{300, 200, 320, 240}));
    state.recorderWindowOpen = false;
    pass(kRecorderLike);
    EXPECT_FALSE(ctx->recorderWindow);
    const WindowPlacement saved = state.windowGeom.recorder;
    EXPECT_EQ((Rect{saved.x, saved.y, saved.w, saved.h}), (Rect{300, 200, 320, 240}));

    // Reopened where it was.
    state.recorderWindowOpen = true;
    pass(kRecorderLike);
    ASSERT_TRUE(ctx->recorderWindow);
    EXPECT_TRUE(WaitForRect(*ctx->recorderWindow, Rect{300, 200, 320, 240}));

    // The close button: destroyed, the flag cleared, the placement saved.
    ctx->recorderWindow->setPosition(420, 260);
    ASSERT_TRUE(WaitForRect(*ctx->recorderWindow, Rect{420, 260, 320, 240}));
    ctx->recorderWindow->closeRequested = true;
    pass(kRecorderLike);
    EXPECT_FALSE(ctx->recorderWindow);
    EXPECT_FALSE(state.recorderWindowOpen);
    EXPECT_EQ(state.windowGeom.recorder.x, 420);
}

TEST_F(ToolWindowsTest, PlacementOffEveryMonitorComesBackOntoTheScreen) {
    state.windowGeom.recorder = WindowPlacement{5000, 4000, 320, 240};
    state.recorderWindowOpen = true;
    pass(kRecorderLike);
    ASSERT_TRUE(ctx->recorderWindow);
    // Xvfb's one screen is 1920 x 1080: the window ends at its corner.
    EXPECT_TRUE(WaitForRect(*ctx->recorderWindow, Rect{1600, 840, 320, 240}));
}

TEST_F(ToolWindowsTest, RequestOpensOrBringsForwardAndAWindowWithoutContentStaysClosed) {
    const ToolWindowKind kinds[] = {
        {.label = "Requested",
         .slot = &FrameContext::settingsWindow,
         .group = 2,
         .openRequest = &AppUiState::settingsOpenRequested,
         .spec = {.fixedTitle = "Ulvo — Nastavení"},
         .body = CountingBody},
        {.label = "NoContentYet",
         .slot = &FrameContext::vstBrowserWindow,
         .group = 2,
         .openFlag = &AppUiState::vstBrowserOpen,
         .spec = {.fixedTitle = "Ulvo — Pluginy"}},
    };
    state.settingsOpenRequested = true;
    state.vstBrowserOpen = true;
    pass(kinds);
    ASSERT_TRUE(ctx->settingsWindow);
    EXPECT_FALSE(state.settingsOpenRequested);
    platform::GuiWindow* made = ctx->settingsWindow.get();
    state.settingsOpenRequested = true;
    pass(kinds);
    EXPECT_EQ(ctx->settingsWindow.get(), made) << "a second request brings the same window forward";
    EXPECT_FALSE(state.settingsOpenRequested);
    EXPECT_FALSE(ctx->vstBrowserWindow);
    EXPECT_FALSE(state.vstBrowserOpen);
}

// A window of the pass's second group that asks for the settings while it draws (the media server's window does)
// gets them in the same pass: the open requests are taken after the group's windows, wherever the table lists them.
void AskingForSettingsBody(FrameContext& ctx) {
    ++g_draws;
    ctx.ui.settingsOpenRequested = true;
}

TEST_F(ToolWindowsTest, ARequestMadeWhileTheSecondGroupDrawsIsTakenInThatPass) {
    const ToolWindowKind kinds[] = {
        {.label = "SettingsLike",
         .slot = &FrameContext::settingsWindow,
         .group = 1,
         .requestGroup = 2,
         .openRequest = &AppUiState::settingsOpenRequested,
         .spec = {.fixedTitle = "Ulvo — Nastavení"},
         .body = CountingBody},
        {.label = "Asking",
         .slot = &FrameContext::vstBrowserWindow,
         .group = 2,
         .openFlag = &AppUiState::vstBrowserOpen,
         .spec = {.fixedTitle = "Ulvo — Pluginy"},
         .body = AskingForSettingsBody},
    };
    state.vstBrowserOpen = true;
    pass(kinds); // the asking window is created
    ASSERT_TRUE(ctx->vstBrowserWindow);
    EXPECT_FALSE(ctx->settingsWindow);
    pass(kinds); // it draws and asks
    EXPECT_GE(g_draws, 1);
    EXPECT_TRUE(ctx->settingsWindow) << "the request waited for the next pass";
    EXPECT_FALSE(state.settingsOpenRequested);
}

TEST_F(ToolWindowsTest, ASecondScreenWindowWithOneMonitorOpensInsideItsCorner) {
    const ToolWindowKind kinds[] = {
        {.label = "Lighting",
         .slot = &FrameContext::lightingWindow,
         .group = 2,
         .openFlag = &AppUiState::lightingOpen,
         .placement = &WindowGeometry::lighting,
         .spec = {.fixedTitle = "Ulvo — Osvětlovač", .minWidth = 520, .minHeight = 320, .onSecondMonitor = true},
         .body = CountingBody}};
    SDL_Rect screen;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    state.lightingOpen = true;
    pass(kinds);
    ASSERT_TRUE(ctx->lightingWindow);
    // The only monitor holds the main window: the first monitor it is, 40 in from its corner, 80 smaller.
    EXPECT_TRUE(WaitForRect(*ctx->lightingWindow, Rect{screen.x + 40, screen.y + 40, screen.w - 80, screen.h - 80}));
}

TEST_F(ToolWindowsTest, EverySlotIsWalkedAndDestroyedAtShutdown) {
    state.recorderWindowOpen = true;
    pass(kRecorderLike);
    ASSERT_TRUE(ctx->recorderWindow);
    int seen = 0;
    ForEachOpenWindow(*ctx, [&](platform::GuiWindow&, SlotRole role) {
        ++seen;
        EXPECT_EQ(role, SlotRole::ToolWindow);
    });
    EXPECT_EQ(seen, 1);
    DestroyAllToolWindows(*ctx);
    EXPECT_FALSE(ctx->recorderWindow);
}

TEST_F(ToolWindowsTest, HidingThePaneShrinksTheMainWindowAndShowingItRestoresTheHeight) {
    state.playerOnlyWindowHeight = 300;
    ASSERT_TRUE(WaitForRect(main, Rect{100, 100, 1100, 700}));
    ApplyWindowCommands(*ctx);
    EXPECT_FALSE(main.lockHeight);
    EXPECT_TRUE(WaitForRect(main, Rect{100, 100, 1100, 700})) << "tall enough: unchanged";

    state.playlistVisibleToggleRequested = true;
    ApplyWindowCommands(*ctx);
    EXPECT_FALSE(state.playlistVisible);
    EXPECT_EQ(state.fullMainHeight, 700);
    ApplyWindowCommands(*ctx);
    EXPECT_TRUE(main.lockHeight);
    EXPECT_TRUE(WaitForRect(main, Rect{100, 100, 1100, 300}));

    state.playlistVisibleToggleRequested = true;
    ApplyWindowCommands(*ctx);
    EXPECT_TRUE(state.playlistVisible);
    ApplyWindowCommands(*ctx);
    EXPECT_FALSE(main.lockHeight);
    EXPECT_TRUE(WaitForRect(main, Rect{100, 100, 1100, 700}));

    // A narrower window than the controls need is widened; the measurement
    // field makes the minimum wider at once.
    main.setClientSize(300, 700);
    ASSERT_TRUE(WaitForRect(main, Rect{100, 100, 300, 700}));
    ApplyWindowCommands(*ctx);
    const int narrowest = main.minTrackWidth;
    EXPECT_TRUE(WaitForRect(main, Rect{100, 100, narrowest, 700}));
    state.measurement.source = 1;
    ApplyWindowCommands(*ctx);
    EXPECT_GT(main.minTrackWidth, narrowest);
    EXPECT_TRUE(WaitForRect(main, Rect{100, 100, main.minTrackWidth, 700}));
}

TEST_F(ToolWindowsTest, DetachedPlaylistHangsBelowTheMainWindowAndDocksBack) {
    state.playerOnlyWindowHeight = 300;
    ASSERT_TRUE(WaitForRect(main, Rect{100, 100, 1100, 700}));
    state.playlistDetachRequested = true;
    ApplyWindowCommands(*ctx);
    ASSERT_TRUE(ctx->playlistWindow);
    EXPECT_TRUE(state.playlistDetached);
    EXPECT_FALSE(state.playlistDetachRequested);
    EXPECT_EQ(state.fullMainHeight, 700);
    EXPECT_EQ(ctx->playlistWindow->dockAnchor, &main);
    EXPECT_TRUE(WaitForRect(main, Rect{100, 100, 1100, 300}));
    // As wide as the main window, 300 high the first time.
    EXPECT_TRUE(WaitForRect(*ctx->playlistWindow, Rect{100, 400, 1100, 300}));
    ApplyWindowCommands(*ctx);
    EXPECT_TRUE(main.lockHeight);

    platform::GuiWindow& playlist = *ctx->playlistWindow;
    testsupport::X11Display x11;
    const unsigned long xwindow = x11.waitForWindow("Ulvo — Playlisty", 5000);
    ASSERT_NE(xwindow, 0u);
    auto frame = [&] {
        ASSERT_TRUE(playlist.beginFrame());
        playlist.endFrame(std::array<float, 4>{0, 0, 0, 1}.data());
    };
    // Moved as a user's drag moves it (the button held away from the program's windows, as on a window manager's
    // title bar), or only placed there.
    auto moveTo = [&](int y, bool dragged) {
        x11.movePointer(5, 5);
        if (dragged) x11.setLeftButton(true);
        frame();
        x11.move(xwindow, 100, y);
        EXPECT_TRUE(WaitForRect(playlist, Rect{100, y, 1100, 300}));
        frame();
        if (dragged) x11.setLeftButton(false);
        frame();
    };
    moveTo(420, false); // placed 20 pixels below: not dragged there, stays apart
    EXPECT_FALSE(playlist.dockRequested);
    moveTo(600, true); // dragged 200 pixels below: stays apart
    EXPECT_FALSE(playlist.dockRequested);
    moveTo(420, true); // dragged back to 20 pixels below: docks
    EXPECT_TRUE(playlist.dockRequested);
    UpdatePlaylistWindow(*ctx);
    EXPECT_TRUE(state.playlistDockRequested);
    ApplyWindowCommands(*ctx);
    EXPECT_FALSE(ctx->playlistWindow);
    EXPECT_FALSE(state.playlistDetached);
    EXPECT_EQ(state.windowGeom.playlist.h, 300);
    EXPECT_TRUE(WaitForRect(main, Rect{100, 100, 1100, 700}));
}

} // namespace
