/*
 * Owns the single sampler of the process and connects it with the stored settings, the player and
 * the sample cache. StartSampler pushes the settings loaded into ui.samplerSettings to the sampler
 * and the cache; SamplerSettingsForSave brings the live pads back into them. In between, the main
 * loop ticks the sampler and carries out bank switches. The functions that can run without a
 * sampler test gSampler first, then do nothing or fall back on the stored settings.
 */
#include "app/sampler_services.h"

#include "audio/engine/player.h"
#include "audio/sampler/sample_cache.h"
#include "audio/sampler/sampler.h"
#include "platform/log.h"
#include "platform/system_info.h"
#include "ui/state/app_ui_state.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMaxCacheBytes = 8589934592ULL; // 8 GiB
constexpr uint64_t kMaxCopyBytes = 134217728ULL;   // 128 MiB

std::unique_ptr<audio::Sampler> gSampler;

// Loaded pads can differ from the stored bank until a save writes them back, so both are gathered.
// A path found in both is listed twice.
std::vector<std::string> PathsInUse(const audio::Sampler& sampler, const SamplerSettings& settings) {
    std::vector<std::string> paths;
    for (int i = 0; i < kSamplerPadCount; ++i)
        if (!sampler.pad(i).path.empty()) paths.push_back(sampler.pad(i).path);
    for (const SamplerBank& bank : settings.banks)
        for (const SamplerPad& p : bank.pads)
            if (!p.path.empty()) paths.push_back(p.path);
    return paths;
}

} // namespace

// A tenth of the free space, at most kMaxCacheBytes: 40,000,000,000 bytes free give 4,000,000,000,
// while 100,000,000,000 would give 10,000,000,000 and are held to 8,589,934,592. Unknown free
// space gets the full cap.
uint64_t SampleCacheCapacity(bool known, uint64_t freeBytes) {
    if (!known) return kMaxCacheBytes;
    const uint64_t tenth = freeBytes / 10;
    return tenth < kMaxCacheBytes ? tenth : kMaxCacheBytes;
}

void CreateSampler() {
    if (!gSampler) gSampler = std::make_unique<audio::Sampler>();
}

audio::Sampler* RunningSampler() {
    return gSampler.get();
}

void StartSampler(Player& player, AppUiState& ui) {
    CreateSampler();
    gSampler->applySettings(player, ui.samplerSettings);
    ui.samplerVisible = ui.samplerSettings.visible;
    ui.samplerButtonVisible = ui.samplerSettings.buttonVisible;

    SampleCache& cache = SampleCache::instance();
    uint64_t freeBytes = 0;
    const bool known = platform::GetFreeDiskSpace(cache.folderPath(), freeBytes);
    // Both limits are set before prefetch hands over the first paths.
    cache.setCapacityBytes(SampleCacheCapacity(known, freeBytes));
    cache.setMaxCopyBytes(kMaxCopyBytes);
    std::vector<std::string> paths;
    for (const SamplerBank& bank : ui.samplerSettings.banks)
        for (const SamplerPad& p : bank.pads)
            if (!p.path.empty()) paths.push_back(p.path);
    cache.prefetch(paths);
    // Playlists play network files from the same local copies.
    Playlist::SetNetworkCopyService({[](const std::string& path) { return SampleCache::instance().readyCopy(path); },
                                     [](const std::string& path) { SampleCache::instance().request(path, true); }});
}

void TickSamplerAndCaches(Player& player) {
    if (!gSampler) return;
    gSampler->reconnectOutput(player);
    gSampler->update();
}

std::vector<std::string> SamplerPathsInUse(const AppUiState& ui) {
    if (gSampler) return PathsInUse(*gSampler, ui.samplerSettings);
    std::vector<std::string> paths;
    for (const SamplerBank& bank : ui.samplerSettings.banks)
        for (const SamplerPad& p : bank.pads)
            if (!p.path.empty()) paths.push_back(p.path);
    return paths;
}

void ServiceSamplerBankSwitch(AppUiState& ui) {
    if (ui.switchSamplerBank < 0) return;
    const int bank = ui.switchSamplerBank;
    // Cleared before the sampler test, so a request made without a sampler is dropped and not kept
    // for later.
    ui.switchSamplerBank = -1;
    if (!gSampler) return;
    platform::LogScope scope("sampler: prepnuti banky");
    ui.samplerSettings.selectBank(bank, *gSampler);
}

void SamplerSettingsForSave(const Player& player, AppUiState& ui, SamplerSettings& out) {
    SamplerSettings& live = ui.samplerSettings;
    if (!gSampler) {
        // Without a sampler the two switches of the interface are still the user's.
        out = live;
        out.visible = ui.samplerVisible;
        out.buttonVisible = ui.samplerButtonVisible;
        return;
    }
    out = SamplerSettings(*gSampler, player, ui.samplerVisible, ui.samplerButtonVisible);
    // An activeBank outside the list, such as -1, stores the pads in no bank.
    if (live.activeBank >= 0 && live.activeBank < static_cast<int>(live.banks.size()))
        gSampler->storeToBank(live.banks[static_cast<size_t>(live.activeBank)]);
    // Copied after storeToBank, so the saved banks include the live pads just stored.
    out.banks = live.banks;
    out.activeBank = live.activeBank;
}

void CancelSampleCopies() {
    SampleCache::instance().cancelAll();
}

bool StopSampleCache() {
    platform::LogScope scope("ukonceni: kopie samplu");
    return SampleCache::instance().shutdown();
}

void DestroySampler() {
    // From here RunningSampler returns null, and a save would copy the stored settings without the
    // live pads.
    gSampler.reset();
}
