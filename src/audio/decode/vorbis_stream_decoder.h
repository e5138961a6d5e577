#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An internet-radio Ogg Vorbis stream: endless Ogg pages pulled through a reader function, decoded into interleaved
// 32-bit float frames at the stream's own rate, channels in WAVE order. The stream cannot seek. A new chain link (a
// station changing songs, or a source that restarted) carries on as long as it keeps the rate and channel count.
//
// Threads: the radio stream's decoding thread only; the reader is called on it and blocks until bytes come (0 = the
// stream ended). open() returns false when the first bytes are no Vorbis stream, with the object reset.
namespace audio {

struct VorbisStreamState;

class VorbisStreamDecoder {
public:
    using Reader = std::function<uint64_t(void* destination, uint64_t maxBytes)>;

    VorbisStreamDecoder();
    ~VorbisStreamDecoder();
    VorbisStreamDecoder(const VorbisStreamDecoder&) = delete;
    VorbisStreamDecoder& operator=(const VorbisStreamDecoder&) = delete;

    bool open(Reader reader);
    void close();

    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // Up to `frames` frames; 0 when the stream ended or changed its layout for good.
    uint64_t readFrames(float* out, uint64_t frames);

private:
    std::unique_ptr<VorbisStreamState> state_;
    Reader reader_;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    std::vector<int32_t> channelOrder_;
};

} // namespace audio
