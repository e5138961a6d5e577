#pragma once

#include "audio/core/mpeg_audio_frame_decoder.h"
#include "audio/core/mpeg_audio_header.h"

#include <cstdint>
#include <functional>
#include <vector>

// An internet-radio MP3 (MPEG audio) stream: endless bytes pulled through a reader function, decoded frame by frame
// into interleaved 32-bit float at the stream's own rate and channel count. Junk between frames (a lost piece after
// a reconnect, a tag) is passed over, and the frames it took the place of are counted as lost sound (junk put in
// between frames costs none), as for a file; frames of another rate or channel count than the first are dropped, so
// the output keeps one format. The stream cannot seek.
//
// Threads: the radio stream's decoding thread only; the reader blocks until bytes come (0 = the stream ended).
// open() returns false when no frame with sound is found in the first 64 KiB, with the object reset.
namespace audio {

class MpegStreamDecoder {
public:
    using Reader = std::function<uint64_t(void* destination, uint64_t maxBytes)>;

    bool open(Reader reader);
    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // Up to `frames` frames; 0 when the stream ended.
    uint64_t readFrames(float* out, uint64_t frames);

private:
    // Decodes the next frame with sound into decoded_; false at the end of the input.
    bool decodeNext(uint64_t searchLimit);
    // A frame of the stream's layout was found after `skipped` bytes of junk at frame[0..size): counts what the junk
    // cost and keeps the frame's first bytes for the next stretch.
    void noteFrame(const uint8_t* frame, size_t size, size_t skipped, uint32_t kbps);

    Reader reader_;
    core::MpegAudioFrameDecoder decoder_;
    std::vector<uint8_t> pending_;
    std::vector<float> decoded_;
    size_t position_ = 0; // samples of decoded_ already delivered
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    bool ended_ = false;
    // The first bytes of the last frame and the pace of the frames so far, by which junk is measured in frames.
    uint8_t lastHead_[core::kMpegFrameHeadBytes] = {};
    size_t lastHeadBytes_ = 0;
    core::MpegStreamPace pace_;
};

} // namespace audio
