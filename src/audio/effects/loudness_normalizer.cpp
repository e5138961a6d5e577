/*
 * Measures the loudness of interleaved audio and applies one smoothed gain per piece toward a
 * target, followed by an optional peak-driven leveler. process cuts a call into pieces, and each
 * piece is measured before the gain touches it, so the applied gain does not feed back into the
 * measurement. Filtered frame energies go into a ring whose running sum gives the window loudness,
 * next to the values of the separate meter. Setters leave limited values in atomics that the next
 * piece reads. prepare must have succeeded before process changes audio, because it sizes the
 * buffers, the ring and the filters.
 */
#include "audio/effects/loudness_normalizer.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

// The cutoff and the fallback meet: 1e-9 is -180 dB, so the result has no jump there and log10
// never sees 0.
double Db(double linear) {
    return linear > 1e-9 ? 20.0 * std::log10(linear) : -180.0;
}

// The -0.691 offset belongs to the BS.1770 loudness formula. Energy of 1e-10 or less gives -70,
// which processPiece takes as nothing measured because it lies below its -69 limit.
double Lufs(double meanSquare) {
    return meanSquare > 1e-10 ? 10.0 * std::log10(meanSquare) - 0.691 : -70.0;
}

// NaN is dropped and the old value stays, since std::clamp would pass NaN through. Infinities end
// at a limit.
void StoreClamped(std::atomic<float>& field, float v, float lo, float hi) {
    if (!std::isnan(v)) field.store(std::clamp(v, lo, hi), std::memory_order_relaxed);
}

} // namespace

void LoudnessNormalizer::setTargetLufs(float v) {
    StoreClamped(targetLufs_, v, -60.0f, 0.0f);
}
void LoudnessNormalizer::setUpMs(float v) {
    StoreClamped(upMs_, v, 10.0f, 4000.0f);
}
void LoudnessNormalizer::setDownMs(float v) {
    StoreClamped(downMs_, v, 5.0f, 2000.0f);
}
void LoudnessNormalizer::setWindowMs(float v) {
    StoreClamped(windowMs_, v, 10.0f, 10000.0f);
}
void LoudnessNormalizer::setLevThreshDb(float v) {
    StoreClamped(levThreshDb_, v, -40.0f, 0.0f);
}
void LoudnessNormalizer::setLevRatio(float v) {
    StoreClamped(levRatio_, v, 1.0f, 8.0f);
}
void LoudnessNormalizer::setLevAttackMs(float v) {
    StoreClamped(levAttackMs_, v, 1.0f, 100.0f);
}
void LoudnessNormalizer::setLevReleaseMs(float v) {
    StoreClamped(levReleaseMs_, v, 10.0f, 1000.0f);
}

