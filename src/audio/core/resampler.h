#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace audio::core {

struct PolyphaseTable;

// Sample-rate conversion of interleaved f32 frames for the mixing side: a windowed-sinc polyphase filter for rates
// whose ratio reduces to at most 1024 phases and a reduction of at most 4:1, on 1, 2, 4 or 8 channels (init refuses
// anything else; the caller then keeps a general converter). The passband reaches 0.84 of the lower rate's Nyquist
// frequency; images and aliases are at least 80 dB down. Output frame k stands for input time k * rateIn / rateOut
// (no delay), and a drained stream of N input frames gives ceil(N * rateOut / rateIn) frames.
//
// init allocates (the filter tables are shared between resamplers of the same ratio and channel count); process,
// drain and reset never allocate, lock or do I/O. One thread at a time.
class Resampler {
public:
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool init(uint32_t rateIn, uint32_t rateOut, uint32_t channels);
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
    std::vector<float> history_; // interleaved input frames, the first at absolute input frame historyStart_
    uint64_t capacity_ = 0;      // frames history_ holds
    uint64_t held_ = 0;          // frames in history_
    int64_t historyStart_ = 0;
    int64_t base_ = 0;       // input frame of the next output (integer part)
    uint32_t phase_ = 0;     // its fractional part in 1/L steps
    int64_t inputSeen_ = 0;  // input frames taken since the reset
    bool drained_ = false;   // zeros after the end appended
};

} // namespace audio::core
