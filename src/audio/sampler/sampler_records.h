#pragma once

#include "audio/engine/output_selection.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Player;
namespace audio {
class Sampler;
}

// The sampler's plain records: one pad, one choke group, a bank of nine pads and eight groups, and the settings kept
// under "sampler" in state.json. Plain values, copied freely; UI thread.

constexpr int kSamplerPadCount = 9;
constexpr int kSamplerGroupCount = 8;

// One sampler pad. Times in seconds from the file start, fades in milliseconds, gains linear 0..1.
struct SamplerPad {
    std::string path;  // sample file (UTF-8); empty = empty pad
    std::string label; // the user's name; empty = the file name is shown
    float gain = 1.0f;
    bool loop = false;     // loop the whole play region
    bool gate = false;     // plays only while its key is held
    int32_t retrigger = 2; // press while playing: 0 restart, 1 fade out, 2 stop at once, 3 ignore
    double startSec = 0.0; // play region start; 0 or less = file start
    double endSec = 0.0;   // play region end; 0 or beyond the file = file end
    bool loopRegion = false;
    double loopStartSec = 0.0;
    double loopEndSec = 0.0;
    bool loopXfade = false;
    float loopXfadeMs = 150.0f;
    int32_t loopXfadeShape = 0;
    float fadeInMs = 0.0f;
    float fadeOutMs = 0.0f;
    int32_t fadeInShape = 3;
    int32_t fadeOutShape = 3;
    int32_t group = -1; // choke group 0..7, -1 none

    // The loop region in seconds relative to the play region, for a file of `rate` Hz and `lengthFrames` frames.
    // False when there is no usable loop region.
    bool loopWindow(uint32_t rate, uint64_t lengthFrames, double* start, double* end) const;
    // The play region in frames: [begin, end) within the file (the whole file when the region is empty or beyond it).
    void playRegionFrames(uint32_t rate, uint64_t lengthFrames, uint64_t* begin, uint64_t* end) const;
};

// A group of pads of which only one plays at a time.
struct SamplerGroup {
    std::string name;
    bool crossfade = false;
    float crossfadeMs = 300.0f;

    SamplerGroup() = default;
    SamplerGroup(const SamplerGroup&) = default;
    SamplerGroup& operator=(const SamplerGroup&) = default;
    SamplerGroup(SamplerGroup&& other) noexcept
        : name(std::move(other.name)), crossfade(other.crossfade), crossfadeMs(other.crossfadeMs) {
        other.name.clear();
    }
    SamplerGroup& operator=(SamplerGroup&& other) noexcept {
        name = std::move(other.name);
        other.name.clear();
        crossfade = other.crossfade;
        crossfadeMs = other.crossfadeMs;
        return *this;
    }
};

// A complete switchable set of pads and groups.
struct SamplerBank {
    std::string name; // empty = shown by its number
    SamplerPad pads[kSamplerPadCount];
    SamplerGroup groups[kSamplerGroupCount];
};

// Everything the sampler keeps in state.json. After LoadState there is at least one bank and activeBank is valid.
struct SamplerSettings {
    SamplerPad pads[kSamplerPadCount];
    SamplerGroup groups[kSamplerGroupCount];
    std::vector<SamplerBank> banks;
    int32_t activeBank = 0;
    std::string outputKind = "wasapi"; // "asio" for a channel pair of a multichannel driver, "wasapi" otherwise
    std::string outputName;            // driver name, or the playback device's display name (empty = default)
    int32_t outputStartChannel = 0;
    bool outputMono = false;
    float masterGain = 1.0f;
    bool visible = false;
    bool buttonVisible = true;

    SamplerSettings() = default;
    // Snapshot of the live sampler for saving; banks empty and activeBank 0 (the caller copies those in).
    SamplerSettings(const audio::Sampler& sampler, const Player& player, bool visible, bool buttonVisible);

    // The stored output as a selection against the player's device list (a device that is not listed keeps its
    // name; the sampler plays on the default device until it appears).
    OutputSelection outputSelection(const Player& player) const;
    // Makes another bank live: stores the live pads into the current bank, stops everything, applies the chosen one.
    // Nothing for an invalid index or the active one.
    void selectBank(int index, audio::Sampler& sampler);
};
