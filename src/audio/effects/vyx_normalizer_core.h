#pragma once

#include "audio/effects/vyx_oversampling.h"
#include "audio/measure/biquad_section.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

namespace audio {

// The parameters of one processing call, as a snapshot taken by the effect
// before each call. Used as given: the core only clamps the wanted gain
// (-40..+24 dB) and keeps its laws defined for nonsense values (time constants
// of 0 or less act at once, a ratio below 1 counts as 1, a mode outside 0..7
// counts as 2).
struct VyxParams {
    float targetLufs = -14.0f;
    float upMs = 300.0f;  // time constant for raising the gain
    float downMs = 80.0f; // time constant for lowering it
    float customMs = 1000.0f;
    float ceilingDb = -0.3f; // limiter ceiling, dBFS
    float inputGainDb = 0.0f;
    bool normalize = true;
    // 0 momentary, 1 short-term, 2 integrated, 3 custom window, K-weighted;
    // 4..7 the same references C-weighted.
    int32_t mode = 2;
    bool compOn = false;
    float compThresh = -20.0f; // dB
    float compRatio = 3.0f;
    float compAttack = 10.0f;   // ms
    float compRelease = 150.0f; // ms
    float outputVol = 1.0f;     // linear; only attenuates

    bool operator==(const VyxParams&) const = default;
};

// Meter values the core publishes for the editor. Written by the audio thread
// with relaxed atomic stores (or adds), read by any thread without locks; a
// reader may see values of different calls side by side.
struct VyxMeters {
    static constexpr int kBands = 96;

    std::atomic<float> momentary{-70.0f};  // LUFS, mode's weighting, every 512 frames
    std::atomic<float> shortTerm{-70.0f};  // LUFS, mode's weighting, every 512 frames
    std::atomic<float> integrated{-70.0f}; // LUFS shown since the last measurement reset
    std::atomic<float> custom{-70.0f};     // LUFS of the custom window, mode's weighting
    std::atomic<float> gainDb{0.0f};       // applied normalising gain
    std::atomic<float> inputPeakL{-70.0f}; // dBFS, held, at least -70
    std::atomic<float> inputPeakR{-70.0f};
    std::atomic<float> outputPeakL{-70.0f};
    std::atomic<float> outputPeakR{-70.0f};
    std::atomic<float> inputRange{0.0f}; // loudness range, LU, every 100 ms
    std::atomic<float> outputRange{0.0f};
    std::atomic<float> limiterDb{0.0f};    // limiter reduction, at least -60
    std::atomic<float> compressorDb{0.0f}; // deepest compressor reduction of the call, 0 when off
    std::atomic<int64_t> activeFrames{0};
    std::array<std::atomic<float>, 4> referenceGainDb{}; // what each reference would apply
    std::atomic<float> outputEstimate{-70.0f};           // integrated + gain, LUFS
    std::atomic<int32_t> calls{0};
    std::array<std::atomic<float>, kBands> spectrum{}; // dB of the output's 96 bands, -100 floor

    VyxMeters();
};

// The engine of the Vyx normaliser for one or two planar channels: measures
// the input's K- and C-weighted loudness (momentary 400 ms, short-term 3 s, a
// custom window of up to 10 s, gated integrated by histograms), brings it to
// the target with a smoothed gain chosen by one of eight modes, runs a glue
// compressor and a peak limiter at four times the rate, and measures the
// output (peaks, loudness range, 96-band spectrum).
//
// Threading: prepare and process run on one thread at a time (the audio
// thread once prepared); process never allocates, locks or logs. meters() may
// be read from any thread. resetMeasurement and clearRanges belong to the
// processing thread.
//
// Failure convention: process leaves the audio untouched and publishes nothing
// unless the core is prepared, 0 < frames <= largest block and channels > 0.
class VyxNormalizerCore {
public:
    static constexpr int kBins = 751;
    static constexpr int kSpectrumSize = 2048;
    using Histogram = std::array<int64_t, kBins>;

    VyxNormalizerCore() = default;
    VyxNormalizerCore(const VyxNormalizerCore&) = delete;
    VyxNormalizerCore& operator=(const VyxNormalizerCore&) = delete;

    // Sizes every buffer for the rate (Hz), the largest block (frames) and the
    // channel count (the core always holds two channel slots; a mono stream
    // uses the first), and clears all state.
    // Allocates. A rate of 0 or less leaves the core unprepared.
    void prepare(double rate, int largestBlock, int channels);
    // In place; channels above 2 are treated as 2.
    void process(float** channels, int channelCount, int frames, const VyxParams& params);

