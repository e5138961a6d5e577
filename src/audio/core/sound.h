#pragma once

#include "audio/core/data_source.h"
#include "audio/core/engine.h"
#include "audio/core/resource_manager.h"

#include <atomic>
#include <cstdint>

namespace audio::core {

enum SoundFlags : uint32_t {
    SoundFlagStream = ResourceFlagStream,
    SoundFlagDecode = ResourceFlagDecode,
    SoundFlagAsync = ResourceFlagAsync,
    SoundFlagWaitInit = ResourceFlagWaitInit,
    SoundFlagNoSpatialization = 1u << 8, // accepted for compatibility: sounds are never spatialised here
    SoundFlagLooping = 1u << 9,
};

constexpr uint64_t NoScheduledTime = ~uint64_t(0);
constexpr uint32_t VolumeRampFrames = 512;

struct SoundState;

// One playing voice of an engine: a data source (given, or a file loaded through the engine's resource manager),
// converted to the engine's format and mixed with a volume and a linear fader.
//
// Threading: every control call (start, stop, fades, seek, volume, looping, stop time, queries) may come from the UI
// thread while the engine mixes; they publish atomics that the mixing side picks up at its next block, and the
// mixing side never waits for them. init/uninit run on the UI thread; uninit waits for a running mix to finish.
// Positions: frames of the data source (within its range), cursor and length likewise; seconds use the source's rate.
class Sound {
public:
    Sound() = default;
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // The sound does not own the data source; it must outlive the sound. InvalidArgs for null arguments,
    // InvalidOperation for an uninitialised engine or a source without a known format, OutOfMemory when the engine
    // holds MaxSoundsPerEngine sounds.
    Result initFromDataSource(Engine* engine, DataSource* source, uint32_t flags);
    // Loads a file through the engine's resource manager (SoundFlagDecode or SoundFlagStream; Async returns before
    // the whole file is decoded, and the sound plays what is decoded while the rest decodes). Sounds of one file share
    // its decoded copy. The decoder's results on failure.
    Result initFromFile(Engine* engine, const char* path, uint32_t flags);
    // Takes the sound out of the mix. What it owns is freed once no block of the mix can still be reading it: at
    // once normally, later when a stalled mixing thread is inside a block (never while it may be).
    void uninit();
    // The sound owns `source` from now on (freed with the sound, under the rule above); a sound that owns one
    // already ignores it. For sources its deck made itself.
    void adoptDataSource(ResourceDataSource* source);
    bool isInitialised() const { return state_ != nullptr; }

    Result start();
    Result stop(); // at once
    // Fades from the current fader volume to 0 over the time, then stops (the fader returns to 1 after the stop).
    Result stopWithFadeInMilliseconds(uint64_t milliseconds);
    Result stopWithFadeInPcmFrames(uint64_t frames);
    // Linear fade of the fader from `from` (negative = the current fader volume) to `to` over the time (0 = at once).
    void setFadeInMilliseconds(float from, float to, uint64_t milliseconds);
    void setFadeInPcmFrames(float from, float to, uint64_t frames);
    float currentFadeVolume() const;
    // Engine time (Engine::timeInPcmFrames) at which the sound stops by itself; NoScheduledTime removes it. With a
    // fade length the sound fades to 0 over the frames before that time.
    void setStopTimeInPcmFrames(uint64_t engineTime);
    void setStopTimeWithFadeInPcmFrames(uint64_t engineTime, uint64_t fadeFrames);
    void setStopTimeInMilliseconds(uint64_t engineMilliseconds);

    // Gapless hand-over. Chains `next` (another stopped sound of the same engine) to this one: when this sound plays
    // to the end of its data, the mixing side starts `next` on the frame right after this sound's last frame, inside
    // the same block, and takes the chain down. Null removes the chain. UI thread.
    void setNextSound(Sound* next);
    // True once the chained sound has been started by the chain (false without a chain).
    bool nextSoundStarted() const;
    // Takes the chain down. True when the hand-over had happened: the chained sound plays (and the block that started
    // it is over). False when nothing was chained or the chained sound had not started (it will not start now).
    bool unchainNextSound();

    bool isPlaying() const;
    // True after the sound played to the end of its data (not looping). Cleared by a seek.
    bool atEnd() const;
    // Blocks the sound played short of data because its source had none ready yet (a stream its job thread has not
    // filled, a part of a file not decoded yet): silence went out instead. Diagnostics and tests; any thread.
    uint64_t starvedBlocks() const;

    // Takes effect at the next mixed block. A streamed sound, or one whose file is still being decoded into memory,
    // plays silence (its cursor held) until the job thread has decoded from the new position (a few milliseconds).
    Result seekToPcmFrame(uint64_t frame);
    Result seekToSeconds(float seconds);
    // Linear gain. The mixing side moves to a new value in a straight line over VolumeRampFrames frames (a sound that
    // was not playing in the previous block starts at the new value), so that changes made once per interface frame
    // do not step at block edges.
    void setVolume(float volume);
    // A shaped gain computed per frame on the mixing side from engine time: from engine frame `start` over `frames`
    // frames the sound is multiplied by scale * curve(shape, t) (t running 0..1; with reverse, curve(shape, 1 - t)),
    // and after that by its value at the end. It multiplies the volume. A slow control thread cannot step it.
    using GainCurve = float (*)(int shape, float t);
    void setCurveGain(GainCurve curve, int shape, uint64_t start, uint64_t frames, bool reverse, float scale);
    void clearCurveGain();
    // A shaped envelope that follows the cursor, in frames of the source within its range, from the block after the
    // call: the sound rises along curve(inShape, t) over the range's first inFrames frames and, from frame outStart
    // on, falls along curve(outShape, 1 - t) over outFrames frames, silent after that; each pass through a loop meets
    // it again where it stands. A zero length leaves that side out. It multiplies the volume, the fader and a curve
    // gain. A slow control thread cannot step it. clearEnvelope takes it away without a step.
    void setEnvelope(GainCurve curve, int inShape, uint64_t inFrames, int outShape, uint64_t outStart,
                     uint64_t outFrames);
    void clearEnvelope();
    float volume() const;
    void setLooping(bool looping);
    bool isLooping() const;

    Result getCursorInPcmFrames(uint64_t* cursor) const;
    Result getLengthInPcmFrames(uint64_t* length) const;
    Result getCursorInSeconds(float* seconds) const;
    Result getLengthInSeconds(float* seconds) const;
    Result getDataFormat(SampleFormat* format, uint32_t* channels, uint32_t* sampleRate) const;
    DataSource* dataSource() const;
    Engine* engine() const;

    SoundState* state() const { return state_; }

private:
    SoundState* state_ = nullptr;
};

} // namespace audio::core
