// The sampler in the shell: the sample cache's cap from the free space, a bank switch asked for by the strip, and
// the settings saved from the live sampler.

#include "app/later_services.h"
#include "app/sampler_services.h"
#include "audio/engine/player.h"
#include "audio/engine/waveform_cache.h"
#include "audio/sampler/sampler.h"
#include "ui/state/app_ui_state.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(SamplerServices, SampleCacheCapIsATenthOfTheFreeSpaceUpToEightGibibytes) {
    const uint64_t gib = 1073741824ULL;
    EXPECT_EQ(SampleCacheCapacity(false, 0), 8 * gib);
    EXPECT_EQ(SampleCacheCapacity(true, 1000 * gib), 8 * gib);
    EXPECT_EQ(SampleCacheCapacity(true, 50 * gib), 5 * gib);
    EXPECT_EQ(SampleCacheCapacity(true, 0), 0u);
}

TEST(SamplerServices, BankSwitchAndSaveTakeTheLivePads) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    AppUiState ui;
    ui.samplerSettings.banks.resize(2);
    ui.samplerSettings.banks[0].pads[0].path = "/zvuky/a.wav";
    ui.samplerSettings.banks[1].pads[0].path = "/zvuky/b.wav";
    ui.samplerSettings.banks[1].groups[2].name = "Hudba";

    // Without a sampler the stored settings are saved as they are, and a request is still taken.
    SamplerSettings saved;
    SamplerSettingsForSave(player, ui, saved);
    EXPECT_EQ(saved.banks.size(), 2u);
    ui.switchSamplerBank = 1;
    ServiceSamplerBankSwitch(ui);
    EXPECT_EQ(ui.switchSamplerBank, -1);
    EXPECT_EQ(ui.samplerSettings.activeBank, 0);

    CreateSampler();
    audio::Sampler& sampler = *RunningSampler();
    sampler.applyBank(ui.samplerSettings.banks[0]);
    sampler.setPadGain(0, 0.3f); // changed while bank 0 is live
    ui.switchSamplerBank = 1;
    ServiceSamplerBankSwitch(ui);
    EXPECT_EQ(ui.switchSamplerBank, -1);
    EXPECT_EQ(ui.samplerSettings.activeBank, 1);
    EXPECT_EQ(ui.samplerSettings.banks[0].pads[0].gain, 0.3f);
    EXPECT_EQ(sampler.pad(0).path, "/zvuky/b.wav");
    EXPECT_EQ(sampler.getGroup(2).name, "Hudba");

    sampler.setPadLabel(0, "Nástup");
    sampler.setMasterGain(0.6f);
    ui.samplerVisible = true;
    ui.samplerButtonVisible = false;
    SamplerSettingsForSave(player, ui, saved);
    EXPECT_EQ(saved.activeBank, 1);
    ASSERT_EQ(saved.banks.size(), 2u);
    EXPECT_EQ(saved.banks[1].pads[0].label, "Nástup");
    EXPECT_EQ(saved.pads[0].label, "Nástup");
    EXPECT_EQ(saved.masterGain, 0.6f);
    EXPECT_TRUE(saved.visible);
    EXPECT_FALSE(saved.buttonVisible);
    EXPECT_EQ(saved.outputKind, "wasapi");
    EXPECT_EQ(saved.outputName, "");
    DestroySampler();
    EXPECT_EQ(RunningSampler(), nullptr);
}

// A removal keeps the waveform work that the pad window still needs: a bank's pad and a loaded pad count as in
// use as much as a playlist's item.
TEST(SamplerServices, RemovalKeepsThePadsWaveformWork) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Player player;
    AppUiState ui;
    Playlist* playlist = player.createPlaylist("A", true);
    PlaylistTrack item;
    item.path = "/hudba/seznam.wav";
    playlist->tracks.push_back(item);
    ui.samplerSettings.banks.resize(2);
    ui.samplerSettings.banks[1].pads[4].path = "/zvuky/banka.wav";
    CreateSampler();
    SamplerBank live;
    live.pads[0].path = "/zvuky/nahrany.wav";
    RunningSampler()->applyBank(live);

    WaveformCache& cache = WaveformCache::instance(); // no worker runs here: requests only queue
    cache.retainOnly({}); // the cache is the process's: cases run before this one may have left requests
    for (const char* path : {"/hudba/seznam.wav", "/zvuky/banka.wav", "/zvuky/nahrany.wav", "/hudba/smazany.wav"})
        cache.request(path);
    ASSERT_EQ(cache.queuedCount(), 4u);
    TrackRemovalCount.fetch_add(1);
    RetainBackgroundWork(player, ui);
    EXPECT_EQ(cache.queuedCount(), 3u);
    cache.request("/hudba/smazany.wav"); // the one dropped is the removed item's
    EXPECT_EQ(cache.queuedCount(), 4u);
    cache.retainOnly({});
    DestroySampler();
}

} // namespace
