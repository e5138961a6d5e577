#pragma once

#include "audio/measure/biquad_section.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace audio {

// The K weighting of one channel: the high-shelf stage, then the high-pass
// stage, run in series.
struct KWeightingFilter {
    BiquadSection shelf;
    BiquadSection highPass;

    double process(double x) { return highPass.process(shelf.process(x)); }
};

// Designs both K-weighting stages for the sample rate (Hz) and clears their
// states. A rate of 0 or less leaves two identity sections.
void DesignKWeighting(KWeightingFilter& filter, double sampleRate);

// Loudness after ITU-R BS.1770 in 100 ms blocks: momentary (newest 4 blocks),
// short-term (newest 30 blocks) and gated integrated loudness, in LUFS.
//
// Channels 4 and 5 (1-based) weigh 1.41, every other channel 1.0; no
// channel is left out as a low-frequency one.
//
// Threading: prepare, process and reset are called by one thread at a time
// (the owner's processing thread); process and reset never allocate. The
// three results are atomic floats any thread may read at any time; -300 means
// no value yet.
class LoudnessMeter {
public:
    static constexpr float kNoValue = -300.0f;
    static constexpr int kHistogramBins = 1000;
    static constexpr int kMaxBlocks = 30;

    LoudnessMeter() = default;
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Fewer than 1 channel counts as 1; a rate of 0 or less leaves the meter
    // unprepared (process then does nothing). Allocates; then resets.
    void prepare(double sampleRate, int channels);

    // Planar input; channels beyond the prepared count are ignored, missing
    // ones contribute nothing. Nothing happens for frames <= 0.
    void process(const float* const* channelData, int channels, int frames);

    void reset();

    float momentary() const { return momentary_.load(std::memory_order_relaxed); }
    float shortTerm() const { return shortTerm_.load(std::memory_order_relaxed); }
    float integrated() const { return integrated_.load(std::memory_order_relaxed); }

    int channels() const { return channels_; }
    double channelWeight(int channel) const;

private:
    void finishBlock();
    double blockAt(int newestOffset) const;

    double sampleRate_ = 48000.0;
    int channels_ = 0;
    int blockSamples_ = 0;
    int blockCount_ = 0;
    std::vector<KWeightingFilter> kFilters_;
    std::vector<double> weights_;
    std::vector<double> sums_;
    // Ring of the newest block mean squares (fixed size: no allocation while
    // measuring).
    std::array<double, kMaxBlocks> blocks_{};
    int blockHead_ = 0;
    int blockFill_ = 0;
    std::vector<int64_t> histogram_;
    std::atomic<float> momentary_{kNoValue};
    std::atomic<float> shortTerm_{kNoValue};
    std::atomic<float> integrated_{kNoValue};
};

} // namespace audio
