// The video windows as OS windows of the frame body (Xvfb): the picture shortcut of a playlist opens the main video
// window or, while that follows another playlist, an extra window; the control copy; closing by flag; a closed
// playlist under an open extra window; shutdown; the track menu's picture entry. A click on the player pane's strip
// snaps to the key frames of the film the main video window shows.
#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "app/video_windows.h"
#include "audio/decode/media_gen.h"
#include "audio/engine/player.h"
#include "media/containers/decoder_backends.h"
#include "platform/gui_window.h"
#include "platform/key_codes.h"
#include "support/headless_imgui.h"
#include "support/imgui_reach.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_window.h"
#include "ui/lang/translate.h"
#include "ui/main/picture_transitions.h"
#include "ui/main/player_pane.h"
#include "ui/main/shortcuts.h"
#include "ui/main/track_menu.h"
#include "ui/player_ui_fixture.h"
#include "ui/state/app_ui_state.h"
#include "ui/video/main_video_window.h"
#include "ui/video/still_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <vector>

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
    // One pass: the main picture windows closed or drawn, then the requests. A picture request is taken at the end of
    // a pass; the main window it opens or closes follows in the next pass.
    void pass() {
        platform::PumpWindowEvents();
        RunVideoWindows(*ctx);
        RunVideoWindowRequests(*ctx);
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
    pass();
    ASSERT_NE(ctx->videoWindow, nullptr);
    EXPECT_TRUE(state.videoWindowOpen);
    EXPECT_EQ(state.videoWindowPlaylist, player->playlist(0));
    EXPECT_EQ(state.togglePictureWindow, -1);
    EXPECT_EQ(ctx->videoWindow->title, "Ulvo — Obraz");

    // Playlist B's shortcut, while the main window follows A, opens an extra window for B.
    state.togglePictureWindow = 1;
    pass();
    pass();
    EXPECT_EQ(ExtraVideoWindowCount(), 1u);
    EXPECT_NE(ctx->videoWindow, nullptr);

    // With the main window closed, B's shortcut closes B's extra window and opens nothing else; asked again, the
    // main window opens on B.
    state.videoWindowOpen = false;
    pass();
    state.togglePictureWindow = 1;
    pass();
    pass();
    EXPECT_EQ(ExtraVideoWindowCount(), 0u);
    EXPECT_EQ(ctx->videoWindow, nullptr);
    state.togglePictureWindow = 1;
    pass();
    pass();
    EXPECT_NE(ctx->videoWindow, nullptr);
    EXPECT_EQ(state.videoWindowPlaylist, player->playlist(1));
    // Back to A in the main window and B in an extra one.
    state.togglePictureWindow = 1;
    pass();
    pass();
    state.togglePictureWindow = 0;
    pass();
    pass();
    state.togglePictureWindow = 1;
    pass();
    pass();
    ASSERT_EQ(ExtraVideoWindowCount(), 1u);
    EXPECT_EQ(state.videoWindowPlaylist, player->playlist(0));

    // B is closed while its window is open: the window stays and shows nothing.
    player->removePlaylist(1);
    pass();
    pass();
    EXPECT_EQ(ExtraVideoWindowCount(), 1u);

    // The control copy comes on request and stays when asked for again (its menu item is ticked then); it closes
    // on its own.
    for (int request = 0; request < 2; ++request) {
        state.videoControlOpenRequested = true;
        pass();
        pass();
        EXPECT_NE(ctx->videoControlWindow, nullptr) << "request " << request;
        EXPECT_TRUE(state.videoControlOpen) << "request " << request;
    }
    ASSERT_NE(ctx->videoControlWindow, nullptr);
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
    pass();
    EXPECT_NE(ctx->videoWindow, nullptr);
    state.togglePictureWindow = 0;
    pass();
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
        pass();
        ASSERT_NE(ctx->videoWindow, nullptr);
        EXPECT_TRUE(state.videoWindowOpen);
        EXPECT_EQ(state.videoWindowPlaylist, &films);
        EXPECT_EQ(ExtraVideoWindowCount(), 0u);
    }
}

// A test picture: four quarters of plain colours, top-left, top-right, bottom-left, bottom-right.
using Quarters = std::array<uint32_t, 4>;

