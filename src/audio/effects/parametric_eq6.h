#pragma once

#include "audio/measure/biquad_section.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace audio {

// Band types of the parametric equaliser.
enum ParametricBandType : int {
    kBandBell = 0,
    kBandLowShelf = 1,
    kBandHighShelf = 2,
    kBandLowPass = 3,
    kBandHighPass = 4,
    kBandNotch = 5,
};

// One band's normalised coefficients (RBJ cookbook, alpha from Q for every
// type) into out[5] = b0, b1, b2, a1, a2. False, writing nothing, when the
// rate or the frequency is not above 0, the frequency is at or above 0.49 x
// the rate, or a0 is degenerate. An unknown type gives the identity.
bool DesignBiquad(int type, double frequency, double gainDb, double q, double sampleRate, double out[5]);

// Six freely placed bands (bell, shelves, passes, notch) and an output gain
// on every channel of interleaved float audio. Frequencies in Hz, gains in dB.
//
// Threading: setters and getters run on the UI thread and write only targets
// (relaxed atomics); responseDb reads only targets and may run on the UI
// thread at any time. prepare, reset and process run on one thread at a time
// (the audio thread, or the UI thread while the chain guarantees no block
// runs); process glides toward the targets per 64 frames and never allocates.
// A non-finite output sample is written as 0 and the filter states that went
// non-finite are cleared, so one bad input does not silence the channel.
class ParametricEq6 {
public:
    static constexpr int kBands = 6;
    static constexpr int kSmoothingBlock = 64;

    ParametricEq6();

    void prepare(double sampleRate, int channels);
    void process(float* interleaved, int channels, size_t frames);
    void reset();

    void setBandType(int band, int type);   // ignored unless 0..5
    void setBandFreq(int band, float hz);   // 20..20000
    void setBandGainDb(int band, float dB); // -18..+18
    void setBandQ(int band, float q);       // 0.2..18
    void setBandOn(int band, bool on);
    void setOutputDb(float dB); // -12..+12
    void resetBand(int band);
    void setFlat();

    int bandType(int band) const;
    float bandFreq(int band) const;
    float bandGainDb(int band) const;
    float bandQ(int band) const;
    bool bandOn(int band) const;
    float outputDb() const;

    static int defaultBandType(int band);   // 0 outside 0..5
    static float defaultBandFreq(int band); // 1000 outside 0..5
    static float defaultBandQ(int band);    // 1 outside 0..5
    static std::string bandTypeName(int type);
    static std::string bandTypeHelp(int type);
    static bool bandTypeUsesGain(int type);
    static float stepQ(float q, float steps, bool fine);

    // Response of the target curve at a frequency (Hz), in dB.
    double responseDb(double frequency) const;

    // For tests and the editor: the audio thread's view of a band.
    bool bandActive(int band) const;
    double currentBandFreq(int band) const;
    double currentBandGainDb(int band) const;
    const BiquadSection* section(int channel, int band) const;

private:
    struct TargetBand {
        std::atomic<int> type{0};
        std::atomic<float> freq{1000.0f};
        std::atomic<float> gainDb{0.0f};
        std::atomic<float> q{1.0f};
        std::atomic<bool> on{true};
    };
    struct CurrentBand {
        int type = 0;
        double freq = 1000.0;
        double gainDb = 0.0;
        double q = 1.0;
        bool on = true;
        bool active = false;
    };

    void updateBand(int band);
    void smoothParameters();
    void copyTargetsToCurrent();
    int sanitisedTargetType(int band) const;

    double sampleRate_ = 48000.0;
    int channels_ = 0;
    bool prepared_ = false;
    std::array<TargetBand, kBands> targets_;
    std::atomic<float> targetOutput_{0.0f};
    std::array<CurrentBand, kBands> current_{};
    double currentOutput_ = 0.0;
    double outputFactor_ = 1.0;
    std::vector<std::array<BiquadSection, kBands>> filters_;
    double smoothing_ = 1.0;
};

} // namespace audio
