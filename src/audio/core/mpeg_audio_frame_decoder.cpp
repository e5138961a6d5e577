#include "audio/core/mpeg_audio_frame_decoder.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/mpeg_audio_header.h"

#include <algorithm>
#include <cstring>
#include <mpg123.h>
#include <new>

namespace audio::core {

struct MpegAudioFrameDecoderState {
    mpg123_handle* mh = nullptr;
    DamagedFrameGuard guard;
    MpegAudioHeader stream; // the layout of the frames decoded so far; frameBytes 0 until the first
    // Bytes of main data the last Layer III frame left in the bit reservoir for the next (-1 unknown: no frame yet, or
    // the history was forgotten).
    int32_t reservoirLeft = -1;
    int lastMode = -1; // the channel mode of the last frame (stereo, joint stereo, dual channel, mono); -1 none
};

MpegAudioFrameDecoder::MpegAudioFrameDecoder() {
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) return;
    // Frames come whole, one per feed: without read-ahead each frame's samples come out of the call that feeds it.
    // With it the parser waits for the next frame's header to confirm a frame, so the output ran one frame late
    // and the last frame of a track never came out at all.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_NO_READAHEAD, 0.0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(mh) != MPG123_OK) {
        mpg123_delete(mh);
        return;
    }
    state_ = new (std::nothrow) MpegAudioFrameDecoderState();
    if (state_ == nullptr) {
        mpg123_delete(mh);
        return;
    }
    state_->mh = mh;
}

MpegAudioFrameDecoder::~MpegAudioFrameDecoder() {
    if (state_ == nullptr) return;
    mpg123_delete(state_->mh);
    delete state_;
}

void MpegAudioFrameDecoder::reset() {
    if (state_ == nullptr) return;
    mpg123_close(state_->mh);
    mpg123_open_feed(state_->mh);
    state_->guard.reset();
    state_->reservoirLeft = -1;
    state_->lastMode = -1;
}

void MpegAudioFrameDecoder::noteGap(bool forgetHistory) {
    if (state_ == nullptr) return;
    if (forgetHistory) {
        // The synthesis history and the reservoir hold the frames before the gap: decoding on from them mixes the
        // two sides of the gap.
        mpg123_close(state_->mh);
        mpg123_open_feed(state_->mh);
        state_->reservoirLeft = -1;
    }
    state_->guard.noteGap();
}

int32_t MpegAudioFrameDecoder::decodeFrame(const uint8_t* data, size_t size, float* pcm, MpegAudioFrameInfo* info) {
    MpegAudioFrameInfo local;
    if (info == nullptr) info = &local;
    *info = MpegAudioFrameInfo{};
    if (state_ == nullptr || data == nullptr || pcm == nullptr || size < 4) return 0;
    // Only a frame that chains with the stream reaches the library: junk that merely holds a sync word decodes to
    // noise, often far louder than the programme around it.
    size_t start = 0;
    MpegAudioHeader found;
    const bool known = state_->stream.frameBytes != 0;
    const MpegFrameSearch search =
        FindChainedMpegAudioFrame(data, size, known ? &state_->stream : nullptr, &start, &found);
    if (search != MpegFrameSearch::Found) return 0;
    const int32_t frameBytes = static_cast<int32_t>(found.frameBytes);
    info->frameBytes = static_cast<int32_t>(start) + frameBytes;
    info->skippedBytes = static_cast<int32_t>(start);
    info->sampleRate = static_cast<int32_t>(found.sampleRate);
    info->channels = found.channels;
    info->layer = found.layer;
    info->bitrateKbps = static_cast<int32_t>(found.bitRateKbps);
    // Junk skipped inside the stream is damage: the frame after it fades in, and it is counted.
    if (start > 0 && known) noteGap(false);
    state_->stream = found;

    // A frame whose protected bits fail their check is not handed to the library: its side information would
    // steer the decoding of this frame and of the reservoir the next frames draw on.
    const bool crcFailed = !MpegAudioFrameCrcMatches(data + start, found.frameBytes);
    // A frame's main data begins within the reservoir the frame before it left (ancillary data between frames only
    // leaves less): one that reaches further back, into the main data before, has a damaged size in its side
    // information or in the one before it, and decodes into noise. So does side information no encoder writes. The
    // frame still goes to the library, so that the reservoir the next frames draw on stays in place, but what it
    // decodes to is muted as damaged.
    const bool sideInfoDamaged =
        !crcFailed && ((state_->reservoirLeft >= 0 && MpegLayer3ReservoirBytes(data + start, found.frameBytes) >
                                                          static_cast<uint32_t>(state_->reservoirLeft)) ||
                       !MpegLayer3SideInfoHolds(data + start, found.frameBytes));
    state_->reservoirLeft = crcFailed ? -1 : MpegLayer3ReservoirLeft(data + start, found.frameBytes);
    // Encoders keep one channel mode through a stream; a frame whose mode differs from the one before it (a flipped
    // bit turns joint stereo into plain stereo, and the mid channel plays 3 dB too loud on one side) is held to the
    // programme's level.
    const int mode = data[start + 3] >> 6;
    const bool modeChanged = state_->lastMode >= 0 && mode != state_->lastMode;
    state_->lastMode = mode;
    if (crcFailed) {
        // Its time still passes, as silence faded in and out, so that pictures and sound stay together.
        const int32_t spf = found.layer == 1 ? 384 : (found.layer == 3 && found.sampleRate < 32000 ? 576 : 1152);
        std::fill(pcm, pcm + spf * found.channels, 0.0f);
        state_->guard.process(pcm, static_cast<size_t>(spf), static_cast<uint32_t>(found.channels), true);
        return spf;
    }
    if (mpg123_feed(state_->mh, data + start, found.frameBytes) != MPG123_OK) return 0;
    int32_t samples = 0; // per channel
    const int32_t capacity = MaxSamplesPerMpegAudioFrame * 2;
    bool decodeError = false;
    for (int guard = 0; guard < 8; ++guard) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int err = mpg123_decode_frame(state_->mh, &num, &audio, &bytes);
        if (err == MPG123_NEW_FORMAT) continue;
        if (err != MPG123_OK) {
            decodeError = err != MPG123_NEED_MORE && err != MPG123_DONE;
            break;
        }
        long rate = 0;
        int ch = 0, enc = 0;
        mpg123_getformat(state_->mh, &rate, &ch, &enc);
        if (ch <= 0) break;
        info->channels = ch;
        info->sampleRate = static_cast<int32_t>(rate);
        const int32_t floats = std::min<int32_t>(static_cast<int32_t>(bytes / sizeof(float)), capacity - samples * ch);
        if (floats > 0 && audio != nullptr) std::memcpy(pcm + samples * ch, audio, floats * sizeof(float));
        samples += floats / ch;
    }
    if (samples > 0 && info->channels > 0)
        state_->guard.process(pcm, static_cast<size_t>(samples), static_cast<uint32_t>(info->channels),
                              decodeError || sideInfoDamaged, modeChanged);
    else if (decodeError || sideInfoDamaged)
        state_->guard.noteGap();
    return samples;
}

} // namespace audio::core
