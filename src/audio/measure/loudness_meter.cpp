/*
 * Measures loudness by K-weighting each channel and adding up its squared samples for 100 ms. Each
 * finished block goes into a ring of 30, from which the momentary value (4 blocks) and the
 * short-term value (30 blocks) are averaged. Momentary values that pass the absolute gate are also
 * counted in a histogram, and the integrated loudness is worked out from that again each time. The
 * meter has to be prepared before it processes anything; results leave through relaxed atomics,
 * each readable on its own.
 */
#include "audio/measure/loudness_meter.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

constexpr double kLoudnessOffset = -0.691;
constexpr double kAbsoluteGate = -70.0;
constexpr double kBinWidth = 0.1;

// The centre of a bin stands for all values in it: bin 0 is -69.95 LUFS, bin 470 is -22.95 LUFS.
// The 1000 bins reach from -70 to +30.
double BinLoudness(int bin) {
    return (bin + 0.5) * kBinWidth + kAbsoluteGate;
}

// Mean square that a loudness (LUFS) stands for.
double BinPower(int bin) {
    return std::pow(10.0, (BinLoudness(bin) - kLoudnessOffset) / 10.0);
}

// Built on the first call and kept for the whole program, so later calls cost no pow.
const std::array<double, LoudnessMeter::kHistogramBins>& BinPowers() {
    static const std::array<double, LoudnessMeter::kHistogramBins> table = [] {
        std::array<double, LoudnessMeter::kHistogramBins> t{};
        for (int i = 0; i < LoudnessMeter::kHistogramBins; ++i)
            t[i] = BinPower(i);
        return t;
    }();
    return table;
}

// Silence has no logarithm, so a mean square of 0 gives kNoValue. A mean square of 1.0 gives
// -0.691.
double ToLufs(double meanSquare) {
    return meanSquare > 0.0 ? 10.0 * std::log10(meanSquare) + kLoudnessOffset : LoudnessMeter::kNoValue;
}

} // namespace

void DesignKWeighting(KWeightingFilter& filter, double sampleRate) {
    filter.shelf = BiquadSection{};
    filter.highPass = BiquadSection{};
    // Written as a negated comparison so that NaN is turned away too.
    if (!(sampleRate > 0.0)) return;

    {
        // Only k depends on the sample rate. Coefficients made for one rate would move the curve
        // at another, so they must be designed anew when the rate changes.
        const double k = std::tan(5284.078578647628 / sampleRate);
        const double vh = std::pow(10.0, 0.19999219269866736);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        BiquadSection& s = filter.shelf;
        s.b0 = (vh + vb * k / q + k * k) / a0;
        s.b1 = 2.0 * (k * k - vh) / a0;
        s.b2 = (vh - vb * k / q + k * k) / a0;
        s.a1 = 2.0 * (k * k - 1.0) / a0;
        s.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan(119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        BiquadSection& s = filter.highPass;
        // The three values add up to 0, so a constant offset in the input is removed.
        s.b0 = 1.0;
        s.b1 = -2.0;
        s.b2 = 1.0;
        s.a1 = 2.0 * (k * k - 1.0) / a0;
        s.a2 = (1.0 - k / q + k * k) / a0;
    }
}

double LoudnessMeter::channelWeight(int channel) const {
    if (channel < 0 || channel >= static_cast<int>(weights_.size())) return 0.0;
    return weights_[channel];
}

void LoudnessMeter::prepare(double sampleRate, int channels) {
    channels = std::max(channels, 1);
    // With channels_ at 0, process returns at once; the reset also clears results of an earlier
    // run.
    if (!(sampleRate > 0.0)) {
        channels_ = 0;
        blockSamples_ = 0;
        reset();
        return;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    // 44100 Hz gives 4410 samples per block; the lower bound keeps the later division by
    // blockSamples_ valid at tiny rates.
    blockSamples_ = std::max(1, static_cast<int>(std::lround(sampleRate * 0.1)));
    kFilters_.assign(channels, KWeightingFilter{});
    for (KWeightingFilter& f : kFilters_)
        DesignKWeighting(f, sampleRate);
    // Channels 4 and 5 weigh +1.5 dB (the surrounds of the usual 5.0 and 5.1
    // orders); every other channel counts 1.0 and none is left out.
    weights_.assign(channels, 1.0);
    for (int c = 3; c < std::min(channels, 5); ++c)
        weights_[c] = 1.41;
    sums_.assign(channels, 0.0);
    histogram_.assign(kHistogramBins, 0);
    // Builds the table here, so that the processing thread does not have to at its first gated
    // block.
    BinPowers();
    reset();
}

// Keeps the filter coefficients and clears only their states. The old ring values may stay,
// because blockFill_ = 0 prevents them from being read before they are overwritten.
void LoudnessMeter::reset() {
    for (KWeightingFilter& f : kFilters_) {
        f.shelf.clearState();
        f.highPass.clearState();
    }
    std::fill(sums_.begin(), sums_.end(), 0.0);
    std::fill(histogram_.begin(), histogram_.end(), 0);
    blockCount_ = 0;
    blockHead_ = 0;
    blockFill_ = 0;
    momentary_.store(kNoValue, std::memory_order_relaxed);
    shortTerm_.store(kNoValue, std::memory_order_relaxed);
    integrated_.store(kNoValue, std::memory_order_relaxed);
}

void LoudnessMeter::process(const float* const* channelData, int channels, int frames) {
    if (frames <= 0 || channels_ <= 0 || blockSamples_ <= 0 || channelData == nullptr) return;
    const int used = std::min(channels_, std::max(channels, 0));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < used; ++c) {
            if (channelData[c] == nullptr) continue;
            const double y = kFilters_[c].process(channelData[c][i]);
            sums_[c] += y * y;
        }
        // Blocks do not follow the caller's buffers: at 4800 samples per block and 512 frames per
        // call, the tenth call completes the first block after 192 frames.
        if (++blockCount_ >= blockSamples_) {
            finishBlock();
            blockCount_ = 0;
            std::fill(sums_.begin(), sums_.end(), 0.0);
        }
    }
}

