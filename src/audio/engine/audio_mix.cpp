/*
 * Mixes stereo float blocks from a set of strips into three buses and a monitor output. A reader
 * calls read on a source object, which goes through pull to render. That renders the strips into
 * their own buffers, then sums each bus from them, and readers copy or rebuild their output from
 * what the block left behind. Control calls mostly store values that the next block picks up and
 * ramps towards. A replaced source fades out and comes back through a small ring, while dropSource
 * briefly silences the strips to detach one at once. Nothing is rendered until configure has
 * succeeded.
 */
#include "audio/engine/audio_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace audio {

namespace {

bool GoodStrip(int s) {
    return s >= 0 && s < AudioMix::kStrips;
}

bool GoodBus(int b) {
    return b >= 0 && b < AudioMix::kBuses;
}

// One gain stage: ramps linearly from current to target across the block (frame k gets
// current + k * (target - current) / n), or multiplies by the constant current (nothing when it is exactly 1).
void ApplyGain(float* buf, int64_t n, double& current, double target) {
    if (n <= 0) return;
    if (current != target) {
        const double step = (target - current) / static_cast<double>(n);
        for (int64_t k = 0; k < n; ++k) {
            const float g = static_cast<float>(current + static_cast<double>(k) * step);
            buf[2 * k] *= g;
            buf[2 * k + 1] *= g;
        }
        // The last frame stops one step short of target and the next block carries on from there:
        // 0 to 1 over 4 frames gives 0, 0.25, 0.5, 0.75, then 1. Storing target through the
        // reference is what ends the ramp.
        current = target;
        return;
    }
    if (current == 1.0) return;
    const float g = static_cast<float>(current);
    for (int64_t i = 0; i < 2 * n; ++i)
        buf[i] *= g;
}

// Adds buf x (ramped or constant gain) into out.
void AddWithGain(float* out, const float* buf, int64_t n, double current, double target) {
    // current is passed by value here, so a caller that ramps must store target itself afterwards,
    // or the same ramp would run again in the next block.
    const double step = current != target ? (target - current) / static_cast<double>(n) : 0.0;
    for (int64_t k = 0; k < n; ++k) {
        const float g = static_cast<float>(current + static_cast<double>(k) * step);
        out[2 * k] += buf[2 * k] * g;
        out[2 * k + 1] += buf[2 * k + 1] * g;
    }
}

// Last step on bus and monitor output, so a NaN or infinity from a source or insert reaches the
// reader as a zero sample.
void ZeroNonFinite(float* buf, int64_t samples) {
    for (int64_t i = 0; i < samples; ++i)
        if (!std::isfinite(buf[i])) buf[i] = 0.0f;
}

MixFxRack* DummyRack(int kind) {
    static MixFxRack strip, bus;
    return kind == 0 ? &strip : &bus;
}

} // namespace

double DbToGain(float db) {
    // The strip and bus setters clamp at -60 dB, so this cutoff makes their lowest setting true
    // silence instead of a gain of 0.001. Above it 0 dB gives exactly 1, which ApplyGain skips,
    // and 6 dB gives about 1.995.
    if (db <= -59.9f) return 0.0;
    return std::pow(10.0, static_cast<double>(db) / 20.0);
}

const char* MixBusName(int bus) {
    switch (bus) {
    case 0:
        return "Master";
    case 1:
        return "A";
    case 2:
        return "B";
    default:
        return "";
    }
}

// ---- MixFxRack ----

void MixFxRack::configure(double rate, int32_t block) {
    if (rate <= 0.0 || block <= 0) return;
    // The same format again is a no-op, so the effects and plugins are not set up a second time.
    if (configured.load() && rate == sampleRate && block == maxBlock) return;
    sampleRate = rate;
    maxBlock = block;
    effects.configure(rate, 2, block);
    plugins.configure(rate, 2, block);
    // Set last with release, so a process call that sees the flag also sees the finished setup.
    // Until then process leaves the samples untouched.
    configured.store(true, std::memory_order_release);
}

void MixFxRack::process(float* samples, uint64_t frames) {
    if (!configured.load(std::memory_order_acquire) || samples == nullptr || frames == 0) return;
    // The effects run twice around the plugins, first with 0 and then with 1, each working in
    // place on the result of the one before.
    effects.process(0, samples, 2, static_cast<size_t>(frames));
    plugins.process(samples, 2, frames);
    effects.process(1, samples, 2, static_cast<size_t>(frames));
}

