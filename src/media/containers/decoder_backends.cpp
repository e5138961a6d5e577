#include "media/containers/decoder_backends.h"

#include "audio/decode/byte_source_vfs.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/ffmpeg_reader.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/open_byte_source.h"
#include "audio/decode/opus_reader.h"
#include "audio/decode/stream_probe.h"
#include "audio/decode/system_source_reader.h"
#include "audio/decode/vorbis_reader.h"
#include "io/byte_source.h"
#include "media/containers/avi_reader.h"
#include "media/containers/caf_reader.h"
#include "media/containers/ebml.h"
#include "media/containers/flv_reader.h"
#include "media/containers/matroska_reader.h"
#include "media/containers/mp4_reader.h"
#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "media/containers/raw_ac3_dts_reader.h"
#include "media/containers/track_lists.h"
#include "platform/files.h"
#include "platform/log.h"

#include <cstdio>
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

// By name, or by content for an Ogg file holding Opus (".ogg", ".oga") and for a name without a media extension. An
// Ogg address is tried by its first packet: the reader hands the open address on to the Vorbis reader when it holds
// no Opus.
bool AcceptOpus(const std::string& p) {
    if (platform::HasExtension(p, ".opus")) return true;
    const bool ogg = platform::HasExtension(p, ".ogg") || platform::HasExtension(p, ".oga");
    if (ogg) return io::IsHttpUrl(p) || SniffLastPath(p) == ".opus";
    return MatchesFormat(p, {".opus"});
}
bool OpenOpus(OpusReader& r, const std::string& p) {
    return r.open(p);
}

bool AcceptVorbis(const std::string& p) {
    return IsOggVorbisFile(p);
}
bool OpenVorbis(VorbisReader& r, const std::string& p) {
    return r.open(p);
}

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

// The external FFmpeg program: only when the user switched the fallback on or forced it for this file.
bool AcceptFfmpeg(const std::string& p) {
    return (FfmpegFallbackEnabled() || IsExternalDecoderForced(p)) && IsFfmpegCandidate(p);
}
bool OpenFfmpeg(FfmpegReader& r, const std::string& p) {
    return r.open(p, AudioTrackChoice(p));
}

// The system decoder takes what the program's own readers refused; its open gives up after 15 s.
constexpr int kSystemOpenDeadlineMs = 15000;

// E-AC-3 has no decoder of the program's own: a raw E-AC-3 file, and a Matroska or MPEG-TS/PS file whose chosen
// audio track is E-AC-3, go to the system decoder. Reads the file's head or its track list.
bool IsUndecodedEac3(const std::string& p) {
    if (HasRawAc3DtsExtension(p) || IsRawAc3DtsFile(p)) {
        FILE* f = platform::OpenFile(p.c_str(), "rb");
        if (f == nullptr) return false;
        std::vector<uint8_t> head(16384);
        head.resize(std::fread(head.data(), 1, head.size(), f));
        std::fclose(f);
        CodecProbeInfo info;
        return ProbeElementaryStream(head, &info) && info.codec == "E-AC-3";
    }
    if (!IsMatroskaFile(p) && !HasMpegTsExtension(p) && !IsMpegTsFile(p)) return false;
    const std::vector<AudioTrackInfo> tracks = ListAudioTracks(p);
    if (tracks.empty()) return false;
    const int choice = AudioTrackChoice(p);
    const AudioTrackInfo& chosen = choice >= 0 && choice < static_cast<int>(tracks.size()) ? tracks[choice] : tracks[0];
    return chosen.codec == "E-AC-3";
}

bool ClaimedByOwnReader(const std::string& p);
bool CarriesDts(const std::string& path);

