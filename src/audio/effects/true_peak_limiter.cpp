/*
 * Limits interleaved audio in place by its estimated inter-sample peaks. Each frame goes through
 * the meter, the estimate becomes a needed gain, and the lowest needed gain in the look-ahead
 * window drives two smoothing stages whose result scales the delayed input. process does nothing
 * until prepare has succeeded, and its channel count must match the prepared one. All signal state
 * carries over between calls, so a stream may be cut into blocks of varying size.
 */
#include "audio/effects/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

// Deals the 49 prototype taps out in turn, so phase p holds h[p], h[p + 4], h[p + 8] and so on.
// Only phase 0 fills all 13 taps; for phases 1 to 3 the last index is past the end (4 x 12 + 1 =
// 49) and the tap becomes 0.
void TruePeakMeter::prepare(int channels) {
    if (channels <= 0) {
        channels_ = 0;
        centreDelay_ = 0;
        history_.clear();
        position_ = 0;
        return;
    }
    constexpr int kPrototype = 49;
    double h[kPrototype];
    for (int i = 0; i < kPrototype; ++i) {
        const double b = (i - 24) * 0.25;
        const double sinc = std::abs(b) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * b) / (std::numbers::pi * b);
        const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 48.0) +
                         0.08 * std::cos(4.0 * std::numbers::pi * i / 48.0);
        h[i] = w * sinc;
    }
    for (int p = 0; p < kPhases; ++p) {
        double sum = 0.0;
        double taps[kTaps];
        for (int j = 0; j < kTaps; ++j) {
            const int k = 4 * j + p;
            taps[j] = k < kPrototype ? h[k] : 0.0;
            sum += taps[j];
        }
        // Unity DC gain in every phase.
        for (int j = 0; j < kTaps; ++j)
            phases_[p][j] = static_cast<float>(std::abs(sum) > 1e-12 ? taps[j] / sum : taps[j]);
    }
    channels_ = channels;
    history_.assign(static_cast<size_t>(channels) * kTaps, 0.0f);
    position_ = 0;
    // Tap 24, the centre of the prototype, is tap 6 of phase 0. That phase's other taps fall on
    // zeros of the sinc, so it returns the input 6 frames late.
    centreDelay_ = 6;
}

void TruePeakMeter::reset() {
    std::fill(history_.begin(), history_.end(), 0.0f);
    position_ = 0;
}

float TruePeakMeter::process(const float* frame, int channels) {
    if (channels_ <= 0 || frame == nullptr || channels != channels_) return 0.0f;
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c) {
        float* ring = history_.data() + static_cast<size_t>(c) * kTaps;
        ring[position_] = frame[c];
        for (int p = 0; p < kPhases; ++p) {
            float sum = 0.0f;
            // Walks back from the newest sample, so tap m meets the sample that is m frames old.
            int index = position_;
            for (int m = 0; m < kTaps; ++m) {
                sum += ring[index] * phases_[p][m];
                index = index == 0 ? kTaps - 1 : index - 1;
            }
            peak = std::max(peak, std::abs(sum));
        }
    }
    // The channels share this index, so it may move only after the last of them is written.
    position_ = (position_ + 1) % kTaps;
    return peak;
}

void TruePeakLimiter::prepare(double sampleRate, int channels) {
    if (!(sampleRate > 0.0) || channels <= 0) {
        prepared_ = false;
        channels_ = 0;
        return;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    meter_.prepare(channels);
    // 72 frames at 48000 Hz. The floor of 16 keeps the look-ahead above the 12 frames of reach
    // that process subtracts from it.
    lookAhead_ = std::max(16, static_cast<int>(sampleRate * 0.0015));
    delay_.assign(static_cast<size_t>(channels) * lookAhead_, 0.0f);
    delayPosition_ = 0;
    // One slot more than the window, because process appends the new entry before it drops the
    // expired one.
    windowValues_.assign(lookAhead_ + 1, 1.0f);
    windowStamps_.assign(lookAhead_ + 1, 0);
    needed_.assign(lookAhead_ + 1, 1.0f);
    queueHead_ = 0;
    queueSize_ = 0;
    frameCounter_ = 0;
    // With this step the first stage covers 1 - exp(-4), about 98 %, of a constant gap within the
    // look-ahead. The second is quicker because it trails the first. Release has a 50 ms time
    // constant.
    attack1_ = static_cast<float>(1.0 - std::exp(-4.0 / lookAhead_));
    attack2_ = static_cast<float>(1.0 - std::exp(-6.0 / lookAhead_));
    release_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * sampleRate)));
    stage1_ = 1.0f;
    stage2_ = 1.0f;
    gainReduction_.store(0.0f, std::memory_order_relaxed);
    // The factor starts at 1 rather than at the default ceiling, so it is derived here in case
    // setCeilingDb was never called.
    ceilingFactor_.store(std::pow(10.0f, ceilingDb() / 20.0f), std::memory_order_relaxed);
    prepared_ = true;
}

