#pragma once

#include "audio/core/data_source.h"
#include "platform/media/audio_decoder_transform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// An internet-radio AAC stream: endless ADTS-framed bytes pulled through a reader function and decoded by the
// system AAC decoder into a data source of 32-bit float at the decoder's output rate and channel count (HE-AAC
// and parametric stereo come out at their real rate and count). The stream cannot seek and has no length.
//
// Threads: the radio stream's decoding thread only; the reader is called on it and blocks until bytes come
// (0 = the stream ended). open() logs its one failure line and returns false with the object reset.
namespace audio {

// Hands each complete ADTS frame (header included) at the front of `pending` to `frame` and removes the consumed
// bytes; garbage is passed over a byte at a time, an incomplete frame stays. Returns the count of frames handed.
size_t SplitAdtsFrames(std::vector<uint8_t>& pending, const std::function<void(const uint8_t*, size_t)>& frame);

class AacStreamDecoder {
public:
    using Reader = std::function<uint64_t(void* destination, uint64_t maxBytes)>;

    core::DataSource base; // must stay first

    AacStreamDecoder() = default;
    ~AacStreamDecoder();
    AacStreamDecoder(const AacStreamDecoder&) = delete;
    AacStreamDecoder& operator=(const AacStreamDecoder&) = delete;

    // Takes the reader over; on success the first samples are decoded already and the object is a ready source.
    bool open(Reader reader);

    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // The AAC core's own rate and channel count (from the ADTS header), before SBR/PS widen them.
    uint32_t coreChannels() const { return coreChannels_; }
    uint32_t coreSampleRate() const { return coreRate_; }

    // Internals of the data-source callbacks.
    bool fill();
    uint64_t readFrames(float* out, uint64_t frames);
    uint64_t cursor = 0;

private:
    void reset();

    bool initialised_ = false;
    Reader reader_;
    MfAudioDecoder decoder_;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t coreChannels_ = 0;
    uint32_t coreRate_ = 0;
    std::vector<uint8_t> pending_;
    std::vector<float> decoded_;
    size_t position_ = 0; // frames of decoded_ already delivered
    bool endOfInput_ = false;
};

} // namespace audio
