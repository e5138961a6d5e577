#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace audio {

// Half-band low-pass FIR of 65 taps (Blackman-windowed sinc, cut-off at a
// quarter of its rate, unity gain at DC) with one history per channel for the
// upsampling path and one for the downsampling path. Its group delay is 32
// samples at the rate it runs at. Every tap at an even distance from the
// centre is zero, so each path runs only the centre tap and the 32 odd ones.
// One thread only; allocates only in prepare.
class HalfbandFir {
public:
    static constexpr int kTaps = 65;
    static constexpr int kCentre = 32;

    // Computes the taps; clears nothing.
    void design();
    // Histories for the channel count, zeroed. Allocates.
    void prepare(int channels, int largestInput);
    void clear();

    // Doubles the rate of n samples of one channel: each input sample is
    // followed by a zero and the stuffed stream is filtered and multiplied by
    // 2. Writes 2 n samples.
    void upsample2x(int channel, const float* in, float* out, int n);
    // Halves the rate of 2 n samples of one channel: filters the stream and
    // keeps the output computed at the first sample of every pair. Writes n
    // samples.
    void downsample2x(int channel, const float* in, float* out, int n);

    const std::array<double, kTaps>& taps() const { return taps_; }

private:
    std::array<double, kTaps> taps_{};
    // Per channel: the newest kCentre inputs of the upsampling path and the
    // newest kTaps - 1 inputs of the downsampling path, oldest first.
    std::vector<std::vector<double>> upHistory_;
    std::vector<std::vector<double>> downHistory_;
    std::vector<double> scratch_;
};

// Four-times oversampling of planar audio by two half-band stages (1x to 2x,
// 2x to 4x) and back. The round trip delays the audio by 48 frames of the base
// rate. One thread only; buffers are sized for the largest block in prepare.
class Oversampler4x {
public:
    void prepare(int channels, int largestBlock);
    void clear();

    // Fills the channel's 4x buffer with 4 n samples from n base samples.
    void upsample(int channel, const float* in, int n);
    // Writes n base samples from the channel's 4 n samples in its 4x buffer.
    void downsample(int channel, float* out, int n);

    float* buffer4x(int channel) { return quad_[channel].data(); }
    int channels() const { return channels_; }

private:
    int channels_ = 0;
    HalfbandFir first_;
    HalfbandFir second_;
    std::vector<std::vector<float>> double_;
    std::vector<std::vector<float>> quad_;
};

// Look-ahead peak limiter for planar audio (meant for the 4x-oversampled
// signal): the gain each frame needs to stay under the ceiling is held over
// the look-ahead by a sliding minimum, smoothed in two stages, and applied to
// the audio delayed by the look-ahead; the result is clamped to the ceiling.
// The look-ahead (1.5 ms at its rate, at least one frame) is its latency.
// One thread only; allocates only in prepare.
class OversampledLimiter {
public:
    static constexpr int kMaxChannels = 2;

    void prepare(double rate, int channels);
    void clear();

    void setCeiling(double factor) { ceiling_ = factor; }
    // Limits frames of up to kMaxChannels planar channels in place and
    // returns the smallest applied gain of the call (1 when none).
    double process(float* const* channels, int channelCount, int frames);

    int lookAhead() const { return lookAhead_; }

private:
    double rate_ = 192000.0;
    int channels_ = 0;
    double ceiling_ = 0.9660508789898133; // -0.3 dB
    int lookAhead_ = 1;
    double attack1_ = 0.0;
    double attack2_ = 0.0;
    double release_ = 0.0;
    std::vector<double> queueValues_;
    std::vector<int64_t> queueStamps_;
    int queueHead_ = 0;
    int queueSize_ = 0;
    int64_t frameCounter_ = 0;
    double stage1_ = 1.0;
    double stage2_ = 1.0;
    std::vector<std::vector<float>> delay_;
    int delayPosition_ = 0;
};

} // namespace audio
