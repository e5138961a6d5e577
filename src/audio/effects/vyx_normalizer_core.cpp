/*
 * Brings up to two channels of audio towards a target loudness, then compresses, limits and meters
 * them. Each process call applies the input gain, measures K- and C-weighted loudness over several
 * windows, derives one smoothed gain from it, and runs the compressor, the 4x oversampled limiter
 * and the output volume before measuring the result. Loudness histograms filled at the end of one
 * call feed the integrated values that steer the gain in the next. prepare must succeed first, and
 * it fixes the largest block that process accepts.
 */
#include "audio/effects/vyx_normalizer_core.h"

#include "audio/effects/fft_radix2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio {

namespace {

// Energy of each histogram bin's centre, -70 + 0.1 (j + 0.5) LUFS.
std::array<double, VyxNormalizerCore::kBins> MakeBinEnergies() {
    std::array<double, VyxNormalizerCore::kBins> e{};
    for (int j = 0; j < VyxNormalizerCore::kBins; ++j)
        e[j] = std::pow(10.0, (-70.0 + 0.1 * (j + 0.5)) / 10.0);
    return e;
}
// Tabulated once so that the gating loops need no pow per bin.
const std::array<double, VyxNormalizerCore::kBins> kBinEnergy = MakeBinEnergies();

// Has to describe the same grid as Count and kBinEnergy, or the gates would compare a different
// level from the one whose energy is summed.
double BinCentre(int j) {
    return -70.0 + 0.1 * (j + 0.5);
}

// First stage of the K weighting, a high shelf. The tangent prewarps the corner so that it stays
// in place at any usable rate. The gain is 1 at DC and Vh at Nyquist, which is about +4 dB.
// Coefficients are in the order b0, b1, b2, a1, a2, already divided by a0.
void DesignShelf(BiquadSection& s, double fs) {
    const double K = std::tan(std::numbers::pi * 1681.974450955533 / fs);
    const double Q = 0.71054, Vh = 1.58486, Vb = 1.25872;
    const double a0 = 1.0 + K / Q + K * K;
    const double c[5] = {(Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0,
                         2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0};
    s.setCoefficients(c);
    s.clearState();
}

// Second stage of the K weighting. The numerator 1, -2, 1 puts a double zero at DC, and dividing
// it by a0 as well makes the gain exactly 1 at Nyquist.
void DesignHighPass(BiquadSection& s, double fs) {
    const double K = std::tan(std::numbers::pi * 38.13547087602444 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1.0 + K / Q + K * K;
    const double c[5] = {1.0 / a0, -2.0 / a0, 1.0 / a0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0};
    s.setCoefficients(c);
    s.clearState();
}

// C weighting without 1 kHz normalisation: w2 s / ((s + w1)(s + w2)) by the
// bilinear transform, poles at 20.6 Hz and 12194 Hz; used twice in series.
void DesignCSection(BiquadSection& s, double fs) {
    // sum and product stand for w1 + w2 and w1 w2 in the expanded denominator. The numerator b0,
    // 0, -b0 gives zeros at DC and at Nyquist.
    const double w2 = 76617.16163574788, sum = 76746.59525307578, product = 9916836.379911212;
    const double T = 2.0 * fs;
    const double D = T * T + T * sum + product;
    const double b0 = T * w2 / D;
    const double c[5] = {b0, 0.0, -b0, (2.0 * product - 2.0 * T * T) / D, (T * T - T * sum + product) / D};
    s.setCoefficients(c);
    s.clearState();
}

// The limiter holds the 4x signal this far under the ceiling: decimating the
// limited (and where needed clipped) signal overshoots it a little, and the
// output's true peak must stay under the ceiling the user set.
const double kLimiterMargin = std::pow(10.0, -0.3 / 20.0);

// A not-a-number input fails the comparison and also yields -120.
double ToDb(double x) {
    return x > 1e-12 ? 20.0 * std::log10(x) : -120.0;
}

// exp(-frames / tau); a time constant of 0 or less (or not a number) acts at
// once instead of letting the smoothing diverge.
double Coefficient(double frames, double tau) {
    return tau > 0.0 ? std::exp(-frames / tau) : 0.0;
}

} // namespace

VyxMeters::VyxMeters() {
    for (auto& g : referenceGainDb)
        g.store(0.0f, std::memory_order_relaxed);
    for (auto& b : spectrum)
        b.store(-100.0f, std::memory_order_relaxed);
}

// The negated test also drops not-a-number values. Bins are 0.1 wide from -70 up, so -69.75 gives
// index 2.5 and lands in bin 2, whose centre is -69.75; anything past the top is kept in the last
// bin.
void VyxNormalizerCore::Count(Histogram& h, double lufs) {
    if (!(lufs >= -70.0)) return;
    const double index = std::min((lufs + 70.0) / 0.1, static_cast<double>(kBins - 1));
    ++h[static_cast<int>(index)];
}

// Two-pass gated mean. The first pass averages the energy of all entries, the second only that of
// bins at most 10 dB below this average. Equal counts near -20 and -50 average to about -23, the
// gate falls at -33, and the result is about -20. Fewer than 4 entries give -70, which callers
// treat as no measurement.
double VyxNormalizerCore::GatedIntegrated(const Histogram& h) {
    int64_t n = 0;
    double energy = 0.0;
    for (int j = 0; j < kBins; ++j) {
        n += h[j];
        energy += static_cast<double>(h[j]) * kBinEnergy[j];
    }
    if (n < 4) return -70.0;
    const double ungated = 10.0 * std::log10(energy / static_cast<double>(n));
    const double gate = ungated - 10.0;
    int64_t m = 0;
    double gated = 0.0;
    for (int j = 0; j < kBins; ++j)
        if (BinCentre(j) >= gate) {
            m += h[j];
            gated += static_cast<double>(h[j]) * kBinEnergy[j];
        }
    return m > 0 ? 10.0 * std::log10(gated / static_cast<double>(m)) : ungated;
}

// Spread between the 10th and 95th percentile of the entries that lie no more than 20 dB below the
// ungated mean. It returns 0 for fewer than 10 entries in total or fewer than 2 above the gate.
double VyxNormalizerCore::LoudnessRange(const Histogram& h) {
    int64_t n = 0;
    double energy = 0.0;
    for (int j = 0; j < kBins; ++j) {
        n += h[j];
        energy += static_cast<double>(h[j]) * kBinEnergy[j];
    }
    if (n < 10) return 0.0;
    const double gate = 10.0 * std::log10(energy / static_cast<double>(n)) - 20.0;
    int first = 0;
    while (first < kBins && BinCentre(first) < gate)
        ++first;
    int64_t m = 0;
    for (int j = first; j < kBins; ++j)
        m += h[j];
    if (m < 2) return 0.0;
    // Ranks are counted from 1 and rounded up: with 15 entries above the gate, low is the bin that
    // holds the 2nd and high the bin that holds the 15th.
    const int64_t lo = static_cast<int64_t>(std::ceil(0.1 * static_cast<double>(m)));
    const int64_t hi = static_cast<int64_t>(std::ceil(0.95 * static_cast<double>(m)));
    double low = gate, high = gate;
    bool lowFound = false, highFound = false;
    int64_t sum = 0;
    for (int j = first; j < kBins && !highFound; ++j) {
        sum += h[j];
        if (!lowFound && sum >= lo) {
            low = BinCentre(j);
            lowFound = true;
        }
        if (sum >= hi) {
            high = BinCentre(j);
            highFound = true;
        }
    }
    return std::max(high - low, 0.0);
}

// Allocates every buffer and clears the signal state. The channel count is ignored because
// filters, oversampler and limiter are set up for two channels in any case. prepared_ is set last,
// and bad arguments leave it false so that process does nothing.
void VyxNormalizerCore::prepare(double rate, int largestBlock, int /*channels*/) {
    if (!(rate > 0.0) || largestBlock <= 0) {
        prepared_ = false;
        return;
    }
    rate_ = rate;
    for (int c = 0; c < 2; ++c) {
        DesignShelf(kIn_[c][0], rate);
        DesignHighPass(kIn_[c][1], rate);
        DesignShelf(kOut_[c][0], rate);
        DesignHighPass(kOut_[c][1], rate);
        DesignCSection(cIn_[c][0], rate);
        DesignCSection(cIn_[c][1], rate);
    }

    length400_ = std::max(1, static_cast<int>(rate * 0.4));
    length3s_ = std::max(1, static_cast<int>(rate * 3.0));
    length10s_ = std::max(1, static_cast<int>(rate * 10.0));
    // The input rings hold 10 s, the longest window a custom length may ask for. The output ring
    // holds exactly its single 3 s window, which is why measureOutput can replace the oldest value
    // directly.
    kRing_.assign(length10s_, 0.0f);
    cRing_.assign(length10s_, 0.0f);
    outRing_.assign(length3s_, 0.0f);
    position_ = 0;
    outPosition_ = 0;
    customLength_ = 1;
    kSum400_ = kSum3s_ = kSumCustom_ = cSum400_ = cSum3s_ = cSumCustom_ = outSum_ = 0.0;
    gatedK_ = gatedC_ = 0;
    activeFrames_ = silentFrames_ = 0;
    framesSeen_ = 0;
    active_ = false;
    for (auto& h : histograms_)
        h.fill(0);
    integratedK_ = integratedC_ = -70.0;
    histogramClock_ = meterClock_ = 0;
    std::fill(std::begin(holds_), std::end(holds_), 0.0);

    gain_ = 1.0;
    previousGain_ = 1.0;
    previousInputGain_ = 1.0;
    previousOutputVol_ = 1.0;
    std::fill(std::begin(referenceGains_), std::end(referenceGains_), 1.0);
    compEnvelope_ = -120.0;
    compAverage_ = 0.0;
    largest_ = largestBlock;
    oversampler_.prepare(2, largestBlock);
    // The limiter works on the oversampled signal, so it gets four times the rate.
    limiter_.prepare(4.0 * rate, 2);

    spectrumRing_.assign(kSpectrumSize, 0.0f);
    spectrumPosition_ = 0;
    fft_.assign(kSpectrumSize, {0.0f, 0.0f});
    window_.resize(kSpectrumSize);
    double windowSum = 0.0;
    for (int i = 0; i < kSpectrumSize; ++i) {
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kSpectrumSize - 1)));
        windowSum += window_[i];
    }
    // Scales the Hann window to a mean of 1, which makes up for the level it takes away from the
    // spectrum.
    for (float& w : window_)
        w = static_cast<float>(w * kSpectrumSize / windowSum);
    const double nyquist = rate / 2.0;
    for (int b = 0; b < VyxMeters::kBands; ++b) {
        // Band edges are spaced evenly in pitch: band 0 spans 20 to about 21.5 Hz and band 48
        // starts near 632 Hz.
        const double f0 = 20.0 * std::pow(1000.0, b / 96.0), f1 = 20.0 * std::pow(1000.0, (b + 1) / 96.0);
        const int half = kSpectrumSize / 2;
        bandFirst_[b] = std::clamp(static_cast<int>(f0 / nyquist * half), 0, half);
        // Low bands can be narrower than one FFT bin. The forced minimum of one bin keeps them
        // from being empty, so neighbours may show the same bin.
        bandEnd_[b] = std::max(std::min(static_cast<int>(f1 / nyquist * half), half), bandFirst_[b] + 1);
        meters_.spectrum[b].store(-100.0f, std::memory_order_relaxed);
    }
    meters_.outputEstimate.store(-70.0f, std::memory_order_relaxed);
    prepared_ = true;
}

