#include "audio/engine/track_open_worker.h"

#include "platform/threads.h"

TrackOpenWorker::TrackOpenWorker(Opener opener, unsigned joinLimitMs)
    : shared_(std::make_shared<Shared>()), opener_(std::make_shared<const Opener>(std::move(opener))),
      joinLimitMs_(joinLimitMs) {}

TrackOpenWorker::~TrackOpenWorker() {
    // An opening in progress may hang on a file or the network; the thread owns what it uses, so it is let go rather
    // than waited for. An idle thread ends at once.
    if (!abandoned_ && busy()) abandon();
    if (!abandoned_) cancel();
    // An abandoned thread keeps the shared record and the opener alive through its own references.
}

uint64_t TrackOpenWorker::start(const std::string& path, uint32_t channels) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (abandoned_) return shared_->requested;
        number = ++shared_->requested;
        shared_->requestPath = path;
        shared_->requestChannels = channels;
        shared_->pending = true;
        shared_->resultReady = false;
    }
    if (!started_) {
        thread_ = std::thread(&TrackOpenWorker::Body, shared_, opener_);
        started_ = true;
    }
    shared_->wake.notify_all();
    return number;
}

void TrackOpenWorker::Body(std::shared_ptr<Shared> shared, std::shared_ptr<const Opener> opener) {
    for (;;) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stop.load() || shared->pending; });
        if (shared->stop.load()) return;
        const uint64_t n = shared->requested;
        const std::string path = shared->requestPath;
        const uint32_t channels = shared->requestChannels;
        shared->pending = false;
        shared->busy = true;
        lock.unlock();

        OpenedTrack fresh = (*opener)(path, channels);
        if (shared->stop.load()) return;

        lock.lock();
        shared->busy = false;
        if (n == shared->requested) {
            shared->finished = n;
            shared->finishedPath = path;
            shared->result = std::move(fresh);
            shared->resultReady = true;
        }
        lock.unlock();
        // An outdated result is closed here, outside the mutex.
    }
}

bool TrackOpenWorker::takeResult(OpenResultSlot& slot) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->resultReady || shared_->finished != shared_->requested) return false;
    slot.job = shared_->finished;
    slot.path = shared_->finishedPath;
    if (slot.track != nullptr)
        *slot.track = std::move(shared_->result);
    else
        shared_->result = OpenedTrack();
    shared_->resultReady = false;
    return true;
}

void TrackOpenWorker::cancel() {
    if (abandoned_ || !started_ || !thread_.joinable()) return;
    {
        // Set under the mutex so that a worker about to wait cannot miss the notification.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stop.store(true);
    }
    shared_->wake.notify_all();
    if (!platform::JoinWithTimeout(thread_, joinLimitMs_)) abandoned_ = true;
}

void TrackOpenWorker::abandon() {
    if (abandoned_) return;
    abandoned_ = true;
    if (!started_ || !thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stop.store(true);
    }
    shared_->wake.notify_all();
    // A limit of 0 joins a thread that has already ended and detaches (and counts) one that has not.
    platform::JoinWithTimeout(thread_, 0);
}

bool TrackOpenWorker::busy() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->busy || shared_->pending;
}
