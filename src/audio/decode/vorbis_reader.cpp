#include "audio/decode/vorbis_reader.h"

#include "audio/core/vfs.h"
#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "audio/decode/vorbis_channel_order.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vorbis/vorbisfile.h>

namespace audio {

struct VorbisReaderState {
    OggVorbis_File file{};
    std::unique_ptr<io::ByteStream> stream;
    bool seekable = false; // the source reads at any position without waiting for what lies before
    bool opened = false;   // file holds an open vorbisfile
    core::DamagedFrameGuard guard;
};

namespace {

using core::Result;

size_t StreamRead(void* ptr, size_t size, size_t count, void* source) {
    if (size == 0) return 0;
    return static_cast<io::ByteStream*>(source)->read(ptr, size * count) / size;
}
int StreamSeek(void* source, ogg_int64_t offset, int whence) {
    auto* stream = static_cast<io::ByteStream*>(source);
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        base = stream->size();
        if (base < 0) return -1;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    return stream->seek(base + offset) ? 0 : -1;
}
long StreamTell(void* source) {
    return static_cast<long>(static_cast<io::ByteStream*>(source)->position);
}

// The stream stays the reader's; a source that cannot seek is read as vorbisfile reads a pipe.
const ov_callbacks kSeekableCallbacks = {StreamRead, StreamSeek, nullptr, StreamTell};
const ov_callbacks kForwardCallbacks = {StreamRead, nullptr, nullptr, StreamTell};

// Opens vorbisfile over the state's stream from its start.
bool OpenVorbisFile(VorbisReaderState& state) {
    if (!state.stream->seek(0)) return false;
    state.opened = ov_open_callbacks(state.stream.get(), &state.file, nullptr, 0,
                                     state.seekable ? kSeekableCallbacks : kForwardCallbacks) == 0;
    return state.opened;
}

void CloseVorbisFile(VorbisReaderState& state) {
    if (state.opened) ov_clear(&state.file);
    state.opened = false;
}

// A stream read from the start reaches a place by decoding up to it (from the start again when it lies behind).
bool DecodeForwardTo(VorbisReader& r, uint64_t frame) {
    VorbisReaderState& state = *r.state;
    if (frame < r.cursor || r.ended || !state.opened) {
        CloseVorbisFile(state);
        if (!OpenVorbisFile(state)) return false;
        r.cursor = 0;
        r.ended = false;
    }
    while (r.cursor < frame) {
        float** planes = nullptr;
        int link = 0;
        const int want = static_cast<int>(std::min<uint64_t>(4096, frame - r.cursor));
        const long got = ov_read_float(&state.file, &planes, want, &link);
        if (got == OV_HOLE) continue;
        if (got <= 0) break; // a place beyond the end lands on the end
        r.cursor += static_cast<uint64_t>(got);
    }
    return true;
}

// The decoder's planes into interleaved frames; the common layouts in loops the compiler vectorises.
void Interleave(float* out, float* const* planes, long frames, uint32_t channels) {
    if (channels == 1) {
        std::copy(planes[0], planes[0] + frames, out);
    } else if (channels == 2) {
        const float* l = planes[0];
        const float* r = planes[1];
        for (long i = 0; i < frames; ++i) {
            out[2 * i] = l[i];
            out[2 * i + 1] = r[i];
        }
    } else {
        for (uint32_t c = 0; c < channels; ++c) {
            const float* p = planes[c];
            for (long i = 0; i < frames; ++i)
                out[i * channels + c] = p[i];
        }
    }
}

Result VorbisRead(core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    *read = 0;
    if (r->state == nullptr || !r->state->opened || r->channels == 0) return Result::InvalidOperation;
    auto* dst = static_cast<float*>(out);
    uint64_t done = 0;
    while (done < frames && !r->ended) {
        float** planes = nullptr;
        int link = 0;
        const int want = static_cast<int>(std::min<uint64_t>(4096, frames - done));
        const long got = ov_read_float(&r->state->file, &planes, want, &link);
        if (got == OV_HOLE) { // a damaged page: vorbisfile resumes after it
            r->state->guard.noteGap();
            continue;
        }
        if (got <= 0) break;
        const vorbis_info* info = ov_info(&r->state->file, link);
        if (info == nullptr || static_cast<uint32_t>(info->channels) != r->channels ||
            static_cast<uint32_t>(info->rate) != r->sampleRate) {
            // A later link with another layout cannot be interleaved as this stream: the stream ends here.
            r->ended = true;
            break;
        }
        float* frame = dst + done * r->channels;
        Interleave(frame, planes, got, r->channels);
        ReorderInterleaved(frame, static_cast<size_t>(got), static_cast<int>(r->channels), r->channelOrder);
        r->state->guard.process(frame, static_cast<size_t>(got), r->channels);
        done += static_cast<uint64_t>(got);
    }
    r->cursor += done;
    *read = done;
    if (done > 0) return Result::Success;
    // A source that gave up (a network failure) ends the data with an error, not as the end of the stream.
    if (r->state->stream->source->failed()) {
        core::NoteReadFailure(r->state->stream->source->lastError());
        return Result::IoError;
    }
    return Result::AtEnd;
}

Result VorbisSeek(core::DataSource* ds, uint64_t frame) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->state == nullptr) return Result::InvalidOperation;
    if (r->totalFrames > 0 && frame > r->totalFrames) frame = r->totalFrames;
    if (!r->state->seekable) return DecodeForwardTo(*r, frame) ? Result::Success : Result::Error;
    if (ov_pcm_seek(&r->state->file, static_cast<ogg_int64_t>(frame)) != 0) return Result::Error;
    r->state->guard.reset();
    r->ended = false;
    r->cursor = frame;
    return Result::Success;
}

