/*
 * Works out how long a film's picture lasts from what its container records. FilmVideoSeconds
 * recognises the container and hands the path to one function for it. Each function here opens the
 * file anew, and nothing is kept between calls. The MP4 case parses the movie box that ReadMovie
 * loads, the FLV case measures the times of the video tags, and the others rely on the container's
 * listing or reader. A file that cannot be opened gives 0, which stands for unknown.
 */
#include "media/containers/film_length.h"

#include "audio/decode/open_byte_source.h"
#include "media/containers/asf_header.h"
#include "media/containers/avi_reader.h"
#include "media/containers/ebml.h"
#include "media/containers/flv_reader.h"
#include "media/containers/matroska_reader.h"
#include "media/containers/mp4_boxes.h"
#include "media/containers/mp4_reader.h"
#include "media/containers/mpeg_ts_reader.h"
#include "media/containers/mpeg_ts_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace audio {

namespace {

// The movie box of a film is read whole; a larger one is not a film this looks at.
constexpr uint64_t kMaxMovieBytes = 64u << 20;

// Walks the top-level boxes by their headers alone and seeks over the payloads, so a movie box
// behind gigabytes of media is found cheaply. On success movie holds the box's body without its
// header. A size that does not fit the file ends the walk with false.
bool ReadMovie(const std::string& path, std::vector<uint8_t>& movie) {
    auto stream = io::OpenByteStream(path, nullptr);
    if (!stream) return false;
    const int64_t fileSize = stream->size();
    if (fileSize <= 0) return false;
    int64_t at = 0;
    while (fileSize - at >= 8) {
        uint8_t header[16];
        if (!stream->seek(at) || stream->read(header, 8) != 8) return false;
        uint64_t size = Mp4Be32(header), headerSize = 8;
        const uint64_t remaining = static_cast<uint64_t>(fileSize - at);
        // A 32-bit size of 1 says that the real size follows as 64 bits, which makes the header 16
        // bytes long.
        if (size == 1) {
            if (remaining < 16 || stream->read(header + 8, 8) != 8) return false;
            size = Mp4Be64(header + 8);
            headerSize = 16;
            if (size < 16 || size > remaining) return false;
        } else if (size == 0) {
            // Size 0 marks a box that runs to the end of the file.
            size = remaining;
        } else if (size < 8 || size > remaining) {
            return false;
        }
        if (std::memcmp(header + 4, "moov", 4) == 0) {
            // The checks above keep size at or above headerSize, so this cannot wrap around.
            const uint64_t body = size - headerSize;
            if (body == 0 || body > kMaxMovieBytes) return false;
            movie.resize(body);
            return stream->seek(at + static_cast<int64_t>(headerSize)) && stream->read(movie.data(), body) == body;
        }
        // size is at least 8 here and never more than what remains, so the walk always advances
        // and stops at the end of the file.
        at += static_cast<int64_t>(size);
    }
    return false;
}

} // namespace

// Only the first listed stream counts: 250 frames of 0.04 s give 10 s.
double AviVideoDurationSeconds(const std::string& path) {
    if (path.empty()) return 0.0;
    const std::vector<AviVideoStreamInfo> streams = ListAviVideoStreams(path);
    if (streams.empty()) return 0.0;
    const AviVideoStreamInfo& s = streams.front();
    return s.frameCount > 0 && s.frameDuration > 0 ? static_cast<double>(s.frameCount) * s.frameDuration : 0.0;
}