// The negated comparison also refuses a NaN rate. The user's settings survive a new prepare;
// measurements and gain start afresh.
void LoudnessNormalizer::prepare(double sampleRate, int channels) {
    if (!(sampleRate > 0.0) || channels < 1) {
        prepared_ = false;
        channels_ = 0;
        return;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    meter_.prepare(sampleRate, channels);
    buffers_.assign(channels, std::vector<float>(kBlockLength, 0.0f));
    // These pointers lead into buffers_, so they must be renewed after the assign above, which may
    // move the samples.
    pointers_.resize(channels);
    for (int c = 0; c < channels; ++c)
        pointers_[c] = buffers_[c].data();
    kFilters_.assign(channels, KWeightingFilter{});
    for (KWeightingFilter& f : kFilters_)
        DesignKWeighting(f, sampleRate);
    // One slot more than 10 s keeps the frame that leaves the longest window from being
    // overwritten too early: at 48000 Hz the ring has 480001 slots for a window of at most 480000
    // frames.
    ringLength_ = 1 + static_cast<int>(10.0 * sampleRate);
    ring_.assign(ringLength_, 0.0f);
    ringPosition_ = 0;
    ringSum_ = 0.0;
    windowSum_ = 0.0;
    // No window length equals -1, so the next piece with a part window sums it from the ring.
    windowSumFrames_ = -1;
    signalFrames_ = 0;
    silentFrames_ = 0;
    gain_ = 1.0;
    levelerEnvelope_ = -120.0;
    levelerAverage_ = 0.0;
    gainMeter_.store(0.0f, std::memory_order_relaxed);
    levelerMeter_.store(0.0f, std::memory_order_relaxed);
    windowLoudness_.store(-70.0f, std::memory_order_relaxed);
    prepared_ = true;
}

// Clears histories but keeps coefficients, buffers and settings, so processing can go on without
// another prepare. The gain jumps to 1.0 instead of gliding.
void LoudnessNormalizer::reset() {
    meter_.reset();
    for (KWeightingFilter& f : kFilters_) {
        f.shelf.clearState();
        f.highPass.clearState();
    }
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    gain_ = 1.0;
    levelerEnvelope_ = -120.0;
    ringPosition_ = 0;
    ringSum_ = 0.0;
    windowSum_ = 0.0;
    windowSumFrames_ = -1;
    signalFrames_ = 0;
    silentFrames_ = 0;
    levelerAverage_ = 0.0;
    gainMeter_.store(0.0f, std::memory_order_relaxed);
    levelerMeter_.store(0.0f, std::memory_order_relaxed);
    windowLoudness_.store(-70.0f, std::memory_order_relaxed);
}

// A piece never exceeds the length of the buffers from prepare: 10000 frames run as 4096, 4096 and
// 1808. With a different channel count the audio passes untouched.
void LoudnessNormalizer::process(float* interleaved, int channels, size_t frames) {
    if (!prepared_ || interleaved == nullptr || frames == 0 || channels != channels_) return;
    for (size_t start = 0; start < frames; start += kBlockLength) {
        const int n = static_cast<int>(std::min<size_t>(kBlockLength, frames - start));
        processPiece(interleaved + start * channels, n);
    }
}

void LoudnessNormalizer::processPiece(float* data, int frames) {
    const int channels = channels_;
    const double rate = sampleRate_;

    for (int c = 0; c < channels; ++c) {
        float* buffer = buffers_[c].data();
        for (int i = 0; i < frames; ++i)
            buffer[i] = data[i * channels + c];
    }
    meter_.process(pointers_.data(), channels, frames);

    const float windowMs = windowMs_.load(std::memory_order_relaxed);
    int64_t windowFrames = static_cast<int64_t>(windowMs / 1000.0 * rate);
    windowFrames = std::min<int64_t>(windowFrames, ringLength_);
    if (windowFrames < 2) windowFrames = 1;
    const bool partWindow = windowFrames < ringLength_;
    if (partWindow && windowFrames != windowSumFrames_) {
        // A new window length: sum its frames once; from then on the sum follows frame by frame, so a block costs
        // the same whatever the window (up to 10 s) is.
        windowSum_ = 0.0;
        // ringPosition_ is the slot written next, so stepping back before reading starts at the
        // newest frame.
        int index = ringPosition_;
        for (int64_t k = 0; k < windowFrames; ++k) {
            index = index == 0 ? ringLength_ - 1 : index - 1;
            windowSum_ += ring_[index];
        }
        windowSumFrames_ = windowFrames;
    } else if (!partWindow) {
        windowSumFrames_ = -1; // the whole ring's sum serves; a later part window sums itself anew
    }

    double blockEnergy = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) {
        double energy = 0.0;
        for (int c = 0; c < channels; ++c) {
            const float x = buffers_[c][i];
            peak = std::max(peak, std::abs(x));
            const double y = kFilters_[c].process(x);
            energy += y * y;
        }
        const float stored = static_cast<float>(energy);
        if (partWindow) {
            // This is the oldest frame of the window, read before the new one is written. With
            // position 100, a window of 480 and 480001 slots, -380 wraps to 479621.
            int leaving = ringPosition_ - static_cast<int>(windowFrames);
            if (leaving < 0) leaving += ringLength_;
            windowSum_ += static_cast<double>(stored) - ring_[leaving];
        }
        ringSum_ += energy - ring_[ringPosition_];
        ring_[ringPosition_] = stored;
        ringPosition_ = ringPosition_ + 1 == ringLength_ ? 0 : ringPosition_ + 1;
        blockEnergy += energy;
    }
    const double blockLoudness = Lufs(blockEnergy / frames);
    // Rounding in the running sum can leave it slightly below 0 after loud audio, hence the floor.
    const double windowSum = partWindow ? std::max(windowSum_, 0.0) : ringSum_;
    const double windowLoudness = Lufs(windowSum / static_cast<double>(windowFrames));
    windowLoudness_.store(static_cast<float>(windowLoudness), std::memory_order_relaxed);

    // The peak is taken from the unfiltered input; 1e-5 is -100 dB relative to full scale.
    const bool hasSignal = peak > 1e-5f;
    const int64_t silenceLimit = static_cast<int64_t>(0.2 * rate);
    if (hasSignal) {
        signalFrames_ += frames;
        silentFrames_ = 0;
    } else {
        silentFrames_ += frames;
        // A single silent piece restarts the warm-up, while the meter is cleared only after more
        // than 0.2 s of silence.
        signalFrames_ = 0;
        if (silentFrames_ > silenceLimit) {
            // A pause: the next track is measured on its own.
            meter_.reset();
            // Held just past the limit, the count cannot grow without end and later silent pieces
            // still take this branch.
            silentFrames_ = silenceLimit + 1;
        }
    }

    const int refMode = refMode_.load(std::memory_order_relaxed);
    const int64_t minimumSignal = static_cast<int64_t>(0.4 * rate);
    // Frames of unbroken signal needed before the chosen reference counts: at 48000 Hz 19200 by
    // default and 144000 for short-term.
    int64_t required = minimumSignal;
    if (refMode == kShortTerm)
        required = static_cast<int64_t>(3.0 * rate);
    else if (refMode == kWindow)
        required = static_cast<int64_t>(windowMs / 1000.0 * rate);
    const bool warming = signalFrames_ < required;

    const bool enabled = enabled_.load(std::memory_order_relaxed);
    const double target = targetLufs_.load(std::memory_order_relaxed);
    double wanted = 1.0;
    if (enabled && hasSignal) {
        const double integrated = meter_.integrated();
        // During warm-up the loudness of this piece alone stands in for the reference, which does
        // not yet cover enough audio.
        double measured = blockLoudness;
        if (!warming) {
            switch (refMode) {
            case kMomentary:
                measured = meter_.momentary();
                break;
            case kShortTerm:
                measured = meter_.shortTerm();
                break;
            case kWindow:
                measured = windowLoudness;
                break;
            // Also serves mode numbers outside the enum, as setRefMode does not check them.
            default:
                measured = signalFrames_ > minimumSignal ? integrated : -70.0;
                break;
            }
        }
        if (measured > -69.0) {
            double v = target - measured;
            // Too little signal may lower the gain but not raise it. The second test matters for
            // windows shorter than 0.4 s, whose warm-up ends earlier.
            if (warming || signalFrames_ < minimumSignal) {
                v = std::min(v, 0.0);
            } else if (v > 0.0) {
                // Keeps a quiet passage in a loud track from being lifted far: with target -14,
                // integrated -16 and momentary -30, the wanted 16 dB shrinks to 5. If integrated
                // is -8, the cap of -3 becomes 0 below.
                if (refMode != kWindow && signalFrames_ > minimumSignal && integrated > -69.0)
                    v = std::min(v, target - integrated + 3.0);
                v = std::max(v, 0.0);
            }
            wanted = std::pow(10.0, std::clamp(v, -40.0, 24.0) / 20.0);
        }
    } else if (enabled) {
        // In silence a reduction is held, while a boost drifts back to 1.0 so that background
        // noise is not raised.
        wanted = std::min(gain_, 1.0);
    }

    // The coefficient follows the piece length, so the speed does not depend on how the audio is
    // cut. For 480 frames at 48000 Hz and 80 ms it is exp(-0.125), about 0.88, which closes some
    // 12 % of the gap.
    const double downCoef = std::exp(-frames / (downMs_.load(std::memory_order_relaxed) * rate / 1000.0));
    const double fastDown = std::exp(-frames / (0.005 * rate));
    const double distance = std::abs(Db(std::max(wanted, 1e-6)) - Db(std::max(gain_, 1e-6)));
    // The rise slows near its goal: the time is about 3 times upMs at 0 dB distance, 1.74 times at
    // 3 dB and close to upMs for large gaps.
    const double upCoef = std::exp(
        -frames / ((1.0 + 2.0 * std::exp(-distance / 3.0)) * upMs_.load(std::memory_order_relaxed) * rate / 1000.0));
    double coef = upCoef;
    if (wanted < gain_) coef = warming && hasSignal ? fastDown : downCoef;
    gain_ = (1.0 - coef) * wanted + coef * gain_;
    gainMeter_.store(static_cast<float>(Db(gain_)), std::memory_order_relaxed);

    const float gain = static_cast<float>(gain_);
    // Switching off takes effect at once; gain_ meanwhile glides to 1.0, since wanted stays 1.0.
    if (enabled && gain != 1.0f) {
        for (int i = 0; i < frames * channels; ++i)
            data[i] *= gain;
    }

    float deepest = 0.0f;
    if (levelerOn_.load(std::memory_order_relaxed)) {
        const double attack = std::exp(-1.0 / (levAttackMs_.load(std::memory_order_relaxed) * rate / 1000.0));
        const double release = std::exp(-1.0 / (levReleaseMs_.load(std::memory_order_relaxed) * rate / 1000.0));
        const double average = std::exp(-1.0 / (0.3 * rate));
        const double ratio = std::max<double>(levRatio_.load(std::memory_order_relaxed), 1.0);
        const double threshold = levThreshDb_.load(std::memory_order_relaxed);
        const double slope = 1.0 / ratio - 1.0;
        for (int i = 0; i < frames; ++i) {
            // The loudest channel drives one gain for the whole frame, which keeps the balance
            // between channels.
            float* frame = data + i * channels;
            float framePeak = 0.0f;
            for (int c = 0; c < channels; ++c)
                framePeak = std::max(framePeak, std::abs(frame[c]));
            const double level = framePeak > 1e-12f ? 20.0 * std::log10(framePeak) : -120.0;
            const double c = level > levelerEnvelope_ ? attack : release;
            levelerEnvelope_ = (1.0 - c) * level + c * levelerEnvelope_;
            // A 6 dB wide soft knee around the threshold. With ratio 3 the slope is -0.667: x = 6
            // gives -4 dB and x = 0 gives -0.5 dB. At x = 3 both formulas give -2 dB, so the curve
            // has no step.
            const double x = levelerEnvelope_ - threshold;
            double reduction = 0.0;
            if (x >= 3.0)
                reduction = x * slope;
            else if (x > -3.0)
                reduction = (x + 3.0) * (x + 3.0) * slope / 12.0;
            // The average follows the reduction over 0.3 s and is given back. A steady loud level
            // thus returns to about 0 dB, and a sudden drop after -4 dB is briefly lifted by up to
            // 4 dB.
            levelerAverage_ = (1.0 - average) * reduction + average * levelerAverage_;
            const float g = static_cast<float>(std::pow(10.0, (reduction - levelerAverage_) / 20.0));
            for (int ch = 0; ch < channels; ++ch)
                frame[ch] *= g;
            // The meter shows the reduction before the average is given back.
            deepest = std::min(deepest, static_cast<float>(reduction));
        }
    }
    levelerMeter_.store(deepest, std::memory_order_relaxed);
}

} // namespace audio
