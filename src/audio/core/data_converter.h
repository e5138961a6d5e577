#pragma once

#include "audio/core/decoder.h"
#include "audio/core/format.h"
#include "audio/core/result.h"

#include <cstddef>
#include <cstdint>

namespace audio::core {

// Converts one sample format into another. Integer formats scale by 2^(bits-1) both ways (s16 -32768 = -1.0); float
// input is clipped to -1..1 for integer outputs (+1.0 becomes the largest positive value). No allocation.
void ConvertSamples(void* out, SampleFormat outFormat, const void* in, SampleFormat inFormat, size_t sampleCount);

// Mixes interleaved f32 frames from one channel count to another with the standard maps: mono goes to the front
// left and right, stereo to mono is the average, 3 to 8 channels fold down to stereo (and mono) with centre and
// surrounds at -3 dB against the fronts and LFE dropped, each side's gains scaled to sum to 1 so that full-scale
// input stays at or below full scale; between two other counts the common channels are copied and the rest left
// silent. No allocation.
void MixChannels(float* out, uint32_t channelsOut, const float* in, uint32_t channelsIn, uint64_t frameCount);

struct DataConverterConfig {
    SampleFormat formatIn = SampleFormat::F32;
    SampleFormat formatOut = SampleFormat::F32;
    uint32_t channelsIn = 0;
    uint32_t channelsOut = 0;
    uint32_t sampleRateIn = 0;
    uint32_t sampleRateOut = 0;
    ResampleQuality quality = ResampleQuality::High;
};

struct DataConverterState;

// Converts interleaved PCM between formats, channel counts and sample rates. Rates are converted at High quality by
// the polyphase resampler's decoding filter (resampler.h) where it serves the ratio, else by libsoxr at its recipe
// for the quality asked for.
// init allocates everything; process then runs without allocation, locks or I/O and may be called on an audio
// callback. Not thread-safe: one thread at a time.
class DataConverter {
public:
    DataConverter() = default;
    ~DataConverter();
    DataConverter(const DataConverter&) = delete;
    DataConverter& operator=(const DataConverter&) = delete;

    // InvalidArgs for counts of 0 or above MaxChannels, rates of 0, or Unknown formats; OutOfMemory.
    Result init(const DataConverterConfig& config);
    void uninit();
    bool isInitialised() const { return state_ != nullptr; }

    // Converts up to *frameCountIn input frames into at most *frameCountOut output frames. On return both hold the
    // counts actually consumed and produced. A null input with a non-zero count flushes the resampler's tail
    // (end of stream). A resampler keeps some frames inside it: output may lag input.
    Result process(const void* framesIn, uint64_t* frameCountIn, void* framesOut, uint64_t* frameCountOut);
    // Forgets buffered frames (after a seek).
    Result reset();
    // Input frames needed for the given number of output frames (rounded up), and the reverse.
    uint64_t requiredInputFrameCount(uint64_t outputFrameCount) const;
    uint64_t expectedOutputFrameCount(uint64_t inputFrameCount) const;
    bool resamples() const;
    const DataConverterConfig& config() const;

private:
    DataConverterState* state_ = nullptr;
};

} // namespace audio::core
