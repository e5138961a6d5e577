// The video windows on a real display (Xvfb) with the sound on SDL's disk driver: the main window shows the
// pictures of the film that plays, in step with its sound, and extra windows follow their playlists.
#include "audio/engine/player.h"
#include "media/containers/decoder_backends.h"
#include "platform/fonts.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/state/app_ui_state.h"
#include "ui/video/extra_video_windows.h"
#include "ui/video/main_video_window.h"
#include "ui/video/still_pictures.h"
#include "ui/video/subtitle_overlay.h"
#include "video/engine_support.h"
#include "video/picture/nv12_convert.h"
#include "video/video_stream.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <map>
#include <memory>

namespace {

constexpr int kWidth = 320, kHeight = 240;

// A film of moving pictures with a sound track, and ffmpeg's own pictures of it.
class VideoWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-video-window");
        film_ = (*dir_ / "film.mp4").string();
        ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi -i "
                                      "sine=frequency=440:duration=6 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p "
                                      "-c:a aac -b:a 128k -shortest \"" +
                                      film_ + "\""));
        std::ofstream((*dir_ / "film.cze.srt").string()) << "1\n00:00:00,000 --> 00:01:40,000\nTitulek\n";
        reference_ = videotest::FfmpegPictures(film_, "rgba", kWidth, kHeight);
        ASSERT_EQ(reference_.size(), 150u);
        // A broadcast recording: H.264 in MPEG-TS with its key frames 10 s apart, and ffmpeg's pictures of the two
        // spans the case seeks into (3 to 6 s, and 12 to 15 s, after the last key frame).
        broadcast_ = (*dir_ / "broadcast.ts").string();
        ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=16 -f lavfi -i "
                                      "sine=frequency=440:duration=16 -c:v libx264 -preset veryfast -g 250 "
                                      "-keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "
                                      "-f mpegts \"" +
                                      broadcast_ + "\""));
        const std::string raw = videotest::FfmpegOutput(
            "ffmpeg -nostdin -v error -i \"" + broadcast_ +
            "\" -map 0:v:0 -vf \"select='between(n,75,149)+between(n,300,374)'\" -fps_mode passthrough "
            "-f rawvideo -pix_fmt rgba");
        const size_t size = static_cast<size_t>(kWidth) * kHeight * 4;
        ASSERT_EQ(raw.size(), 150 * size);
        for (size_t i = 0; i < 150; ++i)
            broadcastPictures_[i < 75 ? 75 + i : 225 + i].assign(raw.begin() + static_cast<long>(i * size),
                                                                 raw.begin() + static_cast<long>((i + 1) * size));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (*dir_ / "sound.raw").c_str(), 1);
        platform::OpenLog("video window test");
        audio::RegisterProgramDecoderBackends();
        player_ = std::make_unique<Player>();
        ASSERT_TRUE(player_->audioReady);
        ASSERT_TRUE(platform::InitWindowSystem());
    }
    void TearDown() override {
        if (window_.window) {
            window_.makeCurrent();
            ui::ReleaseVideoTextures(-1);
        }
        extras_.clear();
        stream_.close();
        ui::MainVideoWindow().mainStream = nullptr;
        ui::MainVideoWindow().slideshow = video::SlideshowState();
        window_.destroy();
        player_.reset();
        platform::ShutdownWindowSystem();
        unsetenv("SDL_DISKAUDIOFILE");
        audio::core::RegisterDecodingBackends(nullptr, 0, nullptr);
        platform::CloseLog();
    }

    // One pass of the program for the video window: events, the playlists' tick, the engine, the window's frame.
    void pass() {
        platform::PumpWindowEvents();
        player_->tick(1000.0);
        ui::AdvanceVideo(*player_, ui_, stream_);
        ASSERT_TRUE(window_.beginFrame());
        ui::DrawVideoWindow(*player_, ui_, window_, &stream_, 0);
        window_.endFrame(kClear);
    }

    // The window's picture as RGBA, top row first, read back after the next frame was rendered.
    std::vector<uint8_t> readBack() {
        std::vector<uint8_t> pixels;
        window_.afterRender = [&] {
            pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        };
        pass();
        window_.afterRender = nullptr;
        std::vector<uint8_t> flipped(pixels.size());
        const size_t row = static_cast<size_t>(kWidth) * 4;
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(pixels.begin() + static_cast<long>(row * (kHeight - 1 - y)), row,
                        flipped.begin() + static_cast<long>(row * y));
        return flipped;
    }

    testsupport::ScopedAppFolders folders_;
    static constexpr float kClear[4] = {0.1f, 0.1f, 0.12f, 1.0f};
    static testsupport::TempDir* dir_;
    static std::string film_;
    static std::vector<std::vector<uint8_t>> reference_;
    static std::string broadcast_;
    static std::map<int, std::vector<uint8_t>> broadcastPictures_; // by picture number
    std::vector<std::unique_ptr<ui::ExtraVideoWindow>> extras_;
    std::unique_ptr<Player> player_;
    AppUiState ui_;
    platform::GuiWindow window_;
    video::VideoStream stream_;
};

