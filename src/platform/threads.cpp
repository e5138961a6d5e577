#include "platform/threads.h"

#include "platform/hung_files.h"
#include "platform/log.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned> g_abandoned{0};
std::atomic<int> g_proAudioOk{0};
std::atomic<int> g_proAudioFailed{0};

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct JobState {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::function<void()> job;
};

struct ProAudioRecord {
    bool attempted = false;
    bool fifo = false;
    bool sdl = false;
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam{};
    // No destructor on purpose: a thread's scheduling ends with the thread,
    // and a thread_local with a destructor would allocate on its first use,
    // which is inside an audio callback.
    void Revert() {
        if (fifo) pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
        if (sdl) SDL_SetThreadPriority(SDL_THREAD_PRIORITY_NORMAL);
        fifo = sdl = false;
    }
};

thread_local ProAudioRecord t_proAudio;

// After a successful native join the std::thread object still holds the
// joined id; a fresh empty object takes its place so that neither join nor
// detach is ever called on it again (its destructor would do nothing
// useful for a joined thread anyway).
void ForgetJoinedThread(std::thread& thread) {
    new (&thread) std::thread();
}

} // namespace

bool RunWithTimeout(std::function<void()> work, unsigned limitMs, const std::function<void()>& whileWaiting) {
    if (!work) return true;
    auto state = std::make_shared<JobState>();
    state->job = std::move(work);
    std::thread worker([state] {
        state->job();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
        }
        state->doneChanged.notify_all();
    });
    Clock::time_point start = Clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->doneChanged.wait_for(lock, std::chrono::milliseconds(20), [&] { return state->done; })) {
                lock.unlock();
                worker.join();
                return true;
            }
        }
        if (whileWaiting) whileWaiting();
        if (MsSince(start) >= (long long)limitMs) break;
    }
    g_abandoned.fetch_add(1);
    Log("POZOR: prace na pozadi se nevratila do %u ms - opoustim vlakno (proces se ukonci tvrde)", limitMs);
    worker.detach();
    return false;
}

namespace {

bool GiveUpThread(std::thread& thread, unsigned limitMs) {
    g_abandoned.fetch_add(1);
    Log("POZOR: vlakno na pozadi visi na I/O i po %u ms preruseni - opoustim ho (proces se ukonci tvrde)", limitMs);
    thread.detach();
    return false;
}

} // namespace

