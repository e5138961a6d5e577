#include "audio/decode/vorbis_reader.h"

#include "audio/core/damaged_frame_guard.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/vorbis_channel_order.h"
#include "platform/files.h"

#include <cstdio>
#include <new>
#include <vorbis/vorbisfile.h>

namespace audio {

struct VorbisReaderState {
    OggVorbis_File file{};
    core::DamagedFrameGuard guard;
};

namespace {

using core::Result;

size_t FileRead(void* ptr, size_t size, size_t count, void* source) {
    return std::fread(ptr, size, count, static_cast<FILE*>(source));
}
int FileSeek(void* source, ogg_int64_t offset, int whence) {
    if (source == nullptr) return -1;
    return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), whence);
}
int FileClose(void* source) {
    return std::fclose(static_cast<FILE*>(source));
}
long FileTell(void* source) {
    return static_cast<long>(ftello(static_cast<FILE*>(source)));
}

const ov_callbacks kFileCallbacks = {FileRead, FileSeek, FileClose, FileTell};

Result VorbisRead(core::DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    *read = 0;
    if (r->state == nullptr || r->channels == 0) return Result::InvalidOperation;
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
        for (long i = 0; i < got; ++i)
            for (uint32_t c = 0; c < r->channels; ++c)
                frame[i * r->channels + c] = planes[c][i];
        ReorderInterleaved(frame, static_cast<size_t>(got), static_cast<int>(r->channels), r->channelOrder);
        r->state->guard.process(frame, static_cast<size_t>(got), r->channels);
        done += static_cast<uint64_t>(got);
    }
    r->cursor += done;
    *read = done;
    return done > 0 ? Result::Success : Result::AtEnd;
}

Result VorbisSeek(core::DataSource* ds, uint64_t frame) {
    auto* r = reinterpret_cast<VorbisReader*>(ds);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->state == nullptr) return Result::InvalidOperation;
    if (r->totalFrames > 0 && frame > r->totalFrames) frame = r->totalFrames;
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
    FILE* f = platform::OpenFile(path.c_str(), "rb");
    if (f == nullptr) return false;
    state = new (std::nothrow) VorbisReaderState();
    if (state == nullptr) {
        std::fclose(f);
        return false;
    }
    if (ov_open_callbacks(f, &state->file, nullptr, 0, kFileCallbacks) != 0) {
        std::fclose(f);
        delete state;
        state = nullptr;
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
        ov_clear(&state->file); // closes the file
        delete state;
        state = nullptr;
    }
    channels = sampleRate = 0;
    totalFrames = cursor = 0;
    ended = false;
    channelOrder.clear();
}

} // namespace audio
