// A playlist plays generated files on SDL's disk driver, exactly as the program drives it (the per-frame tick from
// its own loop); the device's output file holds the sound.

#include "audio/engine/engine_media.h"
#include "audio/engine/player.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::vector<float> ReadRaw(const std::string& file) {
    const std::string bytes = testsupport::ReadFile(file);
    std::vector<float> f(bytes.size() / sizeof(float));
    std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
    return f;
}

TEST(DiskPlayback, PlaylistPlaysItsItemsOnTheDefaultDevice) {
    testsupport::TempDir dir("ulvo-disk-playback");
    const std::string first = enginetest::MakeDc(dir, "first.wav", 0.3, 0.5);
    const std::string second = enginetest::MakeDc(dir, "second.wav", 0.3, 0.25);
    const std::string out = (dir / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    {
        Player player;
        ASSERT_TRUE(player.isAudioReady());
        ASSERT_FALSE(player.outputDevices.empty());
        Playlist* pl = player.createPlaylist("Playlist 1", false);
        ASSERT_NE(pl, nullptr);
        ASSERT_TRUE(pl->engine.initialised());
        ASSERT_TRUE(pl->engine.hasDevice());
        EXPECT_EQ(pl->engine.channels(), 2u);
        pl->addFile(first);
        pl->addFile(second);
        pl->playTrack(0, false, true);
        ASSERT_TRUE(pl->playing);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool sawSecond = false;
        while (pl->playing && std::chrono::steady_clock::now() < deadline) {
            player.tick(1000.0);
            sawSecond = sawSecond || pl->current == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(pl->playing);
        EXPECT_TRUE(sawSecond);
        EXPECT_TRUE(pl->tracks[0].played);
        EXPECT_NEAR(pl->tracks[0].length, 0.3, 1e-6);
        player.removePlaylist(0);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    const std::vector<float> raw = ReadRaw(out);
    ASSERT_FALSE(raw.empty());
    // Each item appears as a plateau of its value, the first before the second, each nearly whole.
    size_t halves = 0, quarters = 0, firstQuarter = raw.size(), lastHalf = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        ASSERT_EQ(raw[i], raw[i + 1]);
        ASSERT_LE(std::fabs(raw[i]), 0.5f);
        if (raw[i] == 0.5f) {
            ++halves;
            lastHalf = i;
        }
        if (raw[i] == 0.25f) {
            ++quarters;
            firstQuarter = std::min(firstQuarter, i);
        }
    }
    EXPECT_GT(halves, 14400u - 960u - 2400u);
    EXPECT_LE(halves, 14400u);
    EXPECT_GT(quarters, 14400u - 960u - 2400u);
    EXPECT_LE(quarters, 14400u);
    EXPECT_LT(lastHalf, firstQuarter);
}

} // namespace
