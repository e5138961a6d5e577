/*
 * Decodes a forward-only Ogg Vorbis stream into interleaved float frames by feeding vorbisfile
 * from a caller's reader function. open fixes the channel count, rate and channel order from the
 * first link; readFrames then turns vorbisfile's per-channel planes into frames, reorders them and
 * passes them through the damage guard, whose state lasts from one call to the next. close
 * releases it all and runs before each open and on destruction.
 */
#include "audio/decode/vorbis_stream_decoder.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/vorbis_channel_order.h"

#include <algorithm>
#include <vorbis/vorbisfile.h>

namespace audio {

struct VorbisStreamState {
    OggVorbis_File file{};
    bool open = false;
    core::DamagedFrameGuard guard;
};

namespace {

// vorbisfile counts in items, so the byte count is divided by the item size: 4096 bytes at size 1
// return 4096. Zero tells it the stream ended.
size_t ReaderRead(void* destination, size_t size, size_t count, void* user) {
    auto* reader = static_cast<VorbisStreamDecoder::Reader*>(user);
    const uint64_t want = static_cast<uint64_t>(size) * count;
    if (want == 0 || size == 0) return 0;
    return static_cast<size_t>((*reader)(destination, want) / size);
}

// No seek and no tell: vorbisfile then reads the stream strictly forward, links included.
const ov_callbacks kStreamCallbacks = {ReaderRead, nullptr, nullptr, nullptr};

} // namespace

VorbisStreamDecoder::VorbisStreamDecoder() = default;

VorbisStreamDecoder::~VorbisStreamDecoder() {
    close();
}

bool VorbisStreamDecoder::open(Reader reader) {
    close();
    reader_ = std::move(reader);
    state_ = std::make_unique<VorbisStreamState>();
    // vorbisfile keeps the address of reader_, so the member must be filled first and stay in
    // place until ov_clear.
    if (ov_open_callbacks(&reader_, &state_->file, nullptr, 0, kStreamCallbacks) != 0) {
        state_.reset();
        reader_ = {};
        return false;
    }
    state_->open = true;
    const vorbis_info* info = ov_info(&state_->file, -1);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
        close();
        return false;
    }
    channels_ = static_cast<uint32_t>(info->channels);
    sampleRate_ = static_cast<uint32_t>(info->rate);
    channelOrder_ = VorbisChannelOrderMap(info->channels);
    return true;
}

void VorbisStreamDecoder::close() {
    // A failed ov_open_callbacks has already cleaned up after itself, hence the flag.
    if (state_ && state_->open) ov_clear(&state_->file);
    state_.reset();
    reader_ = {};
    channels_ = 0;
    sampleRate_ = 0;
}

uint64_t VorbisStreamDecoder::readFrames(float* out, uint64_t frames) {
    if (!state_ || channels_ == 0) return 0;
    uint64_t done = 0;
    while (done < frames) {
        float** planes = nullptr;
        int link = 0;
        const int want = static_cast<int>(std::min<uint64_t>(4096, frames - done));
        const long got = ov_read_float(&state_->file, &planes, want, &link);
        // OV_HOLE is negative, so it must be tested before the exit below.
        if (got == OV_HOLE) { // a lost page (a reconnect): decoding resumes after it
            state_->guard.noteGap();
            continue;
        }
        if (got <= 0) break;
        // The block just decoded is dropped on a mismatch; frames from earlier blocks are still
        // returned.
        const vorbis_info* info = ov_info(&state_->file, -1);
        if (info == nullptr || static_cast<uint32_t>(info->channels) != channels_ ||
            static_cast<uint32_t>(info->rate) != sampleRate_)
            break; // a link of another layout cannot continue this stream
        float* frame = out + done * channels_;
        for (long i = 0; i < got; ++i)
            for (uint32_t c = 0; c < channels_; ++c)
                frame[i * channels_ + c] = planes[c][i];
        ReorderInterleaved(frame, static_cast<size_t>(got), static_cast<int>(channels_), channelOrder_);
        state_->guard.process(frame, static_cast<size_t>(got), channels_);
        done += static_cast<uint64_t>(got);
    }
    return done;
}

} // namespace audio