// The colour the transition's layers give at pixel (x, y) of a w × h picture area showing two pictures of aspect
// `aspect`, drawn as the catalogue says: bottom layer first, each over what lies below it with its alpha, on black.
// -1 when an edge of a layer, of its tiles or of a quarter lies within 3 px of the point (the pixel may fall on
// either side of it).
int ExpectedTransitionPixel(const ui::TransitionFrame& frame, const Quarters& outgoing, const Quarters& incoming, int w,
                            int h, float aspect, int x, int y) {
    const float d = static_cast<float>(w) / static_cast<float>(h);
    const float hx = 0.5f * (aspect > d ? 1.0f : aspect / d), hy = 0.5f * (aspect > d ? d / aspect : 1.0f);
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    float rgb[3] = {0, 0, 0};
    const ui::TransitionLayer* order[2] = {&frame.outgoing, &frame.incoming};
    const Quarters* pictures[2] = {&outgoing, &incoming};
    if (frame.outgoingOnTop) {
        std::swap(order[0], order[1]);
        std::swap(pictures[0], pictures[1]);
    }
    auto near = [](float p, float edge) { return std::fabs(p - edge) < 3.0f; };
    for (int k = 0; k < 2; ++k) {
        const ui::TransitionLayer& layer = *order[k];
        if (!layer.visible || !(layer.alpha > 0.0f)) continue;
        // Only axis-aligned layers, or ones without width, are predicted here.
        const float x0 = layer.cornerX[0], x1 = layer.cornerX[2], y0 = layer.cornerY[0], y1 = layer.cornerY[2];
        if (!layer.isAxisAligned()) {
            if (std::fabs(layer.cornerX[0] - layer.cornerX[1]) < 1e-6f && std::fabs(x0 - x1) < 1e-6f) continue;
            ADD_FAILURE() << "a turned layer is not predicted";
            return -1;
        }
        const float left = static_cast<float>(w) * (x0 + (x1 - x0) * (0.5f - hx));
        const float right = static_cast<float>(w) * (x0 + (x1 - x0) * (0.5f + hx));
        const float top = static_cast<float>(h) * (y0 + (y1 - y0) * (0.5f - hy));
        const float bottom = static_cast<float>(h) * (y0 + (y1 - y0) * (0.5f + hy));
        const float midX = 0.5f * (left + right), midY = 0.5f * (top + bottom);
        if (near(px, left) || near(px, right) || near(py, top) || near(py, bottom) || near(px, midX) || near(py, midY))
            return -1;
        const bool inside = px > left && px < right && py > top && py < bottom;
        bool inTile = false;
        for (const ui::TransitionRect& tile : ui::TransitionTiles(layer)) {
            const float l = tile.left * static_cast<float>(w), r = tile.right * static_cast<float>(w);
            const float t = tile.top * static_cast<float>(h), b = tile.bottom * static_cast<float>(h);
            if (r - l < 1.0f || b - t < 1.0f) continue;
            if (near(px, l) || near(px, r) || near(py, t) || near(py, b)) return -1;
            inTile = inTile || (px > l && px < r && py > t && py < b);
        }
        if (!inside || !inTile) continue;
        const uint32_t c = (*pictures[k])[(py > midY ? 2 : 0) + (px > midX ? 1 : 0)];
        const float a = std::min(layer.alpha, 1.0f);
        for (int i = 0; i < 3; ++i)
            rgb[i] = a * static_cast<float>((c >> (16 - 8 * i)) & 0xFF) + (1.0f - a) * rgb[i];
    }
    return (static_cast<int>(std::lround(rgb[0])) << 16) | (static_cast<int>(std::lround(rgb[1])) << 8) |
           static_cast<int>(std::lround(rgb[2]));
}