Result SystemInitFile(void*, const char* path, const DecodingBackendConfig*, DataSource** source) {
    if (path == nullptr || source == nullptr) return Result::InvalidArgs;
    const std::string p(path);
    const bool address = io::IsHttpUrl(p);
    // A local file whose content is MP4 or AVI is taken whatever its name (an ".mkv" that is MP4 inside, an M4A saved
    // as ".mp3"), and so is E-AC-3 the program's readers hold but cannot decode.
    // A local file one of the program's readers claimed comes here only when that reader refused it (a stream its
    // rules leave out, such as AAC in a channel layout of no standard configuration): the system decoder tries it,
    // as it tries any file. DTS stays the external FFmpeg's.
    const bool named = IsSystemSourceFormat(p);
    const std::string sniffed = address || named ? std::string() : SniffLastPath(p);
    const bool mp4Content = sniffed == ".mp4";
    if (!named && (address || (!mp4Content && sniffed != ".avi" && !IsUndecodedEac3(p) &&
                               !(ClaimedByOwnReader(p) && !CarriesDts(p)))))
        return Result::NoBackend;
    // An address another back-end just found unreachable is not asked again.
    if (address && io::AddressFailedJustNow(p)) return Result::NoBackend;
    SystemSourceReader* reader = nullptr;
    const Result rc = OpenSystemSourceReader(p, AudioTrackChoice(p), kSystemOpenDeadlineMs, &reader);
    if (rc != Result::Success) return rc;
    // The system decoder ends an MP4 track where the container's duration says, which its edit list often states
    // only to the millisecond; the sample tables and the gapless record tell the sample.
    if (!address && (mp4Content || IsMp4File(p))) {
        const Mp4PlayRange range = ReadMp4PlayRange(p, reader->file.trackInUse());
        if (range.length > 0 && range.timescale > 0)
            reader->file.cutAt(static_cast<uint64_t>(
                static_cast<double>(range.length) * reader->file.sampleRate() / range.timescale + 0.5));
        // The decoder drops AAC priming only where the file describes it. Multichannel AAC written without an edit
        // list (nor a gapless record) still starts with the encoder's 1024 frames of priming: they are dropped here,
        // so the sound starts at frame 0 and the length is the encoded one. Stereo is left as it comes.
        constexpr uint64_t kAacPriming = 1024;
        if (range.length == 0 && !range.hasEditList && range.codec == "AAC" && reader->file.channels() > 2) {
            if (!reader->dropLeadingFrames(kAacPriming)) {
                delete reader;
                return Result::NoBackend;
            }
            platform::Log("MP4: vicekanalovy AAC bez seznamu uprav - zahazuji %llu vzorku primingu (MF ho "
                          "nezahodil) - %s",
                          static_cast<unsigned long long>(kAacPriming), p.c_str());
        }
    }
    *source = &reader->base;
    return Result::Success;
}

void SystemUninit(void*, DataSource* source) {
    if (source) delete reinterpret_cast<SystemSourceReader*>(source);
}

const core::DecodingBackend kSystemBackend = {nullptr, SystemInitFile, nullptr, SystemUninit};

using OpusBackend = ReaderBackend<OpusReader, AcceptOpus, OpenOpus>;
using VorbisBackend = ReaderBackend<VorbisReader, AcceptVorbis, OpenVorbis>;
using CafBackend = ReaderBackend<CafReader, AcceptCaf, OpenCaf>;
using AviBackend = ReaderBackend<AviReader, AcceptAvi, OpenAvi>;
using FlvBackend = ReaderBackend<FlvReader, AcceptFlv, OpenFlv>;
using RawBackend = ReaderBackend<RawAc3DtsReader, AcceptRaw, OpenRaw>;
using Mp4Backend = ReaderBackend<Mp4Reader, AcceptMp4, OpenMp4>;
using FfmpegBackend = ReaderBackend<FfmpegReader, AcceptFfmpeg, OpenFfmpeg>;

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

// By name, or by content under another video container's name (a Matroska file saved as ".mp4", a transport
// stream as ".mkv"), so that a misnamed file still reaches its own reader and its track choice.
bool AcceptMatroska(const std::string& p) {
    return IsMatroskaFile(p) || SniffedContainerIs(p, ".mkv");
}

bool AcceptMpegTs(const std::string& p) {
    return IsMpegTsFile(p) || SniffedContainerIs(p, ".ts");
}

bool ClaimedByOwnReader(const std::string& p) {
    return AcceptOpus(p) || AcceptVorbis(p) || AcceptCaf(p) || AcceptMatroska(p) || AcceptAvi(p) || AcceptMpegTs(p) ||
           AcceptFlv(p) || AcceptRaw(p) || AcceptMp4(p);
}