bool JoinWithTimeout(std::thread& thread, unsigned limitMs, const std::function<void()>& cancelIo) {
    if (!thread.joinable()) return true;
    pthread_t handle = thread.native_handle();
    // The wait goes in whole 50 ms slices, each starting with a cancel, until
    // the limit has passed (a limit of 0 still waits one); the count of slices
    // follows from the limit, so a loaded machine that stretches a slice
    // still cancels as often.
    constexpr unsigned kSliceMs = 50;
    const unsigned slices = std::max(1u, (limitMs + kSliceMs - 1) / kSliceMs);
    for (unsigned i = 0; i < slices; ++i) {
        if (cancelIo) cancelIo();
        // A non-blocking join every 2 ms, so that the wait follows the
        // steady clock and an ended thread is seen at once.
        Clock::time_point sliceEnd = Clock::now() + std::chrono::milliseconds(kSliceMs);
        for (;;) {
            if (pthread_tryjoin_np(handle, nullptr) == 0) {
                ForgetJoinedThread(thread);
                return true;
            }
            if (Clock::now() >= sliceEnd) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return GiveUpThread(thread, limitMs);
}

bool JoinIfEnded(std::thread& thread) {
    if (!thread.joinable()) return true;
    if (pthread_tryjoin_np(thread.native_handle(), nullptr) == 0) {
        ForgetJoinedThread(thread);
        return true;
    }
    return GiveUpThread(thread, 0);
}

unsigned AbandonedThreadCount() {
    return g_abandoned.load();
}

unsigned AllowedProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

const AudioPriorityApi& AvrtApi() {
    static const AudioPriorityApi api = [] {
        AudioPriorityApi result;
        int lowest = sched_get_priority_min(SCHED_FIFO);
        int highest = sched_get_priority_max(SCHED_FIFO);
        if (lowest >= 0 && highest >= lowest) {
            // Well above ordinary real-time helpers, below the sound server's
            // own threads.
            int wanted = std::clamp(70, lowest, highest);
            if (geteuid() == 0) {
                result.fifoPriority = wanted;
            } else {
                struct rlimit limit {};
                if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
                    result.fifoPriority =
                        limit.rlim_cur == RLIM_INFINITY ? wanted : std::min<int>(wanted, int(limit.rlim_cur));
                    result.fifoPriority = std::max(result.fifoPriority, lowest);
                }
            }
        }
        result.sdlFallback = true;
        return result;
    }();
    return api;
}

void RegisterProAudioThread() {
    ProAudioRecord& record = t_proAudio;
    if (record.attempted) return;
    record.attempted = true;
    const AudioPriorityApi& api = AvrtApi();
    if (api.fifoPriority > 0) {
        pthread_t self = pthread_self();
        int oldPolicy = SCHED_OTHER;
        sched_param oldParam{};
        pthread_getschedparam(self, &oldPolicy, &oldParam);
        sched_param param{};
        param.sched_priority = api.fifoPriority;
        if (pthread_setschedparam(self, SCHED_FIFO, &param) == 0) {
            record.fifo = true;
            record.oldPolicy = oldPolicy;
            record.oldParam = oldParam;
            g_proAudioOk.fetch_add(1);
            return;
        }
    }
    if (api.sdlFallback && SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL) == 0) {
        record.sdl = true;
        g_proAudioOk.fetch_add(1);
        return;
    }
    g_proAudioFailed.fetch_add(1);
}

int ProAudioThreadCount() {
    return g_proAudioOk.load();
}

int ProAudioFailureCount() {
    return g_proAudioFailed.load();
}

void RevertProAudioThread() {
    t_proAudio.Revert();
}

bool SetThreadRealtimePriority(std::thread::native_handle_type thread, int priority, std::string* why) {
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = std::clamp(priority, std::max(1, lowest), std::max(1, highest));
    const int rc = pthread_setschedparam(thread, SCHED_FIFO, &param);
    if (rc == 0) return true;
    if (why != nullptr) *why = std::strerror(rc);
    return false;
}

bool LowerCurrentThreadPriority() {
    pid_t tid = gettid();
    errno = 0;
    int current = getpriority(PRIO_PROCESS, id_t(tid));
    if (current == -1 && errno != 0) return false;
    if (current >= 5) return true;
    return setpriority(PRIO_PROCESS, id_t(tid), 5) == 0;
}

BackgroundJob BackgroundJob::Create() {
    BackgroundJob job;
    job.flags_ = std::make_shared<BackgroundJobFlags>();
    return job;
}

BackgroundJob& BackgroundJob::operator=(BackgroundJob&& other) noexcept {
    if (this != &other) {
        stop(300);
        flags_ = std::move(other.flags_);
    }
    return *this;
}

void BackgroundJob::stop(int waitMs) {
    if (!flags_) return;
    flags_->stopRequested.store(true);
    Clock::time_point start = Clock::now();
    while (flags_->running.load() && MsSince(start) < waitMs) {
        std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(2));
    }
    flags_.reset();
}

// ---- JobPool ----

