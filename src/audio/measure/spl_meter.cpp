/*
 * Measures sound level from raw samples: unweighted, A-weighted and C-weighted mean squares feed
 * fast and slow averages, per-second blocks, peaks and noise exposure. prepare designs the filters
 * for a sample rate and must come before process whenever rate or channel count changes. process
 * works sample by sample and calls finishSecond each time a second's worth has gathered, even
 * across calls. Results go into the atomics of published_, from which snapshot reads without a
 * lock. Apart from exposure, levels are relative to full scale, with no calibration added.
 */
#include "audio/measure/spl_meter.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

// Maps the analogue section (p·s² + q) / (s² + d1·s + d0) to digital with s = K(1 − z⁻¹)/(1 + z⁻¹), K = 2·rate.
void Bilinear(BiquadSection& s, double p, double q, double d1, double d0, double rate) {
    // Multiplying out by (1 + z⁻¹)² gives p·k² + q for the outer numerator terms and 2(q - p·k²)
    // for the middle one. Dividing everything by a0 makes the leading denominator term 1, so only
    // five coefficients are passed on.
    const double k = 2.0 * rate, k2 = k * k;
    const double a0 = k2 + d1 * k + d0;
    const double c[5] = {(p * k2 + q) / a0, 2.0 * (q - p * k2) / a0, (p * k2 + q) / a0, 2.0 * (d0 - k2) / a0,
                         (k2 - d1 * k + d0) / a0};
    s.setCoefficients(c);
    s.clearState();
}

// kTwoW1 and kW1Sq are the expansion of (s + w)² with w about 129.43 rad/s, or 20.6 Hz; the W4
// pair does the same for about 12194 Hz.
constexpr double kTwoW1 = 258.85463058607274, kW1Sq = 16751.42994396305;
constexpr double kTwoW4 = 153237.05017391907, kW4Sq = 5870398386.501047;
constexpr double kW2PlusW3 = 5312.526671017711, kW2TimesW3 = 3135882.212936088;

} // namespace

// A mean square is a power, hence the factor 10: 0.01 gives -20 dB. -120 replaces zero and NaN but
// is no lower limit, as 1e-13 still gives -130.
float MeanSquareToDb(double v) {
    return v > 0.0 ? static_cast<float>(10.0 * std::log10(v)) : -120.0f;
}

void DesignAWeighting(BiquadSection s[3], double rate) {
    // Raises the amplitude by 20 × 0.099985, about 2 dB, which makes up for the filter's loss at 1
    // kHz so that the curve passes through 0 dB there.
    const double ga = std::pow(10.0, 0.099985);
    Bilinear(s[0], 1.0, 0.0, kTwoW1, kW1Sq, rate);
    Bilinear(s[1], 1.0, 0.0, kTwoW4, kW4Sq, rate);
    Bilinear(s[2], 0.0, ga * kW4Sq, kW2PlusW3, kW2TimesW3, rate);
}

void DesignCWeighting(BiquadSection s[2], double rate) {
    const double gc = std::pow(10.0, 0.003095);
    Bilinear(s[0], 1.0, 0.0, kTwoW1, kW1Sq, rate);
    Bilinear(s[1], 0.0, gc * kW4Sq, kTwoW4, kW4Sq, rate);
}

SplMeter::SplMeter() {
    for (auto& p : published_)
        p.store(kNoLevel);
    published_[PDoseO].store(0.0f);
    published_[PDoseN].store(0.0f);
    prepare(48000.0, 1);
}

// Replaces the filter vectors, so it must not run at the same time as process. Each channel gets
// its own filters because they carry state from sample to sample.
void SplMeter::prepare(double rate, int channels) {
    sampleRate_ = rate;
    channels_ = std::max(channels, 1);
    aFilters_.assign(channels_, {});
    cFilters_.assign(channels_, {});
    for (int c = 0; c < channels_; ++c) {
        DesignAWeighting(aFilters_[c].data(), sampleRate_);
        DesignCWeighting(cFilters_[c].data(), sampleRate_);
    }
    // Time constants are 0.125 s and 1 s. At 48000 Hz the fast coefficient is about 1/6000, so
    // after 6000 samples a step has been followed to 63 %.
    fastCoef_ = 1.0 - std::exp(-1.0 / (sampleRate_ * 0.125));
    slowCoef_ = 1.0 - std::exp(-1.0 / sampleRate_);
    for (SplBand& b : bands_)
        b.fast = b.slow = 0.0;
    reset();
}

// Restarts block averages, peaks and exposure but leaves the fast and slow averages and the filter
// state running. Old ring contents may stay, since a zero blockCount keeps them from being read.
void SplMeter::reset() {
    for (SplBand& b : bands_) {
        b.blockHead = 0;
        b.blockCount = 0;
        b.blockSum = 0.0;
    }
    blockCount_ = 0;
    peakDb_ = peakCDb_ = -120.0;
    doseO_ = doseN_ = 0.0;
    for (int i = PZLeq1; i <= PPeakC; ++i)
        publish(i, kNoLevel);
    publish(PDoseO, 0.0f);
    publish(PDoseN, 0.0f);
}

