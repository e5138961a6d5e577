// What keeps the main loop drawing without input, asked of the running services: nothing live is idle; the
// measurement input's meters, a calibration on them, the recorder's open input and a playlist's pause fade each keep
// the sound rate, and each lets the loop sleep again once it is over. SDL's disk driver is the sound card, its input a
// tone of the case's own.
#include "app/audio_services.h"
#include "app/frame_body.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "audio/measure/service/measurement_service.h"
#include "audio/recorder/recorder.h"
#include "platform/gui_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/state/app_ui_state.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace {

using platform::Activity;

TEST(LiveActivityTest, EachLiveThingKeepsTheSoundRateUntilItIsOver) {
    testsupport::ScopedAppFolders folders;
    testsupport::TempDir dir("ulvo-live");
    const std::string input = (dir / "input.raw").string();
    {
        std::ofstream raw(input, std::ios::binary);
        for (int k = 0; k < 48000 * 30; ++k) {
            const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * k / 48000.0));
            raw.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);

    Player player;
    AppUiState ui;
    platform::GuiWindow main;
    FrameContext ctx(main, player, ui);
    StartAudioServices(player);
    EXPECT_EQ(LiveActivity(ctx), Activity::Idle);

    // The measurement input's meters, and a calibration on them.
    MeasurementSettings measuring;
    measuring.source = 1;
    ApplyMeasurementSettings(measuring);
    EXPECT_TRUE(testsupport::WaitFor([] { return ProcessMeasurement()->isActive(); }, 10000))
        << "the input did not run";
    EXPECT_EQ(LiveActivity(ctx), Activity::Sound);
    ApplyMeasurementSettings(MeasurementSettings{});
    EXPECT_EQ(LiveActivity(ctx), Activity::Idle);
    // A calibration goes on until a frame ends it (here: the input it measured has stopped).
    ui.calibration.running = true;
    EXPECT_EQ(LiveActivity(ctx), Activity::Sound);
    ui.calibration.running = false;

    // The recorder's input, open for its window's levels before anything records.
    ASSERT_TRUE(ProcessRecorder()->selectDevice(""));
    EXPECT_EQ(LiveActivity(ctx), Activity::Sound);
    ProcessRecorder()->closeDevice();
    EXPECT_EQ(LiveActivity(ctx), Activity::Idle);

    // A pause fades out over the passes after the press (the playlist counts as playing no more).
    player.playlists.push_back(std::make_unique<Playlist>("P"));
    Playlist& p = *player.playlists.back();
    ASSERT_TRUE(p.engine.openWithoutDevice(48000, 2));
    p.addFile(enginetest::MakeDc(dir, "t.wav", 5.0, 0.5));
    std::vector<float> block(256 * 2);
    const auto pass = [&] {
        p.engine.read(block.data(), 256);
        player.tick(1000.0);
    };
    p.playTrack(0, false, false);
    ASSERT_TRUE(p.engine.waitUntilDecoded(5000));
    pass();
    ASSERT_TRUE(p.isPlaying());
    p.togglePlayPause();
    ASSERT_FALSE(p.isPlaying());
    EXPECT_EQ(LiveActivity(ctx), Activity::Sound) << "the pause's fade";
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            pass();
            return LiveActivity(ctx) == Activity::Idle;
        },
        5000))
        << "the finished pause still counts as live";
    CloseAudioServices();
}

} // namespace
