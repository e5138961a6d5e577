#include "audio/core/mpeg_audio_frame_decoder.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/core/mpeg_audio_header.h"

#include <algorithm>
#include <cstring>
#include <mpg123.h>
#include <new>

namespace audio::core {

namespace {

struct Header {
    int32_t frameBytes = 0;
    int32_t sampleRate = 0;
    int32_t layer = 0;
    int32_t bitrateKbps = 0;
    int32_t channels = 0;
};

// Parses a 4-byte MPEG audio header; false for anything that is not one (free-format frames included: their length
// cannot be known from the header).
bool ParseHeader(const uint8_t* b, Header* h) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    const int version = (b[1] >> 3) & 3; // 0 = 2.5, 2 = 2, 3 = 1
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    static const int kBitrates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                             {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                             {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                            {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int layer = 4 - layerBits;
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrateIndex];
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int padding = (b[2] >> 1) & 1;
    int bytes = 0;
    if (layer == 1) {
        bytes = (12 * bitrate * 1000 / rate + padding) * 4;
    } else if (layer == 2 || mpeg1) {
        bytes = 144 * bitrate * 1000 / rate + padding;
    } else {
        bytes = 72 * bitrate * 1000 / rate + padding;
    }
    h->frameBytes = bytes;
    h->sampleRate = rate;
    h->layer = layer;
    h->bitrateKbps = bitrate;
    h->channels = (b[3] >> 6) == 3 ? 1 : 2;
    return bytes >= 4;
}

} // namespace

struct MpegAudioFrameDecoderState {
    mpg123_handle* mh = nullptr;
    DamagedFrameGuard guard;
    MpegAudioHeader stream; // the layout of the frames decoded so far; frameBytes 0 until the first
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
}

void MpegAudioFrameDecoder::noteGap(bool forgetHistory) {
    if (state_ == nullptr) return;
    if (forgetHistory) {
        // The synthesis history and the reservoir hold the frames before the gap: decoding on from them mixes the
        // two sides of the gap.
        mpg123_close(state_->mh);
        mpg123_open_feed(state_->mh);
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
    Header h;
    if (!ParseHeader(data + start, &h)) return 0;
    info->frameBytes = static_cast<int32_t>(start) + h.frameBytes;
    info->sampleRate = h.sampleRate;
    info->channels = h.channels;
    info->layer = h.layer;
    info->bitrateKbps = h.bitrateKbps;
    // Junk skipped inside the stream is damage: the frame after it fades in, and it is counted.
    if (start > 0 && known) noteGap(false);
    state_->stream = found;

    // A frame whose protected bits fail their check is not handed to the library: its side information would
    // steer the decoding of this frame and of the reservoir the next frames draw on.
    const bool crcFailed = !MpegAudioFrameCrcMatches(data + start, static_cast<size_t>(h.frameBytes));
    if (crcFailed) {
        // Its time still passes, as silence faded in and out, so that pictures and sound stay together.
        const int32_t spf = h.layer == 1 ? 384 : (h.layer == 3 && h.sampleRate < 32000 ? 576 : 1152);
        std::fill(pcm, pcm + spf * h.channels, 0.0f);
        state_->guard.process(pcm, static_cast<size_t>(spf), static_cast<uint32_t>(h.channels), true);
        return spf;
    }
    if (mpg123_feed(state_->mh, data + start, static_cast<size_t>(h.frameBytes)) != MPG123_OK) return 0;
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
        state_->guard.process(pcm, static_cast<size_t>(samples), static_cast<uint32_t>(info->channels), decodeError);
    else if (decodeError)
        state_->guard.noteGap();
    return samples;
}

} // namespace audio::core
