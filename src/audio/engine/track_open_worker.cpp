#include "audio/engine/track_open_worker.h"

#include "io/byte_source.h"
#include "platform/hung_files.h"
#include "platform/log.h"
#include "platform/threads.h"

#include <atomic>

namespace {

std::atomic<unsigned> gNoAnswerMs{TrackOpenWorker::kNoAnswerMs};

// Every playlist's file openings run on these threads; the workers' own threads only wait for them, so a file that
// does not answer holds one of these and never a worker.
platform::JobPool& OpeningPool() {
    static platform::JobPool* pool = new platform::JobPool("otevirani");
    return *pool;
}

} // namespace

void TrackOpenWorker::SetNoAnswerLimit(unsigned ms) {
    gNoAnswerMs.store(ms);
}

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
        if (shared_->busy && !shared_->pending && shared_->busyPath == path && shared_->busyChannels == channels) {
            // The same file is being opened: its opening answers this request too, instead of a second one after
            // it (a file that does not answer would hold both).
            shared_->busyJob = number;
            shared_->resultReady = false;
            return number;
        }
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
        const std::string path = shared->requestPath;
        const uint32_t channels = shared->requestChannels;
        shared->busyJob = shared->requested;
        shared->busyPath = path;
        shared->busyChannels = channels;
        shared->pending = false;
        shared->busy = true;
        lock.unlock();

        // An address waits on its server (the playlist limits that); a file is opened on the opening pool, given up
        // when it does not answer, and not opened at all while another attempt on it hangs or has not answered.
        OpenedTrack fresh = io::IsHttpUrl(path) ? (*opener)(path, channels) : OpenFile(shared, opener, path, channels);

        lock.lock();
        shared->busy = false;
        shared->busyPath.clear();
        if (shared->stop.load()) return;
        const uint64_t n = shared->busyJob;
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

OpenedTrack TrackOpenWorker::OpenFile(const std::shared_ptr<Shared>& shared,
                                      const std::shared_ptr<const Opener>& opener, const std::string& path,
                                      uint32_t channels) {
    struct Opening {
        bool tried = false;
        OpenedTrack track;
    };
    auto opening = std::make_shared<Opening>();
    const unsigned noAnswerMs = gNoAnswerMs.load();
    // Another attempt on the file that has not answered yet is waited for until it answers or is marked hung.
    const unsigned turnMs = 2 * (noAnswerMs != 0 ? noAnswerMs : kNoAnswerMs);
    const platform::JobEnd end = OpeningPool().run(
        [opening, opener, path, channels, turnMs] {
            platform::FileAttempt attempt(path, turnMs);
            if (!attempt.go()) return;
            opening->tried = true;
            opening->track = (*opener)(path, channels);
        },
        platform::JobLimits{noAnswerMs, 0}, [shared] { return !shared->stop.load(); }, path);
    if (end == platform::JobEnd::Finished && opening->tried) return std::move(opening->track);
    if (end == platform::JobEnd::Finished)
        platform::Log("neprehravam: %s - soubor neodpovida (jiny pokus na nem visi)", path.c_str());
    else if (end == platform::JobEnd::NoAnswer)
        platform::Log("neprehravam: %s - soubor neodpovida do %u ms", path.c_str(), noAnswerMs);
    OpenedTrack failed;
    failed.failure = kFileNotAnswering;
    return failed;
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
    // The interface thread does not wait: a thread that has already ended is joined, one that has not is given up.
    platform::JoinIfEnded(thread_);
}

bool TrackOpenWorker::opening(const std::string& path, uint32_t channels) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->busy && !shared_->pending && shared_->busyPath == path && shared_->busyChannels == channels;
}

bool TrackOpenWorker::busy() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->busy || shared_->pending;
}