Result VorbisFormat(core::DataSource* ds, core::SampleFormat* f, uint32_t* c, uint32_t* rate, core::Channel* map,
                    size_t cap) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    *f = core::SampleFormat::F32;
    *c = r->channels;
    *rate = r->sampleRate;
    core::StandardChannelMap(r->channels, map, cap);
    return Result::Success;
}

Result VorbisCursor(core::DataSource* ds, uint64_t* cursor) {
    *cursor = reinterpret_cast<VorbisReader*>(ds)->cursor;
    return Result::Success;
}

Result VorbisLength(core::DataSource* ds, uint64_t* length) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    if (r->totalFrames == 0) return Result::NotImplemented;
    *length = r->totalFrames;
    return Result::Success;
}

const core::DataSourceVtable kVorbisVtable = {VorbisRead, VorbisSeek, VorbisFormat, VorbisCursor, VorbisLength,
                                              nullptr,    0};

} // namespace

bool IsOggVorbisFile(const std::string& path) {
    return MatchesFormat(path, {".ogg", ".oga"});
}

VorbisReader::~VorbisReader() {
    close();
}

bool VorbisReader::open(const std::string& path) {
    close();
    std::unique_ptr<io::ByteStream> stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    state = new (std::nothrow) VorbisReaderState();
    if (state == nullptr) return false;
    state->seekable = stream->source->isSeekable() && stream->size() >= 0;
    state->stream = std::move(stream);
    if (!OpenVorbisFile(*state)) {
        close();
        return false;
    }
    const vorbis_info* info = ov_info(&state->file, 0);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
        close();
        return false;
    }
    channels = static_cast<uint32_t>(info->channels);
    sampleRate = static_cast<uint32_t>(info->rate);
    channelOrder = VorbisChannelOrderMap(info->channels);
    // The length covers the links that play: those that keep the first link's layout.
    const long links = ov_streams(&state->file);
    for (long link = 0; link < links; ++link) {
        const vorbis_info* li = ov_info(&state->file, static_cast<int>(link));
        if (li == nullptr || li->channels != info->channels || li->rate != info->rate) break;
        const ogg_int64_t frames = ov_pcm_total(&state->file, static_cast<int>(link));
        if (frames < 0) {
            totalFrames = 0; // not seekable or damaged: unknown
            break;
        }
        totalFrames += static_cast<uint64_t>(frames);
    }
    // vorbisfile leaves a chained file's link number pointing at the last link after the open (its length scan),
    // so the first reads would be taken for another link's audio; a seek to the start sets it right.
    if (links > 1 && ov_seekable(&state->file) && ov_pcm_seek(&state->file, 0) != 0) {
        close();
        return false;
    }
    cursor = 0;
    ended = false;
    if (core::DataSourceInit(&base, &kVorbisVtable) != Result::Success) {
        close();
        return false;
    }
    return true;
}

void VorbisReader::close() {
    core::DataSourceUninit(&base);
    if (state != nullptr) {
        CloseVorbisFile(*state);
        delete state;
        state = nullptr;
    }
    channels = sampleRate = 0;
    totalFrames = cursor = 0;
    ended = false;
    channelOrder.clear();
}

} // namespace audio
