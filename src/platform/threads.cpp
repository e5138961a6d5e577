#include "platform/threads.h"

#include "platform/log.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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

bool JoinWithTimeout(std::thread& thread, unsigned limitMs, const std::function<void()>& cancelIo) {
    if (!thread.joinable()) return true;
    pthread_t handle = thread.native_handle();
    // The limit is cut into 50 ms slices, each starting with a cancel; the
    // count of slices follows from the limit, so a loaded machine that
    // stretches a slice still cancels as often.
    constexpr unsigned kSliceMs = 50;
    const unsigned slices = std::max(1u, (limitMs + kSliceMs - 1) / kSliceMs);
    for (unsigned i = 0; i < slices; ++i) {
        if (cancelIo) cancelIo();
        // A non-blocking join every 2 ms, so that the wait follows the
        // steady clock and an ended thread is seen at once.
        const unsigned sliceMs = std::min(kSliceMs, limitMs - std::min(limitMs, i * kSliceMs));
        Clock::time_point sliceEnd = Clock::now() + std::chrono::milliseconds(sliceMs);
        for (;;) {
            if (pthread_tryjoin_np(handle, nullptr) == 0) {
                ForgetJoinedThread(thread);
                return true;
            }
            if (Clock::now() >= sliceEnd) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    g_abandoned.fetch_add(1);
    Log("POZOR: vlakno na pozadi visi na I/O i po %u ms preruseni - opoustim ho (proces se ukonci tvrde)", limitMs);
    thread.detach();
    return false;
}

unsigned AbandonedThreadCount() {
    return g_abandoned.load();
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

} // namespace platform
