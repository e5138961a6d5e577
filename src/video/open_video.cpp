// Choosing the container of a film for its picture: by extension first, by
// content second, never trying the same opener twice.

#include "audio/decode/format_sniff.h"
#include "media/containers/avi_reader.h"
#include "media/containers/ebml.h"
#include "media/containers/flv_reader.h"
#include "media/containers/mpeg_ts_scan.h"
#include "platform/text_convert.h"
#include "video/container_sources.h"

namespace video {

namespace {

using Opener = std::unique_ptr<VideoPacketSource> (*)(const std::string&, VideoTrackInfo&, VideoOpenStatus&);

// The MP4, MPEG and ASF openers work on a fresh record and a status preset to
// OpenFailed; everything they set is copied back.
std::unique_ptr<VideoPacketSource> OpenIsolated(Opener opener, const std::string& path, VideoTrackInfo& info,
                                                VideoOpenStatus& status) {
    VideoTrackInfo local;
    VideoOpenStatus localStatus = VideoOpenStatus::OpenFailed;
    auto source = opener(path, local, localStatus);
    // Copied back on failure too, so the status tested before a second try is the one this opener
    // left, and the record holds nothing from before the call.
    info = std::move(local);
    status = localStatus;
    return source;
}

// Gives the isolated MP4 opener the plain Opener signature, so it fits the same function pointer
// as the openers called directly.
std::unique_ptr<VideoPacketSource> OpenMp4Isolated(const std::string& path, VideoTrackInfo& info,
                                                   VideoOpenStatus& status) {
    return OpenIsolated(&OpenMp4VideoSource, path, info, status);
}
std::unique_ptr<VideoPacketSource> OpenAsfIsolated(const std::string& path, VideoTrackInfo& info,
                                                   VideoOpenStatus& status) {
    return OpenIsolated(&OpenAsfVideoSource, path, info, status);
}
std::unique_ptr<VideoPacketSource> OpenMpegIsolated(const std::string& path, VideoTrackInfo& info,
                                                    VideoOpenStatus& status) {
    return OpenIsolated(&OpenMpegVideoSource, path, info, status);
}

} // namespace

std::unique_ptr<VideoPacketSource> OpenVideoPacketSource(const std::string& path, VideoTrackInfo& info,
                                                         VideoOpenStatus& status) {
    info = VideoTrackInfo{};
    // An empty path returns with this status; it is also one of those that let the content decide
    // when no extension matched.
    status = VideoOpenStatus::NoTrack;
    if (path.empty()) return nullptr;

    Opener chosen = nullptr;
    // The sniffer's name for the chosen container, not the file's own extension: film.mov sets it
    // to .mp4.
    std::string expected;
    if (audio::IsMatroskaFile(path)) {
        chosen = &OpenMatroskaVideoSource, expected = ".mkv";
    } else if (audio::IsAviFile(path) || platform::EndsWithAsciiNoCase(path, ".divx")) {
        chosen = &OpenAviVideoSource, expected = ".avi";
    } else if (audio::MatchesFormat(path, {".mp4", ".m4v", ".mov", ".3gp", ".3g2"})) {
        chosen = &OpenMp4Isolated, expected = ".mp4";
    } else if (audio::IsMpegTsFile(path)) {
        chosen = &OpenMpegIsolated, expected = ".ts";
    } else if (audio::IsFlvFile(path)) {
        chosen = &OpenFlvVideoSource, expected = ".flv";
    } else if (platform::EndsWithAsciiNoCase(path, ".wmv") || platform::EndsWithAsciiNoCase(path, ".asf")) {
        chosen = &OpenAsfIsolated, expected = ".wmv";
    }
    if (chosen) {
        // A failed opener falls through with the status it left, which decides below whether an
        // opener picked by content may run.
        if (auto source = chosen(path, info, status)) return source;
    }

    const char* sniffed = audio::SniffFormat(path);
    if (sniffed) {
        const std::string sniff = sniffed;
        // The content names the container that has just failed, so the same opener would run
        // again; its status stays for the caller. A film.mov sniffed as .mp4 ends here, while one
        // sniffed as .mkv may go on to the Matroska opener.
        if (chosen && sniff == expected) return nullptr;
        const bool retry = status == VideoOpenStatus::NoTrack || status == VideoOpenStatus::UnsupportedType ||
                           status == VideoOpenStatus::NoVideo || status == VideoOpenStatus::OpenFailed;
        Opener byContent = nullptr;
        if (sniff == ".mkv")
            byContent = &OpenMatroskaVideoSource;
        else if (sniff == ".avi")
            byContent = &OpenAviVideoSource;
        else if (sniff == ".mp4")
            byContent = &OpenMp4Isolated;
        else if (sniff == ".ts")
            byContent = &OpenMpegIsolated;
        else if (sniff == ".flv")
            byContent = &OpenFlvVideoSource;
        if (retry && byContent) {
            // Clears what a failed first opener wrote, so the second one starts from an empty
            // record.
            info = VideoTrackInfo{};
            if (auto source = byContent(path, info, status)) return source;
        }
    }
    // When no extension matched, the caller sees UnsupportedType even if an opener picked by
    // content ran and left another status; otherwise the status of the last opener that ran
    // stands.
    if (!chosen) status = VideoOpenStatus::UnsupportedType;
    return nullptr;
}

} // namespace video
