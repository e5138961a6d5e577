#pragma once

#include "video/picture/video_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace net {
class HttpCancel;
}

// Reading the cues of a chosen subtitle source: a side file at once, an MP4 text track at once, a server source by
// download (the last 4 downloads are kept, under one mutex), a Matroska track by passes through the film from the
// requested time, with growing snapshots handed to a progress function, then the part before that time.
//
// Threads: the subtitle worker (subtitle_load_queue.h); the download cache may be cleared from any thread. Failures
// give empty lists, as a rule with a log line; nothing throws.
namespace video {

// The cues so far (a complete snapshot), how far the pass from the requested time has read, how far the pass from
// the start has read. Answering false stops the reading.
using SubtitleProgress = std::function<bool(const std::vector<SubtitleCue>&, double, double)>;

// retry (when given) is set to whether a download that brought nothing is worth trying again later.
std::vector<SubtitleCue> LoadSubtitleSource(const SubtitleSource& source, const SubtitleProgress& progress, double from,
                                            bool* retry, std::shared_ptr<net::HttpCancel> cancel);
// A side file of 1 byte to 8 MiB, UTF-8 or Windows-1250; SRT or ASS by its extension, the other parser when the
// first finds nothing.
std::vector<SubtitleCue> LoadSubtitleFile(const std::string& path);
std::vector<SubtitleCue> DownloadServerSubtitles(const std::string& address, bool* retry,
                                                 std::shared_ptr<net::HttpCancel> cancel);
void ClearDownloadedSubtitles();

inline constexpr size_t kMaxSubtitleFileBytes = 8388608;

} // namespace video