namespace {

std::atomic<uint64_t> g_poolThreadsStarted{0};
// Bumped by NoteThreadAnswering; a pool thread's own is read by the caller whose job it runs.
thread_local std::atomic<uint64_t> t_answering{0};

// One thread of a pool, shared by the thread itself and the caller whose job it runs.
struct PoolThread {
    std::condition_variable wake;     // the thread waits here for a job
    std::condition_variable finished; // the caller waits here for the job's end
    std::function<void()> job;
    bool hasJob = false;
    // Jobs are numbered per thread, so that a caller never takes the end of a later caller's job for its own.
    uint64_t jobNumber = 0;
    uint64_t doneNumber = 0;
    bool givenUp = false;
    std::string hungPath;
    pthread_t handle{};
    pid_t tid = 0;
    const std::atomic<uint64_t>* answering = nullptr;
};

} // namespace

struct JobPool::Shared {
    std::mutex mutex;
    std::vector<std::shared_ptr<PoolThread>> idle;
    bool closing = false;
    unsigned idleMs = 10000;
    std::string name;
    uint64_t started = 0;
    uint64_t givenUp = 0;
};

namespace {

void PoolThreadBody(std::shared_ptr<JobPool::Shared> pool, std::shared_ptr<PoolThread> self) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    self->handle = pthread_self();
    self->tid = gettid();
    self->answering = &t_answering;
    for (;;) {
        const bool woken = self->wake.wait_for(lock, std::chrono::milliseconds(pool->idleMs),
                                               [&] { return self->hasJob || pool->closing; });
        if (!self->hasJob) {
            // Idle too long, or the pool closes: leave, unless a caller took this thread meanwhile.
            auto it = std::find(pool->idle.begin(), pool->idle.end(), self);
            if (it != pool->idle.end()) {
                pool->idle.erase(it);
                return;
            }
            if (!woken) continue; // taken by a caller whose job is on its way
            return;
        }
        std::function<void()> job = std::move(self->job);
        lock.unlock();
        job();
        job = nullptr; // what the job captured goes before the thread waits again
        lock.lock();
        self->hasJob = false;
        self->doneNumber = self->jobNumber;
        self->finished.notify_all();
        if (self->givenUp) {
            // Its caller has long gone: the thread came back from the file that held it and ends.
            if (!self->hungPath.empty()) FileHungAttemptReturned(self->hungPath);
            Log("prace na pozadi (%s): opustene vlakno se po %s vratilo", pool->name.c_str(),
                self->hungPath.empty() ? "uloze" : self->hungPath.c_str());
            return;
        }
        if (pool->closing) return;
        // Its caller puts it back among the idle ones once it has seen the end: no other caller can take it first.
    }
}

int64_t ReadBytesReadOf(pid_t tid) {
    if (tid <= 0) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/io", static_cast<int>(tid));
    FILE* f = std::fopen(path, "re");
    if (!f) return -1;
    char line[128];
    int64_t value = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "rchar:", 6) == 0) {
            value = std::strtoll(line + 6, nullptr, 10);
            break;
        }
    std::fclose(f);
    return value;
}

} // namespace

ThreadProgress ReadThreadProgress(pthread_t thread, pid_t tid) {
    ThreadProgress progress;
    clockid_t clock{};
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) == 0 && clock_gettime(clock, &now) == 0)
        progress.cpuNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    progress.bytesRead = ReadBytesReadOf(tid);
    return progress;
}

JobPool::JobPool(std::string name, unsigned idleMs) : shared_(std::make_shared<Shared>()) {
    shared_->name = std::move(name);
    shared_->idleMs = std::max(1u, idleMs);
}

JobPool::~JobPool() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
    for (const auto& thread : shared_->idle)
        thread->wake.notify_all();
    shared_->idle.clear();
}

