#pragma once

#include "audio/measure/biquad_section.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace audio {

// Third-octave graphic equaliser: 31 peaking bands from 20 Hz to 20 kHz plus a
// preamp, on every channel of interleaved float audio. Gains are in dB.
//
// Threading: the setters and getters run on the UI thread and only write
// targets (relaxed atomics). prepare, reset and process run on one thread at a
// time (the audio thread, or the UI thread while the chain guarantees no block
// runs). process glides the applied gains toward the targets once per 64
// frames with a 15 ms time constant; it never allocates.
class GraphicEq31 {
public:
    static constexpr int kBands = 31;
    static constexpr int kSmoothingBlock = 64;
    static constexpr float kMaxGainDb = 12.0f;
    // Q of a third-octave bandwidth, used by every band.
    static constexpr double kBandQ = 4.318473;

    GraphicEq31();

    // A rate of 0 or less or fewer than 1 channel leaves the core unprepared
    // (audio then passes untouched). Rebuilds the filters; the applied gains
    // jump to their targets.
    void prepare(double sampleRate, int channels);
    void process(float* interleaved, int channels, size_t frames);
    // Zeroes every filter state; applied gains jump to their targets.
    void reset();

    void setBandGainDb(int band, float dB); // bands 0..30; clamped to +-12
    void setPreampDb(float dB);             // clamped to +-12
    void setFlat();
    float bandGainDb(int band) const; // target; 0 outside 0..30
    float preampDb() const;

    static double bandCentreHz(int band);   // 0 outside 0..30
    static std::string bandLabel(int band); // "" outside 0..30

    // For tests and the editor: whether a band is within 0.45 x the rate.
    bool bandEnabled(int band) const;
    double currentBandGainDb(int band) const; // audio-thread value
    const BiquadSection* section(int channel, int band) const;

private:
    void updateBand(int band, double gainDb);

    double sampleRate_ = 48000.0;
    int channels_ = 0;
    bool prepared_ = false;
    std::array<std::atomic<float>, kBands> targetGains_;
    std::atomic<float> targetPreamp_{0.0f};
    std::array<double, kBands> currentGains_{};
    double currentPreamp_ = 0.0;
    double preampFactor_ = 1.0;
    std::array<bool, kBands> enabled_{};
    std::vector<std::array<BiquadSection, kBands>> filters_;
    double smoothing_ = 1.0;
};

} // namespace audio
