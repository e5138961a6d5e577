#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// The waveform picture of one file: per point the loudest absolute sample of the whole (mono) signal and of three
// frequency bands (below the low split, between the splits, above the high split). Linear amplitudes, 1.0 = full
// scale (floating-point sources may exceed it). The four series have pointCount values each and low, mid and high are
// never above peak at the same point. Built once, then shared read-only through a shared pointer by every holder; an
// envelope without points means "no result".
struct WaveformEnvelope {
    std::vector<float> peak;
    std::vector<float> low;
    std::vector<float> mid;
    std::vector<float> high;
    uint64_t pointCount = 0;

    bool empty() const { return pointCount == 0 || peak.empty(); }
};

// The points of an envelope computed for the waveform cache.
inline constexpr int kWaveformPoints = 2000;
// Frames per raw block.
inline constexpr uint32_t kWaveformBlockFrames = 512;

// Raw band peaks of a mono signal, one value per block of samples: two one-pole low-pass filters split the signal at
// the low and high frequency; their state carries over from block to block. Not thread-safe (one per computation).
class BandPeakAccumulator {
public:
    BandPeakAccumulator(float lowSplitHz, float highSplitHz, float sampleRate);
    // Runs one block of mono samples through the filters and appends one value to each raw series (nothing for an
    // empty block).
    void AccumulateBandPeaks(const float* samples, size_t count);

    std::vector<float> peak, low, mid, high;

private:
    float cLow_ = 0.0f, cHigh_ = 0.0f;
    float lp1_ = 0.0f, lp2_ = 0.0f;
};

// Condenses raw block series to `points` points: point i keeps the maximum of each series over the blocks
// [i*n/points, (i+1)*n/points) (at least one block), so longer files keep their loudest block per slice and shorter
// ones repeat blocks. Empty for points < 1 or empty raw series.
WaveformEnvelope CondenseBandPeaks(const BandPeakAccumulator& raw, int points);

// Decodes the whole file to mono and returns its envelope of `points` points; empty when the point count is below 1,
// the file cannot be opened or decoded or holds no audio, or when `cancel` (may be null) is set before the start or
// after any block. Decoding errors in the middle end the file there. Any thread; nothing is logged. Blocks on I/O.
WaveformEnvelope ComputeWaveformEnvelope(const std::string& path, int points, float lowSplitHz, float highSplitHz,
                                         const std::atomic<bool>* cancel);

} // namespace audio
