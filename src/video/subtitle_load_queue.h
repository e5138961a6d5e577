#pragma once

#include "video/picture/video_types.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net {
class HttpCancel;
}

// Listing a film's subtitle sources and loading a source's cues off the UI thread. One worker (started by the
// first request) serves one pending request at a time; the newest request always wins: a request posted while
// another is pending replaces it, and the result of a request that was overtaken is dropped. Results wait for
// the owner to take them; callers compare the id a request returned with the id a take reports.
//
// Threads: requests, takes, stop and the destructor on the owner's (UI) thread; the worker runs below normal
// priority. stop waits at most 1500 ms; a worker that does not end by then is let go and the queue is abandoned:
// the owner must then never destroy it (its worker may still use it).
namespace video {

class SubtitleLoadQueue {
public:
    SubtitleLoadQueue() = default;
    ~SubtitleLoadQueue();
    SubtitleLoadQueue(const SubtitleLoadQueue&) = delete;
    SubtitleLoadQueue& operator=(const SubtitleLoadQueue&) = delete;

    uint64_t requestSources(const std::string& mediaPath);
    uint64_t requestLoad(const SubtitleSource& source, double from);
    bool takeSources(std::vector<SubtitleSource>& out, uint64_t& id);
    bool takeCues(std::vector<SubtitleCue>& out, uint64_t& id, bool& final, double& coveredEnd,
                  double& coveredFromStart, bool& retry);
    void stop();
    bool abandoned() const { return abandoned_; }

    // How long a container track waits before it is read (a newer request ends the wait); tests shorten it.
    int containerDelayMs = 3000;

private:
    void worker();
    void startAndNotify(const std::shared_ptr<net::HttpCancel>& cancel);

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int pendingKind_ = 0; // 0 none, 1 list sources, 2 load cues
    uint64_t counter_ = 0;
    std::string mediaPath_;
    SubtitleSource source_;
    double from_ = 0;
    std::shared_ptr<net::HttpCancel> downloadToken_;
    std::string downloadAddress_;
    bool sourcesReady_ = false, cuesReady_ = false, cuesFinal_ = false, retry_ = false;
    double coveredEnd_ = 0, coveredFromStart_ = 0;
    uint64_t resultId_ = 0;
    std::vector<SubtitleSource> publishedSources_;
    std::vector<SubtitleCue> publishedCues_;
    bool abandoned_ = false;
};

} // namespace video
