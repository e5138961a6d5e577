/*
 * Opens Matroska and MPEG-TS/PS files for the sound library through a table of function pointers
 * per container. An init call tests the path, opens a reader on the chosen audio track and hands
 * out its base as the data source; the matching close call turns that pointer back into the reader
 * and frees it.
 */
#include "media/containers/decoding_backends.h"

#include "audio/decode/decoder_settings.h"
#include "media/containers/ebml.h"
#include "media/containers/matroska_reader.h"
#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"

#include <memory>
#include <new>

namespace audio {

namespace {

// The unique_ptr owns the reader until openAudio has succeeded, so a refused file frees it and
// leaves *source untouched. From release() on, the caller owns it and must give it back through
// Close.
template <class Reader>
core::Result OpenWith(bool (*accepts)(const std::string&), const char* path, core::DataSource** source) {
    if (!path || !source) return core::Result::InvalidArgs;
    const std::string p(path);
    if (!accepts(p)) return core::Result::NoBackend;
    std::unique_ptr<Reader> reader(new (std::nothrow) Reader);
    if (!reader) return core::Result::OutOfMemory;
    if (!reader->openAudio(p, AudioTrackChoice(p))) return core::Result::NoBackend;
    *source = &reader.release()->base;
    return core::Result::Success;
}

template <class Reader> void Close(void*, core::DataSource* source) {
    if (!source) return;
    // The cast needs base to sit at offset zero of Reader, and Reader to be the type that OpenWith
    // created for this back-end.
    Reader* reader = reinterpret_cast<Reader*>(source);
    reader->close();
    delete reader;
}

core::Result MatroskaInitFile(void*, const char* path, const core::DecodingBackendConfig*, core::DataSource** source) {
    return OpenWith<MatroskaReader>(IsMatroskaFile, path, source);
}

core::Result MpegTsInitFile(void*, const char* path, const core::DecodingBackendConfig*, core::DataSource** source) {
    return OpenWith<MpegTsReader>(IsMpegTsFile, path, source);
}

} // namespace

const core::DecodingBackend kMatroskaBackend = {nullptr, MatroskaInitFile, nullptr, Close<MatroskaReader>};
const core::DecodingBackend kMpegTsBackend = {nullptr, MpegTsInitFile, nullptr, Close<MpegTsReader>};

// One line per back-end, in trial order; the others join at their places.
static const core::DecodingBackend* const kBackends[] = {
    // Opus
    // Vorbis
    // CAF
    &kMatroskaBackend,
    // AVI
    &kMpegTsBackend,
    // FLV
    // raw AC-3/E-AC-3/DTS
    // MP4
    // system source reader
    // FFmpeg
};

const core::DecodingBackend* const* ProgramDecodingBackends(uint32_t* count) {
    // The count follows the array, so a new row needs no other change.
    if (count) *count = static_cast<uint32_t>(sizeof(kBackends) / sizeof(kBackends[0]));
    return kBackends;
}

void RegisterProgramDecodingBackends() {
    uint32_t count = 0;
    const core::DecodingBackend* const* list = ProgramDecodingBackends(&count);
    core::RegisterDecodingBackends(list, count, nullptr);
}

} // namespace audio