// Restarts the integrated loudness, both the pair that steers the gain (histograms 2 and 3) and
// the pair that is displayed (4 and 5). Histograms 0 and 1 hold the loudness ranges and stay;
// clearRange empties those.
void VyxNormalizerCore::resetMeasurement() {
    gatedK_ = gatedC_ = 0;
    for (int i = 2; i < 6; ++i)
        histograms_[i].fill(0);
    integratedK_ = integratedC_ = -70.0;
    meters_.integrated.store(-70.0f, std::memory_order_relaxed);
    meters_.activeFrames.store(0, std::memory_order_relaxed);
}

void VyxNormalizerCore::clearRanges() {
    clearRange(0);
    clearRange(1);
}

void VyxNormalizerCore::clearRange(int side) {
    if (side < 0 || side > 1) return;
    histograms_[side].fill(0);
    (side == 0 ? meters_.inputRange : meters_.outputRange).store(0.0f, std::memory_order_relaxed);
}

// position_ is the next slot to write, so stepping back before each read starts at the newest
// value. count must not exceed length10s_.
double VyxNormalizerCore::sumNewest(const std::vector<float>& ring, int count) const {
    double sum = 0.0;
    int index = position_;
    for (int i = 0; i < count; ++i) {
        index = index == 0 ? length10s_ - 1 : index - 1;
        sum += ring[index];
    }
    return sum;
}

