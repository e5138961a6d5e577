#pragma once

#include "video/picture/video_types.h"
#include "video/subtitle_cues.h"
#include "video/subtitle_load_queue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace video {
class VideoStream;
}

// The subtitles of one video window: lists the sources of the film it plays (through its own load queue), chooses
// one (the playlist row's stored choice, else by language), gets the cues (from the video engine while it reads the
// picture, else through the queue, with retries for a server that is not ready) and keeps them in a track the
// window draws from. Driven by tick once per frame. UI thread only; the destructor may wait up to about 1.5 s for a
// stuck worker (its queue is then left allocated).
namespace ui {

class VideoSubtitles {
public:
    using Clock = std::chrono::steady_clock;

    VideoSubtitles() = default;
    ~VideoSubtitles();
    VideoSubtitles(const VideoSubtitles&) = delete;
    VideoSubtitles& operator=(const VideoSubtitles&) = delete;

    // mediaPath: the path the window's engine opened; languages: SubtitleLanguages; selection: the row's stored
    // choice ("off", a source key, or empty for automatic); time: the picture's position on the film.
    void tick(const std::string& mediaPath, const std::string& languages, bool on, const std::string& selection,
              double time, video::VideoStream* engine);
    // Ends the background work (at exit): waits up to about 1.5 s for the worker; later ticks start it anew.
    void shutdown();
    // -1 or an index out of range clears the choice.
    void selectSource(int index, double time, video::VideoStream* engine);

    video::SubtitleTrack& track() { return track_; }
    const std::vector<video::SubtitleSource>& sources() const { return sources_; }
    int chosen() const { return chosen_; }
    bool sourcesPending() const { return sourcesPending_; }
    bool loading() const { return loading_; }
    bool done() const { return done_; }
    int retryCount() const { return retryCount_; }
    // Delays and waits; tests shorten them.
    struct Timing {
        double retryDelays[5] = {5, 10, 20, 40, 60}; // seconds, for retry counts 0..4+
        double videoConfirmSeconds = 5;
        int containerDelayMs = 3000;
    } timing;

private:
    void poll(const std::string& mediaPath, const std::string& languages, bool on, const std::string& selection,
              double time, video::VideoStream* engine);
    void pollVideoCues(double time, video::VideoStream* engine);
    void startLoad(double time);
    void ensureQueue();
    void forgetAll(bool keepPending);
    int choose(const std::string& languages) const;
    std::string coverageText() const;
    void logStatus(double time);

    std::unique_ptr<video::SubtitleLoadQueue> queue_;
    std::string mediaPath_;
    std::vector<video::SubtitleSource> sources_;
    int chosen_ = -1;
    video::SubtitleTrack track_;
    bool sourcesPending_ = false, loading_ = false, batchLogged_ = false;
    std::string selection_;
    uint64_t sourcesRequestId_ = 0, loadRequestId_ = 0;
    double loadFrom_ = 0, coveredFromStart_ = 0, coveredEnd_ = 0;
    bool done_ = false, loadsWhole_ = false;
    bool fromVideo_ = false, awaitingVideo_ = false, videoCuesAreAss_ = false, firstMergeLogged_ = false;
    int videoTrack_ = -1;
    std::vector<video::SubtitleCue> videoCues_;
    Clock::time_point videoRequestTime_{}, lastMerge_{}, loadStart_{}, lastStatusLog_{}, retryAt_{};
    bool retryScheduled_ = false, statusLogged_ = false;
    int retryCount_ = 0;
    std::string languages_;
};

// The language list: the subtitle languages when set, else the preferred audio languages, else by the interface
// language ("eng,en" in English, "cze,ces,cs,cz" otherwise).
std::string SubtitleLanguages(const std::string& subtitleLangs, const std::string& preferredAudioLangs);

} // namespace ui