// Two pictures in a playlist, both selected; a transition chosen in the track menu's category submenus shapes the
// change between them in the main video window: half-way through, the window's pixels (read back from the X server)
// are those of the catalogue's layers at 0.5, down to which quarter of which picture shows where (so a push and a
// wipe differ). One type of each category; the turning type is taken at its midpoint, where both layers have no
// width. The playlist is not started, so the pictures' clock stands where it is put.
TEST_F(VideoWindowsTest, ATransitionChosenInTheTrackMenuShapesTheChangeInTheVideoWindow) {
    constexpr int kW = 320, kH = 240;
    const Quarters kPictures[2] = {Quarters{0xE01010, 0xF0A020, 0x802060, 0x20E0E0},
                                   Quarters{0x1030F0, 0x30C040, 0xF0F0F0, 0x606010}};
    ui::ProcessPictureLoader().restartForTesting(); // an earlier test of this program may have shut it down
    Playlist& pictures = *player->playlist(0);
    for (int i = 0; i < 2; ++i) {
        std::string inputs;
        for (uint32_t colour : kPictures[i]) {
            char input[96];
            std::snprintf(input, sizeof input, "-f lavfi -i color=c=0x%06X:size=%dx%d ", colour, kW / 2, kH / 2);
            inputs += input;
        }
        const std::string path = (folders.root() / (i == 0 ? "first.png" : "second.png")).string();
        ASSERT_TRUE(testmedia::Ffmpeg(inputs +
                                      "-filter_complex \"[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack\" "
                                      "-frames:v 1 \"" +
                                      path + "\""));
        PlaylistTrack track;
        track.path = path;
        pictures.appendTrack(track);
    }
    ASSERT_TRUE(pictures.isImageItem(0) && pictures.isImageItem(1));
    constexpr int kLengthMs = 2000;
    pictures.setImageTransition(0, 1, kLengthMs);
    pictures.selection = {0, 1};

    state.togglePictureWindow = 0;
    pass();
    pass();
    ASSERT_NE(ctx->videoWindow, nullptr);
    ctx->videoWindow->setClientSize(kW, kH);
    video::SlideshowState& show = ui::MainVideoWindow().slideshow;
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());

    testsupport::HeadlessImGui imgui;
    auto menu = [&] {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(500, 680));
            ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ui::DrawTrackMenu(&pictures, state, 0, *player);
            ImGui::End();
        });
    };
    auto shows = [&](int index, bool settled) {
        return testsupport::WaitFor([&] {
            pass();
            return show.index == index && show.hasCurrent && (!settled || !show.hasPrevious);
        });
    };
    ASSERT_TRUE(pictures.loadTrack(0));
    ASSERT_TRUE(shows(0, true));

    const int types[] = {1, 44, 2, 21, 31, 18, 5, 24, 25};
    int from = 0;
    for (int type : types) {
        SCOPED_TRACE(type);
        const int category = ui::TransitionCategory(type);
        // The subtitle lookup's line above the entry goes when its answer comes: wait for it, as a user would.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                menu();
                return !ui::TrackMenuShowsLookup();
            },
            20000));
        ASSERT_TRUE(testsupport::ReachItem(menu, "popup", ui::Translate("Přechod na další obrázek"), false));
        ASSERT_TRUE(testsupport::ReachItem(menu, "##Menu_00", ui::TransitionCategoryName(category), false, {category}));
        ASSERT_TRUE(testsupport::ReachItem(menu, "##Menu_01", ui::TransitionName(type), true, {type}));
        ASSERT_EQ(pictures.getImageTransition(from), type);

        const int to = 1 - from;
        ASSERT_TRUE(pictures.loadTrack(to));
        ASSERT_TRUE(shows(to, false));
        ASSERT_TRUE(show.hasPrevious);
        pictures.seek(show.transitionStart + kLengthMs / 2000.0);
        pass();
        ASSERT_DOUBLE_EQ(show.progress, 0.5);
        pass();
        const unsigned long xwindow = x11.waitForWindow(ctx->videoWindow->title, 5000);
        ASSERT_NE(xwindow, 0u);
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = x11.grab(xwindow, w, h);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
        ASSERT_GE(w, 64);
        ASSERT_GE(h, 48);

        const ui::TransitionFrame frame = ui::TransitionLayers(type, 0.5);
        int checked = 0, wrong = 0;
        std::string first;
        for (int y = 1; y < h; y += 6)
            for (int x = 1; x < w; x += 6) {
                const int want = ExpectedTransitionPixel(frame, kPictures[from], kPictures[to], w, h,
                                                         static_cast<float>(kW) / kH, x, y);
                if (want < 0) continue;
                ++checked;
                const size_t i = (static_cast<size_t>(y) * w + x) * 3;
                const int got[3] = {rgb[i], rgb[i + 1], rgb[i + 2]};
                bool same = true;
                for (int c = 0; c < 3; ++c)
                    same = same && std::abs(got[c] - ((want >> (16 - 8 * c)) & 0xFF)) <= 4;
                if (same) continue;
                if (wrong++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "at %d,%d: %02X%02X%02X, expected %06X", x, y, got[0], got[1],
                                  got[2], want);
                    first = text;
                }
            }
        EXPECT_GT(checked, w * h / 72) << "too few pixels away from the layers' edges";
        EXPECT_EQ(wrong, 0) << first << " (" << w << "x" << h << ")";

        // To the end of the change: the new picture alone.
        pictures.seek(show.transitionStart + kLengthMs / 1000.0);
        ASSERT_TRUE(shows(to, true));
        from = to;
    }

    // Stopped during a change (as when the list ends before the change does, or the user stops it): the window
    // shows the new picture alone, not the old one for as long as the playlist stands.
    ASSERT_TRUE(pictures.loadTrack(1 - from));
    ASSERT_TRUE(shows(1 - from, false));
    ASSERT_TRUE(show.hasPrevious);
    pictures.stop();
    EXPECT_TRUE(shows(1 - from, true));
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
        for (auto* slot : {&ctx->videoWindow, &ctx->videoControlWindow})
            if (*slot) {
                (*slot)->destroy();
                slot->reset();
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
        RunVideoWindowRequests(*ctx);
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

// Ctrl+Right on the playing film seeks 5 s on and tells the film that the seek was not snapped to a key
// frame, as the pane's 5-second buttons do; the same keys on the other playlist leave the film's hint alone.
TEST_F(VideoSeekSnapTest, KeyboardSeekTellsTheFilmItWasNotSnapped) {
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return ui::MainVideoKeyframeBefore(1.0) >= 0;
        },
        20000))
        << "the main video window did not open the film";
    a->playTrack(0, false, false);
    env.pump();
    ASSERT_TRUE(a->isPlaying());
    auto ctrlRight = [&] {
        ImGuiIO& io = ImGui::GetIO();
        const int right = platform::key::ToSdlScancode(platform::key::RightArrow);
        auto shortcuts = [&] { ui::ProcessGlobalShortcuts(*env.player, env.state); };
        io.KeyCtrl = true;
        io.KeysDown[right] = true;
        env.frame(shortcuts);
        io.KeysDown[right] = false;
        io.KeyCtrl = false;
        env.frame(shortcuts);
    };
    clickAt(1.0);
    ASSERT_TRUE(ui::MainVideoWindow().seekSnapped);
    const double from = a->position();
    ctrlRight();
    EXPECT_NEAR(a->position(), from + 5.0, 0.05);
    EXPECT_FALSE(ui::MainVideoWindow().seekSnapped);

    clickAt(1.0);
    ASSERT_TRUE(ui::MainVideoWindow().seekSnapped);
    env.state.selected = 1;
    b->playTrack(0, false, false);
    env.pump();
    ctrlRight();
    EXPECT_NEAR(b->position(), 5.0, 0.1);
    EXPECT_TRUE(ui::MainVideoWindow().seekSnapped);
}