void VyxNormalizerCore::recomputeSums() {
    kSum400_ = sumNewest(kRing_, length400_);
    kSum3s_ = sumNewest(kRing_, length3s_);
    kSumCustom_ = sumNewest(kRing_, customLength_);
    cSum400_ = sumNewest(cRing_, length400_);
    cSum3s_ = sumNewest(cRing_, length3s_);
    cSumCustom_ = sumNewest(cRing_, customLength_);
}

// Expects the sum of squared weighted samples over length frames. A mean of 1e-10 or less,
// including a slightly negative one left by rounding in the running sums, returns -70 and never
// reaches the logarithm.
double VyxNormalizerCore::ringLoudness(double sum, int length) const {
    const double mean = sum / length;
    return mean > 1e-10 ? 10.0 * std::log10(mean) - 0.691 : -70.0;
}

// Runs the K and C filters over the block and updates the 400 ms, 3 s and custom windows together.
// Both weightings are always measured, so switching between them finds filled windows; cWeighted
// only selects which one decides activity and is shown.
void VyxNormalizerCore::measureInput(float** ch, int c, int n, bool cWeighted, double customMs) {
    const double wanted = std::trunc(customMs * rate_ / 1000.0);
    // Kept between 1 frame and the whole ring; a not-a-number length also ends up at 1. 3000 ms at
    // 48000 Hz gives 144000 frames.
    const int custom = wanted >= 1.0 ? static_cast<int>(std::min(wanted, static_cast<double>(length10s_))) : 1;
    if (custom != customLength_) {
        customLength_ = custom;
        // The running sum belongs to the old length, so it has to be rebuilt from the ring before
        // the loop goes on adding and dropping values.
        kSumCustom_ = sumNewest(kRing_, customLength_);
        cSumCustom_ = sumNewest(cRing_, customLength_);
    }
    // Index of the value written lag frames ago, for lags from 1 to length10s_. The longest lag
    // leads back to position_ itself, the oldest value and the next to be overwritten.
    auto back = [this](int lag) { return position_ - lag < 0 ? position_ - lag + length10s_ : position_ - lag; };

    framesSeen_ += n;
    double energyK = 0.0, energyC = 0.0;
    for (int i = 0; i < n; ++i) {
        double k2 = 0.0, c2 = 0.0;
        for (int s = 0; s < c; ++s) {
            const double x = ch[s][i];
            const double k = kIn_[s][1].process(kIn_[s][0].process(x));
            const double w = cIn_[s][1].process(cIn_[s][0].process(x));
            k2 += k * k;
            c2 += w * w;
        }
        energyK += k2;
        energyC += c2;
        // Running window sums: add the newest frame, drop the one that leaves
        // each window (read before the write, as the longest window may be
        // the whole ring).
        const float kf = static_cast<float>(k2), cf = static_cast<float>(c2);
        const int i400 = back(length400_), i3s = back(length3s_), iCustom = back(customLength_);
        kSum400_ += kf - kRing_[i400];
        kSum3s_ += kf - kRing_[i3s];
        kSumCustom_ += kf - kRing_[iCustom];
        cSum400_ += cf - cRing_[i400];
        cSum3s_ += cf - cRing_[i3s];
        cSumCustom_ += cf - cRing_[iCustom];
        kRing_[position_] = kf;
        cRing_[position_] = cf;
        if (++position_ == length10s_) {
            position_ = 0;
            // Rounding of the running sums would build up over hours and
            // leave a floor under quiet passages after loud ones.
            recomputeSums();
        }
    }

    // Loudness of this block alone. Silence gets -200, well under the -70 gate, so it counts
    // neither as gated nor as active.
    blockK_ = energyK > 1e-20 ? 10.0 * std::log10(energyK / n) - 0.691 : -200.0;
    blockC_ = energyC > 1e-20 ? 10.0 * std::log10(energyC / n) - 0.691 : -200.0;
    if (blockK_ > -70.0) gatedK_ += n;
    if (blockC_ > -70.0) gatedC_ += n;

    active_ = (cWeighted ? blockC_ : blockK_) > -70.0;
    if (active_) {
        activeFrames_ += n;
        silentFrames_ = 0;
        meters_.activeFrames.fetch_add(n, std::memory_order_relaxed);
    } else {
        // One quiet block restarts the count of active frames, so wantedGain must see a full run
        // of active audio again before it relies on its window.
        silentFrames_ += n;
        activeFrames_ = 0;
    }
    if (silentFrames_ > static_cast<int64_t>(0.2 * rate_)) {
        // A pause: the next track's gain decision starts afresh.
        gatedK_ = gatedC_ = 0;
        // Only the histograms that steer the gain are emptied. The displayed integrated value
        // lives in 4 and 5 and survives pauses.
        histograms_[2].fill(0);
        histograms_[3].fill(0);
        integratedK_ = integratedC_ = -70.0;
    }

    momentaryK_ = ringLoudness(kSum400_, length400_);
    momentaryC_ = ringLoudness(cSum400_, length400_);
    shortK_ = ringLoudness(kSum3s_, length3s_);
    shortC_ = ringLoudness(cSum3s_, length3s_);
    customK_ = ringLoudness(kSumCustom_, customLength_);
    customC_ = ringLoudness(cSumCustom_, customLength_);
    meters_.custom.store(static_cast<float>(cWeighted ? customC_ : customK_), std::memory_order_relaxed);
}