// ---- AudioMix: control ----

AudioMix::AudioMix() = default;
AudioMix::~AudioMix() = default;

void AudioMix::configure(double rate, int32_t block) {
    // Cleared before the buffers are resized, so render, pull and the readers turn away from here
    // on. An invalid rate or block size leaves the mix switched off.
    configured.store(false, std::memory_order_release);
    if (rate <= 0.0 || block < 1) return;
    sampleRate = rate;
    maxBlock = block;
    // Kept for racks created later, which the OrCreate calls set up from these two values.
    rackSampleRate = rate;
    rackMaxBlock = block;
    for (auto& r : stripRacks)
        if (r) r->configure(rate, block);
    for (auto& r : busRacks)
        if (r) r->configure(rate, block);
    // Room for the longest delay plus one full block. At 48000 Hz with blocks of 512 this is 512 +
    // 24000 + 1 = 24513 frames.
    delayCapacity = block + static_cast<int32_t>(rate * 500.0 / 1000.0) + 1;
    // Length of a source fade, 8 ms: 384 frames at 48000 Hz. The minimum of 1 keeps the division
    // by rampFrames in renderStrip valid.
    rampFrames = std::max<int32_t>(1, static_cast<int32_t>(rate * 8.0 / 1000.0));
    const size_t buf = 2 * static_cast<size_t>(block);
    for (auto& b : stripBuffers)
        b.assign(buf, 0.0f);
    for (auto& b : busBuffers)
        b.assign(buf, 0.0f);
    returnScratch.assign(buf, 0.0f);
    monitorScratch.assign(buf, 0.0f);
    cueBuffer.assign(buf, 0.0f);
    for (auto& s : strips)
        s.delayLine.assign(2 * static_cast<size_t>(delayCapacity), 0.0f);
    resetRenderState();
    configured.store(true, std::memory_order_release);
}

// Puts each ramp at its current setting, so the first block after configure starts at the set
// levels instead of gliding to them. Delay lines are emptied, and a waiting source becomes current
// at full gain.
void AudioMix::resetRenderState() {
    std::fill(cueBuffer.begin(), cueBuffer.end(), 0.0f);
    cueActive = false;
    instantSwap = true;
    for (int i = 0; i < kStrips; ++i) {
        MixChannelStrip& s = strips[i];
        IAudioReadable* src = s.pendingSource.load();
        s.source.store(src);
        s.fadeGain = src ? 1.0 : 0.0;
        s.fadeDirection = 0;
        std::fill(s.delayLine.begin(), s.delayLine.end(), 0.0f);
        s.delayWrite = 0;
        s.delayFrames = 0;
        s.gainCurrent = DbToGain(s.gainDb.load());
        s.muteCurrent = s.mute.load() ? 0.0 : 1.0;
        s.cueCurrent = s.cue.load() ? 1.0 : 0.0;
        s.levelCurrent = s.level.load();
        std::fill(stripBuffers[i].begin(), stripBuffers[i].end(), 0.0f);
        stripActive[i] = false;
    }
    for (int b = 0; b < kBuses; ++b) {
        busGainCurrent[b] = DbToGain(busGainDb[b].load());
        busReturnCurrent[b] = busToMaster[b].load() ? busGainCurrent[b] : 0.0;
    }
    monitorGainCurrent = DbToGain(monitorGainDb.load());
    masterFadeCurrent = masterFadeGain();
    // With zero frames recorded, the next pull of a non-empty block has a different size and must
    // render.
    lastBlockFrames = 0;
}

// Before configure no block is rendering, so the source goes in directly. Afterwards only the
// pending pointer changes, and renderStrip does the swap once the old source has faded out. A null
// source empties the strip.
void AudioMix::setStripSource(int s, IAudioReadable* source) {
    if (!GoodStrip(s)) return;
    strips[s].pendingSource.store(source, std::memory_order_release);
    if (!isConfigured()) strips[s].source.store(source, std::memory_order_release);
}

