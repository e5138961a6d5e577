#include "audio/engine/waveform_cache.h"

#include "audio/engine/audio_busy.h"
#include "audio/engine/playlist_track.h"
#include "audio/engine/waveform_cache_file.h"
#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/network_path.h"
#include "platform/process_monitor.h"
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

using EnvelopePtr = WaveformCache::EnvelopePtr;

struct WaveformCache::State {
    std::mutex mutex;
    std::condition_variable wake;
    int64_t memoryUsed = 0;
    int64_t memoryLimit = WaveformCache::kMemoryLimit;
    std::unordered_map<std::string, uint64_t> lastUse;
    uint64_t useCounter = 0;
    std::unordered_map<std::string, EnvelopePtr> results;
    std::deque<std::string> queue;
    std::unordered_set<std::string> pending;
    std::unordered_set<std::string> failed;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> abandonCurrent{false};
    std::string currentPath;
    std::string interruptedPath;
    std::string cacheFilePath;
    float lowSplitHz = 250.0f;
    float highSplitHz = 4000.0f;
    bool idle = false;

    ~State() {
        // The held bytes leave the process-wide counter with the state.
        if (memoryUsed != 0) platform::AddMemoryUsage(platform::MemoryCounter::Waveforms, -memoryUsed);
    }

    bool done(const std::string& path) const { return results.count(path) != 0; }

    // Under the mutex.
    void updateMemoryUse() {
        int64_t sum = 0;
        for (const auto& [key, env] : results) {
            if (!env) continue;
            sum +=
                static_cast<int64_t>(key.size()) + 4 * static_cast<int64_t>(env->peak.capacity() + env->low.capacity() +
                                                                            env->mid.capacity() + env->high.capacity());
        }
        if (sum != memoryUsed) platform::AddMemoryUsage(platform::MemoryCounter::Waveforms, sum - memoryUsed);
        memoryUsed = sum;
    }

    // Under the mutex.
    void trimToLimit() {
        while (memoryUsed > memoryLimit && results.size() >= 2) {
            auto oldest = results.end();
            uint64_t oldestUse = 0;
            for (auto it = results.begin(); it != results.end(); ++it) {
                const auto use = lastUse.find(it->first);
                const uint64_t value = use == lastUse.end() ? 0 : use->second;
                if (oldest == results.end() || value < oldestUse) {
                    oldest = it;
                    oldestUse = value;
                }
            }
            lastUse.erase(oldest->first);
            results.erase(oldest);
            updateMemoryUse();
        }
    }

    // Under the mutex.
    void store(const std::string& path, EnvelopePtr env) {
        results[path] = std::move(env);
        updateMemoryUse();
        lastUse[path] = ++useCounter;
        trimToLimit();
    }

    void removeFromQueue(const std::string& path) {
        for (auto it = queue.begin(); it != queue.end(); ++it)
            if (*it == path) {
                queue.erase(it);
                return;
            }
    }
};

namespace {

using Clock = std::chrono::steady_clock;

void DeleteCacheFile(const std::string& path) {
    if (!path.empty()) std::remove(platform::ToLongPath(path).c_str());
}

void LoadFromFile(WaveformCache::State& s, const std::string& file) {
    for (WaveformRecord& record : LoadValidWaveformRecords(file)) {
        auto env = std::make_shared<audio::WaveformEnvelope>(std::move(record.envelope));
        std::lock_guard<std::mutex> lock(s.mutex);
        s.store(record.key, std::move(env));
    }
}

void WorkerLoop(std::shared_ptr<WaveformCache::State> state) {
    WaveformCache::State& s = *state;
    platform::LowerCurrentThreadPriority();
    std::string file;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        file = s.cacheFilePath;
    }
    LoadFromFile(s, file);
    if (s.stopRequested) return;
    CompactWaveformCacheFile(file);
    Clock::time_point lastCompaction = Clock::now();

