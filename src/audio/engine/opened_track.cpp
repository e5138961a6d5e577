/*
 * Opens one audio path and settles how a deck will play it. OpenTrackFile probes the path into a
 * new decoder, falls back to silence for a local film without a sound track, and then either fills
 * in a failure text or chooses between streaming and whole decoding by the resource manager.
 * DecodedBytes supplies the size estimate for that choice. Nothing is kept between calls: the
 * decoder, the verdict and the choice all travel in the returned OpenedTrack.
 */
#include "audio/engine/opened_track.h"

#include "audio/core/resource_manager.h"
#include "audio/decode/decoder_settings.h"
#include "audio/decode/open_byte_source.h"
#include "audio/engine/playlist_track.h"
#include "audio/engine/silent_film.h"
#include "audio/engine/track_probe.h"
#include "io/byte_source.h"
#include "media/containers/decoder_backends.h"
#include "net/url_redact.h"
#include "platform/files.h"
#include "platform/log.h"

#include <limits>

uint64_t DecodedBytes(uint64_t frames, uint32_t channels) {
    const uint64_t perFrame = static_cast<uint64_t>(channels) * 4;
    // The limit is divided instead of testing the product, which could already have wrapped. Zero
    // channels skip the division and give 0 bytes.
    if (perFrame != 0 && frames > std::numeric_limits<uint64_t>::max() / perFrame)
        return std::numeric_limits<uint64_t>::max();
    return frames * perFrame;
}

OpenedTrack OpenTrackFile(const std::string& path, uint32_t channels) {
    const int64_t begin = platform::NowMicros();
    const uint32_t outChannels = channels == 0 ? 2 : channels;
    OpenedTrack track;
    auto decoder = std::make_unique<audio::core::Decoder>();
    track.verdict = audio::ProbeAndOpen(path, outChannels, *decoder);
    if (track.verdict == audio::ProbeNoAudioTrack) {
        // A film without sound plays as silence of its picture's length. A film whose sound track is there but will
        // not open is refused: its sound is broken, not absent.
        const double seconds = io::IsHttpUrl(path) ? 0.0 : audio::SilentFilmSeconds(path);
        // An address gets 0.0 seconds above, so it keeps its ProbeNoAudioTrack verdict and is
        // refused below.
        if (seconds > 0 && audio::OpenSilentFilm(*decoder, path, seconds, outChannels)) {
            platform::Log("film bez zvuku: %s - hraje ticho po delce obrazu %.2f s", net::RedactUrlForLog(path).c_str(),
                          seconds);
            track.verdict = audio::ProbePlayable;
            track.decoder = std::move(decoder);
            track.ok = true;
            return track;
        }
    }
    if (track.verdict != audio::ProbePlayable) {
        // Each later text is used only while the failure is still empty, so the most specific
        // cause wins: network, missing local file, then the probe's verdict.
        track.failure = io::NetworkFailureOf(path);
        if (track.failure.empty() && !io::IsHttpUrl(path) && platform::PathIsMissing(path))
            track.failure = kMissingFileText;
        if (track.failure.empty()) track.failure = audio::ProbeVerdictText(track.verdict);
        platform::Log("neprehravam: %s - %s", net::RedactUrlForLog(path).c_str(), track.failure.c_str());
    } else {
        // A large file is streamed, and so is a track that would take much memory once decoded: a long compressed
        // file is small on disk and huge decoded.
        uint64_t frames = 0;
        const bool lengthKnown = decoder->getLength(&frames) == audio::core::Result::Success && frames > 0;
        // Stereo takes 8 bytes a frame, so 134217728 bytes are passed above 16777216 frames, about
        // 350 s at 48 kHz.
        const bool large = !lengthKnown || DecodedBytes(frames, outChannels) > kStreamedDecodedBytes ||
                           (!io::IsHttpUrl(path) && ReadFileFingerprint(path).size > kStreamedFileBytes);
        if (!(large || audio::HasOwnReaderFormat(path) || audio::IsExternalDecoderForced(path) ||
              io::IsHttpUrl(path))) {
            track.viaResourceManager = true;
            track.path = path;
            track.fileIdentity = audio::core::ResourceFileIdentity(path.c_str());
            track.identityKnown = true;
        }
        track.decoder = std::move(decoder);
        track.decoderChannels = outChannels;
        track.ok = true;
    }
    platform::LogIfSlow("otevreni skladby", net::RedactUrlForLog(path), (platform::NowMicros() - begin) / 1000.0,
                        500.0);
    return track;
}