core::Result MatroskaInitFile(void*, const char* path, const core::DecodingBackendConfig*, core::DataSource** source) {
    return OpenWith<MatroskaReader>(AcceptMatroska, path, source);
}

core::Result MpegTsInitFile(void*, const char* path, const core::DecodingBackendConfig*, core::DataSource** source) {
    return OpenWith<MpegTsReader>(AcceptMpegTs, path, source);
}

} // namespace

const core::DecodingBackend kMatroskaBackend = {nullptr, MatroskaInitFile, nullptr, Close<MatroskaReader>};
const core::DecodingBackend kMpegTsBackend = {nullptr, MpegTsInitFile, nullptr, Close<MpegTsReader>};

namespace {

// Trial order; back-ends not in this build are left out at their places.
const core::DecodingBackend* const kList[] = {
    &OpusBackend::kBackend, &VorbisBackend::kBackend, &CafBackend::kBackend,    &kMatroskaBackend,
    &AviBackend::kBackend,  &kMpegTsBackend,          &FlvBackend::kBackend,    &RawBackend::kBackend,
    &Mp4Backend::kBackend,  &kSystemBackend,          &FfmpegBackend::kBackend,
};

// A station's address for the external program, whatever its name; the open can be cancelled from elsewhere.
struct StationOpen {
    StationOpenCancel* cancel = nullptr;
    uint32_t rate = 0, channels = 0;
};
Result StationInitFile(void* user, const char* path, const DecodingBackendConfig*, DataSource** source) {
    auto* open = static_cast<StationOpen*>(user);
    if (open == nullptr || path == nullptr || source == nullptr) return Result::InvalidArgs;
    auto reader = std::make_unique<FfmpegReader>();
    reader->station = true;
    if (open->cancel != nullptr && !open->cancel->begin(reader.get())) return Result::NoBackend;
    bool opened = reader->open(path, -1);
    // From here on nobody else reaches the reader, so the decoder may free it whenever it closes. (The reader clears
    // its cancel flag as its open starts, so a cancel that came just then is looked at here.)
    if (open->cancel != nullptr) {
        open->cancel->end();
        if (open->cancel->cancelled()) opened = false;
    }
    if (!opened) return Result::NoBackend;
    open->rate = reader->sampleRate;
    open->channels = reader->channels;
    *source = &reader.release()->base;
    return Result::Success;
}
const core::DecodingBackend kStationBackend = {nullptr, StationInitFile, nullptr, FfmpegBackend::Uninit};
const core::DecodingBackend* const kStationList[] = {&kStationBackend};

// A file forced to the external decoder is offered to it alone.
const core::DecodingBackend* const kForcedList[] = {&FfmpegBackend::kBackend};

} // namespace

const char* DecoderServingName(const core::Decoder& decoder) {
    const core::DecodingBackend* b = decoder.openedBackend();
    if (b == nullptr) return "";
    if (decoder.customBackendIndex() < 0)
        return std::string(decoder.backendName()) == "mpg123" ? "libmpg123" : "libsndfile";
    if (b == &FfmpegBackend::kBackend || b == &kStationBackend) return "ffmpeg";
    if (b == &kSystemBackend) return "libavcodec";
    if (b == &OpusBackend::kBackend) return "own:opus";
    if (b == &VorbisBackend::kBackend) return "own:vorbis";
    if (b == &CafBackend::kBackend) return "own:caf";
    if (b == &kMatroskaBackend) return "own:matroska";
    if (b == &AviBackend::kBackend) return "own:avi";
    if (b == &kMpegTsBackend) return "own:mpeg";
    if (b == &FlvBackend::kBackend) return "own:flv";
    if (b == &RawBackend::kBackend) return "own:raw";
    if (b == &Mp4Backend::kBackend) return "own:mp4";
    return "custom";
}

const core::DecodingBackend* FfmpegDecoderBackend() {
    return &FfmpegBackend::kBackend;
}

bool IsOpusFile(const std::string& path) {
    return AcceptOpus(path);
}

