#pragma once

#include "audio/measure/loudness_meter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

// Brings the playing audio toward a target loudness (LUFS, K-weighted) with a
// smoothed gain, then optionally evens out swings with a slow leveler that
// gives back its average reduction. Measures with a LoudnessMeter (momentary,
// short-term, integrated) and with an own window of up to 10 s.
//
// Threading: setters, the plain parameter fields and the meter getters are
// relaxed atomics used by the UI thread; prepare, reset and process run on one
// thread at a time. process works in pieces of at most 4096 frames and never
// allocates.
class LoudnessNormalizer {
public:
    static constexpr int kBlockLength = 4096;

    enum RefMode : int { kMomentary = 0, kShortTerm = 1, kIntegrated = 2, kWindow = 3 };

    LoudnessNormalizer() = default;
    LoudnessNormalizer(const LoudnessNormalizer&) = delete;
    LoudnessNormalizer& operator=(const LoudnessNormalizer&) = delete;

    // A rate of 0 or less or fewer than 1 channel leaves it unprepared with a
    // channel count of 0. Allocates (the energy ring holds 10 s of frames).
    void prepare(double sampleRate, int channels);
    void process(float* interleaved, int channels, size_t frames);
    void reset();

    void setTargetLufs(float v);   // -60..0
    void setUpMs(float v);         // 10..4000
    void setDownMs(float v);       // 5..2000
    void setWindowMs(float v);     // 10..10000
    void setLevThreshDb(float v);  // -40..0
    void setLevRatio(float v);     // 1..8
    void setLevAttackMs(float v);  // 1..100
    void setLevReleaseMs(float v); // 10..1000
    void setEnabled(bool v) { enabled_.store(v, std::memory_order_relaxed); }
    void setRefMode(int v) { refMode_.store(v, std::memory_order_relaxed); }
    void setLevelerOn(bool v) { levelerOn_.store(v, std::memory_order_relaxed); }

    float targetLufs() const { return targetLufs_.load(std::memory_order_relaxed); }
    float upMs() const { return upMs_.load(std::memory_order_relaxed); }
    float downMs() const { return downMs_.load(std::memory_order_relaxed); }
    float windowMs() const { return windowMs_.load(std::memory_order_relaxed); }
    float levThreshDb() const { return levThreshDb_.load(std::memory_order_relaxed); }
    float levRatio() const { return levRatio_.load(std::memory_order_relaxed); }
    float levAttackMs() const { return levAttackMs_.load(std::memory_order_relaxed); }
    float levReleaseMs() const { return levReleaseMs_.load(std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    int refMode() const { return refMode_.load(std::memory_order_relaxed); }
    bool levelerOn() const { return levelerOn_.load(std::memory_order_relaxed); }

    // Meters: current gain (dB, -180 floor), deepest leveler reduction of the
    // last block (dB, 0 or less), own-window loudness (LUFS, -70 floor).
    float gainDb() const { return gainMeter_.load(std::memory_order_relaxed); }
    float levelerDb() const { return levelerMeter_.load(std::memory_order_relaxed); }
    float windowLoudness() const { return windowLoudness_.load(std::memory_order_relaxed); }
    const LoudnessMeter& meter() const { return meter_; }
    int ringLength() const { return ringLength_; }

private:
    void processPiece(float* interleaved, int frames);

    double sampleRate_ = 48000.0;
    int channels_ = 0;
    bool prepared_ = false;

    std::atomic<bool> enabled_{true};
    std::atomic<float> targetLufs_{-14.0f};
    std::atomic<float> upMs_{300.0f};
    std::atomic<float> downMs_{80.0f};
    std::atomic<float> windowMs_{1000.0f};
    std::atomic<int> refMode_{kIntegrated};
    std::atomic<bool> levelerOn_{false};
    std::atomic<float> levThreshDb_{-20.0f};
    std::atomic<float> levRatio_{3.0f};
    std::atomic<float> levAttackMs_{10.0f};
    std::atomic<float> levReleaseMs_{150.0f};

    std::atomic<float> gainMeter_{0.0f};
    std::atomic<float> levelerMeter_{0.0f};
    std::atomic<float> windowLoudness_{-70.0f};

    LoudnessMeter meter_;
    std::vector<std::vector<float>> buffers_;
    std::vector<const float*> pointers_;
    std::vector<KWeightingFilter> kFilters_;
    std::vector<float> ring_;
    int ringPosition_ = 0;
    int ringLength_ = 0;
    double ringSum_ = 0.0;
    double windowSum_ = 0.0;       // energy of the newest windowSumFrames_ frames of the ring
    int64_t windowSumFrames_ = -1; // -1: not summed yet
    int64_t signalFrames_ = 0;
    int64_t silentFrames_ = 0;
    double gain_ = 1.0;
    double levelerEnvelope_ = -120.0;
    double levelerAverage_ = 0.0;
};

} // namespace audio
