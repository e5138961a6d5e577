// A file that went missing between two tracks, played on SDL's disk driver paced like a real device, with the
// playlist's crossfade and without: the join goes to the track after the missing one as it would have gone to the
// missing one. The device's file holds no silence longer than one device period between the two, and with the
// crossfade the first track fades out into the second.

#include "audio/core/device.h"
#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::ReadRaw;

constexpr int kOutChannels = 2;
constexpr float kBefore = 0.5f, kAfter = -0.25f; // the two tracks' constant values

class MissingItemDisk : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { unsetenv("SDL_DISKAUDIOFILE"); }
    testsupport::TempDir dir_{"ulvo-missing-item-disk"};
};

TEST_P(MissingItemDisk, TheJoinGoesToTheNextTrackThatPlays) {
    const bool crossfade = GetParam();
    const std::string t04 = enginetest::MakeDc(dir_, "t04.wav", 3.0, kBefore);
    const std::string t06 = enginetest::MakeDc(dir_, "t06.wav", 3.0, kAfter);
    const std::string out = (dir_ / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    uint32_t period = 0;
    {
        Player player;
        ASSERT_TRUE(player.isAudioReady());
        Playlist* pl = player.createPlaylist("Playlist 1", false);
        ASSERT_NE(pl, nullptr);
        ASSERT_TRUE(pl->engine.hasDevice());
        ASSERT_EQ(pl->engine.channels(), static_cast<uint32_t>(kOutChannels));
        audio::core::Device* device = pl->engine.deviceTarget()->device();
        ASSERT_NE(device, nullptr);
        period = device->periodSizeInFrames();
        pl->addFile(t04);
        pl->addFile((dir_ / "t05.wav").string()); // moved away
        pl->addFile(t06);
        pl->crossfade = crossfade;
        pl->crossfadeSeconds = 1.5f;
        pl->crossfadeCurve = 0;
        pl->playTrack(0, false, true);
        ASSERT_TRUE(pl->playing);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (pl->playing && std::chrono::steady_clock::now() < deadline) {
            player.tick(1000.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(pl->playing);
        EXPECT_EQ(pl->current, 2);
        EXPECT_EQ(pl->tracks[1].availability, 2);
        // The device goes on writing silence after the end: its file is waited for until the second track is in it
        // and well past it.
        testsupport::WaitFor(
            [&] {
                const std::vector<float> now = ReadRaw(out);
                const auto last = std::find(now.rbegin(), now.rend(), kAfter);
                return last != now.rend() && last - now.rbegin() > 8192;
            },
            10000);
        player.removePlaylist(0);
    }
    ASSERT_GT(period, 0u);
    const std::vector<float> heard = ReadRaw(out);
    std::vector<float> left;
    for (size_t i = 0; i < heard.size(); i += kOutChannels)
        left.push_back(heard[i]);
    const auto first = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; });
    const auto last = std::find_if(left.rbegin(), left.rend(), [](float v) { return v != 0.0f; }).base();
    ASSERT_LT(first, last) << "nothing reached the device";
    ASSERT_NE(std::find(first, last, kBefore), last) << "the first track was not heard";
    ASSERT_NE(std::find(first, last, kAfter), last) << "the track after the missing one was not heard";
    size_t hole = 0, run = 0, between = 0;
    for (auto it = first; it < last; ++it) {
        run = *it == 0.0f ? run + 1 : 0;
        hole = std::max(hole, run);
        if (*it<kBefore&& * it> kAfter && *it != 0.0f) ++between;
    }
    EXPECT_LE(hole, period) << "silence of " << hole << " frames at the join (one period is " << period << ")";
    if (crossfade)
        EXPECT_GE(between, static_cast<size_t>(1.2 * 48000)) << "the first track did not fade out into the second";
    else
        EXPECT_LE(between, static_cast<size_t>(0.1 * 48000)) << "a fade at a join without a crossfade";
}

INSTANTIATE_TEST_SUITE_P(Joins, MissingItemDisk, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Crossfade" : "Gapless"); });

} // namespace
