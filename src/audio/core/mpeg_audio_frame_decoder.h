#pragma once

#include <cstddef>
#include <cstdint>

namespace audio::core {

// What one decodeFrame call found.
struct MpegAudioFrameInfo {
    int32_t frameBytes = 0;   // bytes consumed from the input (junk before the frame included); 0 = need more bytes
    int32_t skippedBytes = 0; // of them, the junk passed over before the frame
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t layer = 0; // 1, 2 or 3
    int32_t bitrateKbps = 0;
};

constexpr int32_t MaxSamplesPerMpegAudioFrame = 1152; // per channel

// Decodes MPEG-1/2/2.5 audio (Layer I, II, III) frames handed over one at a time, as container readers find them.
// Output is interleaved f32. The decoder keeps the bit reservoir between frames, so frames must come in order;
// after a seek call reset. Not thread-safe: one thread at a time. Not for an audio callback (libmpg123 keeps its
// feed buffers on the heap).
struct MpegAudioFrameDecoderState;

class MpegAudioFrameDecoder {
public:
    MpegAudioFrameDecoder();
    ~MpegAudioFrameDecoder();
    MpegAudioFrameDecoder(const MpegAudioFrameDecoder&) = delete;
    MpegAudioFrameDecoder& operator=(const MpegAudioFrameDecoder&) = delete;

    // False when the library could not set up a decoder (then decodeFrame always returns 0).
    bool isReady() const { return state_ != nullptr; }

    // Finds the first frame in data[0..size) that chains with the stream (FindChainedMpegAudioFrame: its header agrees
    // with the frames before it and its length lands on the next header or on the end of the bytes) and decodes it;
    // junk skipped before it counts as damage (the frame fades in). Returns the samples per channel written to pcm
    // (which must hold MaxSamplesPerMpegAudioFrame * 2 floats); info tells how many bytes were consumed. A return of 0
    // with info.frameBytes > 0 means the bytes were consumed without sound (a frame that only fills the reservoir, or
    // junk); 0 with frameBytes 0 means no whole frame was found in the bytes.
    int32_t decodeFrame(const uint8_t* data, size_t size, float* pcm, MpegAudioFrameInfo* info);
    // Forgets the reservoir and any partial state (after a seek).
    void reset();
    // Frames were lost before the next one (damage the reader passed over): the next frame fades in and the gap is
    // counted as damage. With forgetHistory the decoder also forgets what came before (when whole frames were lost:
    // a frame after them must not draw on a reservoir that misses them); without, its header checks keep holding
    // the next frames to those before (for junk between frames, which cost no frame).
    void noteGap(bool forgetHistory = true);

private:
    MpegAudioFrameDecoderState* state_ = nullptr;
};

} // namespace audio::core
