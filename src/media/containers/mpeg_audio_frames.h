#pragma once

#include "audio/core/mpeg_audio_frame_decoder.h"
#include "audio/core/mpeg_audio_header.h"
#include "platform/media/audio_decoder_transform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// MPEG audio (Layer I/II/III) frames as the container readers hand them over,
// one whole frame per call, decoded through the system's codec library. Each
// frame's samples come out of the call that hands it over (no frame of
// delay, the first frame included), so a reader's output lines up with the
// stream's own timing. Same calls as core::MpegAudioFrameDecoder.
//
// One thread at a time; not for an audio callback (the codec allocates).
namespace audio {

class MpegAudioFrames {
public:
    MpegAudioFrames();
    MpegAudioFrames(const MpegAudioFrames&) = delete;
    MpegAudioFrames& operator=(const MpegAudioFrames&) = delete;

    bool isReady() const { return ready_; }
    // Finds the first whole frame that chains with the stream (core::FindChainedMpegAudioFrame) in data[0..size)
    // and decodes it into pcm
    // (room for core::MaxSamplesPerMpegAudioFrame * 2 floats). Returns the
    // samples per channel; info->frameBytes is what was consumed (junk before
    // the frame included), 0 when no whole frame is in the bytes.
    int32_t decodeFrame(const uint8_t* data, size_t size, float* pcm, core::MpegAudioFrameInfo* info);
    // Forgets the bit reservoir (after a seek).
    void reset();
    // Frames were lost before the next one (damage the reader passed over): the codec forgets what came before and
    // the next frame fades in; counted as damage.
    void noteGap();

private:
    MfAudioDecoder decoder_;
    std::vector<float> out_;
    bool ready_ = false;
    core::MpegAudioHeader stream_; // the layout of the frames decoded so far; frameBytes 0 until the first
    bool afterGap_ = false;        // the next Layer III frame draws on a reservoir that was lost
};

} // namespace audio