double LoudnessMeter::blockAt(int newestOffset) const {
    // blockHead_ is the next slot to write, so the newest block lies just before it; with the head
    // at 0 that is index -1, wrapped to 29.
    int index = blockHead_ - 1 - newestOffset;
    if (index < 0) index += kMaxBlocks;
    return blocks_[index];
}

void LoudnessMeter::finishBlock() {
    double z = 0.0;
    for (int c = 0; c < channels_; ++c)
        z += weights_[c] * sums_[c] / blockSamples_;

    blocks_[blockHead_] = z;
    blockHead_ = (blockHead_ + 1) % kMaxBlocks;
    blockFill_ = std::min(blockFill_ + 1, kMaxBlocks);

    // From the fourth block on, each new block yields a 400 ms window that overlaps the previous
    // one by 300 ms.
    if (blockFill_ >= 4) {
        const double p = (blockAt(0) + blockAt(1) + blockAt(2) + blockAt(3)) * 0.25;
        const double m = ToLufs(p);
        momentary_.store(static_cast<float>(m), std::memory_order_relaxed);
        if (p > 0.0 && m >= kAbsoluteGate) {
            // -22.95 LUFS lands in bin 470; anything above +30 is counted in the last bin.
            const int bin = std::clamp(static_cast<int>((m - kAbsoluteGate) / kBinWidth), 0, kHistogramBins - 1);
            ++histogram_[bin];

            const auto& powers = BinPowers();
            double total = 0.0;
            int64_t n = 0;
            for (int i = 0; i < kHistogramBins; ++i) {
                if (histogram_[i] == 0) continue;
                total += static_cast<double>(histogram_[i]) * powers[i];
                n += histogram_[i];
            }
            if (n > 0) {
                const double ungated = ToLufs(total / static_cast<double>(n));
                // The relative gate is 10 LU below the power mean of all counted windows. One
                // window near -20 and one near -60 average to about -23, so the gate is near -33
                // and only the louder one counts.
                const double gate = ungated - 10.0;
                double sum = 0.0;
                int64_t count = 0;
                for (int i = 0; i < kHistogramBins; ++i) {
                    if (histogram_[i] == 0 || BinLoudness(i) < gate) continue;
                    sum += static_cast<double>(histogram_[i]) * powers[i];
                    count += histogram_[i];
                }
                if (count > 0)
                    integrated_.store(static_cast<float>(ToLufs(sum / static_cast<double>(count))),
                                      std::memory_order_relaxed);
            }
        }
    }

    if (blockFill_ >= kMaxBlocks) {
        double sum = 0.0;
        for (double b : blocks_)
            sum += b;
        shortTerm_.store(static_cast<float>(ToLufs(sum / kMaxBlocks)), std::memory_order_relaxed);
    }
}

} // namespace audio