    // Starts the integrated measurement afresh (gated counts, histograms 2-5,
    // displayed integrated value, active-frame meter); ranges, rings and
    // filters stay.
    void resetMeasurement();
    // Clears the loudness-range histograms and both published ranges.
    void clearRanges();
    // Clears one loudness range: side 0 the input's, 1 the output's; other sides do nothing.
    void clearRange(int side);

    const VyxMeters& meters() const { return meters_; }
    bool prepared() const { return prepared_; }
    double sampleRate() const { return rate_; }
    // Frames by which the output lags the input: the oversampling round trip
    // plus the limiter's look-ahead, in base-rate frames (120 at 48 kHz).
    int latencyFrames() const { return prepared_ ? 48 + (limiter_.lookAhead() + 2) / 4 : 0; }

    // Histogram statistics, public for their own tests. Bin j counts values L
    // with trunc((L + 70) / 0.1) = j (clamped to 0..750); values below -70 are
    // not counted.
    static void Count(Histogram& h, double lufs);
    // Gated integrated loudness (relative gate 10 LU under the ungated mean),
    // -70 with fewer than 4 entries.
    static double GatedIntegrated(const Histogram& h);
    // Loudness range (10th to 95th percentile above a gate 20 LU under the
    // mean), 0 with fewer than 10 entries or fewer than 2 above the gate.
    static double LoudnessRange(const Histogram& h);

private:
    void measureInput(float** ch, int c, int n, bool cWeighted, double customMs);
    double ringLoudness(double sum, int length) const;
    double wantedGain(int reference, bool cWeighted, double current, const VyxParams& p, bool& warming) const;
    void smooth(double& gain, double wanted, bool warming, int n, const VyxParams& p) const;
    double glueCompress(float** ch, int c, int n, const VyxParams& p);
    void measureOutput(float** ch, int c, int n, bool cWeighted);
    void updateSpectrum();
    void recomputeSums();
    double sumNewest(const std::vector<float>& ring, int count) const;

    double rate_ = 48000.0;
    int largest_ = 0;
    bool prepared_ = false;

    BiquadSection kIn_[2][2];
    BiquadSection cIn_[2][2];
    BiquadSection kOut_[2][2];

    // Per-frame weighted energy (sum over the channels) of the newest 10 s,
    // one ring per weighting: the 400 ms, 3 s and custom windows are its
    // newest entries, summed by running sums that are recomputed exactly each
    // time the ring wraps.
    std::vector<float> kRing_, cRing_;
    int length400_ = 1, length3s_ = 1, length10s_ = 1;
    int position_ = 0;
    int customLength_ = 1;
    double kSum400_ = 0, kSum3s_ = 0, kSumCustom_ = 0;
    double cSum400_ = 0, cSum3s_ = 0, cSumCustom_ = 0;
    std::vector<float> outRing_;
    int outPosition_ = 0;
    double outSum_ = 0;

    int64_t gatedK_ = 0, gatedC_ = 0;
    int64_t activeFrames_ = 0, silentFrames_ = 0;
    int64_t framesSeen_ = 0; // since prepare
    bool active_ = false;
    std::array<Histogram, 6> histograms_{};
    double integratedK_ = -70.0, integratedC_ = -70.0; // of histograms 2 and 3
    int histogramClock_ = 0, meterClock_ = 0;
    double holds_[4] = {0, 0, 0, 0};

    // This call's measurements.
    double blockK_ = -200, blockC_ = -200;
    double momentaryK_ = -70, momentaryC_ = -70, shortK_ = -70, shortC_ = -70, customK_ = -70, customC_ = -70;

    double gain_ = 1.0;
    double previousGain_ = 1.0; // applied at the end of the previous call
    double previousInputGain_ = 1.0;
    double previousOutputVol_ = 1.0;
    double referenceGains_[4] = {1.0, 1.0, 1.0, 1.0};
    double compEnvelope_ = -120.0;
    double compAverage_ = 0.0;
    Oversampler4x oversampler_;
    OversampledLimiter limiter_;

    std::vector<float> spectrumRing_;
    int spectrumPosition_ = 0;
    std::vector<float> window_;
    std::vector<std::complex<float>> fft_;
    std::array<int, VyxMeters::kBands> bandFirst_{}, bandEnd_{};

    VyxMeters meters_;
};

} // namespace audio
