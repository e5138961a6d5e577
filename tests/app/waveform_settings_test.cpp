// The waveform settings reach the cache: "Vymazat cache waveformy" and a new
// band split (once the slider has held still) forget every computed waveform,
// in memory and in the cache file, and queue the selected playlist's files
// again. The cache is not started here, so what is queued stays queued.
#include "app/later_services.h"
#include "audio/engine/player.h"
#include "audio/engine/waveform_cache.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/state/app_ui_state.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

class WaveformSettings : public ::testing::Test {
protected:
    void SetUp() override {
        cache.setCacheFilePath(file.string());
        player.playlists.push_back(std::make_unique<Playlist>("P0"));
        for (const char* name : {"a.wav", "b.wav"}) {
            PlaylistTrack t;
            t.path = (dir.path() / name).string();
            player.playlists[0]->appendTrack(t);
        }
        ui.selected = 0;
    }
    void TearDown() override { cache.clear(); }

    // A computed waveform in memory and a cache file on disk.
    void fill() {
        cache.clear();
        audio::WaveformEnvelope envelope;
        envelope.peak.assign(16, 0.5f);
        envelope.pointCount = 16;
        cache.storeForTesting((dir.path() / "a.wav").string(), envelope);
        std::ofstream(file) << "cache";
        ASSERT_EQ(cache.resultCount(), 1u);
        ASSERT_EQ(cache.queuedCount(), 0u);
    }
    bool emptiedAndQueuedAgain() {
        return cache.resultCount() == 0 && !std::filesystem::exists(file) && cache.queuedCount() == 2;
    }

    testsupport::TempDir dir{"ulvo-waveform-settings"};
    std::filesystem::path file = dir.path() / "waveform_cache.bin";
    WaveformCache& cache = WaveformCache::instance();
    Player player;
    AppUiState ui;
};

TEST_F(WaveformSettings, TheClearRequestEmptiesMemoryAndFile) {
    fill();
    ui.clearWaveformCacheRequested = true;
    ApplyWaveformSettings(player, ui);
    EXPECT_FALSE(ui.clearWaveformCacheRequested);
    EXPECT_TRUE(testsupport::WaitFor([&] { return emptiedAndQueuedAgain(); }));
}

TEST_F(WaveformSettings, ANewBandSplitActsOnceItHoldsStill) {
    fill();
    ui.waveform.bassHz = 320.0f;
    ApplyWaveformSettings(player, ui);
    EXPECT_EQ(cache.resultCount(), 1u) << "a value seen once may still be moving";
    EXPECT_TRUE(testsupport::WaitFor([&] {
        ApplyWaveformSettings(player, ui);
        return emptiedAndQueuedAgain();
    }));
    // Back to the split the cache had: the same again.
    fill();
    ui.waveform.bassHz = 250.0f;
    EXPECT_TRUE(testsupport::WaitFor([&] {
        ApplyWaveformSettings(player, ui);
        return emptiedAndQueuedAgain();
    }));
}

} // namespace