// Returns the linear gain that would bring the chosen reference to the target: 0 is the 400 ms
// window, 1 the 3 s window, 2 the integrated value and 3 the custom window. It changes no member
// state, so process can also ask it about references that are not in use.
double VyxNormalizerCore::wantedGain(int reference, bool cWeighted, double current, const VyxParams& p,
                                     bool& warming) const {
    warming = false;
    if (!p.normalize) return 1.0;
    // During silence an attenuation is held but a boost is drawn back to 1, so that background
    // noise is not lifted.
    if (!active_) return std::min(1.0, current);
    const int64_t gateFrames = static_cast<int64_t>(0.4 * rate_);
    const int64_t gated = cWeighted ? gatedC_ : gatedK_;
    const double integrated = cWeighted ? integratedC_ : integratedK_;
    int64_t required = gateFrames;
    double reference_value = -70.0;
    switch (reference) {
    case 0:
        required = length400_;
        reference_value = cWeighted ? momentaryC_ : momentaryK_;
        break;
    case 1:
        required = length3s_;
        reference_value = cWeighted ? shortC_ : shortK_;
        break;
    case 2:
        reference_value = gated > gateFrames ? integrated : -70.0;
        break;
    default:
        required = customLength_;
        reference_value = cWeighted ? customC_ : customK_;
        break;
    }
    // Until enough active frames have passed, the window still contains silence and would read too
    // low. The loudness of the current block stands in for it.
    warming = activeFrames_ < required;
    const double f = warming ? (cWeighted ? blockC_ : blockK_) : reference_value;
    if (f <= -69.0) return 1.0;
    double z = p.targetLufs - f;
    if (std::isnan(z)) return 1.0;
    if (warming || activeFrames_ < length400_) {
        // An early estimate may turn the audio down but not up.
        z = std::min(z, 0.0);
    } else if (z > 0.0) {
        // Limits the boost of a quiet passage by the integrated loudness. With a target of -14, a
        // momentary -30 and an integrated -20, the wanted +16 dB is cut to -14 + 20 + 3 = +9 dB.
        if (reference != 3 && gated > gateFrames && integrated > -69.0)
            z = std::min(z, p.targetLufs - integrated + 3.0);
        // If the integrated loudness is more than 3 dB over the target, the limit itself is
        // negative; a quiet passage is then left alone instead of being turned down.
        z = std::max(z, 0.0);
    }
    return std::pow(10.0, std::clamp(z, -40.0, 24.0) / 20.0);
}