testsupport::TempDir* VideoWindowFixture::dir_ = nullptr;
std::string VideoWindowFixture::film_;
std::vector<std::vector<uint8_t>> VideoWindowFixture::reference_;
std::string VideoWindowFixture::broadcast_;
std::map<int, std::vector<uint8_t>> VideoWindowFixture::broadcastPictures_;

TEST_F(VideoWindowFixture, ShowsTheFilmsPicturesInStepWithItsSound) {
    ASSERT_TRUE(window_.create("Ulvo — Obraz", kWidth, kHeight, true));
    window_.setClientSize(kWidth, kHeight);
    Playlist* playlist = player_->createPlaylist("Film", false);
    ASSERT_NE(playlist, nullptr);
    playlist->addFile(film_);
    ui_.videoWindowPlaylist = playlist;
    ui_.videoWindowOpen = true;
    ui_.subtitlesOn = false; // the side file's text would cover part of the picture
    playlist->playTrack(0, false, false);

    int checked = 0;
    for (double moment : {1.0, 2.5, 4.0}) {
        SCOPED_TRACE("moment " + std::to_string(moment));
        // On a busy machine a pass may take long enough for the picture to fall behind the sound for a moment: the
        // window must catch up (it skips pictures), and is judged once it shows the picture of the sound's clock.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                pass();
                const ui::MainVideoWindowState& state = ui::MainVideoWindow();
                return playlist->position() >= moment && state.frameCounter > 0 &&
                       std::abs(state.lastPts - state.clockAtTake) <= 0.081;
            },
            20000))
            << "position " << playlist->position() << ", status " << static_cast<int>(stream_.openStatus())
            << ", playing " << playlist->isPlaying() << ", current " << playlist->current << ", opening "
            << playlist->asyncIndex << ", loaded " << playlist->engine.deckLoaded() << ", stream '" << stream_.path()
            << "'\n"
            << testsupport::ReadFile(folders_.dataFolder() / "ulvo.log");
        const std::vector<uint8_t> shown = readBack();
        const ui::MainVideoWindowState& state = ui::MainVideoWindow();
        // The picture of the film at the sound's clock, within a frame either way.
        const int index = static_cast<int>(std::lround(state.clockAtTake / 0.04));
        double best = 0;
        for (int i = std::max(0, index - 1); i <= std::min(149, index + 1); ++i)
            best = std::max(best, videotest::Psnr(shown, reference_[static_cast<size_t>(i)]));
        EXPECT_GT(best, 35.0) << "clock " << state.clockAtTake << ", picture " << state.lastPts;
        EXPECT_NEAR(state.lastPts, state.clockAtTake, 0.081);
        // The window's context converts NV12 (Mesa does): the decoder hands NV12 over once the first picture
        // reached the window, and the card's conversion is the processor's.
        if (moment > 1.0) {
            EXPECT_TRUE(video::GpuConvertsNv12());
            const video::VideoFrame& frame = state.displayFrame;
            ASSERT_FALSE(frame.nv12.empty()) << "the picture reached the window as RGBA";
            std::vector<uint8_t> onCard, onProcessor(static_cast<size_t>(frame.width) * frame.height * 4);
            window_.makeCurrent();
            ASSERT_TRUE(state.current[0].readBack(onCard));
            ASSERT_TRUE(video::Nv12ToRgba(frame.nv12.data(), frame.nv12.size(), frame.width, frame.height, frame.width,
                                          frame.width, frame.height, video::ColourFlags{frame.bt709, frame.fullRange},
                                          onProcessor.data(), onProcessor.size(), 1));
            EXPECT_GE(videotest::Psnr(onCard, onProcessor), 50.0);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 3);

    // A broadcast film sought in the window, 6.7 s before its next key frame and past its last one: once decoding
    // caught up the window shows the picture of the sound's time (within a frame), not the next key frame's nor the
    // picture from before the seek.
    playlist->addFile(broadcast_);
    playlist->playTrack(1, false, false);
    for (double target : {3.3, 12.3}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                pass();
                return playlist->current == 1 && playlist->isPlaying() && ui::MainVideoWindow().frameCounter > 0 &&
                       stream_.path() == broadcast_;
            },
            20000));
        playlist->seek(target);
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                pass();
                const ui::MainVideoWindowState& state = ui::MainVideoWindow();
                return (playlist->position() >= target + 0.2 && std::abs(state.lastPts - state.clockAtTake) <= 0.041) ||
                       playlist->position() >= target + 2.5;
            },
            20000))
            << "position " << playlist->position() << "\n"
            << testsupport::ReadFile(folders_.dataFolder() / "ulvo.log");
        const std::vector<uint8_t> shown = readBack();
        const ui::MainVideoWindowState& state = ui::MainVideoWindow();
        EXPECT_NEAR(state.lastPts, state.clockAtTake, 0.041) << "sound at " << playlist->position();
        const int index = static_cast<int>(std::lround(state.clockAtTake / 0.04));
        double best = 0;
        for (int i = index - 1; i <= index + 1; ++i)
            if (broadcastPictures_.count(i)) best = std::max(best, videotest::Psnr(shown, broadcastPictures_[i]));
        EXPECT_GT(best, 35.0) << "clock " << state.clockAtTake << ", picture " << state.lastPts;
    }
}

