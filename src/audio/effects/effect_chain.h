#pragma once

#include "audio/effects/builtin_effect.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace audio {

// The ordered built-in effects of one insert point, run twice per audio
// block: phase 0 before the plug-ins and phase 1 after them. Adding, bypassing
// and removing fade over 15 ms.
//
// Threading: one UI thread edits (every public operation except process);
// one audio thread calls process. The audio thread never waits, locks,
// allocates or frees: it reads an immutable snapshot of slot pointers that
// edits publish with an atomic exchange. Retired slots and snapshots are freed
// by collectGarbage once no block runs. Edits take editMutex; a failure to
// lock it raises the mutex's system error.
class EffectChain {
public:
    static constexpr size_t kScratchFloats = 16384;
    static constexpr int kWithdrawWaitMs = 60;
    static constexpr int kMaxGcPasses = 30;

    struct Slot {
        std::unique_ptr<BuiltinEffect> effect;
        std::atomic<int32_t> phase{1};
        std::atomic<int32_t> pendingPhase{-1};
        std::atomic<bool> bypass{false};
        std::atomic<float> mix{0.0f};
        std::atomic<float> targetMix{1.0f};
        std::atomic<bool> removing{false};
        std::atomic<bool> resetRequested{false};
        int32_t gcPasses = 0;
    };

    EffectChain();
    ~EffectChain();
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    // Sets the format (rate 0 or less -> 48000, channels below 1 -> 2, block
    // below 1 -> 4096) and prepares every effect, unless a block is still
    // running after 60 ms: then the effects are left as they were and a line
    // is logged.
    void configure(double rate, int channels, int maxBlock);

    // Prepares the effect with the chain's format and appends it in the given
    // phase, fading in. Returns its index, or -1 for an empty effect.
    int add(std::unique_ptr<BuiltinEffect> effect, int phase);
    // Out-of-range indexes do nothing.
    void remove(int index);
    void move(int from, int to);
    void setBypass(int index, bool bypass);
    void setPhase(int index, int phase);
    // Asks the audio thread to reset one effect before it next processes it;
    // only the audio thread then touches the effect's filter state.
    void requestReset(int index);
    void resetAll();

    // Sum of latencySamples of every effect neither bypassed nor removing.
    int latencySamples() const;

    // Audio thread: in place on interleaved samples.
    void process(int phase, float* interleaved, int channels, size_t frames);

    // UI thread, once per frame. True when a slot was dropped.
    bool collectGarbage();

    // UI-thread view of the slots (only the UI thread changes the list).
    const std::vector<std::unique_ptr<Slot>>& slots() const { return slots_; }
    uint64_t skippedBlocks() const { return skippedBlocks_.load(); }
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    float rampStep() const { return rampStep_; }

private:
    using Snapshot = std::vector<Slot*>;

    void publishSnapshot();
    void withdrawSnapshot();
    bool validIndex(int index) const { return index >= 0 && index < static_cast<int>(slots_.size()); }

    std::mutex editMutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::atomic<Snapshot*> published_{nullptr};
    std::atomic<bool> blockRunning_{false};
    std::vector<std::unique_ptr<Slot>> retiredSlots_;
    std::vector<Snapshot*> retiredSnapshots_;
    std::atomic<uint64_t> skippedBlocks_{0};
    // Format fields: written by the UI thread only while the snapshot is
    // withdrawn and no block runs, or under the publication ordering.
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<int32_t> channels_{2};
    std::atomic<int32_t> maxBlock_{4096};
    std::atomic<float> rampStep_{1.0f};
    std::unique_ptr<float[]> scratch_;
};

} // namespace audio
