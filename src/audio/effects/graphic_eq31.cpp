/*
 * Shapes interleaved audio with a preamp and 31 peaking filters in series, one set per channel.
 * The setters write only atomic targets; process moves its own current gains toward them once per
 * kSmoothingBlock frames and recomputes the coefficients of the bands that moved. prepare has to
 * come first with a valid format, as it builds the filters and decides which bands the sample rate
 * can carry. prepare and reset jump straight to the targets.
 */
#include "audio/effects/graphic_eq31.h"

#include "audio/effects/glide.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

namespace {

constexpr double kCentres[GraphicEq31::kBands] = {20,   25,   31.5, 40,   50,   63,    80,    100,   125,  160,  200,
                                                  250,  315,  400,  500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                                                  3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// Same order as kCentres. Digits are cut off, not rounded: 31.5 reads "31" and 3150 reads "3k1".
constexpr const char* kLabels[GraphicEq31::kBands] = {
    "20",  "25", "31",  "40",  "50", "63",  "80",  "100", "125", "160", "200", "250", "315", "400", "500", "630",
    "800", "1k", "1k2", "1k6", "2k", "2k5", "3k1", "4k",  "5k",  "6k3", "8k",  "10k", "12k", "16k", "20k"};

} // namespace

GraphicEq31::GraphicEq31() {
    for (auto& g : targetGains_)
        g.store(0.0f, std::memory_order_relaxed);
}

double GraphicEq31::bandCentreHz(int band) {
    return band >= 0 && band < kBands ? kCentres[band] : 0.0;
}

std::string GraphicEq31::bandLabel(int band) {
    return band >= 0 && band < kBands ? kLabels[band] : "";
}

bool GraphicEq31::bandEnabled(int band) const {
    return band >= 0 && band < kBands && enabled_[band];
}

double GraphicEq31::currentBandGainDb(int band) const {
    return band >= 0 && band < kBands ? currentGains_[band] : 0.0;
}

// The pointer leads into filters_, which prepare rebuilds, so it must not be kept across that
// call.
const BiquadSection* GraphicEq31::section(int channel, int band) const {
    if (channel < 0 || channel >= static_cast<int>(filters_.size()) || band < 0 || band >= kBands) return nullptr;
    return &filters_[channel][band];
}

// NaN is refused because clamp would let it through to the filter coefficients; infinities end at
// the limits.
void GraphicEq31::setBandGainDb(int band, float dB) {
    if (band < 0 || band >= kBands || std::isnan(dB)) return;
    targetGains_[band].store(std::clamp(dB, -kMaxGainDb, kMaxGainDb), std::memory_order_relaxed);
}

void GraphicEq31::setPreampDb(float dB) {
    if (std::isnan(dB)) return;
    targetPreamp_.store(std::clamp(dB, -kMaxGainDb, kMaxGainDb), std::memory_order_relaxed);
}

void GraphicEq31::setFlat() {
    for (auto& g : targetGains_)
        g.store(0.0f, std::memory_order_relaxed);
    targetPreamp_.store(0.0f, std::memory_order_relaxed);
}

// Gives the target, whereas currentBandGainDb gives the gain the glide has reached.
float GraphicEq31::bandGainDb(int band) const {
    return band >= 0 && band < kBands ? targetGains_[band].load(std::memory_order_relaxed) : 0.0f;
}

float GraphicEq31::preampDb() const {
    return targetPreamp_.load(std::memory_order_relaxed);
}

void GraphicEq31::updateBand(int band, double gainDb) {
    if (band < 0 || band >= kBands || !enabled_[band] || filters_.empty()) return;
    const double f0 = kCentres[band];
    const double w0 = 2.0 * std::numbers::pi * f0;
    const double t = std::tan(std::numbers::pi * f0 / sampleRate_);
    if (!(t > 0.0)) return;
    // Bilinear transform prewarped at the band centre.
    const double k = w0 / t;
    // The gain at the centre is a squared, hence 40 and not 20: +6 dB gives a = 1.41 and a factor
    // of 2.0. At 0 dB a is 1, numerator and denominator match and the band leaves the signal
    // unchanged.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double q = kBandQ;
    const double k2 = k * k;
    const double w2 = w0 * w0;
    const double a0 = k2 + k * w0 / (a * q) + w2;
    // Order b0, b1, b2, a1, a2, all divided by a0.
    double c[5];
    c[0] = (k2 + k * w0 * a / q + w2) / a0;
    c[1] = 2.0 * (w2 - k2) / a0;
    c[2] = (k2 - k * w0 * a / q + w2) / a0;
    c[3] = c[1];
    c[4] = (k2 - k * w0 / (a * q) + w2) / a0;
    for (auto& channel : filters_)
        channel[band].setCoefficients(c);
}

void GraphicEq31::prepare(double sampleRate, int channels) {
    if (!(sampleRate > 0.0) || channels < 1) {
        // The old filters stay in place, but process returns at once until a valid prepare.
        prepared_ = false;
        return;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    filters_.assign(channels, std::array<BiquadSection, kBands>{});
    // Leaves out bands too near or above half the sample rate, where the tangent in updateBand
    // blows up and then turns negative. At 44100 Hz the limit is 19845 Hz, so 20000 is off; at
    // 48000 Hz it is 21600 and every band runs.
    for (int i = 0; i < kBands; ++i)
        enabled_[i] = 0.45 * sampleRate > kCentres[i];
    smoothing_ = GlideCoefficient(sampleRate, kSmoothingBlock);
    prepared_ = true;
    // Must follow the set-up of filters_ and enabled_, without which updateBand returns early.
    for (int i = 0; i < kBands; ++i) {
        currentGains_[i] = targetGains_[i].load(std::memory_order_relaxed);
        updateBand(i, currentGains_[i]);
    }
    currentPreamp_ = targetPreamp_.load(std::memory_order_relaxed);
    preampFactor_ = std::pow(10.0, currentPreamp_ / 20.0);
}

void GraphicEq31::reset() {
    for (auto& channel : filters_)
        for (auto& s : channel)
            s.clearState();
    for (int i = 0; i < kBands; ++i) {
        currentGains_[i] = targetGains_[i].load(std::memory_order_relaxed);
        if (prepared_) updateBand(i, currentGains_[i]);
    }
    currentPreamp_ = targetPreamp_.load(std::memory_order_relaxed);
    preampFactor_ = std::pow(10.0, currentPreamp_ / 20.0);
}

void GraphicEq31::process(float* interleaved, int channels, size_t frames) {
    if (!prepared_ || interleaved == nullptr || frames == 0 || channels != channels_) return;
    for (size_t start = 0; start < frames; start += kSmoothingBlock) {
        const size_t n = std::min<size_t>(kSmoothingBlock, frames - start);
        for (int i = 0; i < kBands; ++i) {
            const double target = targetGains_[i].load(std::memory_order_relaxed);
            double& current = currentGains_[i];
            // Each step covers a fraction of the remaining distance, so the glide alone would only
            // creep closer. Within 1e-4 dB the gain is set to the target exactly, and a settled
            // band then costs no more coefficient work.
            if (std::abs(target - current) > 1e-4) {
                current += (target - current) * smoothing_;
                updateBand(i, current);
            } else if (current != target) {
                current = target;
                updateBand(i, current);
            }
        }
        const double preamp = targetPreamp_.load(std::memory_order_relaxed);
        if (std::abs(preamp - currentPreamp_) > 1e-4) {
            currentPreamp_ += (preamp - currentPreamp_) * smoothing_;
            preampFactor_ = std::pow(10.0, currentPreamp_ / 20.0);
        } else if (currentPreamp_ != preamp) {
            currentPreamp_ = preamp;
            preampFactor_ = std::pow(10.0, currentPreamp_ / 20.0);
        }

        float* block = interleaved + start * channels;
        for (int c = 0; c < channels; ++c) {
            auto& bands = filters_[c];
            for (size_t f = 0; f < n; ++f) {
                float& sample = block[f * channels + c];
                // Stays in double through the whole chain and is rounded to float once at the end.
                double x = sample * preampFactor_;
                for (int b = 0; b < kBands; ++b)
                    if (enabled_[b]) x = bands[b].process(x);
                sample = static_cast<float>(x);
            }
        }
    }
}

} // namespace audio
