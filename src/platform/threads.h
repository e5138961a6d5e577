#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>

// Thread utilities: work that may hang (a read that never returns, a decoder
// stuck in a driver) must never hold up the interface or the shutdown.
//
// - RunWithTimeout runs a job on its own thread and gives up on it after a
//   limit; JoinWithTimeout joins a worker within a limit. A thread given up on
//   is detached, keeps running on its own and is counted; at exit the entry
//   ends the process hard when AbandonedThreadCount is not 0.
// - JobPool runs a long series of such jobs (one per file of a playlist) on
//   threads it keeps, and gives a job up when it stops answering.
// - BackgroundJob is a stop handle shared with one worker.
// - RegisterProAudioThread raises the calling audio thread's priority once.
//
// All functions may be called from any thread. Times are milliseconds.
// Failure to create a thread throws std::system_error to the caller; nothing
// else throws.
namespace platform {

// Runs work on a new thread and waits for it in slices of 20 ms, calling
// whileWaiting (when set) after every slice that did not see the end. True
// when the job finished within limitMs (or was empty); false when it was given
// up: the thread is then detached and counted, and a line is logged. The job
// owns what it captured; a given-up job may still finish later, so it must
// capture owned copies or shared pointers, never references to the caller's
// stack. A limit of 0 still waits one slice.
bool RunWithTimeout(std::function<void()> work, unsigned limitMs, const std::function<void()>& whileWaiting = {});

// Joins thread within limitMs, waiting in slices of 50 ms. cancelIo, when
// set, is called at once and then after every slice until the thread ended
// or the limit passed; it should make the worker's blocking calls return
// (wake a poll, shut a socket down, set a cancel flag). True when the thread
// was joined (or was not joinable); false when it was detached and counted,
// with a log line. A limit of 0 still waits one slice.
bool JoinWithTimeout(std::thread& thread, unsigned limitMs, const std::function<void()>& cancelIo = {});
// Joins thread when it has already ended; otherwise gives it up at once,
// as a time-out of JoinWithTimeout does (counted, logged, detached). For
// the interface thread, which must not wait.
bool JoinIfEnded(std::thread& thread);

// Threads given up by RunWithTimeout, JoinWithTimeout and JobPool during this run.
unsigned AbandonedThreadCount();

// Processors the process may run on (its affinity mask, as taskset or a container sets it), at least 1. Work split
// over threads is split over this many, not over every processor of the machine.
unsigned AllowedProcessorCount();

// How long a job of a JobPool may take, in milliseconds; 0 leaves a limit out. A job gives no answer when its thread
// has neither used the processor nor read a byte (nor called NoteThreadAnswering) for noAnswerMs: it waits on a file
// that does not answer (a share that went away, a FIFO nobody writes). A job that works may take totalMs in all.
struct JobLimits {
    unsigned noAnswerMs = 0;
    unsigned totalMs = 0;
};

// How a JobPool::run ended: the job finished, or it was given up because it gave no answer, took longer than its
// total limit, or was no longer wanted (keepWaiting said so and it did not end within the grace that follows).
enum class JobEnd { Finished, NoAnswer, TooLong, Dropped };

// Runs jobs that may hang on threads it keeps, so that one job per file does not cost a thread per file. The caller
// waits for its job in slices of 20 ms. A job that is given up costs only its own thread: that thread is detached
// and counted (AbandonedThreadCount) with a log line, leaves the pool, and ends on its own time; the next job gets a
// fresh thread. Threads idle for idleMs end. With hungPath set, a job given up marks that path hung
// (MarkFileHung) until its thread comes back, so that nothing else starts waiting on the same file meanwhile.
// Jobs must capture owned copies or shared pointers (a given-up job runs on). Threads: run may be called from any
// number of threads at once (each call occupies one pool thread); never from the interface thread, whose waits are
// bounded by other means. The pool may be destroyed while given-up jobs run: their threads own what they use.
class JobPool {
public:
    explicit JobPool(std::string name, unsigned idleMs = 10000);
    ~JobPool(); // idle threads are told to end; none is waited for
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // keepWaiting (optional) is asked after every slice; once it returns false the job has 500 ms to end (it should
    // have told the job to stop) before it is given up as Dropped.
    JobEnd run(std::function<void()> work, JobLimits limits, const std::function<bool()>& keepWaiting = {},
               const std::string& hungPath = {});

