#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

// Estimates the inter-sample (true) peak of interleaved audio by 4x
// oversampling with a 49-tap Blackman-windowed sinc split into four phases.
// The estimate lags the input by centreDelay() frames. One thread only.
class TruePeakMeter {
public:
    static constexpr int kPhases = 4;
    static constexpr int kTaps = 13;

    // 0 or fewer channels leaves the meter unprepared. Allocates.
    void prepare(int channels);
    // Writes one frame into the history and returns the largest absolute
    // interpolated value of the four phases over all channels; 0 when
    // unprepared, for a null frame or another channel count.
    float process(const float* frame, int channels);
    void reset();

    int centreDelay() const { return centreDelay_; }
    const std::array<std::array<float, kTaps>, kPhases>& phases() const { return phases_; }

private:
    int channels_ = 0;
    int centreDelay_ = 0;
    std::array<std::array<float, kTaps>, kPhases> phases_{};
    std::vector<float> history_; // channels x kTaps
    int position_ = 0;
};

// Look-ahead brick-wall limiter that keeps the true peak of its output at or
// below a ceiling (dBTP). The look-ahead (1.5 ms, at least 16 frames) is its
// latency. The smoothed gain cannot always finish its attack within the
// look-ahead, so each output frame is also held to the gain that the true
// peaks next to it need, and samples are clamped to the ceiling. Processing is
// in place, frame by frame, and never allocates.
//
// Threading: setCeilingDb and the getters run on the UI thread (relaxed
// atomics); prepare, reset and process on one thread at a time.
class TruePeakLimiter {
public:
    // A rate of 0 or less or fewer than 1 channel leaves the limiter
    // unprepared (process then does nothing). Allocates.
    void prepare(double sampleRate, int channels);
    void process(float* interleaved, int channels, size_t frames);
    void reset();

    void setCeilingDb(float dB); // clamped to -24..0
    float ceilingDb() const { return ceilingDb_.load(std::memory_order_relaxed); }
    // Deepest gain of the last block in dB (0 or less, -120 floor).
    float gainReductionDb() const { return gainReduction_.load(std::memory_order_relaxed); }
    // Look-ahead in frames; 0 before a successful prepare.
    int lookAhead() const { return prepared_ ? lookAhead_ : 0; }
    bool prepared() const { return prepared_; }

private:
    double sampleRate_ = 48000.0;
    int channels_ = 0;
    bool prepared_ = false;
    std::atomic<float> ceilingDb_{-0.3f};
    std::atomic<float> ceilingFactor_{1.0f};
    std::atomic<float> gainReduction_{0.0f};
    TruePeakMeter meter_;
    std::vector<float> delay_;
    int lookAhead_ = 0;
    int delayPosition_ = 0;
    std::vector<float> windowValues_;
    std::vector<int64_t> windowStamps_;
    // Needed gain of each of the last lookAhead_ frames, for the guard that
    // holds each output sample to what its own neighbourhood needs.
    std::vector<float> needed_;
    int queueHead_ = 0;
    int queueSize_ = 0;
    int64_t frameCounter_ = 0;
    float stage1_ = 1.0f;
    float stage2_ = 1.0f;
    float attack1_ = 0.0f;
    float attack2_ = 0.0f;
    float release_ = 0.0f;
};

} // namespace audio
