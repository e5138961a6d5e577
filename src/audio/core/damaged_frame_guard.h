#pragma once

#include <cstddef>
#include <cstdint>

namespace audio::core {

// Mutes decoded frames of a lossy codec that cannot come from a valid stream, so that damage in a file or a
// transfer is heard as a short gap rather than a burst at full scale. A frame is damaged when its decoder says so
// (a failed CRC, a decode error), when it holds a sample that is not a number, or when its peak exceeds
// kMaxLossyPeak: a lossy codec's reconstruction of a valid stream overshoots full scale by a few dB at most
// (inter-sample overs of loud masters), so frames within that pass untouched. A muted frame starts with a short
// fade from the last sample that went out to silence; the first good frame after it fades in.
//
// One guard per decoded stream; one thread at a time; no allocation, so it may run anywhere a decoder runs.
class DamagedFrameGuard {
public:
    // +6 dBFS.
    static constexpr float kMaxLossyPeak = 2.0f;
    // Length of the fades on both sides of a muted frame, in frames per channel.
    static constexpr size_t kFadeFrames = 256;
    static constexpr uint32_t kMaxChannels = 64;

    // Checks one decoded frame (interleaved 32-bit float, `frames` per channel) in place. Returns true when it
    // was muted. A channel count other than the previous call's starts afresh (no fades across a layout change).
    bool process(float* samples, size_t frames, uint32_t channels, bool reportedDamaged = false);
    // The decoder lost a frame without delivering it (a packet it refused): the next frame fades in.
    void noteGap();
    // After a seek: no fade-in pending, nothing held.
    void reset();

private:
    float last_[kMaxChannels] = {};
    uint32_t channels_ = 0;
    bool fadeIn_ = false;
};

// Frames muted as damaged by every guard since the process started. Any thread.
uint64_t MutedDamagedFrames();

} // namespace audio::core
