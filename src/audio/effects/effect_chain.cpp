/*
 * Runs an ordered list of effects over interleaved audio while another thread edits that list.
 * Edits that change the list do so under editMutex_ and publish a fresh vector of raw slot
 * pointers; process raises blockRunning_, loads that vector and blends the slots of its phase in
 * or out. Removal goes in stages: a fade to zero, then collectGarbage takes the slot out, then its
 * memory is freed once blockRunning_ is seen clear. configure and resetAll withdraw the vector
 * before they touch the effects and publish again afterwards.
 */
#include "audio/effects/effect_chain.h"

#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace audio {

EffectChain::EffectChain() : scratch_(new float[kScratchFloats]()) {}

EffectChain::~EffectChain() {
    delete published_.exchange(nullptr);
    for (Snapshot* s : retiredSnapshots_)
        delete s;
}

// The caller holds editMutex_. The replaced vector is parked, not deleted, because a running block
// may still be walking it.
void EffectChain::publishSnapshot() {
    auto* snapshot = new Snapshot();
    snapshot->reserve(slots_.size());
    for (const auto& slot : slots_)
        snapshot->push_back(slot.get());
    if (Snapshot* previous = published_.exchange(snapshot)) retiredSnapshots_.push_back(previous);
}

// The order matters: published_ is emptied before blockRunning_ is read, while process sets
// blockRunning_ before it loads published_. So either the block sees null and backs off, or this
// loop sees the block. The wait is bounded, so callers must test blockRunning_ again before
// touching an effect.
void EffectChain::withdrawSnapshot() {
    if (Snapshot* previous = published_.exchange(nullptr)) retiredSnapshots_.push_back(previous);
    const auto start = std::chrono::steady_clock::now();
    while (blockRunning_.load()) {
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kWithdrawWaitMs)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void EffectChain::configure(double rate, int channels, int maxBlock) {
    std::lock_guard<std::mutex> lock(editMutex_);
    withdrawSnapshot();
    const double r = rate > 0.0 ? rate : 48000.0;
    sampleRate_.store(r);
    channels_.store(channels >= 1 ? channels : 2);
    maxBlock_.store(maxBlock >= 1 ? maxBlock : 4096);
    // Mix change per frame for a 15 ms fade: at 48000 Hz that is 0.015 * 48000 = 720 frames, a
    // step of 1/720.
    rampStep_.store(0.015 * r > 1.0 ? static_cast<float>(1.0 / (0.015 * r)) : 1.0f);
    if (blockRunning_.load()) {
        platform::Log("efekty: configure necekal na dobehnuti bloku (%d ms), prepare se preskocil", kWithdrawWaitMs);
    } else {
        for (const auto& slot : slots_)
            if (slot->effect) slot->effect->prepare(r, channels_.load());
    }
    publishSnapshot();
}

int EffectChain::add(std::unique_ptr<BuiltinEffect> effect, int phase) {
    if (!effect) return -1;
    // Not shared yet: preparing it needs no quiet moment.
    effect->prepare(sampleRate_.load(), channels_.load());
    auto slot = std::make_unique<Slot>();
    slot->effect = std::move(effect);
    slot->phase.store(phase);
    std::lock_guard<std::mutex> lock(editMutex_);
    slots_.push_back(std::move(slot));
    publishSnapshot();
    return static_cast<int>(slots_.size()) - 1;
}

// Only starts the fade-out; the slot keeps its place in slots_, so indexes do not shift until
// collectGarbage drops it.
void EffectChain::remove(int index) {
    std::lock_guard<std::mutex> lock(editMutex_);
    if (!validIndex(index) || slots_[index]->removing.load()) return;
    Slot& slot = *slots_[index];
    slot.gcPasses = 0;
    slot.targetMix.store(0.0f);
    slot.removing.store(true);
}

void EffectChain::setBypass(int index, bool bypass) {
    std::lock_guard<std::mutex> lock(editMutex_);
    if (!validIndex(index) || slots_[index]->removing.load()) return;
    Slot& slot = *slots_[index];
    slot.bypass.store(bypass);
    slot.targetMix.store(bypass ? 0.0f : 1.0f);
}

void EffectChain::setPhase(int index, int phase) {
    std::lock_guard<std::mutex> lock(editMutex_);
    if (!validIndex(index) || slots_[index]->removing.load()) return;
    Slot& slot = *slots_[index];
    // A change still waiting counts as the current phase: in phase 0 with 1 pending, a request for
    // 0 overwrites the 1 and so cancels the switch.
    const int pending = slot.pendingPhase.load();
    const int current = pending >= 0 ? pending : slot.phase.load();
    if (phase != current) slot.pendingPhase.store(phase);
}

void EffectChain::move(int from, int to) {
    std::lock_guard<std::mutex> lock(editMutex_);
    if (!validIndex(from) || !validIndex(to) || from == to) return;
    auto slot = std::move(slots_[from]);
    slots_.erase(slots_.begin() + from);
    // The target is an index in the finished list: moving 0 to 2 in A B C D leaves B C D after the
    // erase, then B C A D.
    slots_.insert(slots_.begin() + to, std::move(slot));
    publishSnapshot();
}

void EffectChain::requestReset(int index) {
    std::lock_guard<std::mutex> lock(editMutex_);
    if (validIndex(index) && slots_[index]->effect) slots_[index]->resetRequested.store(true);
}

void EffectChain::resetAll() {
    std::lock_guard<std::mutex> lock(editMutex_);
    // Flags go up first, so if a block outlasts the wait the audio thread still carries out the
    // resets. Otherwise the exchange below takes each flag down and the reset is not repeated.
    for (const auto& slot : slots_)
        if (slot->effect) slot->resetRequested.store(true);
    withdrawSnapshot();
    if (!blockRunning_.load()) {
        for (const auto& slot : slots_)
            if (slot->resetRequested.exchange(false)) slot->effect->reset();
    }
    publishSnapshot();
}

int EffectChain::latencySamples() const {
    int total = 0;
    for (const auto& slot : slots_)
        if (slot->effect && !slot->bypass.load(std::memory_order_relaxed) &&
            !slot->removing.load(std::memory_order_relaxed))
            total += slot->effect->latencySamples();
    return total;
}

void EffectChain::process(int phase, float* interleaved, int channels, size_t frames) {
    if (interleaved == nullptr || frames == 0) return;
    blockRunning_.exchange(true);
    const Snapshot* snapshot = published_.load();
    // Without a snapshot, or with a channel count the effects were not prepared for, the samples
    // stay as they came and the call is counted.
    if (snapshot == nullptr || (!snapshot->empty() && channels != channels_.load(std::memory_order_relaxed))) {
        skippedBlocks_.fetch_add(1, std::memory_order_relaxed);
        blockRunning_.exchange(false);
        return;
    }
    // Taken over between the two passes of a block, a change from 0 to 1 would run the effect
    // twice on it, and one from 1 to 0 not at all.
    if (phase == 0) {
        for (Slot* slot : *snapshot) {
            const int pending = slot->pendingPhase.load(std::memory_order_relaxed);
            if (pending >= 0) {
                slot->phase.store(pending, std::memory_order_relaxed);
                slot->pendingPhase.store(-1, std::memory_order_relaxed);
            }
        }
    }

    const size_t ch = static_cast<size_t>(channels);
    // Frames per piece that fit scratch_: 2 channels give 16384 / 2 = 8192, capped by a maxBlock_
    // of 4096, so 10000 frames run as 4096, 4096 and 1808.
    const size_t subBlock = std::min<size_t>(std::max(maxBlock_.load(std::memory_order_relaxed), 1),
                                             std::max<size_t>(kScratchFloats / ch, 1));
    const float step = rampStep_.load(std::memory_order_relaxed);
    float* scratch = scratch_.get();

    for (Slot* slot : *snapshot) {
        BuiltinEffect* effect = slot->effect.get();
        if (effect == nullptr || slot->phase.load(std::memory_order_relaxed) != phase) continue;
        if (slot->resetRequested.exchange(false)) effect->reset();
        float g = slot->mix.load(std::memory_order_relaxed);
        const float h = slot->targetMix.load(std::memory_order_relaxed);

        if (g >= 1.0f && h >= 1.0f) {
            effect->process(interleaved, channels, frames);
            continue;
        }
        if (g <= 0.0f && h <= 0.0f) {
            if (slot->removing.load(std::memory_order_relaxed)) continue;
            // Bypassed: the effect follows the input on a copy so it comes
            // back without a jump.
            for (size_t start = 0; start < frames; start += subBlock) {
                const size_t n = std::min(subBlock, frames - start);
                std::memcpy(scratch, interleaved + start * ch, n * ch * sizeof(float));
                effect->process(scratch, channels, n);
            }
            continue;
        }
        for (size_t start = 0; start < frames; start += subBlock) {
            const size_t n = std::min(subBlock, frames - start);
            float* wet = interleaved + start * ch;
            std::memcpy(scratch, wet, n * ch * sizeof(float));
            effect->process(wet, channels, n);
            for (size_t f = 0; f < n; ++f) {
                // min and max stop the ramp exactly on h, so the shortcuts for 1 and 0 above apply
                // from the next call on. g carries over from piece to piece.
                if (h > g)
                    g = std::min(g + step, h);
                else if (g > h)
                    g = std::max(g - step, h);
                float* frame = wet + f * ch;
                const float* dry = scratch + f * ch;
                for (size_t c = 0; c < ch; ++c)
                    frame[c] = (1.0f - g) * dry[c] + g * frame[c];
            }
        }
        slot->mix.store(g, std::memory_order_relaxed);
    }
    blockRunning_.exchange(false);
}

bool EffectChain::collectGarbage() {
    // Declared outside the locked scope, so the effects are destroyed after editMutex_ is
    // released.
    std::vector<std::unique_ptr<Slot>> freeSlots;
    std::vector<Snapshot*> freeSnapshots;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(editMutex_);
        for (int i = static_cast<int>(slots_.size()) - 1; i >= 0; --i) {
            Slot& slot = *slots_[i];
            if (!slot.removing.load()) continue;
            ++slot.gcPasses;
            // Waits for the fade to reach 0, but not for ever: with no audio running mix never
            // moves, and the 30th pass drops the slot anyway.
            if (slot.mix.load() > 0.0f && slot.gcPasses < kMaxGcPasses) continue;
            retiredSlots_.push_back(std::move(slots_[i]));
            slots_.erase(slots_.begin() + i);
            dropped = true;
        }
        if (dropped) publishSnapshot();
        // Read after the publish: a block that starts later loads the current snapshot, which
        // holds no retired slot, so with none running now nothing can reach the retired lists.
        if (!blockRunning_.load()) {
            freeSlots.swap(retiredSlots_);
            freeSnapshots.swap(retiredSnapshots_);
            for (const auto& slot : slots_) {
                const int pending = slot->pendingPhase.load();
                if (pending >= 0) {
                    slot->phase.store(pending);
                    slot->pendingPhase.store(-1);
                }
            }
        }
    }
    for (Snapshot* s : freeSnapshots)
        delete s;
    return dropped;
}

} // namespace audio