// Moves the gain one step per call. The coefficient depends on the block length n, so the speed in
// seconds does not depend on the block size: 480 frames with a 100 ms time constant at 48000 Hz
// close about 9.5 % of the gap. With warming set, a downward move uses 5 ms instead of downMs.
void VyxNormalizerCore::smooth(double& gain, double wanted, bool warming, int n, const VyxParams& p) const {
    double coefficient;
    if (wanted < gain) {
        coefficient = warming ? Coefficient(n, 0.005 * rate_) : Coefficient(n, p.downMs * rate_ / 1000.0);
    } else {
        const double distance = std::abs(ToDb(std::max(wanted, 1e-6)) - ToDb(std::max(gain, 1e-6)));
        // Rising slows down near the goal: the time constant is close to upMs for a large
        // distance, about 1.74 times it at 3 dB, and 3 times it as the distance reaches 0.
        coefficient = Coefficient(n, (1.0 + 2.0 * std::exp(-distance / 3.0)) * p.upMs * rate_ / 1000.0);
    }
    gain = (1.0 - coefficient) * wanted + coefficient * gain;
}

// Compresses both channels by one gain taken from the louder one, which keeps the stereo image in
// place. Returns the deepest reduction in dB, 0 or less, without the make-up part.
double VyxNormalizerCore::glueCompress(float** ch, int c, int n, const VyxParams& p) {
    const double attack = Coefficient(1.0, rate_ * p.compAttack / 1000.0);
    const double release = Coefficient(1.0, rate_ * p.compRelease / 1000.0);
    const double average = Coefficient(1.0, 0.3 * rate_);
    // Below 1 the law would turn into an upward expander; such a stored value
    // compresses nothing.
    const double slope = p.compRatio >= 1.0 ? 1.0 / p.compRatio - 1.0 : 0.0;
    const double threshold = p.compThresh;
    double smallest = 0.0;
    for (int i = 0; i < n; ++i) {
        float peak = std::abs(ch[0][i]);
        if (c > 1) peak = std::max(peak, std::abs(ch[1][i]));
        const double level = ToDb(peak);
        const double k = level > compEnvelope_ ? attack : release;
        compEnvelope_ = (1.0 - k) * level + k * compEnvelope_;
        const double x = compEnvelope_ - threshold;
        double reduction = 0.0;
        // Soft knee 6 dB wide around the threshold. With a ratio of 4 the slope is -0.75: 6 dB
        // over gives -4.5 dB, at the threshold it is about -0.56 dB, and at +3 both branches give
        // -2.25 dB.
        if (x >= 3.0)
            reduction = slope * x;
        else if (x > -3.0)
            reduction = slope * (x + 3.0) * (x + 3.0) / 12.0;
        compAverage_ = (1.0 - average) * reduction + average * compAverage_;
        // Subtracting the slow average of the reduction acts as automatic make-up gain. A steady
        // reduction is cancelled within a few times 0.3 s and only changes remain audible. The
        // factor can exceed 1 after loud passages, so the limiter has to come later.
        const float g = static_cast<float>(std::pow(10.0, (reduction - compAverage_) / 20.0));
        for (int s = 0; s < c; ++s)
            ch[s][i] *= g;
        smallest = std::min(smallest, reduction);
    }
    return smallest;
}

