// The waveform settings reach the cache: "Vymazat cache waveformy" and a new
// band split (in the frame it changes) forget every computed waveform, in
// memory and in the cache file, and queue every playlist's files again. The cache is not started here, so what is
// queued stays queued.
#include "app/later_services.h"
#include "audio/decode/media_gen.h"
#include "audio/engine/player.h"
#include "audio/engine/waveform_cache.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ui/main/player_pane.h"
#include "ui/player_ui_fixture.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

class WaveformSettings : public ::testing::Test {
protected:
    void SetUp() override {
        cache.setCacheFilePath(file.string());
        player.playlists.push_back(std::make_unique<Playlist>("P0"));
        player.playlists.push_back(std::make_unique<Playlist>("P1"));
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
            PlaylistTrack t;
            t.path = (dir.path() / name).string();
            player.playlists[name[0] == 'c' ? 1 : 0]->appendTrack(t);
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
        // The files of the playlist that is not selected too.
        return cache.resultCount() == 0 && !std::filesystem::exists(file) && cache.queuedCount() == 3;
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
    // The frames that follow queue the files again once the cache has forgotten them.
    EXPECT_TRUE(testsupport::WaitFor([&] {
        ApplyWaveformSettings(player, ui);
        return emptiedAndQueuedAgain();
    }));
}

TEST_F(WaveformSettings, ANewBandSplitActsInTheFrameItChanges) {
    fill();
    ui.waveform.bassHz = 320.0f;
    ApplyWaveformSettings(player, ui);
    // Handed on at once (a slider being dragged hands on every value): the cache forgets without another frame.
    EXPECT_TRUE(testsupport::WaitFor([&] { return cache.resultCount() == 0 && !std::filesystem::exists(file); }));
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


// The band heights the player pane drew in the last frame, read from the windows' draw lists: the vertical extent
// (pixels) of the drawn points in
// the middle of the waveform strip whose red, green or blue part is full. With pure red, green and blue bands the
// screened spans carry a channel exactly where its band reaches; the grid, the centre line and the cursor (at the
// left end: nothing plays) are greys well below full.
struct DrawnBands {
    float red = 0, green = 0, blue = 0;
};

DrawnBands DrawnBandExtents(ImVec2 waveMin, ImVec2 waveMax) {
    float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
    const float left = waveMin.x + 0.25f * (waveMax.x - waveMin.x), right = waveMin.x + 0.75f * (waveMax.x - waveMin.x);
    std::vector<ImDrawVert> vertices;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (window->Active)
            vertices.insert(vertices.end(), window->DrawList->VtxBuffer.begin(), window->DrawList->VtxBuffer.end());
    for (const ImDrawVert& v : vertices) {
        if (v.pos.x < left || v.pos.x > right || v.pos.y < waveMin.y || v.pos.y > waveMax.y) continue;
        for (int c = 0; c < 3; ++c)
            if (((v.col >> (8 * c)) & 0xFF) >= 250) {
                low[c] = std::min(low[c], v.pos.y);
                high[c] = std::max(high[c], v.pos.y);
            }
    }
    auto extent = [&](int c) { return high[c] > low[c] ? high[c] - low[c] : 0.0f; };
    return {extent(0), extent(1), extent(2)};
}

// From the settings to the drawn waveform: a 600 Hz tone drawn in the player pane with the band split as the cache
// computed it. Moving the bass/mid split from 250 Hz to above the tone (and holding it there) makes the cache
// compute the file again, and the drawn bass band grows while the mid band shrinks; a new bass colour shows at once
// where the bass band reaches.
TEST(WaveformDrawing, TheBandSplitAndTheColoursChangeTheDrawnWaveform) {
    testsupport::TempDir dir("ulvo-waveform-drawing");
    WaveformCache& cache = WaveformCache::instance();
    cache.setCacheFilePath((dir.path() / "waveform_cache.bin").string());
    const std::string tone = (dir.path() / "tone.wav").string();
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i \"aevalsrc=0.9*sin(2*PI*600*t):s=44100:d=4\" -ac 1 \"" + tone + "\""));
    uitest::PlayerUi env;
    Playlist& playlist = uitest::AddPulledPlaylist(*env.player, "P");
    playlist.addFile(tone);
    ASSERT_TRUE(playlist.loadTrack(0));
    env.state.selected = 0;
    WaveformStyle& style = env.state.waveform;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, yellow[4] = {1, 1, 0, 1};
    std::copy_n(red, 4, style.bassColor);
    std::copy_n(green, 4, style.midColor);
    std::copy_n(blue, 4, style.trebleColor);

    StartWaveformCache(env.state);
    struct Stop {
        ~Stop() { StopWorkers(); }
    } stop;
    cache.request(tone);
    ASSERT_TRUE(testsupport::WaitFor([&] { return cache.get(tone) != nullptr; }, 20000));
    auto drawn = [&] {
        DrawnBands bands;
        env.frame([&] { ui::DrawPlayerPane(&playlist, *env.player, env.state); });
        const ui::PlayerPaneLayout& layout = ui::LastPlayerPaneLayout();
        bands = DrawnBandExtents(layout.waveMin, layout.waveMax);
        return bands;
    };
    const DrawnBands before = drawn();
    ASSERT_GT(before.green, 4.0f) << "the tone lies in the mid band";

    const auto first = cache.get(tone);
    style.bassHz = 1000.0f;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            ApplyWaveformSettings(*env.player, env.state);
            const auto now = cache.get(tone);
            return now && now != first;
        },
        20000))
        << "the cache did not compute the file again for the new split";
    const DrawnBands after = drawn();
    EXPECT_GT(after.red, before.red * 1.5f + 2.0f);
    EXPECT_LT(after.green, before.green - 2.0f);
    EXPECT_GT(after.red, after.green);

    // Yellow bass: green now reaches as far as the bass band does, blue stays where it was.
    std::copy_n(yellow, 4, style.bassColor);
    const DrawnBands yellowBass = drawn();
    EXPECT_FLOAT_EQ(yellowBass.green, std::max(after.red, after.green));
    EXPECT_FLOAT_EQ(yellowBass.red, after.red);
    EXPECT_FLOAT_EQ(yellowBass.blue, after.blue);
}

} // namespace