void AudioMix::setStripGain(int s, float db) {
    if (GoodStrip(s)) strips[s].gainDb.store(std::clamp(db, -60.0f, 12.0f));
}

void AudioMix::setStripDelay(int s, int32_t ms) {
    if (GoodStrip(s)) strips[s].delayMs.store(std::clamp<int32_t>(ms, 0, 500));
}

void AudioMix::setStripMute(int s, bool on) {
    if (GoodStrip(s)) strips[s].mute.store(on ? 1 : 0);
}

void AudioMix::setStripCue(int s, bool on) {
    if (GoodStrip(s)) strips[s].cue.store(on ? 1 : 0);
}

void AudioMix::setStripBus(int s, int32_t bus, bool on) {
    if (!GoodStrip(s) || !GoodBus(bus)) return;
    // Atomic bit changes keep two calls for different buses from losing each other's bit. Bus 2 is
    // mask value 4.
    if (on)
        strips[s].busMask.fetch_or(1u << bus);
    else
        strips[s].busMask.fetch_and(~(1u << bus));
}

// A linear factor, not decibels, applied as it is given after mute.
void AudioMix::setStripLevel(int s, float level) {
    if (GoodStrip(s)) strips[s].level.store(level);
}

void AudioMix::setBusGain(int bus, float db) {
    if (GoodBus(bus)) busGainDb[bus].store(std::clamp(db, -60.0f, 12.0f));
}

void AudioMix::setBusToMaster(int bus, bool on) {
    if (GoodBus(bus)) busToMaster[bus].store(on ? 1 : 0);
}

// Asking again with the same owner returns the same strip. The result is a strip index that starts
// after the input strips, or -1 for a null owner or when no slot is free.
int AudioMix::acquirePlayerStrip(const void* owner) {
    if (owner == nullptr) return -1;
    const int found = findPlayerStrip(owner);
    if (found >= 0) return found;
    for (int i = 0; i < kPlayerStrips; ++i)
        if (playerSlots[i] == nullptr) {
            playerSlots[i] = owner;
            return kInputStrips + i;
        }
    return -1;
}

int AudioMix::findPlayerStrip(const void* owner) const {
    // Free slots hold null, so a null owner would otherwise match the first free one.
    if (owner == nullptr) return -1;
    for (int i = 0; i < kPlayerStrips; ++i)
        if (playerSlots[i] == owner) return kInputStrips + i;
    return -1;
}

// Frees only the slot. The source on the strip stays until setStripSource or dropSource changes
// it.
void AudioMix::releasePlayerStrip(const void* owner) {
    if (owner == nullptr) return;
    for (auto& slot : playerSlots)
        if (slot == owner) slot = nullptr;
}

bool AudioMix::hasActiveStrip() const {
    for (const auto& s : strips)
        if (s.source.load(std::memory_order_acquire) || s.pendingSource.load(std::memory_order_acquire)) return true;
    return false;
}

MixFxRack* AudioMix::stripRackOrCreate(int s) {
    if (!GoodStrip(s)) return DummyRack(0);
    if (!stripRacks[s]) {
        auto rack = std::make_unique<MixFxRack>();
        // Without a known format the rack stays unconfigured until AudioMix::configure reaches it
        // through stripRacks.
        if (rackMaxBlock > 0) rack->configure(rackSampleRate, rackMaxBlock);
        stripRacks[s] = std::move(rack);
        // Published only after the setup, with a release that pairs with the acquire load in
        // renderStrip. The mix keeps ownership, and the audio thread gets a bare pointer.
        strips[s].insert.store(stripRacks[s].get(), std::memory_order_release);
    }
    return stripRacks[s].get();
}

MixFxRack* AudioMix::busRackOrCreate(int bus) {
    if (!GoodBus(bus)) return DummyRack(1);
    if (!busRacks[bus]) {
        auto rack = std::make_unique<MixFxRack>();
        if (rackMaxBlock > 0) rack->configure(rackSampleRate, rackMaxBlock);
        busRacks[bus] = std::move(rack);
        busInserts[bus].store(busRacks[bus].get(), std::memory_order_release);
    }
    return busRacks[bus].get();
}

MixFxRack* AudioMix::stripRack(int s) const {
    return GoodStrip(s) ? stripRacks[s].get() : nullptr;
}

