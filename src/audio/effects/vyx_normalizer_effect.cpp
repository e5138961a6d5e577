/*
 * Runs interleaved mono or stereo audio through the normaliser core and turns the core's meters
 * into smoothed curves for the editor. Each chunk is copied into planar buffers, processed in
 * place by the core and written back. Parameters and reset requests cross from the UI thread to
 * the audio thread as atomics; the meters come back the same way. Audio passes unchanged unless
 * prepare accepted the same channel count.
 */
#include "audio/effects/vyx_normalizer_effect.h"

#include "platform/log.h"

#include <algorithm>

namespace audio {

VyxMeterHistory::VyxMeterHistory() {
    for (int curve = 0; curve < kCurves; ++curve)
        curves[curve].fill(curve < 4 ? -70.0f : 0.0f);
}

void VyxMeterHistory::update(const VyxMeters& m, double rate) {
    auto load = [](const std::atomic<float>& v) { return v.load(std::memory_order_relaxed); };
    sampleRate = rate > 0.0 ? rate : 48000.0;
    // Each update closes a quarter of the gap to the meter: a step from -70 to -14 reads -56 after
    // one update and -45.5 after two. The speed therefore depends on how often this is called, not
    // on elapsed time.
    momentary += (load(m.momentary) - momentary) * 0.25f;
    shortTerm += (load(m.shortTerm) - shortTerm) * 0.25f;
    integrated += (load(m.integrated) - integrated) * 0.25f;
    custom += (load(m.custom) - custom) * 0.25f;
    gain += (load(m.gainDb) - gain) * 0.25f;

    const int32_t calls = m.calls.load(std::memory_order_relaxed);
    // A counter that has not moved means the meter still holds old peaks, so they are faded here
    // instead of copied. Each update keeps 65% of the height above -70: 0 falls to -24.5, then to
    // about -40.4.
    if (calls == lastCallCounter) {
        for (float& p : peaks)
            p += (-70.0f - p) * 0.35f;
    } else {
        peaks = {load(m.inputPeakL), load(m.inputPeakR), load(m.outputPeakL), load(m.outputPeakR)};
    }
    lastCallCounter = calls;

    inputRange = load(m.inputRange);
    outputRange = load(m.outputRange);
    outputEstimate = load(m.outputEstimate);
    customRaw = load(m.custom);
    activeFrames = m.activeFrames.load(std::memory_order_relaxed);
    limiterReduction += (load(m.limiterDb) - limiterReduction) * 0.25f;
    compressorReduction += (load(m.compressorDb) - compressorReduction) * 0.25f;

    // Uses the gain smoothed above, so that must be updated first. A loudness of -20 with +6 dB of
    // gain is drawn at -14.
    auto level = [this](float v) { return std::clamp(v + gain, -70.0f, 6.0f); };
    curves[0][writeIndex] = level(momentary);
    curves[1][writeIndex] = level(shortTerm);
    curves[2][writeIndex] = level(integrated);
    curves[3][writeIndex] = level(custom);
    curves[4][writeIndex] = gain;
    for (int r = 0; r < 4; ++r)
        curves[5 + r][writeIndex] = load(m.referenceGainDb[r]);
    ++updates;
    // Points at the next slot to write, which is also the oldest entry once fill has reached
    // kLength.
    writeIndex = (writeIndex + 1) % kLength;
    fill = std::min(fill + 1, kLength);
}

void VyxNormalizerEffect::prepare(double sampleRate, int channels) {
    // Written as a negation so that a NaN rate is refused too.
    if (!(sampleRate > 0.0) || channels <= 0) {
        active_ = false;
        channels_ = 0;
        return;
    }
    channels_ = channels;
    sampleRate_ = sampleRate;
    core_.prepare(sampleRate, kChunk, 2);
    for (int c = 0; c < 2; ++c) {
        buffers_[c].assign(kChunk, 0.0f);
        pointers_[c] = buffers_[c].data();
    }
    active_ = channels <= 2;
    // Logged here rather than from the first block: the audio thread never
    // touches the log file.
    if (!active_) platform::Log("vyx normalizer: %d kanalu neumi (jen mono/stereo), zvuk jde nezmeneny", channels);
}

void VyxNormalizerEffect::reset() {
    core_.resetMeasurement();
    core_.clearRanges();
}

VyxParams VyxNormalizerEffect::params() const {
    // The loads are independent, so a snapshot taken during setParams can mix old and new values.
    constexpr auto r = std::memory_order_relaxed;
    VyxParams p;
    p.targetLufs = targetLufs_.load(r);
    p.upMs = upMs_.load(r);
    p.downMs = downMs_.load(r);
    p.customMs = customMs_.load(r);
    p.ceilingDb = ceilingDb_.load(r);
    p.inputGainDb = inputGainDb_.load(r);
    p.normalize = normalize_.load(r);
    p.mode = mode_.load(r);
    p.compOn = compOn_.load(r);
    p.compThresh = compThresh_.load(r);
    p.compRatio = compRatio_.load(r);
    p.compAttack = compAttack_.load(r);
    p.compRelease = compRelease_.load(r);
    p.outputVol = outputVol_.load(r);
    return p;
}

void VyxNormalizerEffect::setParams(const VyxParams& p) {
    constexpr auto r = std::memory_order_relaxed;
    targetLufs_.store(p.targetLufs, r);
    upMs_.store(p.upMs, r);
    downMs_.store(p.downMs, r);
    customMs_.store(p.customMs, r);
    ceilingDb_.store(p.ceilingDb, r);
    inputGainDb_.store(p.inputGainDb, r);
    normalize_.store(p.normalize, r);
    mode_.store(p.mode, r);
    compOn_.store(p.compOn, r);
    compThresh_.store(p.compThresh, r);
    compRatio_.store(p.compRatio, r);
    compAttack_.store(p.compAttack, r);
    compRelease_.store(p.compRelease, r);
    outputVol_.store(p.outputVol, r);
}

void VyxNormalizerEffect::process(float* interleaved, int channels, size_t frames) {
    if (interleaved == nullptr || frames == 0 || channels <= 0 || channels != channels_) return;
    if (!active_) return;
    // Exchange reads and clears in one step, so a request arriving later waits for the next call.
    // The early returns above leave requests pending.
    if (resetRequest_.exchange(false, std::memory_order_acq_rel)) core_.resetMeasurement();
    if (const int sides = rangeResetRequest_.exchange(0, std::memory_order_acq_rel)) {
        if (sides & 1) core_.clearRange(0);
        if (sides & 2) core_.clearRange(1);
    }
    const VyxParams snapshot = params();
    for (size_t done = 0; done < frames;) {
        // The core was prepared for blocks of at most kChunk: 20000 frames run as 8192, 8192 and
        // 3616.
        const int n = static_cast<int>(std::min<size_t>(kChunk, frames - done));
        float* chunk = interleaved + done * channels;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffers_[c][i] = chunk[i * channels + c];
        core_.process(pointers_, channels, n, snapshot);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                chunk[i * channels + c] = buffers_[c][i];
        done += n;
    }
}

bool VyxNormalizerEffect::updateHistory(double nowSeconds) {
    if (!(nowSeconds < lastHistoryUpdate_ || lastHistoryUpdate_ <= 0.0 ||
          nowSeconds - lastHistoryUpdate_ >= 1.0 / 30.0))
        return false;
    // Stores the current time rather than adding 1/30 s, so a long pause yields one entry and no
    // burst of catching up.
    lastHistoryUpdate_ = nowSeconds;
    history_->update(core_.meters(), sampleRate_ > 0.0 ? sampleRate_ : 48000.0);
    return true;
}

} // namespace audio
