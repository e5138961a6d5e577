#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sampler and the sample cache in the running program: one audio::Sampler for the life of the process, created
// before the state is loaded and destroyed after the last save. UI thread.
class Player;
struct AppUiState;
struct SamplerSettings;
namespace audio {
class Sampler;
}

// Creates the process's sampler (before LoadState). Idempotent.
void CreateSampler();
// The process's sampler, null before CreateSampler or after DestroySampler.
audio::Sampler* RunningSampler();
// After LoadState: applies the stored sampler settings (master level, output, the active bank's pads), copies the
// strip switches into the interface, gives the sample cache its caps and the pad paths of every bank to keep.
void StartSampler(Player& player, AppUiState& ui);
// Per pass of the main loop before drawing: the sampler's output and update. (The sample cache keeps the pads' copies
// at the cache retention after a track removal, RetainBackgroundWork.)
void TickSamplerAndCaches(Player& player);
// The sound files the sampler needs: the loaded pads' (when the sampler runs) and every pad's of every bank, in that
// order, empty paths left out.
std::vector<std::string> SamplerPathsInUse(const AppUiState& ui);
// After drawing: carries out a bank switch the strip asked for (ui.switchSamplerBank, cleared).
void ServiceSamplerBankSwitch(AppUiState& ui);
// For a save: stores the live pads into the active bank of ui.samplerSettings and fills `out` with the snapshot of
// the live sampler plus the banks. Without a sampler `out` is a copy of ui.samplerSettings.
void SamplerSettingsForSave(const Player& player, AppUiState& ui, SamplerSettings& out);
// Shutdown steps: cancel the cache's copies early, join its worker later, destroy the sampler after the last save.
void CancelSampleCopies();
bool StopSampleCache();
void DestroySampler();

// The sample cache's cap for a volume with `freeBytes` free (known = whether it could be learnt).
uint64_t SampleCacheCapacity(bool known, uint64_t freeBytes);