MixFxRack* AudioMix::busRack(int bus) const {
    return GoodBus(bus) ? busRacks[bus].get() : nullptr;
}

// Lists input strips first and then buses, skipping those without a rack; player strips are left
// out. The pointers refer to chains inside racks the mix owns.
void AudioMix::appendRackChains(std::vector<vst::PluginChain*>& chains) const {
    for (int s = 0; s < kInputStrips; ++s)
        if (MixFxRack* rack = stripRack(s)) chains.push_back(&rack->plugins);
    for (int b = 0; b < kBuses; ++b)
        if (MixFxRack* rack = busRack(b)) chains.push_back(&rack->plugins);
}

void AudioMix::collectGarbage() {
    for (auto& r : stripRacks)
        if (r) r->collectGarbage();
    for (auto& r : busRacks)
        if (r) r->collectGarbage();
}

// Hands back one source that renderStrip has replaced, or null when none is waiting. The read
// counter is loaded and stored without a compare, so calls must not overlap.
IAudioReadable* AudioMix::takeRetired() {
    const uint32_t read = retiredRead.load(std::memory_order_relaxed);
    if (read == retiredWrite.load(std::memory_order_acquire)) return nullptr;
    IAudioReadable* s = retired[read % kRetireSlots].exchange(nullptr, std::memory_order_acq_rel);
    // Advanced after the slot is emptied, so renderStrip does not reuse the slot while it is still
    // being read.
    retiredRead.store(read + 1, std::memory_order_release);
    return s;
}

// Detaches a source without a fade, and blocks until it has the gate. The gate is 0 when free, 1
// while strips render and 2 while held here.
void AudioMix::dropSource(IAudioReadable* source) {
    if (source == nullptr) return;
    // The audio thread holds the gate only while it renders one block, which never waits on anything; once the UI
    // thread asks for it, the audio thread does not take it again (its blocks are silent meanwhile).
    gateWanted.store(true, std::memory_order_release);
    int expected = 0;
    while (!renderGate.compare_exchange_weak(expected, 2, std::memory_order_acquire)) {
        // A failed exchange writes the value it found into expected. Without this reset the next
        // try could match 1 and take the gate in the middle of a block.
        expected = 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& s : strips) {
        // A fresh copy per strip, because a failed exchange overwrites it with that strip's own
        // pending source, and the next strip would be compared with the wrong pointer.
        IAudioReadable* pending = source;
        s.pendingSource.compare_exchange_strong(pending, nullptr);
        if (s.source.load() == source) {
            s.source.store(nullptr, std::memory_order_release);
            // With no current source and zero gain, a different source still pending is swapped in
            // by the next rendered block and fades in from silence.
            s.fadeGain = 0.0;
            s.fadeDirection = 0;
        }
    }
    renderGate.store(0, std::memory_order_release);
    gateWanted.store(false, std::memory_order_release);
}

// ---- AudioMix: rendering ----

float AudioMix::masterFadeGain() const {
    // Quarter sine curve: masterFade 0 gives 1, 0.5 gives sin(0.785), about 0.707, and 1 gives 0.
    const float x = 1.0f - masterFade.load();
    if (x <= 0.0f) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    return std::sin(x * 1.5707964f);
}

void AudioMix::render(uint64_t frames) {
    if (!isConfigured() || frames == 0) return;
    // The buffers hold maxBlock frames, so a longer request is cut. lastBlockFrames tells the
    // readers how many frames are real.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(maxBlock), frames);
    lastBlockFrames = n;
    std::fill(cueBuffer.begin(), cueBuffer.begin() + 2 * n, 0.0f);
    cueActive = false;
    int free = 0;
    // One attempt and no waiting, so the audio thread is not held up by dropSource.
    if (!gateWanted.load(std::memory_order_acquire) &&
        renderGate.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
        for (int s = 0; s < kStrips; ++s)
            renderStrip(s, n);
        renderGate.store(0, std::memory_order_release);
    } else {
        // The UI thread is taking a source off its strip this very moment: this block is silent.
        stripActive.fill(false);
    }
    // renderBus moves masterFadeCurrent to its target, so it is put back between buses. Each bus
    // then ramps from the same start, and the last one leaves the new value for the next block.
    const double fadeStart = masterFadeCurrent;
    for (int b = 0; b < kBuses; ++b) {
        renderBus(b, busBuffers[b].data(), n);
        if (b < kBuses - 1) masterFadeCurrent = fadeStart;
    }
    instantSwap = false;
    renderCount.fetch_add(1, std::memory_order_acq_rel);
}