    // Threads this pool started, and those it gave up, since it was made (diagnostics, benchmarks, tests).
    uint64_t threadsStarted() const;
    uint64_t threadsGivenUp() const;
    // Threads waiting for a job now.
    size_t idleThreads() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Threads started by every JobPool of the process so far.
uint64_t JobPoolThreadsStarted();

// Tells a JobPool that watches the calling thread that it still answers although it neither computes nor reads: it
// waits on purpose, for a bounded time, for another thread (its turn at a file). Any thread; an atomic increment.
void NoteThreadAnswering();

// Processor time (nanoseconds) and bytes read by read calls of one thread of this process, for telling a thread that
// works from one that waits. The processor time needs a live thread's handle; bytesRead is -1 where the system does
// not say (tid 0 or no /proc).
struct ThreadProgress {
    int64_t cpuNs = -1;
    int64_t bytesRead = -1;
    bool operator==(const ThreadProgress& other) const = default;
};
ThreadProgress ReadThreadProgress(pthread_t thread, pid_t tid);

// What the audio-thread priority can use on this system, looked up once
// (thread-safe) and kept for the run. The entry calls AvrtApi once during
// start-up, on the main thread, before audio starts.
struct AudioPriorityApi {
    int fifoPriority = 0;     // SCHED_FIFO priority to ask for; 0 when the real-time class is out of reach
    bool sdlFallback = false; // SDL_SetThreadPriority is there to try when SCHED_FIFO is refused
};
const AudioPriorityApi& AvrtApi();

// Called at the start of every callback of an audio thread; only its first
// call on a thread does anything: SCHED_FIFO when permitted, else SDL's
// time-critical thread priority. Counted once per thread, as a registration
// or a failure; never an error. Allocates nothing; the first call makes a
// system call or two (the SDL fallback may ask the desktop's real-time
// service over D-Bus), later calls only read a thread-local flag.
void RegisterProAudioThread();
int ProAudioThreadCount();  // successful registrations this run
int ProAudioFailureCount(); // failed ones
// Puts the calling thread back to the scheduling it had before
// RegisterProAudioThread. Optional: the raised priority ends with the thread.
void RevertProAudioThread();

// Puts thread under SCHED_FIFO at priority (clamped to the system's range). False when the system refused, with the
// reason in why (optional). Any thread; the caller logs.
bool SetThreadRealtimePriority(std::thread::native_handle_type thread, int priority, std::string* why = nullptr);

// Lowers the calling thread's priority below normal (nice 5, or leaves it
// when it is already lower). False when the system refused.
bool LowerCurrentThreadPriority();

// Flags shared by a BackgroundJob handle and its worker. The worker sets
// running while it works and checks stopRequested.
struct BackgroundJobFlags {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
};

// A stop handle for one background worker, owned by the worker's user. The
// worker keeps its own reference to the flags (flags()) and finishes on its
// own time; the handle never joins it. Not thread-safe itself: one owner.
class BackgroundJob {
public:
    BackgroundJob() = default; // no worker: stop() does nothing
    static BackgroundJob Create();
    ~BackgroundJob() { stop(300); }
    BackgroundJob(BackgroundJob&& other) noexcept = default;
    BackgroundJob& operator=(BackgroundJob&& other) noexcept;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // The flags to hand to the worker; null after stop().
    const std::shared_ptr<BackgroundJobFlags>& flags() const { return flags_; }

    // Asks the worker to stop and waits while it reports running, at most
    // waitMs (polling every 2 ms), then lets go of the flags.
    void stop(int waitMs);

private:
    std::shared_ptr<BackgroundJobFlags> flags_;
};

} // namespace platform
