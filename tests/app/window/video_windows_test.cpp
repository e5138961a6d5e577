// The video windows as OS windows of the frame body (Xvfb): the picture shortcut of a playlist opens the main video
// window or, while that follows another playlist, an extra window; the control copy; closing by flag; a closed
// playlist under an open extra window; shutdown; the track menu's picture entry.
#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "app/video_windows.h"
#include "audio/engine/player.h"
#include "platform/gui_window.h"
#include "support/headless_imgui.h"
#include "support/imgui_reach.h"
#include "support/temp_dir.h"
#include "ui/main/track_menu.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
#include <memory>

namespace {

class VideoWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        player = std::make_unique<Player>();
        ASSERT_TRUE(main.create("Ulvo", 400, 300, true));
        ctx = std::make_unique<FrameContext>(main, *player, state);
        for (const char* name : {"A", "B"})
            player->createPlaylist(name, true);
    }
    void TearDown() override {
        if (!ctx) return;
        ShutdownVideoWindows(*ctx);
        for (auto* slot : {&ctx->videoWindow, &ctx->videoControlWindow})
            if (*slot) {
                (*slot)->destroy();
                slot->reset();
            }
        ctx.reset();
        player.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
    }
    void pass() {
        platform::PumpWindowEvents();
        RunVideoWindows(*ctx);
    }

    testsupport::ScopedAppFolders folders;
    platform::GuiWindow main;
    std::unique_ptr<Player> player;
    AppUiState state;
    std::unique_ptr<FrameContext> ctx;
};

TEST_F(VideoWindowsTest, PictureShortcutsControlCopyClosingAndAClosedPlaylist) {
    // The picture shortcut of playlist A opens the main video window following it.
    state.togglePictureWindow = 0;
    pass();
    ASSERT_NE(ctx->videoWindow, nullptr);
    EXPECT_TRUE(state.videoWindowOpen);
    EXPECT_EQ(state.videoWindowPlaylist, player->playlist(0));
    EXPECT_EQ(state.togglePictureWindow, -1);
    EXPECT_EQ(ctx->videoWindow->title, "Ulvo — Obraz");

    // Playlist B's shortcut, while the main window follows A, opens an extra window for B.
    state.togglePictureWindow = 1;
    pass();
    EXPECT_EQ(ExtraVideoWindowCount(), 1u);
    EXPECT_NE(ctx->videoWindow, nullptr);

    // B is closed while its window is open: the window stays and shows nothing.
    player->removePlaylist(1);
    pass();
    pass();
    EXPECT_EQ(ExtraVideoWindowCount(), 1u);

    // The control copy comes on request and closes on its own.
    state.videoControlToggleRequested = true;
    pass();
    ASSERT_NE(ctx->videoControlWindow, nullptr);
    EXPECT_TRUE(state.videoControlOpen);
    state.videoWindowOpen = false;
    pass();
    EXPECT_EQ(ctx->videoWindow, nullptr);
    EXPECT_NE(ctx->videoControlWindow, nullptr);
    ctx->videoControlWindow->closeRequested = true;
    pass();
    EXPECT_EQ(ctx->videoControlWindow, nullptr);
    EXPECT_FALSE(state.videoControlOpen);

    // A's shortcut again opens the main window; pressed once more it closes it.
    state.togglePictureWindow = 0;
    pass();
    EXPECT_NE(ctx->videoWindow, nullptr);
    state.togglePictureWindow = 0;
    pass();
    EXPECT_EQ(ctx->videoWindow, nullptr);

    ShutdownVideoWindows(*ctx);
    EXPECT_EQ(ExtraVideoWindowCount(), 0u);
}

// The track menu's picture entry asks for the main video window of the row's playlist and only ever opens it:
// chosen again while the window shows that playlist, it stays open (the shortcut would close it).
TEST_F(VideoWindowsTest, TrackMenuPictureEntryOpensTheMainWindowForItsPlaylist) {
    Playlist& films = *player->playlist(1);
    PlaylistTrack track;
    track.path = folders.root().str() + "/film.mkv";
    films.appendTrack(track);
    testsupport::HeadlessImGui imgui;
    auto menu = [&] {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(500, 680));
            ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ui::DrawTrackMenu(&films, state, 0, *player);
            ImGui::End();
        });
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        state.popupCloseRequested = false;
        ASSERT_TRUE(testsupport::ReachItem(menu, "popup", "Otevřít okno s obrazem", true));
        EXPECT_EQ(state.togglePictureWindow, 1);
        EXPECT_TRUE(state.pictureWindowOpenOnly);
        EXPECT_TRUE(state.popupCloseRequested);
        pass();
        ASSERT_NE(ctx->videoWindow, nullptr);
        EXPECT_TRUE(state.videoWindowOpen);
        EXPECT_EQ(state.videoWindowPlaylist, &films);
        EXPECT_EQ(ExtraVideoWindowCount(), 0u);
    }
}

} // namespace