// The subtitle font is chosen while a film shows: it is loaded into the window's font atlas between two frames,
// never inside one, and the following frames draw with it.
TEST_F(VideoWindowFixture, ASubtitleFontChosenMidShowIsLoadedBetweenFrames) {
    ASSERT_TRUE(window_.create("Ulvo — Obraz", kWidth, kHeight, true));
    Playlist* playlist = player_->createPlaylist("Film", false);
    playlist->addFile(film_);
    ui_.videoWindowPlaylist = playlist;
    ui_.videoWindowOpen = true;
    playlist->playTrack(0, false, false);
    // Frames with the subtitle on screen in the application's font.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return ui::MainVideoWindow().subtitles.track().size() > 0 && ui::MainVideoWindow().uploaded[0] != 0;
        },
        15000));
    window_.makeCurrent();
    const int fontsBefore = ImGui::GetIO().Fonts->Fonts.Size;
    ui_.subtitleStyle.fontFile = "DejaVuSans.ttf";
    int fontsInFrame = -1;
    window_.afterRender = [&] { fontsInFrame = ImGui::GetIO().Fonts->Fonts.Size; };
    pass();
    window_.afterRender = nullptr;
    EXPECT_EQ(fontsInFrame, fontsBefore) << "the atlas changed inside a frame";
    // Between frames the font comes in; the next frames use it.
    EXPECT_TRUE(ui::ApplySubtitleFontChanges(window_));
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, fontsBefore + 1);
    EXPECT_FALSE(ui::ApplySubtitleFontChanges(window_)); // nothing more to do
    ImFont* used = nullptr;
    window_.afterRender = [&] { used = ui::SubtitleFont(ui_.subtitleStyle); };
    pass();
    window_.afterRender = nullptr;
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used, ImGui::GetIO().Fonts->Fonts[fontsBefore]);
    // A name that is no installed font is refused once and the application's font stays.
    ui_.subtitleStyle.fontFile = "../DejaVuSans.ttf";
    pass();
    EXPECT_FALSE(ui::ApplySubtitleFontChanges(window_));
    pass();
    EXPECT_FALSE(ui::ApplySubtitleFontChanges(window_));
    // The settings' font list stores full paths: such a path loads that very file.
    const auto fonts = platform::ListInstalledFonts();
    const auto mono =
        std::find_if(fonts.begin(), fonts.end(), [](const auto& f) { return f.name == "DejaVu Sans Mono"; });
    ASSERT_NE(mono, fonts.end());
    ui_.subtitleStyle.fontFile = mono->regularFile;
    pass();
    EXPECT_TRUE(ui::ApplySubtitleFontChanges(window_));
    window_.afterRender = [&] { used = ui::SubtitleFont(ui_.subtitleStyle); };
    pass();
    window_.afterRender = nullptr;
    ASSERT_NE(used, nullptr);
    ASSERT_NE(used->ConfigData, nullptr);
    EXPECT_EQ(std::string(used->ConfigData->Name).rfind("DejaVuSansMono.ttf", 0), 0u) << used->ConfigData->Name;
}

