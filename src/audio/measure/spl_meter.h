#pragma once

#include "audio/measure/biquad_section.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace audio {

// Designs the A weighting (three sections) and the C weighting (two sections) for a sample rate in Hz, from the
// analogue responses through the bilinear transform (no pre-warping); both are about 0 dB at 1 kHz. Clears states.
void DesignAWeighting(BiquadSection sections[3], double sampleRate);
void DesignCWeighting(BiquadSection sections[2], double sampleRate);

// The sixteen published values in the order the metric table reads them; levels in dBFS (-120 = no signal or no
// data), doses in percent.
struct SplLevels {
    enum Index {
        FsPeak = 0,
        ZFast,
        ZSlow,
        AFast,
        ASlow,
        CFast,
        CSlow,
        ZLeq1,
        ZLeq10,
        ALeq1,
        ALeq10,
        CLeq1,
        CLeq10,
        PeakC,
        DoseO,
        DoseN,
    };
    float v[16] = {};
};

// Sound-level meter: A-, C- and unweighted (Z) levels with Fast (125 ms) and Slow (1 s) exponential time weighting,
// 1- and 10-minute equivalent levels from per-second means, the digital full-scale peak, the C-weighted peak and two
// noise-exposure doses (O: 90 dB for 8 h with a 5 dB exchange rate, N: 85 dB for 8 h with 3 dB). Levels are carried in
// dBFS; the doses use calibrationDb to turn the A level of each second into dB SPL. Channels are power-averaged.
//
// Threading: prepare runs on the control thread while no capture runs; process runs on the capture thread only and
// allocates nothing beyond one queue entry per second (at most 600 held). The published values are atomic floats that
// snapshot reads from any thread; calibrationDb is an atomic any thread may set.
class SplMeter {
public:
    static constexpr float kNoLevel = -120.0f;

    SplMeter();
    SplMeter(const SplMeter&) = delete;
    SplMeter& operator=(const SplMeter&) = delete;

    // Channel counts below 1 count as 1.
    void prepare(double sampleRate, int channels);
    // Planar input; uses min(prepared, given) channels, at least 1.
    void process(const float* const* channelData, int channels, int frames);
    SplLevels snapshot() const;

    void setCalibrationDb(double db) { calibrationDb_.store(db); }
    double calibrationDb() const { return calibrationDb_.load(); }
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }

private:
    struct SplBand {
        double fast = 0.0;
        double slow = 0.0;
        double blockSum = 0.0;
        // Mean square of each finished second, the last 600 of them; a fixed ring, so that the capture
        // thread (the ASIO bus's thread, shared with playback) never allocates.
        std::array<double, 600> blocks{};
        size_t blockHead = 0;  // slot of the next second
        size_t blockCount = 0; // seconds held, at most 600
    };
    enum Published {
        PZFast,
        PAFast,
        PCFast,
        PZSlow,
        PASlow,
        PCSlow,
        PZLeq1,
        PALeq1,
        PCLeq1,
        PZLeq10,
        PALeq10,
        PCLeq10,
        PFsPeak,
        PPeakC,
        PDoseO,
        PDoseN
    };

    void finishSecond();
    void reset();
    void publish(int index, float value) { published_[index].exchange(value); }

    double sampleRate_ = 48000.0;
    int channels_ = 1;
    double fastCoef_ = 0.0;
    double slowCoef_ = 0.0;
    std::vector<std::array<BiquadSection, 3>> aFilters_;
    std::vector<std::array<BiquadSection, 2>> cFilters_;
    SplBand bands_[3]; // Z, A, C
    int blockCount_ = 0;
    double peakDb_ = -120.0;
    double peakCDb_ = -120.0;
    double doseO_ = 0.0;
    double doseN_ = 0.0;
    std::atomic<double> calibrationDb_{0.0};
    std::array<std::atomic<float>, 16> published_{};
};

// 10·log10 of a mean square, -120 for 0 or less.
float MeanSquareToDb(double meanSquare);

} // namespace audio