    for (;;) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.idle = s.queue.empty();
        bool timedOut = false;
        while (!s.stopRequested && s.queue.empty()) {
            s.idle = true;
            if (s.wake.wait_for(lock, std::chrono::seconds(300)) == std::cv_status::timeout && s.queue.empty()) {
                timedOut = true;
                break;
            }
        }
        if (s.stopRequested) return;
        if (timedOut) {
            lock.unlock();
            if (Clock::now() - lastCompaction >= std::chrono::hours(6)) {
                CompactWaveformCacheFile(file);
                lastCompaction = Clock::now();
            }
            continue;
        }
        // While audio is busy, network files wait.
        auto chosen = s.queue.end();
        const bool busy = audio::AudioBusy();
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it)
            if (!busy || !platform::IsNetworkPath(*it)) {
                chosen = it;
                break;
            }
        if (chosen == s.queue.end()) {
            s.idle = true;
            s.wake.wait_for(lock, std::chrono::seconds(1), [&] { return s.stopRequested.load(); });
            if (s.stopRequested) return;
            continue;
        }
        const std::string path = *chosen;
        s.queue.erase(chosen);
        s.pending.erase(path);
        if (s.done(path) || s.failed.count(path)) continue;
        s.idle = false;
        s.currentPath = path;
        s.abandonCurrent = false;
        lock.unlock();

        const FileFingerprint before = ReadFileFingerprint(path);
        if (before.size > WaveformCache::kNetworkSizeLimit && platform::IsNetworkPath(path)) {
            platform::Log("vlnovka: preskocen velky soubor ze site (%llu MB) - %s",
                          static_cast<unsigned long long>(before.size >> 20), path.c_str());
            std::lock_guard<std::mutex> relock(s.mutex);
            s.currentPath.clear();
            s.failed.insert(path);
            continue;
        }
        float lowHz = 250.0f, highHz = 4000.0f;
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            lowHz = s.lowSplitHz;
            highHz = s.highSplitHz;
        }
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto target = std::make_shared<audio::WaveformEnvelope>();
        const bool finished = platform::RunWithTimeout(
            [cancel, target, path, lowHz, highHz] {
                *target = audio::ComputeWaveformEnvelope(path, audio::kWaveformPoints, lowHz, highHz, cancel.get());
            },
            120000,
            [&s, cancel] {
                if (s.abandonCurrent) cancel->store(true);
            });
        audio::WaveformEnvelope result;
        if (finished)
            result = std::move(*target);
        else
            platform::Log("vlnovka: vypocet se nevratil do %u ms, preskakuji - %s", 120000u, path.c_str());

        bool requeue = false;
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            if (s.interruptedPath == path) {
                s.interruptedPath.clear();
                requeue = true;
            }
            s.currentPath.clear();
        }
        if (result.empty()) {
            if (s.stopRequested) return;
            if (requeue) {
                std::lock_guard<std::mutex> relock(s.mutex);
                if (!s.done(path) && !s.pending.count(path)) {
                    s.queue.push_back(path);
                    s.pending.insert(path);
                }
            }
            continue;
        }
        const FileFingerprint after = ReadFileFingerprint(path);
        auto shared = std::make_shared<const audio::WaveformEnvelope>(std::move(result));
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            s.store(path, shared);
        }
        AppendWaveformRecord(file, path, after, *shared);

        // Leave the disk, the network and the processor to playback.
        if (audio::AudioBusy()) {
            std::unique_lock<std::mutex> pause(s.mutex);
            s.wake.wait_for(pause, std::chrono::milliseconds(200), [&] { return s.stopRequested.load(); });
            if (s.stopRequested) return;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
}

} // namespace

WaveformCache& WaveformCache::instance() {
    static WaveformCache cache;
    return cache;
}

WaveformCache::WaveformCache() : state_(std::make_shared<State>()) {}

WaveformCache::~WaveformCache() {
    stop();
}

void WaveformCache::setCacheFilePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cacheFilePath = path;
}

std::string WaveformCache::cacheFilePath() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->cacheFilePath;
}

void WaveformCache::setInitialBandSplit(float lowHz, float highHz) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lowSplitHz = lowHz;
    state_->highSplitHz = highHz;
}

