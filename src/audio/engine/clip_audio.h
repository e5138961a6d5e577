#pragma once

#include "audio/core/data_converter.h"
#include "audio/engine/audio_readable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace audio {

// The sound of a video clip pushed into the audio path: the video side decodes the clip's audio and pushes PCM of any
// layout (1 to 8 channels, 1000 to 768000 Hz); whoever plays it reads stereo float frames at the output rate that
// stay aligned with the picture's media time.
//
// Threading: setup runs before use. push, writeFrames, flushPending, reset, resetForSeek and alignToPicture run on
// the feeder thread; read runs on the audio thread and never waits: what is not there yet is silence (an underrun),
// faded in and out by a short ready ramp instead of stepping. setPlaying, setEndOfData and the counters are for any
// thread. The ring counters are written one per side; resets and the frames to drop are atomics that the reader
// applies at its next frame. Units: frames at the output rate, media times in seconds.
class ClipAudio : public IAudioReadable {
public:
    ClipAudio() = default;
    ~ClipAudio() override;
    ClipAudio(const ClipAudio&) = delete;
    ClipAudio& operator=(const ClipAudio&) = delete;

    // Output rate (Hz), ring capacity (frames) and the ready ramp's length (seconds). False for bad values.
    bool setup(double outputRate, uint64_t capacityFrames, double readyRampSeconds = 0.005);

    // Converts and queues one piece of the clip's PCM (interleaved float). False when the format is refused or the
    // converter cannot be built (the push counts as dropped) or when frames remain pending.
    bool push(const float* pcm, uint64_t frames, uint32_t channels, double rate);
    void writeFrames(const float* frames, uint64_t count);
    bool flushPending();
    uint64_t bufferedFrames() const;
    void reset(double mediaTime);
    void resetForSeek(double target, double start);
    void alignToPicture(double pictureTime);

    void read(float* out, uint64_t frames) override;

    void setPlaying(bool on) { playing_.store(on, std::memory_order_release); }
    // The feeder gave up: the media time runs on without sound.
    void setEndOfData(bool on) { endOfData_.store(on, std::memory_order_release); }
    // A source that replaces the ring (read silenced unless playing); null restores the ring.
    void setDelegate(IAudioReadable* source) { delegate_.store(source, std::memory_order_release); }

    double mediaTime() const { return mediaTime_.load(std::memory_order_acquire); }
    uint64_t droppedInputFrames() const { return droppedInput_.load(); }
    uint64_t missingFrames() const { return missing_.load(); }
    uint64_t missingBeforeFirst() const { return missingBeforeFirst_.load(); }
    float lastPeak() const { return peak_.load(); }
    double outputRate() const { return outputRate_; }
    // Ring capacity in frames (0 before setup).
    uint64_t capacityFrames() const { return capacity_; }
    // No converted frames wait for ring space (feeder thread).
    bool hasPendingFrames() const { return pendingCount_ != 0; }

private:
    bool ensureConverter(uint32_t channels, double rate);
    uint64_t ringFree() const;

    // Output and ring.
    double outputRate_ = 48000.0;
    bool enabled_ = false;
    uint64_t capacity_ = 0;
    std::vector<float> ring_;
    std::atomic<uint64_t> writePos_{0}, readPos_{0};
    // Feeder side.
    std::vector<float> pending_;
    uint64_t pendingCount_ = 0;
    std::unique_ptr<core::DataConverter> converter_;
    uint32_t converterChannels_ = 0;
    double converterRate_ = 0.0;
    std::vector<float> convertBuffer_ = std::vector<float>(2 * 4096);
    double nextPushTime_ = 0.0;
    double skipSeconds_ = 0.0;
    // Reset hand-over: stored before the generation is bumped.
    std::atomic<uint64_t> resetWrite_{0};
    std::atomic<double> resetTime_{0.0};
    std::atomic<int32_t> generation_{0};
    // Frames to drop, as running totals: asked for by the feeder, done by the reader. A reset marks the total asked so
    // far: what was asked before it was meant for the old position.
    std::atomic<int64_t> dropsAsked_{0}, dropsAtReset_{0}, dropsDone_{0};
    // Reader side.
    std::atomic<int32_t> seenGeneration_{0};
    double readyGain_ = 0.0;
    double readyStep_ = 1.0;
    double baseTime_ = 0.0;
    uint64_t consumed_ = 0;
    float lastFrame_[2] = {0.0f, 0.0f};
    bool producedAny_ = false;
    std::atomic<double> mediaTime_{0.0};
    std::atomic<bool> playing_{false};
    std::atomic<bool> endOfData_{false};
    std::atomic<IAudioReadable*> delegate_{nullptr};
    // Counters.
    std::atomic<uint64_t> droppedInput_{0}, missing_{0}, missingBeforeFirst_{0};
    std::atomic<float> peak_{0.0f};
};

} // namespace audio
