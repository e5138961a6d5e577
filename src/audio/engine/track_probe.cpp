/*
 * Tells whether a file's audio plays by really opening it, and reads the container's track lists
 * only when that open fails, to find the reason. Each verdict comes out of ProbeAndOpen, which
 * turns away empty paths and web pages, tries the program's back-ends and then falls back on
 * UnplayableVerdict. The probe and the resource manager take their back-ends from the same
 * ProgramDecoderConfig, so the two do not drift apart in what they can decode.
 */
#include "audio/engine/track_probe.h"

#include "audio/core/decoder.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/format_sniff.h"
#include "audio/decode/system_source_reader.h"
#include "audio/decode/vorbis_reader.h"
#include "io/byte_source.h"
#include "media/containers/asf_header.h"
#include "media/containers/avi_reader.h"
#include "media/containers/caf_reader.h"
#include "media/containers/decoder_backends.h"
#include "media/containers/ebml.h"
#include "media/containers/film_length.h"
#include "media/containers/flv_reader.h"
#include "media/containers/mp4_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "media/containers/raw_ac3_dts_reader.h"
#include "media/containers/track_lists.h"

namespace audio {

int ProbeAudioVerdict(const std::string& path) {
    core::Decoder decoder;
    // The decoder lives only for this call, so a caller that goes on to play the file must open it
    // again; ProbeAndOpen spares that second open.
    return ProbeAndOpen(path, 0, decoder);
}

namespace {

// Why a file that no back-end opened cannot be played: its container's own lists tell an audio track without a
// decoder from a film without sound.
int UnplayableVerdict(const std::string& path) {
    if (io::IsHttpUrl(path)) return ProbeUnreadable; // the lists read local files only
    // The first container test that matches decides the branch. A file that matches none leaves
    // both flags false and ends as ProbeUnreadable.
    bool audioTracks = false, video = false;
    if (IsMatroskaFile(path)) {
        audioTracks = !ListMatroskaAudioTracks(path).empty();
        video = !ListMatroskaVideoTracks(path).empty();
    } else if (IsAviFile(path)) {
        audioTracks = !ListAviAudioTracks(path).empty();
        video = !ListAviVideoStreams(path).empty();
    } else if (IsMpegTsFile(path)) {
        audioTracks = !ListMpegTsAudioTracks(path).empty();
        video = !ListMpegVideoStreams(path).empty();
    } else if (IsMp4File(path)) {
        audioTracks = !ListMp4AudioTracks(path).empty();
        // The length matters only without an audio track, since audioTracks is judged first below.
        // A length of 0 does not count as a film, so such a file ends as ProbeUnreadable.
        video = !audioTracks && Mp4VideoDurationSeconds(path) > 0;
    } else if (IsFlvFile(path)) {
        audioTracks = !ListFlvAudioTracks(path).empty();
        video = !audioTracks && FlvVideoDurationSeconds(path) > 0;
    } else if (IsAsfFile(path)) {
        AsfStreamSummary summary;
        if (ReadAsfStreamSummary(path, summary)) {
            audioTracks = summary.audio;
            video = summary.video && summary.seconds > 0;
        }
    } else if (IsRawAc3DtsFile(path)) {
        // A bare AC-3, E-AC-3 or DTS stream is its own only track.
        audioTracks = HasRawAc3DtsFrames(path);
    }
    // A track that has a decoder (the FFmpeg fallback counted) but did not open: the file itself is at fault.
    if (audioTracks) {
        // One decodable track is enough: with one track decodable and another not, a missing
        // decoder does not explain the failed open. An empty list falls through to ProbeNoDecoder.
        for (const AudioTrackInfo& t : ListAudioTracksWithFallback(path))
            if (t.decodable) return ProbeUnreadable;
        return ProbeNoDecoder;
    }
    if (video) return ProbeNoAudioTrack;
    return ProbeUnreadable;
}

} // namespace

int ProbeAndOpen(const std::string& path, uint32_t channels, core::Decoder& decoder) {
    if (path.empty()) return ProbeUnreadable;
    // Must come before the fallback, because UnplayableVerdict never answers ProbeWebPage.
    if (LooksLikeWebPage(path)) return ProbeWebPage;
    const core::DecoderConfig config = ProgramDecoderConfig(channels, 0);
    // Any result but Success, whatever its cause, goes on to the track lists.
    if (OpenDecoderForPath(decoder, path.c_str(), config) == core::Result::Success) return ProbePlayable;
    return UnplayableVerdict(path);
}

core::DecoderConfig ProgramDecoderConfig(uint32_t channels, uint32_t sampleRate) {
    return core::DecoderConfigWithRegisteredBackends(core::SampleFormat::F32, channels, sampleRate);
}

bool InitDecoderResourceManager(core::ResourceManager& manager, uint32_t channels) {
    const core::DecoderConfig decoding = ProgramDecoderConfig(channels, 0);
    core::ResourceManagerConfig config = core::ResourceManagerConfigInit();
    config.decodedFormat = core::SampleFormat::F32;
    config.decodedChannels = channels;
    config.decodedSampleRate = 0;
    config.jobThreadCount = 2;
    // The list, its count and its user data belong together and are taken over as a set; the
    // format, channels and rate are set separately above.
    config.customBackends = decoding.customBackends;
    config.customBackendCount = decoding.customBackendCount;
    config.customBackendUserData = decoding.customBackendUserData;
    // Copies of one file decoded with different track or decoder choices are kept apart.
    config.decoderSettingsKey = DecoderSettingsKey;
    return manager.init(config) == core::Result::Success;
}

void UninitDecoderResourceManager(core::ResourceManager& manager) {
    manager.uninit();
}

// ProbeUnreadable and numbers outside the enum share the default text, so 4 and 7 read alike and
// the result is never null.
const char* ProbeVerdictText(int verdict) {
    switch (verdict) {
    case ProbePlayable:
        return "zvuk umime prehrat";
    case ProbeNoAudioTrack:
        return "soubor zvukovou stopu vubec nema";
    case ProbeNoDecoder:
        return "zvuk v souboru je, ale nemame na nej dekoder";
    case ProbeWebPage:
        return "je to webova stranka (HTML), ne film";
    default:
        return "soubor se nepodarilo rozebrat (cizi format nebo torzo)";
    }
}

// Costs a full open attempt, and the reason for a failure is lost.
bool HasPlayableAudio(const std::string& path) {
    return ProbeAudioVerdict(path) == ProbePlayable;
}

bool HasOwnReaderFormat(const std::string& path) {
    return IsMatroskaFile(path) || IsSystemSourceFormat(path) || IsCafFile(path) || IsOggVorbisFile(path) ||
           MatchesFormat(path, {".opus"}) || IsMpegTsFile(path);
}

} // namespace audio