void WaveformCache::start() {
    if (running_ || abandoned_) return;
    running_ = true;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->cacheFilePath.empty())
            state_->cacheFilePath = platform::AppDataFolder("ulvo", "Vyx Player") + "/waveform_cache.bin";
        state_->idle = false;
    }
    state_->stopRequested = false;
    worker_ = std::thread(WorkerLoop, state_);
}

void WaveformCache::requestStop() {
    if (!running_) return;
    state_->stopRequested = true;
    state_->abandonCurrent = true;
    state_->wake.notify_all();
}

void WaveformCache::stop() {
    if (!running_) return;
    requestStop();
    // A worker that does not end in time is detached; it holds its own reference to the state.
    if (!platform::JoinWithTimeout(worker_, 1500)) abandoned_ = true;
    running_ = false;
}

void WaveformCache::request(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (s.done(path) || s.pending.count(path) || s.failed.count(path)) return;
        s.queue.push_back(path);
        s.pending.insert(path);
    }
    state_->wake.notify_one();
}

void WaveformCache::requestSoon(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (s.done(path) || s.pending.count(path) || s.failed.count(path)) return;
        s.queue.push_front(path);
        s.pending.insert(path);
    }
    state_->wake.notify_one();
}

void WaveformCache::requestNow(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (s.done(path) || s.failed.count(path)) return;
        if (!s.pending.count(path)) {
            s.queue.push_front(path);
            s.pending.insert(path);
        } else if (s.queue.empty() || s.queue.front() != path) {
            s.removeFromQueue(path);
            s.queue.push_front(path);
        }
        if (!s.currentPath.empty() && s.currentPath != path) {
            s.interruptedPath = s.currentPath;
            s.abandonCurrent = true;
        }
    }
    state_->wake.notify_one();
}

void WaveformCache::invalidate(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        s.results.erase(path);
        s.updateMemoryUse();
        s.failed.erase(path);
        s.removeFromQueue(path);
        s.queue.push_front(path);
        s.pending.insert(path);
    }
    state_->wake.notify_one();
}

void WaveformCache::retainOnly(const std::unordered_set<std::string>& paths) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    std::deque<std::string> kept;
    for (std::string& path : s.queue) {
        if (paths.count(path))
            kept.push_back(std::move(path));
        else
            s.pending.erase(path);
    }
    s.queue.swap(kept);
    if (!s.currentPath.empty() && !paths.count(s.currentPath)) s.abandonCurrent = true;
}

EnvelopePtr WaveformCache::get(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    const auto it = s.results.find(path);
    if (it == s.results.end()) return {};
    s.lastUse[path] = ++s.useCounter;
    return it->second;
}

bool WaveformCache::hasFailed(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failed.count(path) != 0;
}

void WaveformCache::clear() {
    std::string file;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        s.results.clear();
        s.updateMemoryUse();
        s.queue.clear();
        s.pending.clear();
        s.failed.clear();
        file = s.cacheFilePath;
    }
    DeleteCacheFile(file);
}

void WaveformCache::setBandSplit(float lowHz, float highHz) {
    std::string file;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        // A NaN never equals anything, so it always clears.
        if (lowHz == s.lowSplitHz && highHz == s.highSplitHz) return;
        s.lowSplitHz = lowHz;
        s.highSplitHz = highHz;
        s.results.clear();
        s.updateMemoryUse();
        s.queue.clear();
        s.pending.clear();
        file = s.cacheFilePath;
    }
    DeleteCacheFile(file);
}

int64_t WaveformCache::memoryUsed() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->memoryUsed;
}

size_t WaveformCache::resultCount() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->results.size();
}

size_t WaveformCache::queuedCount() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queue.size();
}

bool WaveformCache::idle() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->idle && state_->currentPath.empty();
}

void WaveformCache::setMemoryLimitForTesting(int64_t bytes) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->memoryLimit = bytes;
    state_->trimToLimit();
}

void WaveformCache::storeForTesting(const std::string& path, audio::WaveformEnvelope envelope) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->store(path, std::make_shared<const audio::WaveformEnvelope>(std::move(envelope)));
}
