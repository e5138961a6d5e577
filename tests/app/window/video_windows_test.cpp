// The video windows as OS windows of the frame body (Xvfb): the picture shortcut of a playlist opens the main video
// window or, while that follows another playlist, an extra window; the control copy; closing by flag; a closed
// playlist under an open extra window; shutdown; the track menu's picture entry. A click on the player pane's strip
// snaps to the key frames of the film the main video window shows.
#include "app/frame_body.h"
#include "app/video_windows.h"
#include "audio/decode/media_gen.h"
#include "audio/engine/player.h"
#include "media/containers/decoder_backends.h"
#include "platform/gui_window.h"
#include "support/headless_imgui.h"
#include "support/imgui_reach.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/main/player_pane.h"
#include "ui/main/track_menu.h"
#include "ui/player_ui_fixture.h"
#include "ui/state/app_ui_state.h"
#include "ui/video/main_video_window.h"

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

// The main video window set up as the program does, following playlist A with a film whose key frames come every
// 0.48 s; playlist B holds the same film. The player pane is drawn headless over the same player.
class VideoSeekSnapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-video-seek");
        film_ = (*dir_ / "film.mp4").string();
        ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -f lavfi -i "
                                      "sine=frequency=440:duration=6 -c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac "
                                      "-shortest \"" +
                                      film_ + "\""));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        audio::RegisterProgramDecoderBackends();
        ASSERT_TRUE(main.create("Ulvo", 400, 300, true));
        ctx = std::make_unique<FrameContext>(main, *env.player, env.state);
        for (const char* name : {"A", "B"}) {
            Playlist& p = uitest::AddPulledPlaylist(*env.player, name);
            p.addFile(film_);
            ASSERT_TRUE(p.loadTrack(0));
        }
        a = env.player->playlist(0);
        b = env.player->playlist(1);
        env.state.videoWindowPlaylist = a;
        env.state.videoWindowOpen = true;
        env.state.selected = 0;
    }
    void TearDown() override {
        if (!ctx) return;
        ShutdownVideoWindows(*ctx);
        if (ctx->videoWindow) {
            ctx->videoWindow->destroy();
            ctx->videoWindow.reset();
        }
        ctx.reset();
        env.player.reset();
        main.destroy();
        platform::ShutdownWindowSystem();
        audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
    }
    // One pass: the video windows, then the pane of the selected playlist in the main window.
    void pass() {
        platform::PumpWindowEvents();
        RunVideoWindows(*ctx);
        env.frame(pane);
    }
    // Clicks the strip where the selected playlist's film is at `seconds`.
    void clickAt(double seconds) {
        const ui::PlayerPaneLayout& layout = ui::LastPlayerPaneLayout();
        const float f = static_cast<float>(seconds / 6.0);
        const ImVec2 at(layout.waveMin.x + f * (layout.waveMax.x - layout.waveMin.x),
                        (layout.waveMin.y + layout.waveMax.y) * 0.5f);
        env.click(at, pane);
    }

    static testsupport::TempDir* dir_;
    static std::string film_;
    testsupport::ScopedAppFolders folders;
    uitest::PlayerUi env;
    platform::GuiWindow main;
    std::unique_ptr<FrameContext> ctx;
    Playlist* a = nullptr;
    Playlist* b = nullptr;
    std::function<void()> pane = [this] {
        ui::DrawPlayerPane(env.player->playlist(env.state.selected), *env.player, env.state);
    };
};

testsupport::TempDir* VideoSeekSnapTest::dir_ = nullptr;
std::string VideoSeekSnapTest::film_;

TEST_F(VideoSeekSnapTest, ClicksSnapToTheShownFilmsKeyFramesOnlyForItsPlaylist) {
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return ui::MainVideoKeyframeBefore(1.0) >= 0;
        },
        20000))
        << "the main video window did not open the film";
    ASSERT_NEAR(ui::MainVideoKeyframeBefore(1.0), 0.96, 1e-3);
    ASSERT_GT(ui::LastPlayerPaneLayout().waveMax.x - ui::LastPlayerPaneLayout().waveMin.x, 800.0f);

    // About 7 px after a key frame: the seek goes to the key frame and the film is told so.
    clickAt(1.0);
    EXPECT_NEAR(a->position(), 0.96, 0.01);
    EXPECT_TRUE(ui::MainVideoWindow().seekSnapped);

    // About 60 px after one: exactly where clicked, and the film is told the target was not snapped.
    clickAt(1.3);
    EXPECT_NEAR(a->position(), 1.3, 0.01);
    EXPECT_FALSE(ui::MainVideoWindow().seekSnapped);

    // B holds the same film but the window shows A's: B's click is exact and the film is not told anything.
    clickAt(1.0);
    ASSERT_TRUE(ui::MainVideoWindow().seekSnapped);
    env.state.selected = 1;
    pass();
    clickAt(1.0);
    EXPECT_NEAR(b->position(), 1.0, 0.01);
    EXPECT_TRUE(ui::MainVideoWindow().seekSnapped);

    // After shutdown the pane finds no video to snap to.
    ShutdownVideoWindows(*ctx);
    EXPECT_FALSE(ui::GetPlaylistVideoSeek().keyframeBefore);
    EXPECT_FALSE(ui::GetPlaylistVideoSeek().setSeekSnapped);
}

} // namespace
