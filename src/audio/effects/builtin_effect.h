#pragma once

#include <cstddef>

namespace audio {

// The player's own insert effects, run by an EffectChain on interleaved 32-bit
// float audio, processed in place.
//
// Threading: prepare, reset and process of one effect never run concurrently.
// The chain calls prepare and direct resets only while no audio block runs;
// the audio thread calls process and requested resets. Parameter setters and
// getters of the concrete classes run on the UI thread at any time; each
// parameter is one relaxed atomic 32-bit value read once per block.
//
// Failure convention: an effect that was never prepared, or whose last
// prepare had a rate of 0 or less or fewer than 1 channel, passes audio
// through untouched; so does process with another channel count, a null
// buffer or zero frames.
class BuiltinEffect {
public:
    virtual ~BuiltinEffect() = default;

    // Constant, case-sensitive text naming the class; also the "type" key of
    // the saved state.
    virtual const char* typeId() const = 0;
    virtual void prepare(double sampleRate, int channels) = 0;
    // Clears filter, meter and gain state; parameters stay.
    virtual void reset() = 0;
    virtual void process(float* interleaved, int channels, size_t frames) = 0;
    // Latency the effect adds, in frames.
    virtual int latencySamples() const { return 0; }
};

} // namespace audio
