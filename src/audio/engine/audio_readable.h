#pragma once

#include <atomic>
#include <cstdint>

namespace audio {

// A source that another part pulls audio from (a bus of the console driver, a strip of the audio mix).
// read fills exactly `frames` interleaved f32 frames of the channel count the source was configured for; what it
// cannot supply is zeros. It runs on the puller's audio thread and never waits for the control thread.
class IAudioReadable {
public:
    virtual ~IAudioReadable() = default;
    virtual void read(float* out, uint64_t frames) = 0;
};

// Output level of an engine for the playlist's meter: the peak of the channel average over each block, decaying by
// 0.9 per block. Written by the audio thread, read by the interface; every field is atomic.
struct OutputMeter {
    std::atomic<bool> enabled{false};
    std::atomic<uint32_t> channels{0};
    std::atomic<float> level{0.0f}; // linear, 0 and up
    // Samples that reached the output stage beyond full scale (clipped there on a device of its own's route) or not
    // a number (replaced), in total, and a clip light: 1 after a block that had one, decaying by 0.9 per block like
    // the level.
    std::atomic<uint64_t> clippedSamples{0};
    std::atomic<float> clip{0.0f};
};

} // namespace audio