const core::DecodingBackend* const* DecoderBackendList(uint32_t* count) {
    if (count) *count = static_cast<uint32_t>(sizeof(kList) / sizeof(kList[0]));
    return kList;
}

void ConfigureDecoderBackends(core::DecoderConfig& config, const char* path) {
    config.customBackendUserData = nullptr;
    if (path != nullptr && IsExternalDecoderForced(path)) {
        config.customBackends = kForcedList;
        config.customBackendCount = 1;
        return;
    }
    config.customBackends = DecoderBackendList(&config.customBackendCount);
    if (path != nullptr) {
        const std::string p(path);
        // Containers the built-in WAV/FLAC/MP3 decoders must never see: when every reader refuses such a file it is
        // refused, instead of being "decoded" as MPEG audio from a stray sync word (noise at full blast).
        if (IsMatroskaFile(p) || IsAviFile(p) || HasMpegTsExtension(p) || HasRawAc3DtsExtension(p))
            config.encodingFormat = core::EncodingFormat::Vorbis;
    }
}

core::Result OpenDecoderForPath(core::Decoder& decoder, const char* path, const core::DecoderConfig& config) {
    const core::Result r = decoder.initFile(path, &config);
    if (r == core::Result::Success || path == nullptr || !io::IsHttpUrl(path)) return r;
    // An address no back-end took is read through the byte sources by the built-in decoders, unless it names a
    // container that only the program's readers may take.
    core::DecoderConfig routed = config;
    ConfigureDecoderBackends(routed, path);
    if (routed.encodingFormat != core::EncodingFormat::Unknown) return r;
    return decoder.initVfs(io::GetByteSourceVfs(), path, &config);
}

void StationOpenCancel::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (opening_ != nullptr) opening_->cancel();
}

bool StationOpenCancel::cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

bool StationOpenCancel::begin(FfmpegReader* reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    opening_ = reader;
    return true;
}

void StationOpenCancel::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    opening_ = nullptr;
}

core::Result OpenStationThroughFfmpeg(core::Decoder& decoder, const std::string& url, core::DecoderConfig config,
                                      StationOpenCancel* cancel, uint32_t* rate, uint32_t* channels) {
    StationOpen open;
    open.cancel = cancel;
    config.customBackends = kStationList;
    config.customBackendCount = 1;
    config.customBackendUserData = &open;
    config.encodingFormat = core::EncodingFormat::Vorbis; // the external program alone
    const core::Result r = decoder.initFile(url.c_str(), &config);
    if (r == core::Result::Success) {
        if (rate) *rate = open.rate;
        if (channels) *channels = open.channels;
    }
    return r;
}

namespace {

// DTS, which only the external FFmpeg decodes, in a local file.
bool CarriesDts(const std::string& path) {
    bool dts = false;
    if (IsMatroskaFile(path)) {
        for (const MatroskaAudioTrackInfo& t : ListMatroskaAudioTracks(path))
            dts = dts || t.codecId == "A_DTS";
    } else if (IsMpegTsFile(path)) {
        for (const AudioTrackInfo& t : ListMpegTsAudioTracks(path))
            dts = dts || t.codec == "DTS";
    } else if (IsRawAc3DtsFile(path)) {
        auto reader = std::make_unique<RawAc3DtsReader>();
        RawAc3DtsReader::Run run;
        int64_t candidate = -1;
        dts = reader->openAndFindRun(path, &run, &candidate) && run.kind == RawStreamKind::Dts;
        reader->close();
    }
    return dts;
}

} // namespace

std::string FfmpegOnlyRefusal(const std::string& path) {
    if (path.empty() || io::IsHttpUrl(path) || FfmpegFallbackEnabled() || !CarriesDts(path)) return {};
    return "zvuk je DTS a ten prehraje jen externi FFmpeg, ktery je vypnuty (Nastaveni -> Prehravani)";
}

void RegisterProgramDecoderBackends() {
    uint32_t count = 0;
    const core::DecodingBackend* const* list = DecoderBackendList(&count);
    core::RegisterDecodingBackends(list, count, nullptr);
    core::RegisterDecoderRouting(ConfigureDecoderBackends);
}

} // namespace audio