double Mp4VideoDurationSeconds(const std::string& path) {
    std::vector<uint8_t> movie;
    if (!ReadMovie(path, movie)) return 0.0;
    const Mp4Span moov{movie.data(), movie.size()};
    bool video = false;
    ForEachMp4Trak(moov, [&](Mp4Span trak) {
        const char* const path[] = {"mdia", "hdlr"};
        const Mp4Span hdlr = FindMp4BoxPath(trak, path, 2);
        // The handler type sits after four bytes of version and flags and four more bytes, hence
        // offset 8 and the minimum of 12.
        if (hdlr.size >= 12 && std::memcmp(hdlr.data + 8, "vide", 4) == 0) video = true;
    });
    if (!video) return 0.0;
    const Mp4Span mvhd = FindMp4Box(moov, "mvhd");
    if (mvhd.size < 20) return 0.0;
    // Version 1 widens the times to 64 bits: time scale at 20 and duration at 24, ending at 32.
    // Version 0 has them at 12 and 16, ending at 20.
    const bool v1 = mvhd.data[0] == 1;
    if (v1 && mvhd.size < 32) return 0.0;
    const uint32_t timescale = Mp4Be32(mvhd.data + (v1 ? 20 : 12));
    const uint64_t d = v1 ? Mp4Be64(mvhd.data + 24) : Mp4Be32(mvhd.data + 16);
    // A duration with all bits set means that the writer did not know it.
    const bool allOnes = v1 ? d == UINT64_MAX : d == UINT32_MAX;
    if (timescale == 0 || d == 0 || allOnes) return 0.0;
    // The duration counts time scale units: 90500 at a scale of 1000 is 90.5 s.
    return static_cast<double>(d) / timescale;
}

double MatroskaVideoDurationSeconds(const std::string& path) {
    const std::vector<MatroskaVideoTrackInfo> tracks = ListMatroskaVideoTracks(path);
    if (tracks.empty()) return 0.0;
    MatroskaReader reader;
    if (!reader.openVideo(path, tracks.front().number)) return 0.0;
    // The comparison also turns a NaN into 0.
    return reader.durationSeconds > 0 ? reader.durationSeconds : 0.0;
}

double FlvVideoDurationSeconds(const std::string& path) {
    FlvReader reader;
    if (!reader.openVideo(path)) return 0.0;
    std::vector<int64_t> shown;
    shown.reserve(reader.videoIndex.size());
    for (const FlvVideoTag& tag : reader.videoIndex)
        shown.push_back(static_cast<int64_t>(tag.decodeTimeMs) + tag.compositionOffsetMs);
    if (shown.empty()) return reader.metadataDuration;
    // The index is in decoding order, and composition offsets can put shown times out of that
    // order.
    std::sort(shown.begin(), shown.end());
    int64_t step = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        const int64_t d = shown[i] - shown[i - 1];
        // Equal times give a difference of 0 and are passed over, so duplicates cannot make the
        // step vanish.
        if (d > 0 && (step == 0 || d < step)) step = d;
    }
    // A smallest step above five seconds is not taken for one picture's duration.
    if (step > 5000) step = 0;
    // Pictures shown at 0, 40 and 80 ms give a step of 40 and a span of 120 ms. Time before 0 is
    // not counted.
    const int64_t span = shown.back() - std::max<int64_t>(shown.front(), 0) + step;
    // Times in whole milliseconds drift from the pictures' real spacing; the script data's duration, when it agrees
    // to within a picture, is the more exact of the two.
    const double seconds = span / 1000.0;
    const double meta = reader.metadataDuration;
    if (meta > 0 && std::fabs(meta - seconds) <= std::max<int64_t>(step, 1) / 1000.0) return meta;
    return seconds > 0 ? seconds : meta;
}

double MpegVideoDurationSeconds(const std::string& path) {
    const std::vector<MpegVideoStream> streams = ListMpegVideoStreams(path);
    if (streams.empty()) return 0.0;
    MpegTsReader reader;
    // The id and the stream type must come from the same listed entry, since the span is measured
    // for that type.
    if (!reader.openVideo(path, streams.front().id)) return 0.0;
    return reader.pictureSpanSeconds(streams.front().streamType);
}

// The first test that matches decides. If that container's function then gives 0, the later ones
// are not tried.
double FilmVideoSeconds(const std::string& path) {
    if (IsMatroskaFile(path)) return MatroskaVideoDurationSeconds(path);
    if (IsAviFile(path)) return AviVideoDurationSeconds(path);
    if (IsMp4File(path)) return Mp4VideoDurationSeconds(path);
    if (IsFlvFile(path)) return FlvVideoDurationSeconds(path);
    if (IsMpegTsFile(path)) return MpegVideoDurationSeconds(path);
    if (IsAsfFile(path)) return AsfVideoDurationSeconds(path);
    return 0.0;
}

} // namespace audio
