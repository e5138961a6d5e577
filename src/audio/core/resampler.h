#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace audio::core {

struct PolyphaseTable;

// The filters a Resampler can use (Kaiser-windowed sinc, one table of phases per ratio).
enum class ResamplerFilter : uint8_t {
    // The mixing side's: 64 taps (more when reducing the rate), the passband reaching 0.84 of the lower rate's Nyquist
    // frequency and nothing above that frequency passing; images and aliases at least 80 dB down.
    Mixing,
    // Decoded files at another rate: 48 taps (more when reducing the rate) with a 120 dB stopband, -6 dB at the lower
    // rate's Nyquist frequency, within 0.01 dB up to 0.86 of it (19 kHz at 44.1 kHz) and -0.2 dB at 0.91 (20 kHz).
    // From 44.1 to 48 kHz every image that lands below 22 kHz is at least 120 dB down; those of tones above 19 kHz
    // land above it, partly damped.
    Decoding,
};

// Sample-rate conversion of interleaved f32 frames: a windowed-sinc polyphase filter for rates whose ratio reduces to
// at most 1024 phases and a reduction of at most 4:1, on 1 to 32 channels (init refuses anything else; the caller
// then keeps a general converter). Output frame k stands for input time k * rateIn / rateOut (no delay), and a
// drained stream of N input frames gives ceil(N * rateOut / rateIn) frames.
//
// init allocates (the filter tables are shared between resamplers of the same ratio and filter); process, drain and
// reset never allocate, lock or do I/O. One thread at a time.
class Resampler {
public:
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool init(uint32_t rateIn, uint32_t rateOut, uint32_t channels, ResamplerFilter filter = ResamplerFilter::Mixing);
    bool isInitialised() const { return table_ != nullptr; }

    // Takes up to *inFrames frames (all of them while its buffer has room) and writes at most *outFrames frames; on
    // return both hold the counts taken and written. Output lags input by half the filter.
    void process(const float* in, uint64_t* inFrames, float* out, uint64_t* outFrames);
    // End of input: writes the frames still owed (at most *outFrames); 0 once everything is out.
    void drain(float* out, uint64_t* outFrames);
    // Forgets buffered input (after a seek).
    void reset();
    // Input frames that give at least this many output frames.
    uint64_t requiredInputFrameCount(uint64_t outputFrames) const;

private:
    void compact();
    uint64_t produce(float* out, uint64_t room, int64_t limit);

    std::shared_ptr<const PolyphaseTable> table_;
    uint32_t channels_ = 0;
    std::vector<float> history_; // input frames, one plane per channel (capacity_ floats each), the first frame of
                                 // each plane at absolute input frame historyStart_
    uint64_t capacity_ = 0;      // frames history_ holds
    uint64_t held_ = 0;          // frames in history_
    int64_t historyStart_ = 0;
    int64_t base_ = 0;      // input frame of the next output (integer part)
    uint32_t phase_ = 0;    // its fractional part in 1/L steps
    int64_t inputSeen_ = 0; // input frames taken since the reset
    bool drained_ = false;  // zeros after the end appended
};

} // namespace audio::core
