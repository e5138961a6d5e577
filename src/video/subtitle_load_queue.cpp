/*
 * Runs subtitle listing and loading on one worker thread and holds the outcome until the owner
 * polls for it. A request raises counter_ and overwrites the pending fields under mutex_,
 * cancelling a running download unless it is for the same address. The worker copies those fields,
 * works with the mutex released, and publishes only while counter_ still equals the number it
 * started with. Partial cue lists pass the same check as finished ones.
 */
#include "video/subtitle_load_queue.h"

#include "net/async_http.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "video/subtitle_loading.h"
#include "video/subtitle_sources.h"

#include <chrono>
#include <cmath>

namespace video {

SubtitleLoadQueue::~SubtitleLoadQueue() {
    if (!abandoned_ && worker_.joinable()) stop();
}

// Called after mutex_ is released. The notification cannot be lost on a worker that has just been
// created, because it tests pendingKind_ before it sleeps.
void SubtitleLoadQueue::startAndNotify(const std::shared_ptr<net::HttpCancel>& cancel) {
    if (cancel) cancel->cancel();
    if (!worker_.joinable()) worker_ = std::thread([this] { worker(); });
    wake_.notify_all();
}

uint64_t SubtitleLoadQueue::requestSources(const std::string& mediaPath) {
    std::shared_ptr<net::HttpCancel> cancel;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The current number is returned without raising it, and nothing is queued.
        if (abandoned_) return counter_;
        id = ++counter_;
        pendingKind_ = 1;
        mediaPath_ = mediaPath;
        // Withdraws results nobody has taken yet, so a take after this point cannot deliver an
        // older request's data.
        sourcesReady_ = cuesReady_ = false;
        // A listing ends any running download whatever its address; the token is null when none
        // runs.
        cancel = downloadToken_;
    }
    startAndNotify(cancel);
    return id;
}

uint64_t SubtitleLoadQueue::requestLoad(const SubtitleSource& source, double from) {
    std::shared_ptr<net::HttpCancel> cancel;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned_) return counter_;
        id = ++counter_;
        pendingKind_ = 2;
        source_ = source;
        from_ = from > 0 ? from : 0; // NaN and negative values alike
        sourcesReady_ = cuesReady_ = false;
        // A download of the same address goes on; the new request will take its cached result.
        if (downloadToken_ && (source.url.empty() || source.url != downloadAddress_)) cancel = downloadToken_;
    }
    startAndNotify(cancel);
    return id;
}

bool SubtitleLoadQueue::takeSources(std::vector<SubtitleSource>& out, uint64_t& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sourcesReady_) return false;
    out = std::move(publishedSources_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    publishedSources_.clear();
    id = resultId_;
    sourcesReady_ = false;
    return true;
}

// Delivers partial and finished lists alike. Each publication replaces the one before, so a slow
// poller skips intermediate snapshots and gets the newest.
bool SubtitleLoadQueue::takeCues(std::vector<SubtitleCue>& out, uint64_t& id, bool& final, double& coveredEnd,
                                 double& coveredFromStart, bool& retry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cuesReady_) return false;
    out = std::move(publishedCues_);
    publishedCues_.clear();
    id = resultId_;
    final = cuesFinal_;
    coveredEnd = coveredEnd_;
    coveredFromStart = coveredFromStart_;
    retry = retry_;
    cuesReady_ = false;
    return true;
}

void SubtitleLoadQueue::stop() {
    if (abandoned_ || !worker_.joinable()) return;
    std::shared_ptr<net::HttpCancel> cancel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the worker cannot test its wait condition, miss the change
        // and then sleep through the notification.
        stop_ = true;
        cancel = downloadToken_;
    }
    if (cancel) cancel->cancel();
    wake_.notify_all();
    if (!platform::JoinWithTimeout(worker_, 1500)) abandoned_ = true;
}

void SubtitleLoadQueue::worker() {
    // Below normal, not the idle class: on a machine kept busy by other work an idle-class thread barely runs.
    platform::LowerCurrentThreadPriority();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || pendingKind_ != 0; });
        if (stop_) return;
        const int kind = pendingKind_;
        const uint64_t id = counter_;
        const std::string path = mediaPath_;
        const SubtitleSource source = source_;
        const double from = from_;
        // Cleared before the work begins: a request arriving meanwhile sets it again, and the next
        // wait returns at once.
        pendingKind_ = 0;
        std::vector<SubtitleSource> sources;
        std::vector<SubtitleCue> cues;
        bool retry = false;
        if (kind == 1) {
            lock.unlock();
            sources = FindSubtitleSources(path);
            lock.lock();
        } else {
            if (source.inContainer) {
                // Reading a track passes through the whole film: wait a moment, a newer choice may come.
                wake_.wait_for(lock, std::chrono::milliseconds(containerDelayMs),
                               [&] { return stop_ || counter_ != id; });
                // Back to the top of the loop, which either exits on stop_ or picks up the newer
                // request.
                if (stop_ || counter_ != id) continue;
            }
            std::shared_ptr<net::HttpCancel> token;
            if (!source.url.empty()) {
                if (stop_ || counter_ != id) continue;
                token = std::make_shared<net::HttpCancel>();
                // Stored before the mutex is released, so that a newer request or stop can reach
                // the download from its very start.
                downloadToken_ = token;
                downloadAddress_ = source.url;
            }
            lock.unlock();
            // Takes mutex_ itself, so it must run while the worker does not hold it. Returning
            // false tells the loader that its result is no longer wanted.
            SubtitleProgress progress = [this, id](const std::vector<SubtitleCue>& snapshot, double coveredEnd,
                                                   double coveredFromStart) {
                std::lock_guard<std::mutex> guard(mutex_);
                if (stop_ || counter_ != id) return false;
                resultId_ = id;
                publishedCues_ = snapshot;
                cuesReady_ = true;
                cuesFinal_ = false;
                retry_ = false;
                coveredEnd_ = coveredEnd;
                coveredFromStart_ = coveredFromStart;
                return true;
            };
            cues = LoadSubtitleSource(source, progress, from, &retry, token);
            lock.lock();
            // Dropped once the load is over, so a later request does not cancel a finished
            // download or compare itself with its address.
            downloadToken_.reset();
            downloadAddress_.clear();
        }
        // Overtaken while the mutex was released: the result is discarded and the pending request
        // is served next.
        if (counter_ != id) {
            if (kind == 2 && !cues.empty())
                platform::Log("titulky: hotovy vysledek (%zu polozek) se ZAHAZUJE - mezitim prisla novejsi zadost",
                              cues.size());
            continue;
        }
        resultId_ = id;
        if (kind == 1) {
            publishedSources_ = std::move(sources);
            sourcesReady_ = true;
        } else {
            publishedCues_ = std::move(cues);
            cuesReady_ = true;
            cuesFinal_ = true;
            retry_ = retry;
            // A finished list reports both coverages as 0; they carry values only in partial
            // results, so read them together with the final flag.
            coveredEnd_ = coveredFromStart_ = 0;
        }
    }
}

} // namespace video