void SplMeter::process(const float* const* data, int channels, int frames) {
    if (data == nullptr || frames <= 0) return;
    const int used = std::max(1, std::min(channels_, channels));
    const int secondLength = static_cast<int>(sampleRate_);
    for (int i = 0; i < frames; ++i) {
        double sz = 0.0, sa = 0.0, sc = 0.0, peak = 0.0, peakC = 0.0;
        for (int ch = 0; ch < used; ++ch) {
            // A null channel counts as silence but still takes part in the average.
            const double x = data[ch] != nullptr ? data[ch][i] : 0.0;
            double a = x;
            for (BiquadSection& s : aFilters_[ch])
                a = s.process(a);
            double c = x;
            for (BiquadSection& s : cFilters_[ch])
                c = s.process(c);
            sz += x * x;
            sa += a * a;
            sc += c * c;
            peak = std::max(peak, std::fabs(x));
            peakC = std::max(peakC, std::fabs(c));
        }
        // Power is averaged over the channels: 0.01 in one of two channels gives 0.005, or -23 dB
        // instead of -20. The order unweighted, A, C is the band index used from here on.
        const double m[3] = {sz / used, sa / used, sc / used};
        for (int b = 0; b < 3; ++b) {
            bands_[b].fast += fastCoef_ * (m[b] - bands_[b].fast);
            bands_[b].slow += slowCoef_ * (m[b] - bands_[b].slow);
            bands_[b].blockSum += m[b];
        }
        if (peak > 0.0) peakDb_ = std::max(peakDb_, 20.0 * std::log10(peak));
        if (peakC > 0.0) peakCDb_ = std::max(peakCDb_, 20.0 * std::log10(peakC));
        if (++blockCount_ >= secondLength) finishSecond();
    }
    for (int b = 0; b < 3; ++b) {
        // Adding b works only while the slots for the three bands follow one another in the same
        // order as bands_.
        publish(PZFast + b, MeanSquareToDb(bands_[b].fast));
        publish(PZSlow + b, MeanSquareToDb(bands_[b].slow));
    }
    publish(PFsPeak, static_cast<float>(peakDb_));
    publish(PPeakC, static_cast<float>(peakCDb_));
}

void SplMeter::finishSecond() {
    for (int b = 0; b < 3; ++b) {
        SplBand& band = bands_[b];
        const size_t capacity = band.blocks.size();
        band.blocks[band.blockHead] = blockCount_ > 0 ? band.blockSum / blockCount_ : 0.0;
        band.blockHead = (band.blockHead + 1) % capacity;
        if (band.blockCount < capacity) ++band.blockCount;
        band.blockSum = 0.0;
        const size_t n = band.blockCount;
        const size_t recent = std::min<size_t>(60, n);
        double sum1 = 0.0, sum10 = 0.0;
        // Oldest first, as the seconds came.
        for (size_t i = 0; i < n; ++i) {
            // blockHead is one past the newest block, so going back n reaches the oldest; adding
            // capacity first keeps the unsigned index from dropping below zero.
            const double v = band.blocks[(band.blockHead + capacity - n + i) % capacity];
            sum10 += v;
            if (i >= n - recent) sum1 += v;
        }
        // Before 60 seconds have passed both averages cover the same blocks: after 5 seconds each
        // divides by 5.
        publish(PZLeq1 + b, MeanSquareToDb(sum1 / static_cast<double>(recent)));
        publish(PZLeq10 + b, MeanSquareToDb(sum10 / static_cast<double>(n)));
    }
    const SplBand& a = bands_[1];
    const double newestA = a.blocks[(a.blockHead + a.blocks.size() - 1) % a.blocks.size()];
    // Exposure depends on the absolute level, so calibration has to be added here and cannot be
    // applied afterwards.
    const double level = static_cast<double>(MeanSquareToDb(newestA)) + calibrationDb_.load();
    if (level >= 80.0) {
        // doseO_ doubles every 5 dB from 90, doseN_ every 3 dB from 85. The factor is 100 / 28800,
        // so 8 hours at 90 dB bring doseO_ to 100; one second at 95 dB adds about 0.0069 to it and
        // 0.035 to doseN_.
        doseO_ += std::pow(2.0, (level - 90.0) / 5.0) * 0.003472222222222222;
        doseN_ += std::pow(2.0, (level - 85.0) / 3.0) * 0.003472222222222222;
    }
    publish(PDoseO, static_cast<float>(doseO_));
    publish(PDoseN, static_cast<float>(doseN_));
    // Cleared only now because all three bands divide by it above.
    blockCount_ = 0;
}

// Each value is loaded on its own, so a snapshot taken during process can mix results of two
// neighbouring calls.
SplLevels SplMeter::snapshot() const {
    SplLevels l;
    auto get = [this](int i) { return published_[i].load(); };
    l.v[SplLevels::FsPeak] = get(PFsPeak);
    l.v[SplLevels::ZFast] = get(PZFast);
    l.v[SplLevels::ZSlow] = get(PZSlow);
    l.v[SplLevels::AFast] = get(PAFast);
    l.v[SplLevels::ASlow] = get(PASlow);
    l.v[SplLevels::CFast] = get(PCFast);
    l.v[SplLevels::CSlow] = get(PCSlow);
    l.v[SplLevels::ZLeq1] = get(PZLeq1);
    l.v[SplLevels::ZLeq10] = get(PZLeq10);
    l.v[SplLevels::ALeq1] = get(PALeq1);
    l.v[SplLevels::ALeq10] = get(PALeq10);
    l.v[SplLevels::CLeq1] = get(PCLeq1);
    l.v[SplLevels::CLeq10] = get(PCLeq10);
    l.v[SplLevels::PeakC] = get(PPeakC);
    l.v[SplLevels::DoseO] = get(PDoseO);
    l.v[SplLevels::DoseN] = get(PDoseN);
    return l;
}

} // namespace audio
