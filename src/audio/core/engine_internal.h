#pragma once

// Shared between the engine and its sounds (internal to the sound library).

#include "audio/core/engine.h"

#include <atomic>
#include <cstdint>

namespace audio::core {

struct SoundState;

struct EngineState {
    EngineConfig config;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::atomic<SoundState*> slots[MaxSoundsPerEngine] = {};
    std::atomic<uint32_t> slotHigh{0};      // slots at or above are all empty
    std::atomic<uint64_t> mixGeneration{0}; // odd while a block is being mixed
    std::atomic<uint64_t> time{0};
    std::atomic<float> volume{1.0f};
    Device device;
    bool hasDevice = false;
    ResourceManager ownManager;
    ResourceManager* manager = nullptr;

    // Adds a sound to the mix; false when every slot is taken (UI thread).
    bool attach(SoundState* sound, uint32_t* slot);
    // Removes it and returns once no mix can still be using it (UI thread).
    void detach(uint32_t slot);
    // Returns once a block being mixed at the time of the call has ended (UI thread; at most two seconds).
    void waitForRunningMix();
};

// Mixes frameCount frames of one sound into out (added), engine time at the block start. Audio side.
void MixSound(SoundState* sound, float* out, uint64_t frameCount, uint64_t engineTime, uint32_t channels);

} // namespace audio::core