JobEnd JobPool::run(std::function<void()> work, JobLimits limits, const std::function<bool()>& keepWaiting,
                    const std::string& hungPath) {
    if (!work) return JobEnd::Finished;
    Shared& pool = *shared_;
    std::shared_ptr<PoolThread> thread;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.idle.empty()) {
            thread = std::move(pool.idle.back());
            pool.idle.pop_back();
        }
    }
    if (!thread) {
        thread = std::make_shared<PoolThread>();
        std::thread(PoolThreadBody, shared_, thread).detach();
        std::lock_guard<std::mutex> lock(pool.mutex);
        ++pool.started;
        g_poolThreadsStarted.fetch_add(1);
    }
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        thread->job = std::move(work);
        thread->hasJob = true;
        number = ++thread->jobNumber;
        thread->hungPath = hungPath;
    }
    thread->wake.notify_all();

    // Whether the job still answers is looked at every 250 ms, after a first look once it has run that long: a job
    // on a file that answers ends long before.
    constexpr auto kLookEvery = std::chrono::milliseconds(250);
    constexpr auto kGrace = std::chrono::milliseconds(500);
    const Clock::time_point start = Clock::now();
    Clock::time_point lastAnswer = start;
    Clock::time_point nextLook = start + kLookEvery;
    Clock::time_point dropAt = Clock::time_point::max();
    ThreadProgress seen;
    uint64_t seenAnswering = 0;
    bool looked = false;
    JobEnd end = JobEnd::Finished;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            if (thread->finished.wait_for(lock, std::chrono::milliseconds(20),
                                          [&] { return thread->doneNumber == number; })) {
                if (!pool.closing) pool.idle.push_back(thread);
                return JobEnd::Finished;
            }
        }
        const Clock::time_point now = Clock::now();
        if (dropAt == Clock::time_point::max() && keepWaiting && !keepWaiting()) dropAt = now + kGrace;
        if (now >= dropAt) {
            end = JobEnd::Dropped;
            break;
        }
        if (limits.totalMs != 0 && now - start >= std::chrono::milliseconds(limits.totalMs)) {
            end = JobEnd::TooLong;
            break;
        }
        if (limits.noAnswerMs != 0 && now >= nextLook) {
            nextLook = now + kLookEvery;
            pthread_t handle{};
            pid_t tid = 0;
            uint64_t answering = 0;
            {
                // The thread is alive while its job has not ended: it neither ends nor takes another job before.
                std::lock_guard<std::mutex> lock(pool.mutex);
                if (thread->doneNumber == number) {
                    if (!pool.closing) pool.idle.push_back(thread);
                    return JobEnd::Finished;
                }
                handle = thread->handle;
                tid = thread->tid;
                answering = thread->answering ? thread->answering->load() : 0;
            }
            const ThreadProgress progress = tid != 0 ? ReadThreadProgress(handle, tid) : ThreadProgress{};
            if (!looked || !(progress == seen) || answering != seenAnswering) lastAnswer = now;
            seen = progress;
            seenAnswering = answering;
            looked = true;
            if (now - lastAnswer >= std::chrono::milliseconds(limits.noAnswerMs)) {
                end = JobEnd::NoAnswer;
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (thread->doneNumber == number) { // it ended just now
            if (!pool.closing) pool.idle.push_back(thread);
            return JobEnd::Finished;
        }
        thread->givenUp = true;
        ++pool.givenUp;
        if (!hungPath.empty()) MarkFileHung(hungPath);
    }
    g_abandoned.fetch_add(1);
    const char* why = end == JobEnd::NoAnswer  ? "neodpovida"
                      : end == JobEnd::TooLong ? "trva prilis dlouho"
                                               : "uz neni potreba";
    Log("POZOR: prace na pozadi (%s) %s po %lld ms - opoustim vlakno%s%s (proces se ukonci tvrde)", pool.name.c_str(),
        why, MsSince(start), hungPath.empty() ? "" : ": ", hungPath.c_str());
    return end;
}

uint64_t JobPool::threadsStarted() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->started;
}

uint64_t JobPool::threadsGivenUp() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->givenUp;
}

size_t JobPool::idleThreads() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->idle.size();
}

void NoteThreadAnswering() {
    t_answering.fetch_add(1, std::memory_order_relaxed);
}

uint64_t JobPoolThreadsStarted() {
    return g_poolThreadsStarted.load();
}

} // namespace platform
