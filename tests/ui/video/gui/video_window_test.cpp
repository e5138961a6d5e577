// The video windows on a real display (Xvfb) with the sound on SDL's disk driver: the main window shows the
// pictures of the film that plays, in step with its sound, and extra windows follow their playlists.
#include "app/app_ui_state.h"
#include "audio/engine/player.h"
#include "media/containers/decoder_backends.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/video/extra_video_windows.h"
#include "ui/video/main_video_window.h"
#include "ui/video/still_pictures.h"
#include "video/engine_support.h"
#include "video/video_stream.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <imgui.h>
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
        reference_ = videotest::FfmpegPictures(film_, "rgba", kWidth, kHeight);
        ASSERT_EQ(reference_.size(), 150u);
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
    std::unique_ptr<Player> player_;
    AppUiState ui_;
    platform::GuiWindow window_;
    video::VideoStream stream_;
};

testsupport::TempDir* VideoWindowFixture::dir_ = nullptr;
std::string VideoWindowFixture::film_;
std::vector<std::vector<uint8_t>> VideoWindowFixture::reference_;

TEST_F(VideoWindowFixture, ShowsTheFilmsPicturesInStepWithItsSound) {
    ASSERT_TRUE(window_.create("Ulvo — Obraz", kWidth, kHeight, true));
    window_.setClientSize(kWidth, kHeight);
    Playlist* playlist = player_->createPlaylist("Film", false);
    ASSERT_NE(playlist, nullptr);
    playlist->addFile(film_);
    ui_.videoWindowPlaylist = playlist;
    ui_.videoWindowOpen = true;
    playlist->playTrack(0, false, false);

    int checked = 0;
    for (double moment : {1.0, 2.5, 4.0}) {
        SCOPED_TRACE("moment " + std::to_string(moment));
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                pass();
                return playlist->position() >= moment && ui::MainVideoWindow().frameCounter > 0;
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
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

} // namespace