// Works in order: settle which source plays, read it, then delay, swap fade, insert, gain, cue
// tap, mute and level. The finished block stays in the strip's buffer for sumStrips.
void AudioMix::renderStrip(int index, uint64_t frames) {
    MixChannelStrip& s = strips[index];
    const int64_t n = static_cast<int64_t>(frames);
    float* b = stripBuffers[index].data();
    IAudioReadable* current = s.source.load(std::memory_order_relaxed);
    IAudioReadable* pending = s.pendingSource.load(std::memory_order_acquire);
    if (current == pending) {
        // Also covers a source that is set again while fading out: the gain turns round from where
        // it is.
        if (current && s.fadeGain < 1.0) s.fadeDirection = +1;
        if (!current) {
            s.fadeGain = 0.0;
            s.fadeDirection = 0;
        }
    } else if (instantSwap) {
        // First block after a reset: there is nothing playing to fade, so the source changes at
        // once at full gain.
        current = pending;
        s.source.store(current, std::memory_order_release);
        s.fadeGain = current ? 1.0 : 0.0;
        s.fadeDirection = 0;
    } else if (current && s.fadeGain > 0.0) {
        // The old source keeps playing while it fades, and the swap waits for a block that starts
        // at zero gain. With a 384-frame ramp and 512-frame blocks, one block fades out and the
        // next one swaps.
        s.fadeDirection = -1;
    } else {
        if (current) {
            const uint32_t w = retiredWrite.load(std::memory_order_relaxed);
            // The unsigned difference is the number of sources waiting: 5 written and 3 read
            // leaves 2. The slot is filled before the counter moves, so takeRetired sees a
            // complete entry.
            if (w - retiredRead.load(std::memory_order_acquire) < kRetireSlots) {
                retired[w % kRetireSlots].store(current, std::memory_order_release);
                retiredWrite.store(w + 1, std::memory_order_release);
            }
        }
        current = pending;
        s.source.store(current, std::memory_order_release);
        // Otherwise the old source's last sound would come out of the delay under the new one.
        std::fill(s.delayLine.begin(), s.delayLine.end(), 0.0f);
        s.delayWrite = 0;
        s.fadeGain = 0.0;
        s.fadeDirection = current ? +1 : 0;
    }
    if (!current) {
        // The buffer still holds an older block; this flag keeps sumStrips from adding it.
        stripActive[index] = false;
        return;
    }
    current->read(b, frames);

    // Delay: every block goes through the line, so a delay switched on later starts with the recent past.
    const int32_t cap = delayCapacity;
    // The limit leaves room for one block, so writing a block cannot overwrite frames that are
    // still to be read. At 48000 Hz, 20 ms is 960 frames.
    s.delayFrames = std::min<int32_t>(
        cap - maxBlock - 1, static_cast<int32_t>(s.delayMs.load(std::memory_order_relaxed) * sampleRate / 1000.0));
    float* line = s.delayLine.data();
    // The line is a ring: each copy runs in at most two straight pieces.
    auto copyRing = [cap](float* ring, int64_t start, float* flat, int64_t count, bool toRing) {
        // With 24513 frames in the ring, start 24300 and count 512, 213 frames run to the end and
        // 299 continue from the beginning.
        const int64_t first = std::min(count, cap - start);
        float* a = ring + 2 * start;
        if (toRing) {
            std::memcpy(a, flat, 2 * first * sizeof(float));
            std::memcpy(ring, flat + 2 * first, 2 * (count - first) * sizeof(float));
        } else {
            std::memcpy(flat, a, 2 * first * sizeof(float));
            std::memcpy(flat + 2 * first, ring, 2 * (count - first) * sizeof(float));
        }
    };
    // Written before reading, because a delay shorter than the block needs frames from this very
    // block: with a delay of 100 and 512 frames, 412 of them are new.
    copyRing(line, s.delayWrite, b, n, true);
    if (s.delayFrames > 0) {
        // The remainder keeps the sign in C++, so a negative position is moved up by one lap:
        // write 200 minus delay 960 is -760, which becomes 23753 in a ring of 24513.
        int64_t r = (s.delayWrite - s.delayFrames) % cap;
        if (r < 0) r += cap;
        copyRing(line, r, b, n, false);
    }
    s.delayWrite = static_cast<int32_t>((s.delayWrite + n) % cap);

    // Swap fade.
    if (!(s.fadeDirection == 0 && s.fadeGain == 1.0)) {
        const double step = s.fadeDirection > 0 ? 1.0 / rampFrames : (s.fadeDirection < 0 ? -1.0 / rampFrames : 0.0);
        for (int64_t i = 0; i < n; ++i) {
            // The ramp can end inside the block, so the gain is held within 0 and 1 for the frames
            // after that.
            const float g = static_cast<float>(std::clamp(s.fadeGain, 0.0, 1.0));
            b[2 * i] *= g;
            b[2 * i + 1] *= g;
            s.fadeGain += step;
        }
        // Brings the overshoot back to exactly 0 or 1, which the exact comparisons above depend
        // on.
        s.fadeGain = std::clamp(s.fadeGain, 0.0, 1.0);
        if (s.fadeDirection > 0 && s.fadeGain >= 1.0) s.fadeDirection = 0;
    }

    if (IAudioInsert* insert = s.insert.load(std::memory_order_acquire)) insert->process(b, frames);
    ApplyGain(b, n, s.gainCurrent, DbToGain(s.gainDb.load(std::memory_order_relaxed)));
    const double cueTarget = s.cue.load(std::memory_order_relaxed) ? 1.0 : 0.0;
    // Skipped only when cue is off and already faded, so switching it off still gets one block to
    // ramp down. The tap sits before mute and level, so a muted strip can still be heard on cue.
    if (!(cueTarget == 0.0 && s.cueCurrent == 0.0)) {
        AddWithGain(cueBuffer.data(), b, n, s.cueCurrent, cueTarget);
        s.cueCurrent = cueTarget;
        cueActive = true;
    }
    ApplyGain(b, n, s.muteCurrent, s.mute.load(std::memory_order_relaxed) ? 0.0 : 1.0);
    ApplyGain(b, n, s.levelCurrent, s.level.load(std::memory_order_relaxed));
    stripActive[index] = true;
}

