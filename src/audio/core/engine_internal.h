#pragma once

// Shared between the engine and its sounds (internal to the sound library).

#include "audio/core/engine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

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

    // What a sound left behind when a block that may still use it did not end in time: freed (free) once the
    // mixing side has provably left that block (the generation moved past `generation`). UI thread only.
    struct Retired {
        uint64_t generation = 0;
        std::function<void()> free;
    };
    std::vector<Retired> retired;

    // Adds a sound to the mix; false when every slot is taken (UI thread).
    bool attach(SoundState* sound, uint32_t* slot);
    // Removes it from the mix. Returns 0 once no mix can still be using it, or the generation of a block that was
    // running at the call and has not ended within the wait: what the sound owns must then be retired, never freed.
    uint64_t detach(uint32_t slot);
    // Waits (at most two seconds) until a block being mixed at the time of the call has ended: 0 when it did (or none
    // ran), else that block's generation (UI thread).
    uint64_t waitForRunningMix();
    // Frees now, or keeps until the mixing side has left the block of `generation` (0: now).
    void retire(uint64_t generation, std::function<void()> free);
    // Frees what the mixing side has left since it was retired; with `all`, everything (no mixing can run any more).
    void freeRetired(bool all);
};

// Mixes frameCount frames of one sound into out (added), engine time at the block start. Audio side.
void MixSound(SoundState* sound, float* out, uint64_t frameCount, uint64_t engineTime, uint32_t channels);

} // namespace audio::core