// While a file dialog or the eyedropper holds the loop, only the live render that its timer calls draws: the film
// keeps moving, and the main video window and its control copy are drawn in every live frame, not left standing.
TEST_F(VideoSeekSnapTest, TheFilmMovesOnWhileADialogHoldsTheLoop) {
    env.state.videoControlOpen = true;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return ui::MainVideoKeyframeBefore(1.0) >= 0 && ctx->videoControlWindow;
        },
        20000))
        << "the main video window did not open the film";
    a->playTrack(0, false, false);
    env.pump();
    ASSERT_TRUE(a->isPlaying());
    pass();
    const double from = ui::MainVideoWindow().lastPts;
    ImGuiContext* windows[2] = {ctx->videoWindow->imguiContext, ctx->videoControlWindow->imguiContext};
    const int drawn[2] = {windows[0]->FrameCount, windows[1]->FrameCount};
    std::vector<float> block(1024 * 2);
    int liveFrames = 0;
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            a->engine.read(block.data(), 1024); // the sound card plays on meanwhile
            RenderAllWindowsLive(*ctx);
            ++liveFrames;
            return ui::MainVideoWindow().lastPts > from + 1.0;
        },
        20000))
        << "the film stood at " << ui::MainVideoWindow().lastPts << " s from " << from << " s";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(windows[i]->FrameCount, drawn[i] + liveFrames) << (i == 0 ? "video window" : "control copy");
}

} // namespace