// Adds to what out already holds, so callers clear it first. frames must not exceed the block last
// rendered.
void AudioMix::sumStrips(float* out, uint32_t bus, int32_t frames) {
    if (out == nullptr || frames <= 0 || bus > 2) return;
    for (int s = 0; s < kStrips; ++s) {
        if (!stripActive[s] || !(strips[s].busMask.load(std::memory_order_relaxed) & (1u << bus))) continue;
        const float* b = stripBuffers[s].data();
        for (int64_t i = 0; i < 2 * static_cast<int64_t>(frames); ++i)
            out[i] += b[i];
    }
}

void AudioMix::renderBus(int32_t k, float* out, uint64_t frames) {
    if (out == nullptr || frames == 0) return;
    // The whole request is cleared, so frames beyond the rendered block stay silent.
    std::fill(out, out + 2 * frames, 0.0f);
    const int64_t n = static_cast<int64_t>(std::min(lastBlockFrames, frames));
    if (!isConfigured() || k < 0 || k > 2 || n <= 0) return;
    sumStrips(out, static_cast<uint32_t>(k), static_cast<int32_t>(n));
    if (k == 0) {
        // Master also receives buses 1 and 2 when they are routed to it, summed again from the
        // strips at bus gain and without those buses' inserts. A strip on both master and a
        // returned bus is therefore added twice.
        for (int r = 1; r <= 2; ++r) {
            const double target = busToMaster[r].load(std::memory_order_relaxed)
                                      ? DbToGain(busGainDb[r].load(std::memory_order_relaxed))
                                      : 0.0;
            // A return just switched off still has a non-zero current gain and runs one more block
            // to ramp to silence.
            if (target == 0.0 && busReturnCurrent[r] == 0.0) continue;
            std::fill(returnScratch.begin(), returnScratch.begin() + 2 * n, 0.0f);
            sumStrips(returnScratch.data(), static_cast<uint32_t>(r), static_cast<int32_t>(n));
            AddWithGain(out, returnScratch.data(), n, busReturnCurrent[r], target);
            busReturnCurrent[r] = target;
        }
    }
    if (IAudioInsert* insert = busInserts[k].load(std::memory_order_acquire))
        insert->process(out, static_cast<uint64_t>(n));
    ApplyGain(out, n, busGainCurrent[k], DbToGain(busGainDb[k].load(std::memory_order_relaxed)));
    ApplyGain(out, n, masterFadeCurrent, masterFadeGain());
    ZeroNonFinite(out, 2 * n);
}

