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
// until the playlist takes it. A request made while an older one opens makes the older result worthless, except a
// request for the very file (and channel count) being opened: that opening answers it. A file (not an address) is
// opened on a process-wide opening pool (platform::JobPool) as one platform::FileAttempt: an opening that gives no
// answer for the no-answer limit (kNoAnswerMs unless SetNoAnswerLimit says otherwise) is given up, its path counts as
// hung until it comes back, and the result fails with kFileNotAnswering; so does a path already hung, or one on which
// another attempt has not answered before it was marked hung (then nothing is opened).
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
    // The failure of an opening refused because the file does not answer.
    static constexpr const char* kFileNotAnswering = "soubor neodpovida";
    static constexpr unsigned kNoAnswerMs = 4000;
    // The no-answer limit of file openings from now on; 0 leaves it out (tests that hold openings on purpose).
    static void SetNoAnswerLimit(unsigned ms);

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
    // True while the thread opens this path for this channel count and no other request waits behind it.
    bool opening(const std::string& path, uint32_t channels) const;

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
        // The request the opening in progress answers, and what it opens.
        uint64_t busyJob = 0;
        std::string busyPath;
        uint32_t busyChannels = 0;
        uint64_t finished = 0;
        std::string finishedPath;
        OpenedTrack result;
        bool resultReady = false;
    };
    static void Body(std::shared_ptr<Shared> shared, std::shared_ptr<const Opener> opener);
    static OpenedTrack OpenFile(const std::shared_ptr<Shared>& shared, const std::shared_ptr<const Opener>& opener,
                                const std::string& path, uint32_t channels);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const Opener> opener_;
    std::thread thread_;
    unsigned joinLimitMs_;
    bool started_ = false;
    bool abandoned_ = false;
};