// Two extra windows follow two playlists, each with its own engine; closing a playlist leaves its window showing
// nothing instead of reading the closed playlist.
TEST_F(VideoWindowFixture, ExtraWindowsFollowTheirPlaylistsAndSurviveAClosedOne) {
    // The pictures come as NV12 from the first one on, as they do once any window has switched the card's conversion
    // on: each window converts them in its own context, and a window whose picture is let go draws on.
    video::SetGpuConvertsNv12(true);
    ASSERT_TRUE(window_.create("Ulvo", 200, 100, true));
    for (int i = 0; i < 2; ++i) {
        Playlist* p = player_->createPlaylist("P" + std::to_string(i), false);
        p->parallel = true;
        p->addFile(film_);
        auto w = std::make_unique<ui::ExtraVideoWindow>();
        w->ownerSerial = p->serial;
        w->window = platform::GuiWindow::Make();
        ASSERT_TRUE(w->window->create("Ulvo — Obraz", 160, 120, true));
        extras_.push_back(std::move(w));
    }
    player_->playlist(0)->playTrack(0, false, false);
    player_->playlist(1)->playTrack(0, false, false);
    player_->playlist(1)->seek(3.0);
    // The clock each window's engine was asked for in the last pass: the playlists play on while a busy machine
    // draws the windows, so the picture is compared with the clock it was chosen for.
    double clock[2] = {-1.0, -1.0};
    auto passExtras = [&] {
        platform::PumpWindowEvents();
        player_->tick(1000.0);
        for (size_t i = 0; i < extras_.size(); ++i) {
            auto& w = extras_[i];
            if (i < player_->playlists.size()) clock[i] = player_->playlist(static_cast<int>(i))->position();
            ui::AdvanceExtraVideo(*player_, *w);
            ASSERT_TRUE(w->window->beginFrame());
            ui::DrawExtraVideoWindow(*player_, ui_, *w);
            w->window->endFrame(kClear);
        }
    };
    auto follows = [&](size_t i) {
        return extras_[i]->uploaded > 0 && std::fabs(extras_[i]->displayFrame.pts - clock[i]) <= 0.2;
    };
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            passExtras();
            return follows(0) && follows(1) && player_->playlist(0)->position() > 0.5;
        },
        30000));
    EXPECT_NE(extras_[0]->stream.get(), extras_[1]->stream.get());
    // Each engine follows its own playlist's clock.
    EXPECT_NEAR(extras_[0]->displayFrame.pts, clock[0], 0.2);
    EXPECT_NEAR(extras_[1]->displayFrame.pts, clock[1], 0.2);
    EXPECT_GT(extras_[1]->displayFrame.pts, 2.9);

    // The first playlist is closed while its window is open.
    player_->removePlaylist(0);
    for (int i = 0; i < 5; ++i)
        passExtras();
    EXPECT_EQ(extras_[0]->ownerSerial, 0u);
    EXPECT_TRUE(extras_[0]->stream->path().empty());
    EXPECT_EQ(extras_[0]->frameCounter, 0u);
    // The other window goes on.
    EXPECT_EQ(extras_[1]->ownerSerial, player_->playlist(0)->serial);
    EXPECT_FALSE(extras_[1]->stream->path().empty());
    for (auto& w : extras_) {
        w->window->makeCurrent();
        w->current.release();
        w->stream->close();
        w->window->destroy();
    }
}

