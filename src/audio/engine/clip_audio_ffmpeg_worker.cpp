#include "audio/engine/clip_audio_ffmpeg_worker.h"

#include "audio/engine/clip_audio.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace audio {

ClipAudioFfmpegWorker::~ClipAudioFfmpegWorker() {
    stop();
}

bool ClipAudioFfmpegWorker::start(ClipAudio* clip, const std::string& path, int stream, double startSeconds) {
    stop();
    if (clip == nullptr || path.empty()) return false;
    stop_.store(false);
    finished_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_.clear();
        exited_ = false;
    }
    path_ = path;
    thread_ = std::thread(&ClipAudioFfmpegWorker::run, this, clip, path, stream, std::max(0.0, startSeconds));
    return true;
}

void ClipAudioFfmpegWorker::stop() {
    if (!thread_.joinable()) return;
    const auto begin = std::chrono::steady_clock::now();
    stop_.store(true);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The abort is handed over again until the thread is out: an opening that begins at this moment clears the
        // flag it finds.
        while (!exited_) {
            reader_.cancel();
            wake_.notify_all();
            wake_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    thread_.join();
    platform::LogIfSlow("zvuk klipu (ffmpeg zaloha): cekani na vlakno pri zastaveni", path_,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count(),
                        300.0);
}

std::string ClipAudioFfmpegWorker::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool ClipAudioFfmpegWorker::waitForRoom(ClipAudio& clip, bool pendingOnly) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_.load()) return false;
        if (clip.flushPending() && (pendingOnly || clip.bufferedFrames() < clip.capacityFrames() / 2)) return true;
        wake_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void ClipAudioFfmpegWorker::fail(ClipAudio& clip, const std::string& why, const std::string& path) {
    platform::Log("zvuk klipu (ffmpeg zaloha): %s - %s", why.c_str(), path.c_str());
    clip.setEndOfData(true);
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = why;
}

void ClipAudioFfmpegWorker::run(ClipAudio* clip, std::string path, int stream, double startSeconds) {
    // The clip's time starts at the start position, with sound or (when none comes) without.
    clip->reset(startSeconds);
    clip->setEndOfData(false);
    bool opened = !stop_.load() && reader_.open(path, stream);
    // The reader starts at the beginning; a later start is a second decoding from there.
    if (opened && startSeconds > 0.0 && !stop_.load()) opened = reader_.startDecode(startSeconds);
    if (!opened) {
        if (!stop_.load()) fail(*clip, reader_.error().empty() ? "ffmpeg nejde spustit" : reader_.error(), path);
    } else {
        const uint32_t channels = reader_.channels;
        const double rate = static_cast<double>(reader_.sampleRate);
        // A push converted to the clip's rate fits into the half of the ring that is free when pushing.
        const uint64_t most = std::clamp<uint64_t>(
            static_cast<uint64_t>(static_cast<double>(clip->capacityFrames() / 2) * rate / clip->outputRate()), 1,
            kPushFrames);
        bool ended = false;
        while (waitForRoom(*clip, false)) {
            const size_t held = reader_.buffer.size() / channels;
            if (reader_.bufferPos >= held) {
                if (!reader_.refill()) {
                    ended = !stop_.load();
                    break;
                }
                continue;
            }
            const uint64_t take = std::min<uint64_t>(held - reader_.bufferPos, most);
            const float* pcm = reader_.buffer.data() + reader_.bufferPos * channels;
            reader_.bufferPos += static_cast<size_t>(take);
            if (!clip->push(pcm, take, channels, rate) && !clip->hasPendingFrames()) {
                // Refused as a whole: the clip takes no such stream, and all of it would be dropped.
                char why[96];
                std::snprintf(why, sizeof why, "stopu %u kanalu / %.0f Hz nejde prevest", channels, rate);
                fail(*clip, why, path);
                break;
            }
        }
        // The last frames reach the ring before the clip is told that nothing more comes.
        if (ended && waitForRoom(*clip, true)) clip->setEndOfData(true);
    }
    reader_.close();
    finished_.store(!stop_.load(), std::memory_order_release);
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    wake_.notify_all();
}

} // namespace audio
