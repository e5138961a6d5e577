#pragma once

#include "audio/decode/ffmpeg_reader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace audio {

class ClipAudio;

// The clip audio's fallback feeder: when the program's own decoders give nothing for a film's sound, the user's ffmpeg
// decodes the chosen audio stream and a worker thread pushes the PCM into the clip audio, from a start position on.
// The worker places the clip there first (ClipAudio::reset) and keeps its ring at most half full ahead of the reader;
// the rest waits in ffmpeg's pipe. At the end of the stream, or when ffmpeg cannot decode it, the clip is marked ended
// (its media time runs on without sound).
//
// Threading: start, stop, finished and error on the owner's thread; the worker thread is the clip's feeder (push,
// flushPending, reset). stop aborts a reader that waits for ffmpeg and joins the thread; a wait of 300 ms or more is
// logged. The clip audio must outlive the feed: stop (or destroy the worker) before the clip goes.
// Failures: start is false for a null clip or an empty path; what ffmpeg refuses is logged, ends the feed and is told
// by error. A thread that cannot be created raises std::system_error from start.
class ClipAudioFfmpegWorker {
public:
    ClipAudioFfmpegWorker() = default;
    // Stops, then the reader goes.
    ~ClipAudioFfmpegWorker();
    ClipAudioFfmpegWorker(const ClipAudioFfmpegWorker&) = delete;
    ClipAudioFfmpegWorker& operator=(const ClipAudioFfmpegWorker&) = delete;

    // Feeds `clip` with audio stream `stream` (counting audio streams from 0; -1 ffmpeg's default) of `path` from
    // `startSeconds` on. A feed that runs is stopped first.
    bool start(ClipAudio* clip, const std::string& path, int stream, double startSeconds);
    // Nothing without a thread.
    void stop();
    // The feed has ended: the stream was fed to its end, or ffmpeg could not decode it (see error).
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Why the feed ended early; empty when it fed the stream (or still feeds it).
    std::string error() const;

    // Frames pushed into the clip at most at once.
    static constexpr uint64_t kPushFrames = 4096;

private:
    void run(ClipAudio* clip, std::string path, int stream, double startSeconds);
    // Waits until the clip took its pending frames and (unless pendingOnly) holds less than half its ring; false when
    // told to stop.
    bool waitForRoom(ClipAudio& clip, bool pendingOnly);
    void fail(ClipAudio& clip, const std::string& why, const std::string& path);

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    // Guards error_, exited_ and the abort handed to the reader; wake_ ends the worker's waits for room.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string error_;
    bool exited_ = false;
    std::string path_; // what the thread feeds (for the log)
    FfmpegReader reader_;
};

} // namespace audio