void TruePeakLimiter::reset() {
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    delayPosition_ = 0;
    meter_.reset();
    queueHead_ = 0;
    queueSize_ = 0;
    frameCounter_ = 0;
    std::fill(needed_.begin(), needed_.end(), 1.0f);
    stage1_ = 1.0f;
    stage2_ = 1.0f;
    gainReduction_.store(0.0f, std::memory_order_relaxed);
}

void TruePeakLimiter::setCeilingDb(float dB) {
    if (std::isnan(dB)) return;
    dB = std::clamp(dB, -24.0f, 0.0f);
    ceilingDb_.store(dB, std::memory_order_relaxed);
    ceilingFactor_.store(std::pow(10.0f, dB / 20.0f), std::memory_order_relaxed);
}

void TruePeakLimiter::process(float* interleaved, int channels, size_t frames) {
    if (!prepared_ || interleaved == nullptr || frames == 0 || channels != channels_) return;
    const int capacity = lookAhead_ + 1;
    float smallest = 1.0f;
    for (size_t f = 0; f < frames; ++f) {
        float* frame = interleaved + f * channels;
        const float ceiling = ceilingFactor_.load(std::memory_order_relaxed);
        const float peak = meter_.process(frame, channels);
        const float needed = peak > ceiling && peak > 1e-9f ? ceiling / peak : 1.0f;

        // Sliding minimum over the last lookAhead_ frames (monotonic queue).
        while (queueSize_ > 0) {
            const int newest = (queueHead_ + queueSize_ - 1) % capacity;
            // An older entry that is not lower than the new one also expires sooner, so it can
            // never be the minimum again. Dropping it keeps the values rising from the head: 0.8,
            // 0.9 followed by 0.85 becomes 0.8, 0.85.
            if (needed > windowValues_[newest]) break;
            --queueSize_;
        }
        const int slot = (queueHead_ + queueSize_) % capacity;
        windowValues_[slot] = needed;
        windowStamps_[slot] = frameCounter_;
        ++queueSize_;
        while (queueSize_ > 0 && windowStamps_[queueHead_] <= frameCounter_ - lookAhead_) {
            queueHead_ = (queueHead_ + 1) % capacity;
            --queueSize_;
        }
        const float minimum = windowValues_[queueHead_];

        // The meter's estimate for frame k covers the input between
        // centreDelay and centreDelay - 1 frames before k. The frame leaving
        // the delay line now is lookAhead_ frames old; the interpolated values
        // it takes part in span the interpolator's reach on both sides of it,
        // estimated between lookAhead_ and lookAhead_ - 2 x centreDelay frames
        // ago. The smoothed gain may not have finished its attack by then, so
        // the frame is also held to what those estimates need.
        const int ring = lookAhead_ + 1;
        needed_[frameCounter_ % ring] = needed;
        const int reach = 2 * meter_.centreDelay();
        float local = 1.0f;
        for (int age = lookAhead_ - reach; age <= lookAhead_; ++age) {
            if (age < 0 || frameCounter_ < age) continue;
            local = std::min(local, needed_[(frameCounter_ - age) % ring]);
        }
        ++frameCounter_;

        stage1_ += (minimum - stage1_) * (minimum < stage1_ ? attack1_ : release_);
        stage2_ += (stage1_ - stage2_) * (stage2_ > stage1_ ? attack2_ : release_);
        const float gain = std::min(stage2_, local);

        float* delayed = delay_.data() + static_cast<size_t>(delayPosition_) * channels;
        for (int c = 0; c < channels; ++c) {
            // This slot was written lookAhead_ frames ago and must be read before the new input
            // replaces it.
            const float out = delayed[c] * gain;
            delayed[c] = frame[c];
            frame[c] = std::clamp(out, -ceiling, ceiling);
        }
        delayPosition_ = (delayPosition_ + 1) % lookAhead_;
        smallest = std::min(smallest, gain);
    }
    gainReduction_.store(smallest > 1e-6f ? 20.0f * std::log10(smallest) : -120.0f, std::memory_order_relaxed);
}

} // namespace audio
