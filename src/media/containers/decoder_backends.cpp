#include "media/containers/decoder_backends.h"

#include "audio/decode/format_sniff.h"
#include "media/containers/avi_reader.h"
#include "media/containers/caf_reader.h"
#include "media/containers/ebml.h"
#include "media/containers/flv_reader.h"
#include "media/containers/matroska_reader.h"
#include "media/containers/mp4_reader.h"
#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "media/containers/raw_ac3_dts_reader.h"

#include <memory>
#include <new>

namespace audio {
namespace {

using core::DataSource;
using core::DecodingBackendConfig;
using core::Result;

// One back-end per reader: Accept(path) decides, Open(reader, path, track) opens.
template <class Reader, bool (*Accept)(const std::string&), bool (*Open)(Reader&, const std::string&)>
struct ReaderBackend {
    static Result InitFile(void*, const char* path, const DecodingBackendConfig*, DataSource** source) {
        if (path == nullptr || source == nullptr) return Result::InvalidArgs;
        const std::string p(path);
        if (!Accept(p)) return Result::NoBackend;
        Reader* reader = new (std::nothrow) Reader();
        if (reader == nullptr) return Result::OutOfMemory;
        if (!Open(*reader, p)) {
            delete reader;
            return Result::NoBackend;
        }
        *source = &reader->base;
        return Result::Success;
    }
    static void Uninit(void*, DataSource* source) {
        if (source) delete reinterpret_cast<Reader*>(source);
    }
    static constexpr core::DecodingBackend kBackend = {nullptr, InitFile, nullptr, Uninit};
};

bool AcceptCaf(const std::string& p) {
    return IsCafFile(p);
}
bool OpenCaf(CafReader& r, const std::string& p) {
    return r.open(p);
}

bool AcceptAvi(const std::string& p) {
    return IsAviFile(p) || SniffedContainerIs(p, ".avi");
}
bool OpenAvi(AviReader& r, const std::string& p) {
    return r.openAudio(p, AudioTrackChoice(p));
}

bool AcceptFlv(const std::string& p) {
    return IsFlvFile(p) || SniffLastPath(p) == ".flv";
}
bool OpenFlv(FlvReader& r, const std::string& p) {
    return r.openAudio(p);
}

bool AcceptRaw(const std::string& p) {
    return IsRawAc3DtsFile(p);
}
bool OpenRaw(RawAc3DtsReader& r, const std::string& p) {
    return r.open(p);
}

bool AcceptMp4(const std::string& p) {
    return IsMp4File(p) || SniffedContainerIs(p, ".mp4");
}
bool OpenMp4(Mp4Reader& r, const std::string& p) {
    return r.openAudio(p, AudioTrackChoice(p));
}

using CafBackend = ReaderBackend<CafReader, AcceptCaf, OpenCaf>;
using AviBackend = ReaderBackend<AviReader, AcceptAvi, OpenAvi>;
using FlvBackend = ReaderBackend<FlvReader, AcceptFlv, OpenFlv>;
using RawBackend = ReaderBackend<RawAc3DtsReader, AcceptRaw, OpenRaw>;
using Mp4Backend = ReaderBackend<Mp4Reader, AcceptMp4, OpenMp4>;

// Matroska and MPEG-TS/PS readers close their decoders before they go.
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

namespace {

// Trial order; back-ends not in this build are left out at their places.
const core::DecodingBackend* const kList[] = {
    // Opus
    // Ogg Vorbis
    &CafBackend::kBackend, &kMatroskaBackend,     &AviBackend::kBackend, &kMpegTsBackend,
    &FlvBackend::kBackend, &RawBackend::kBackend, &Mp4Backend::kBackend,
    // system decoder
    // FFmpeg
};

} // namespace

const core::DecodingBackend* const* DecoderBackendList(uint32_t* count) {
    if (count) *count = static_cast<uint32_t>(sizeof(kList) / sizeof(kList[0]));
    return kList;
}

void ConfigureDecoderBackends(core::DecoderConfig& config, const char* path) {
    config.customBackendUserData = nullptr;
    config.customBackends = DecoderBackendList(&config.customBackendCount);
    if (path != nullptr) {
        const std::string p(path);
        if (IsAviFile(p) || HasRawAc3DtsExtension(p)) config.encodingFormat = core::EncodingFormat::Vorbis;
    }
}

void RegisterProgramDecoderBackends() {
    uint32_t count = 0;
    const core::DecodingBackend* const* list = DecoderBackendList(&count);
    core::RegisterDecodingBackends(list, count, nullptr);
}

} // namespace audio