// Called only when the ring has just been filled to its end, so index 0 is the oldest sample and
// the window lines up with time order.
void VyxNormalizerCore::updateSpectrum() {
    for (int i = 0; i < kSpectrumSize; ++i)
        fft_[i] = {spectrumRing_[i] * window_[i], 0.0f};
    FftRadix2(fft_.data(), kSpectrumSize);
    for (int b = 0; b < VyxMeters::kBands; ++b) {
        float largest = 0.0f;
        for (int k = bandFirst_[b]; k < bandEnd_[b]; ++k)
            largest = std::max(largest, std::abs(fft_[k]));
        // A bin magnitude of 1024 reads as 0 dB, and the display stops at -100 dB. Each transform
        // moves a band 40 % of the way: from -100 towards -20 the first step reaches -68.
        const double level = largest / 1024.0;
        const double dB = level > 1e-5 ? 20.0 * std::log10(level) : -100.0;
        auto& value = meters_.spectrum[b];
        const double v = value.load(std::memory_order_relaxed);
        value.store(static_cast<float>(v + (dB - v) * 0.4), std::memory_order_relaxed);
    }
}

void VyxNormalizerCore::measureOutput(float** ch, int c, int n, bool cWeighted) {
    for (int i = 0; i < n; ++i) {
        const float mono = c > 1 ? (ch[0][i] + ch[1][i]) * 0.5f : ch[0][i];
        spectrumRing_[spectrumPosition_] = mono;
        if (++spectrumPosition_ == kSpectrumSize) {
            updateSpectrum();
            spectrumPosition_ = 0;
        }
        double k2 = 0.0;
        for (int s = 0; s < c; ++s) {
            const double k = kOut_[s][1].process(kOut_[s][0].process(ch[s][i]));
            k2 += k * k;
        }
        const float kf = static_cast<float>(k2);
        // The ring is exactly as long as its window, so the value about to be overwritten is the
        // one that leaves the sum.
        outSum_ += kf - outRing_[outPosition_];
        outRing_[outPosition_] = kf;
        if (++outPosition_ == length3s_) {
            outPosition_ = 0;
            outSum_ = 0.0;
            // Summing afresh on each wrap removes the rounding error that the running sum has
            // gathered.
            for (float e : outRing_)
                outSum_ += e;
        }
    }

    meterClock_ += n;
    if (meterClock_ >= 512) {
        meterClock_ = 0;
        meters_.momentary.store(static_cast<float>(cWeighted ? momentaryC_ : momentaryK_), std::memory_order_relaxed);
        meters_.shortTerm.store(static_cast<float>(cWeighted ? shortC_ : shortK_), std::memory_order_relaxed);
        // Momentary, short-term and integrated values describe the signal after the input gain but
        // before normalisation. The output estimate adds the current gain to the integrated value
        // and ignores the compressor, limiter and volume.
        const double shown = GatedIntegrated(histograms_[cWeighted ? 5 : 4]);
        meters_.integrated.store(static_cast<float>(shown), std::memory_order_relaxed);
        const double gainDb = meters_.gainDb.load(std::memory_order_relaxed);
        meters_.outputEstimate.store(static_cast<float>(shown <= -69.0 ? -70.0 : shown + gainDb),
                                     std::memory_order_relaxed);
    }

    const int step = std::max(1, static_cast<int>(0.1 * rate_));
    histogramClock_ += n;
    if (histogramClock_ >= step) {
        // Keeps the remainder, so that blocks which do not divide 0.1 s evenly still give one
        // entry per 0.1 s on average. One call adds at most one entry to each histogram.
        histogramClock_ -= step;
        // Windows that are not yet full after prepare are no measurements:
        // their zeros would widen the range and lower the integrated value.
        if (framesSeen_ >= length3s_) {
            Count(histograms_[0], shortK_);
            Count(histograms_[1], ringLoudness(outSum_, length3s_));
        }
        meters_.inputRange.store(static_cast<float>(LoudnessRange(histograms_[0])), std::memory_order_relaxed);
        meters_.outputRange.store(static_cast<float>(LoudnessRange(histograms_[1])), std::memory_order_relaxed);
        if (framesSeen_ >= length400_) {
            // Histograms 2 and 4 receive the same K values, and 3 and 5 the same C values. They
            // differ only in that a pause empties 2 and 3.
            Count(histograms_[2], momentaryK_);
            Count(histograms_[4], momentaryK_);
            Count(histograms_[3], momentaryC_);
            Count(histograms_[5], momentaryC_);
        }
        integratedK_ = GatedIntegrated(histograms_[2]);
        integratedC_ = GatedIntegrated(histograms_[3]);
    }
}

