/*
 * Opens a decoder that yields a given length of silence in place of a file's sound. OpenSilentFilm
 * turns seconds into a frame count and hands it, with the channel count, to a custom decoding
 * backend through the config's user data. InitFile copies both into a new SilenceSource without
 * looking at the path, and the decoder then reads zeros from it through the callbacks in kVtable.
 */
#include "audio/engine/silent_film.h"

#include "media/containers/film_length.h"

#include <cmath>
#include <cstring>
#include <new>

namespace audio {

namespace {

using core::Result;

constexpr uint32_t kSilenceRate = 48000;

// The callbacks get a pointer to base and cast it straight back to SilenceSource, which works only
// while both share one address.
struct SilenceSource {
    core::DataSource base; // must stay first
    uint64_t frames = 0;
    uint64_t cursor = 0;
    uint32_t channels = 2;
};

Result Read(core::DataSource* source, void* out, uint64_t count, uint64_t* read) {
    auto* s = reinterpret_cast<SilenceSource*>(source);
    // Clamped to what is left: with 48000 frames and the cursor at 47900, a request for 512 gives
    // 100, and the next one gives 0 and AtEnd. The inner min keeps the unsigned subtraction from
    // wrapping.
    const uint64_t n = std::min(count, s->frames - std::min(s->cursor, s->frames));
    if (read) *read = n;
    if (n == 0) return Result::AtEnd;
    if (out) std::memset(out, 0, static_cast<size_t>(n) * s->channels * sizeof(float));
    s->cursor += n;
    return Result::Success;
}
Result Seek(core::DataSource* source, uint64_t frame) {
    auto* s = reinterpret_cast<SilenceSource*>(source);
    // Seeking to exactly the frame count is allowed; the next Read then reports AtEnd.
    if (frame > s->frames) return Result::OutOfRange;
    s->cursor = frame;
    return Result::Success;
}
Result Format(core::DataSource* source, core::SampleFormat* format, uint32_t* channels, uint32_t* rate,
              core::Channel* map, size_t capacity) {
    auto* s = reinterpret_cast<SilenceSource*>(source);
    if (format) *format = core::SampleFormat::F32;
    if (channels) *channels = s->channels;
    if (rate) *rate = kSilenceRate;
    for (size_t i = 0; map && i < capacity && i < s->channels; ++i)
        map[i] = s->channels == 1 ? core::Channel::Mono
                                  : (i == 0 ? core::Channel::FrontLeft : core::Channel::FrontRight);
    return Result::Success;
}
Result Cursor(core::DataSource* source, uint64_t* cursor) {
    *cursor = reinterpret_cast<SilenceSource*>(source)->cursor;
    return Result::Success;
}
Result Length(core::DataSource* source, uint64_t* length) {
    *length = reinterpret_cast<SilenceSource*>(source)->frames;
    return Result::Success;
}

const core::DataSourceVtable kVtable = {Read, Seek, Format, Cursor, Length, nullptr, 0};

struct Request {
    uint64_t frames;
    uint32_t channels;
};

Result InitFile(void* user, const char*, const core::DecodingBackendConfig*, core::DataSource** source) {
    const auto* request = static_cast<const Request*>(user);
    auto* s = new (std::nothrow) SilenceSource();
    if (s == nullptr) return Result::OutOfMemory;
    s->frames = request->frames;
    s->channels = request->channels;
    // Ownership passes to the caller only on success, so a source that fails to initialise is
    // deleted here.
    if (core::DataSourceInit(&s->base, &kVtable) != Result::Success) {
        delete s;
        return Result::NoBackend;
    }
    *source = &s->base;
    return Result::Success;
}
void Uninit(void*, core::DataSource* source) {
    if (source) {
        core::DataSourceUninit(source);
        // Deleted through the derived type, matching the new in InitFile.
        delete reinterpret_cast<SilenceSource*>(source);
    }
}

const core::DecodingBackend kSilenceBackend = {nullptr, InitFile, nullptr, Uninit};

} // namespace

double SilentFilmSeconds(const std::string& path) {
    return FilmVideoSeconds(path);
}

bool OpenSilentFilm(core::Decoder& decoder, const std::string& path, double seconds, uint32_t channels) {
    // The negated comparison also rejects NaN, and isfinite rejects infinity, which llround could
    // not convert.
    if (!(seconds > 0) || !std::isfinite(seconds)) return false;
    // Rounded to the nearest frame, so 1.5 s gives 72000. Zero channels means stereo.
    Request request{static_cast<uint64_t>(std::llround(seconds * kSilenceRate)), channels == 0 ? 2u : channels};
    const core::DecodingBackend* const backends[] = {&kSilenceBackend};
    core::DecoderConfig config = core::DecoderConfigInit(core::SampleFormat::F32, request.channels, 0);
    config.customBackends = backends;
    config.customBackendCount = 1;
    // Points at a local, which is enough because InitFile copies the values and Uninit ignores its
    // user pointer.
    config.customBackendUserData = &request;
    return decoder.initFile(path.c_str(), &config) == Result::Success;
}

} // namespace audio