// Renders nothing itself: it copies what the last render left, so pull has to come first.
void AudioMix::copyBus(int32_t bus, float* out, uint64_t frames) const {
    if (out == nullptr || frames == 0) return;
    std::fill(out, out + 2 * frames, 0.0f);
    if (!isConfigured() || bus < 0 || bus > 2) return;
    const uint64_t n = std::min(lastBlockFrames, frames);
    std::memcpy(out, busBuffers[bus].data(), 2 * n * sizeof(float));
}

// Any active cue replaces the monitor mix entirely. Otherwise the chosen bus is rebuilt from the
// strip buffers, without inserts or the master fade, so monitoring stays audible while the master
// is faded out.
void AudioMix::renderMonitor(float* out, uint64_t frames) {
    if (out == nullptr || frames == 0) return;
    std::fill(out, out + 2 * frames, 0.0f);
    if (!isConfigured()) return;
    const int64_t n = static_cast<int64_t>(std::min(lastBlockFrames, frames));
    if (n < 1) return;
    if (cueActive) {
        std::memcpy(out, cueBuffer.data(), 2 * n * sizeof(float));
    } else {
        int32_t src = monitorSource.load(std::memory_order_relaxed);
        if (src < 0 || src > 2) src = 0;
        sumStrips(out, static_cast<uint32_t>(src), static_cast<int32_t>(n));
        if (src == 0) {
            for (int r = 1; r <= 2; ++r) {
                // Uses the gain that renderBus has already reached in this block, so the monitor
                // does not advance the bus ramps.
                if (busReturnCurrent[r] == 0.0) continue;
                std::fill(monitorScratch.begin(), monitorScratch.begin() + 2 * n, 0.0f);
                sumStrips(monitorScratch.data(), static_cast<uint32_t>(r), static_cast<int32_t>(n));
                const float g = static_cast<float>(busReturnCurrent[r]);
                for (int64_t i = 0; i < 2 * n; ++i)
                    out[i] += monitorScratch[i] * g;
            }
        }
        // A local copy with equal current and target gives a constant gain and leaves the bus
        // state alone.
        double busGain = busGainCurrent[src];
        ApplyGain(out, n, busGain, busGain);
    }
    ApplyGain(out, n, monitorGainCurrent, DbToGain(monitorGainDb.load(std::memory_order_relaxed)));
    ZeroNonFinite(out, 2 * n);
}

// Lets several readers share one block. If bus 1 reads with bit 2 and the monitor with bit 8, both
// get the same render; when bus 1 comes back its bit is already set, and a new block is rendered.
// A different frame count also forces one.
void AudioMix::pull(uint32_t bit, uint64_t frames) {
    if (!isConfigured()) return;
    if ((consumedMask & bit) || frames != lastBlockFrames) {
        render(frames);
        consumedMask = 0;
    }
    consumedMask |= bit;
}

void MixBusSource::read(float* out, uint64_t frames) {
    if (mix != nullptr && mix->isConfigured()) {
        mix->pull(1u << bus, frames);
        mix->copyBus(bus, out, frames);
        return;
    }
    if (out != nullptr && frames > 0) std::fill(out, out + 2 * frames, 0.0f);
}

void MixMonitorSource::read(float* out, uint64_t frames) {
    if (mix != nullptr && mix->isConfigured()) {
        // Bits 1, 2 and 4 belong to buses 0 to 2, so the monitor takes the next one.
        mix->pull(8u, frames);
        mix->renderMonitor(out, frames);
        return;
    }
    if (out != nullptr && frames > 0) std::fill(out, out + 2 * frames, 0.0f);
}

} // namespace audio