// Works in place on at most the first two channels; further ones are left untouched. A call with
// more than the prepared number of frames returns without changing anything.
void VyxNormalizerCore::process(float** ch, int channelCount, int n, const VyxParams& p) {
    if (!prepared_ || ch == nullptr || n <= 0 || n > largest_ || channelCount <= 0) return;
    const int c = std::min(channelCount, 2);
    const int mode = p.mode >= 0 && p.mode <= 7 ? p.mode : 2;
    // Modes 0 to 3 choose the reference with K weighting, and 4 to 7 the same references with C
    // weighting. Mode 6 therefore means the integrated value, C-weighted.
    const int reference = mode % 4;
    const bool cWeighted = mode >= 4;
    meters_.calls.fetch_add(1, std::memory_order_relaxed);

    // Input gain, ramped from the previous call's factor.
    const double inputGain = std::isfinite(p.inputGainDb) ? std::pow(10.0, p.inputGainDb / 20.0) : previousInputGain_;
    double inPeaks[2] = {0.0, 0.0};
    for (int s = 0; s < c; ++s) {
        float peak = 0.0f;
        for (int i = 0; i < n; ++i) {
            // The ramp stops one step short of the new factor, and the next call starts exactly on
            // it. A gain that is not finite leaves the previous factor in force.
            const double g = previousInputGain_ + (inputGain - previousInputGain_) * i / n;
            ch[s][i] = static_cast<float>(ch[s][i] * g);
            peak = std::max(peak, std::abs(ch[s][i]));
        }
        inPeaks[s] = peak;
    }
    previousInputGain_ = inputGain;

    measureInput(ch, c, n, cWeighted, p.customMs);

    bool warming = false;
    smooth(gain_, wantedGain(reference, cWeighted, gain_, p, warming), warming, n, p);
    meters_.gainDb.store(static_cast<float>(ToDb(gain_)), std::memory_order_relaxed);
    // These four gains only feed the meters, showing what each reference would do; the audio gets
    // gain_ alone.
    for (int r = 0; r < 4; ++r) {
        bool w = false;
        smooth(referenceGains_[r], wantedGain(r, cWeighted, referenceGains_[r], p, w), w, n, p);
        meters_.referenceGainDb[r].store(static_cast<float>(ToDb(referenceGains_[r])), std::memory_order_relaxed);
    }

    // The gain moves once per call; it is ramped across the call from the
    // previous call's value so that its steps do not click.
    for (int s = 0; s < c; ++s)
        for (int i = 0; i < n; ++i)
            ch[s][i] = static_cast<float>(ch[s][i] * (previousGain_ + (gain_ - previousGain_) * i / n));
    previousGain_ = gain_;

    meters_.compressorDb.store(p.compOn ? static_cast<float>(glueCompress(ch, c, n, p)) : 0.0f,
                               std::memory_order_relaxed);

    const double ceiling = std::pow(10.0, p.ceilingDb / 20.0);
    limiter_.setCeiling(ceiling * kLimiterMargin);
    float* quad[2] = {nullptr, nullptr};
    for (int s = 0; s < c; ++s) {
        oversampler_.upsample(s, ch[s], n);
        quad[s] = oversampler_.buffer4x(s);
    }
    const double limited = limiter_.process(quad, c, 4 * n);
    meters_.limiterDb.store(static_cast<float>(std::max(ToDb(limited), -60.0)), std::memory_order_relaxed);
    // The final clamp uses the ceiling itself, without the margin, and catches any overshoot that
    // downsampling still leaves.
    const float clampTo = static_cast<float>(ceiling);
    for (int s = 0; s < c; ++s) {
        oversampler_.downsample(s, ch[s], n);
        for (int i = 0; i < n; ++i)
            ch[s][i] = std::clamp(ch[s][i], -clampTo, clampTo);
    }

    // The output volume only attenuates (0 to 1, a value past either end is
    // taken at it); a change ramps over the call so that moving the fader
    // never clicks.
    const double volume =
        p.outputVol < 0.9999f && std::isfinite(p.outputVol) ? std::max(0.0, static_cast<double>(p.outputVol)) : 1.0;
    // The previous volume is tested too, so that a return to 1 is ramped as well.
    if (volume != 1.0 || previousOutputVol_ != 1.0)
        for (int s = 0; s < c; ++s)
            for (int i = 0; i < n; ++i)
                ch[s][i] = static_cast<float>(ch[s][i] * (previousOutputVol_ + (volume - previousOutputVol_) * i / n));
    previousOutputVol_ = volume;

    double outPeaks[2] = {0.0, 0.0};
    for (int s = 0; s < c; ++s) {
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(ch[s][i]));
        outPeaks[s] = peak;
    }
    // Peaks rise at once and fall with a 120 ms time constant: 480 frames at 48000 Hz multiply the
    // held value by about 0.92. Mono input shows the same value on left and right.
    const double decay = std::exp(-n / (0.12 * rate_));
    const double peaks[4] = {inPeaks[0], c > 1 ? inPeaks[1] : inPeaks[0], outPeaks[0],
                             c > 1 ? outPeaks[1] : outPeaks[0]};
    std::atomic<float>* published[4] = {&meters_.inputPeakL, &meters_.inputPeakR, &meters_.outputPeakL,
                                        &meters_.outputPeakR};
    for (int i = 0; i < 4; ++i) {
        holds_[i] = peaks[i] >= holds_[i] ? peaks[i] : holds_[i] * decay;
        published[i]->store(static_cast<float>(std::max(ToDb(holds_[i]), -70.0)), std::memory_order_relaxed);
    }

    // Comes last because it needs the finished output, as well as the gain and the input loudness
    // of this same call.
    measureOutput(ch, c, n, cWeighted);
}

} // namespace audio