// Still pictures drawn through a transition's layers: the wipe from the left half-way shows the new picture on the
// left half and the old one on the right; the fade through black is black half-way.
TEST_F(VideoWindowFixture, StillPicturesAreDrawnThroughTheTransitionLayers) {
    ASSERT_TRUE(window_.create("Ulvo — Obraz", kWidth, kHeight, true));
    window_.setClientSize(kWidth, kHeight);
    auto plain = [](uint8_t r, uint8_t g, uint8_t b) {
        video::VideoFrame f;
        f.width = kWidth;
        f.height = kHeight;
        for (int i = 0; i < kWidth * kHeight; ++i)
            f.rgba.insert(f.rgba.end(), {r, g, b, 255});
        return f;
    };
    video::SlideshowState show;
    show.path = "b.png";
    show.current = plain(0, 0, 255);
    show.hasCurrent = true;
    show.currentSerial = 1;
    show.previous = plain(255, 0, 0);
    show.hasPrevious = true;
    show.previousSerial = 1;
    ui::VideoTextureContext current, previous;
    uint64_t currentSerial = 0, previousSerial = 0;
    auto draw = [&](int type, double progress) {
        show.transition = type;
        show.progress = progress;
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
        window_.afterRender = [&] {
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        };
        platform::PumpWindowEvents();
        EXPECT_TRUE(window_.beginFrame());
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("##stills", nullptr, ImGuiWindowFlags_NoDecoration);
        ui::DrawStillPictures(show, current, currentSerial, previous, previousSerial);
        ImGui::End();
        ImGui::PopStyleVar(2);
        window_.endFrame(kClear);
        window_.afterRender = nullptr;
        return pixels;
    };
    // A pixel of the read-back picture (rows bottom-up), as 0xRRGGBB.
    auto at = [](const std::vector<uint8_t>& p, int x, int y) {
        const size_t i = (static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4;
        return (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    };
    std::vector<uint8_t> p = draw(2, 0.5);
    EXPECT_EQ(currentSerial, 1u);
    EXPECT_EQ(previousSerial, 1u);
    EXPECT_EQ(at(p, 40, 120), 0x0000FF);
    EXPECT_EQ(at(p, 280, 120), 0xFF0000);
    p = draw(44, 0.5);
    EXPECT_EQ(at(p, 40, 120), 0x000000);
    EXPECT_EQ(at(p, 280, 120), 0x000000);
    // A stored type without a transition draws the cut: only the old picture until the end.
    p = draw(28, 0.5);
    EXPECT_EQ(at(p, 160, 120), 0xFF0000);
    p = draw(2, 1.0);
    EXPECT_EQ(at(p, 280, 120), 0x0000FF);
    window_.makeCurrent();
    current.release();
    previous.release();
}

} // namespace
