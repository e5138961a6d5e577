#pragma once

#include "audio/engine/opened_track.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Filled by TrackOpenWorker::takeResult: the request number, its path, and the caller's track that receives the
// result by move.
struct OpenResultSlot {
    uint64_t job = 0;
    std::string path;
    OpenedTrack* track = nullptr;
};

// A playlist's background opener: one worker thread runs OpenTrackFile for the newest request and keeps its result
// until the playlist takes it. A request made while an older one opens makes the older result worthless.
//
// Threading: start, takeResult, cancel and the destructor run on the UI thread; the worker thread runs only its
// body. The request and result fields live in a record shared (by reference count) between the object and its
// thread, guarded by its mutex; the opening itself runs outside the mutex. When a join times out the thread is left
// to itself: it still holds its own reference to the shared record (and to the opener it runs), so destroying the
// worker object is always safe and the thread ends harmlessly on its own time.
// Failures: an opening that fails is a result with ok false, handed over like any other. A thread that cannot be
// created raises std::system_error from start.
class TrackOpenWorker {
public:
    using Opener = std::function<OpenedTrack(const std::string& path, uint32_t channels)>;

    explicit TrackOpenWorker(Opener opener = OpenTrackFile, unsigned joinLimitMs = 2000);
    ~TrackOpenWorker();
    TrackOpenWorker(const TrackOpenWorker&) = delete;
    TrackOpenWorker& operator=(const TrackOpenWorker&) = delete;

    // Queues a request; returns its number. An abandoned worker opens nothing and returns the last number.
    uint64_t start(const std::string& path, uint32_t channels);
    // True when the newest request has finished; its result is moved into slot.track.
    bool takeResult(OpenResultSlot& slot);
    // Asks the thread to end and joins it within the limit; marks the worker abandoned when that fails.
    void cancel();
    // Lets the thread go at once without waiting for it (an opening that hangs): it ends on its own time, owning
    // what it uses. The worker is abandoned afterwards. Never blocks.
    void abandon();
    bool abandoned() const { return abandoned_; }
    // True while the thread runs an opening (the newest request or an outdated one).
    bool busy() const;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> stop{false};
        uint64_t requested = 0;
        std::string requestPath;
        uint32_t requestChannels = 0;
        bool pending = false;
        bool busy = false;
        uint64_t finished = 0;
        std::string finishedPath;
        OpenedTrack result;
        bool resultReady = false;
    };
    static void Body(std::shared_ptr<Shared> shared, std::shared_ptr<const Opener> opener);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const Opener> opener_;
    std::thread thread_;
    unsigned joinLimitMs_;
    bool started_ = false;
    bool abandoned_ = false;
};
