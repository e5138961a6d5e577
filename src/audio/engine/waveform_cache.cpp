#include "audio/engine/waveform_cache.h"

#include "audio/engine/audio_busy.h"
#include "audio/engine/playlist_track.h"
#include "audio/engine/waveform_cache_file.h"
#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/hung_files.h"
#include "platform/log.h"
#include "platform/network_path.h"
#include "platform/process_monitor.h"
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <list>
#include <vector>

using EnvelopePtr = WaveformCache::EnvelopePtr;

struct WaveformCache::State {
    // A result with its counted bytes and its place in the use order.
    struct Entry {
        EnvelopePtr envelope;
        int64_t bytes = 0;
        std::list<std::string>::iterator use;
    };

    // Runs each file's computation (declared first, so that it goes last).
    platform::JobPool pool{"vlnovka"};
    platform::JobLimits limits{WaveformCache::kNoAnswerMs, WaveformCache::kFileLimitMs};
    std::mutex mutex;
    std::condition_variable wake;
    int64_t memoryUsed = 0;
    int64_t memoryLimit = WaveformCache::kMemoryLimit;
    std::unordered_map<std::string, Entry> results;
    // Keys from the least to the most recently stored or looked up.
    std::list<std::string> useOrder;
    // Entries visited by index changes (tests check it grows with the work, not with the size).
    uint64_t indexSteps = 0;
    std::deque<std::string> queue;
    std::unordered_set<std::string> pending;
    // Queued ahead of need (request): computed only while the results fit beside each other in memory. Once the
    // cache is full, a result computed ahead would only push out one the user looked at, and the next ahead would
    // push out that one: they wait until the path is asked for soon or now (a row shown, a neighbour, the track).
    std::unordered_set<std::string> ahead;
    int64_t lastEntryBytes = 0; // the size of the newest result: what the next one is likely to take
    std::unordered_set<std::string> failed;
    // Files that were read to the end without giving a waveform (not audio, damaged, missing), with what they looked
    // like then. Rows coming into view and neighbours do not queue them again; the track needed now does, and the
    // worker decodes it again only when the file changed since.
    std::unordered_map<std::string, FileFingerprint> unreadable;
    // Invalidated paths whose record in the cache file must not be read back (their result is computed again).
    std::unordered_set<std::string> stale;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> abandonCurrent{false};
    std::string currentPath;
    std::string interruptedPath;
    std::string cacheFilePath;
    // Read only by the worker, outside the mutex; set before start.
    std::function<std::string()> mountReader;
    float lowSplitHz = 250.0f;
    float highSplitHz = 4000.0f;
    bool idle = false;
    // Moves on whenever the cache file is deleted (clear, a new band split): the worker's index of it is then void.
    uint64_t fileEpoch = 0;
    // Computations started (tests).
    uint64_t computations = 0;

    // The worker's own, without the mutex: where each key's current record lies in the cache file, so that a result
    // evicted from memory is read back instead of being computed again.
    std::unordered_map<std::string, WaveformRecordPlace> onDisk;
    uint64_t onDiskEpoch = 0;
    uint64_t fileBytes = 0;

    ~State() {
        // The held bytes leave the process-wide counter with the state.
        if (memoryUsed != 0) platform::AddMemoryUsage(platform::MemoryCounter::Waveforms, -memoryUsed);
    }

    bool done(const std::string& path) const { return results.count(path) != 0; }

    // Under the mutex. Whether another result would push an older one out of memory.
    bool full() const { return memoryUsed + lastEntryBytes > memoryLimit; }

    static int64_t BytesOf(const std::string& key, const EnvelopePtr& env) {
        if (!env) return 0;
        return static_cast<int64_t>(key.size()) + 4 * static_cast<int64_t>(env->peak.capacity() + env->low.capacity() +
                                                                           env->mid.capacity() + env->high.capacity());
    }

    // Under the mutex.
    void addMemory(int64_t delta) {
        if (delta == 0) return;
        platform::AddMemoryUsage(platform::MemoryCounter::Waveforms, delta);
        memoryUsed += delta;
    }

    // Under the mutex.
    void erase(std::unordered_map<std::string, Entry>::iterator it) {
        ++indexSteps;
        addMemory(-it->second.bytes);
        useOrder.erase(it->second.use);
        results.erase(it);
    }

    // Under the mutex.
    void erase(const std::string& path) {
        const auto it = results.find(path);
        if (it != results.end()) erase(it);
    }

    // Under the mutex.
    void eraseAll() {
        indexSteps += results.size();
        results.clear();
        useOrder.clear();
        addMemory(-memoryUsed);
    }

    // Under the mutex. Marks the result as the most recently used.
    void touch(Entry& entry) {
        ++indexSteps;
        useOrder.splice(useOrder.end(), useOrder, entry.use);
    }

    // Under the mutex.
    void trimToLimit() {
        while (memoryUsed > memoryLimit && results.size() >= 2)
            erase(results.find(useOrder.front()));
    }

    // Under the mutex.
    void store(const std::string& path, EnvelopePtr env) {
        ++indexSteps;
        const int64_t bytes = BytesOf(path, env);
        auto [it, added] = results.try_emplace(path);
        Entry& entry = it->second;
        if (added) {
            entry.use = useOrder.insert(useOrder.end(), path);
        } else {
            touch(entry);
        }
        addMemory(bytes - entry.bytes);
        entry.bytes = bytes;
        lastEntryBytes = bytes;
        entry.envelope = std::move(env);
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

// Reads the file record by record (never whole), keeping the current ones in memory and their places in the index.
void LoadFromFile(WaveformCache::State& s, const std::string& file) {
    s.onDisk.clear();
    WaveformCacheScan scan;
    ForEachWaveformRecord(
        file,
        [&](WaveformRecord&& record, const WaveformRecordPlace& place) {
            if (!WaveformRecordIsCurrent(record.size, record.lastWriteTime, ReadFileFingerprint(record.key))) return;
            auto env = std::make_shared<const audio::WaveformEnvelope>(std::move(record.envelope));
            std::lock_guard<std::mutex> lock(s.mutex);
            // Invalidated before the file was read: computed again.
            if (s.stale.count(record.key) != 0) return;
            s.onDisk[record.key] = place;
            s.store(record.key, std::move(env));
        },
        &scan);
    s.fileBytes = scan.fileBytes;
}

// The index after the file was rewritten: the places of its current records.
void IndexFile(WaveformCache::State& s, const std::string& file) {
    s.onDisk.clear();
    WaveformCacheScan scan;
    for (WaveformRecordPlace& place : ScanWaveformCacheFile(file, &scan))
        if (WaveformRecordIsCurrent(place.size, place.lastWriteTime, ReadFileFingerprint(place.key)))
            s.onDisk[place.key] = std::move(place);
    s.fileBytes = scan.fileBytes;
}

// Compacts the file and indexes it again when that changed it.
void Compact(WaveformCache::State& s, const std::string& file) {
    if (CompactWaveformCacheFile(file)) IndexFile(s, file);
}

// The path's result read back from the cache file, when the file holds a current one. Worker only.
audio::WaveformEnvelope FromFile(WaveformCache::State& s, const std::string& file, const std::string& path,
                                 const FileFingerprint& now) {
    const auto it = s.onDisk.find(path);
    if (it == s.onDisk.end() || !WaveformRecordIsCurrent(it->second.size, it->second.lastWriteTime, now)) return {};
    WaveformRecord record;
    if (!ReadWaveformRecordAt(file, it->second, &record)) {
        s.onDisk.erase(it);
        return {};
    }
    return std::move(record.envelope);
}

void WorkerLoop(std::shared_ptr<WaveformCache::State> state) {
    WaveformCache::State& s = *state;
    platform::LowerCurrentThreadPriority();
    std::string file;
    std::function<std::string()> readMounts;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        file = s.cacheFilePath;
        readMounts = s.mountReader;
    }
    if (!readMounts) readMounts = platform::ReadMountTable;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.onDiskEpoch = s.fileEpoch;
    }
    LoadFromFile(s, file);
    if (s.stopRequested) return;
    Compact(s, file);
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
                Compact(s, file);
                lastCompaction = Clock::now();
            }
            continue;
        }
        // While audio is busy, network files wait. The mount table is read and parsed with the mutex released: the
        // interface takes it, and the table is a file; under the mutex each queued path costs only prefix compares.
        const bool busy = audio::AudioBusy();
        std::vector<platform::MountPoint> mounts;
        if (busy) {
            lock.unlock();
            mounts = platform::ParseMountTable(readMounts());
            lock.lock();
            if (s.stopRequested) return;
            if (s.queue.empty()) continue;
        }
        auto chosen = s.queue.end();
        const bool full = s.full();
        bool deferred = false;
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
            if (full && s.ahead.count(*it) != 0) continue;
            if (!busy || !platform::IsNetworkPathAmong(*it, mounts)) {
                chosen = it;
                break;
            }
            deferred = true;
        }
        if (chosen == s.queue.end() && !deferred) {
            // Only paths queued ahead are left and the cache is full: nothing to do until a path is asked for soon,
            // or memory is freed. No timer: a full show waits without waking.
            s.idle = true;
            s.wake.wait(lock, [&] {
                return s.stopRequested.load() || s.queue.empty() || !s.full() || s.ahead.count(s.queue.front()) == 0;
            });
            if (s.stopRequested) return;
            continue;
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
        s.ahead.erase(path);
        if (s.done(path) || s.failed.count(path)) continue;
        if (platform::IsFileHung(path)) {
            // Another attempt waits on the file: no second thread goes after it. It may be asked for again later.
            platform::Log("vlnovka: soubor neodpovida (predchozi pokus na nem visi), preskakuji - %s", path.c_str());
            continue;
        }
        s.idle = false;
        s.currentPath = path;
        s.abandonCurrent = false;
        if (s.onDiskEpoch != s.fileEpoch) {
            // The file was deleted since it was indexed.
            s.onDiskEpoch = s.fileEpoch;
            s.onDisk.clear();
            s.fileBytes = 0;
        }
        if (s.stale.erase(path) != 0) s.onDisk.erase(path);
        lock.unlock();

        platform::JobLimits limits;
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            limits = s.limits;
        }
        // Even the file's attributes are read on the pool: on a share that went away that read never returns.
        // Another attempt on the file that has not answered yet is waited for until it answers or is marked hung.
        const unsigned turnMs = 2 * (limits.noAnswerMs != 0 ? limits.noAnswerMs : WaveformCache::kNoAnswerMs);
        struct Look {
            bool answered = false;
            FileFingerprint fingerprint;
        };
        auto beforeSeen = std::make_shared<Look>();
        const platform::JobEnd looked = s.pool.run(
            [beforeSeen, path, turnMs] {
                platform::FileAttempt attempt(path, turnMs);
                if (!attempt.go()) return;
                beforeSeen->fingerprint = ReadFileFingerprint(path);
                beforeSeen->answered = true;
            },
            limits, [&s] { return !s.stopRequested.load(); }, path);
        if (looked != platform::JobEnd::Finished || !beforeSeen->answered) {
            if (looked == platform::JobEnd::NoAnswer)
                platform::Log("vlnovka: soubor neodpovida do %u ms, preskakuji - %s", limits.noAnswerMs, path.c_str());
            std::lock_guard<std::mutex> relock(s.mutex);
            s.currentPath.clear();
            if (s.interruptedPath == path) s.interruptedPath.clear();
            continue;
        }
        const FileFingerprint before = beforeSeen->fingerprint;
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            const auto known = s.unreadable.find(path);
            if (known != s.unreadable.end()) {
                if (known->second == before) {
                    s.currentPath.clear();
                    if (s.interruptedPath == path) s.interruptedPath.clear();
                    continue;
                }
                s.unreadable.erase(known);
            }
        }
        if (before.size > WaveformCache::kNetworkSizeLimit && platform::IsNetworkPathIn(path, readMounts())) {
            platform::Log("vlnovka: preskocen velky soubor ze site (%llu MB) - %s",
                          static_cast<unsigned long long>(before.size >> 20), path.c_str());
            std::lock_guard<std::mutex> relock(s.mutex);
            s.currentPath.clear();
            s.failed.insert(path);
            continue;
        }
        // A result that fell out of memory is read back from the file.
        audio::WaveformEnvelope kept = FromFile(s, file, path, before);
        if (!kept.empty()) {
            auto shared = std::make_shared<const audio::WaveformEnvelope>(std::move(kept));
            std::lock_guard<std::mutex> relock(s.mutex);
            s.currentPath.clear();
            if (s.interruptedPath == path) s.interruptedPath.clear();
            if (s.onDiskEpoch == s.fileEpoch) s.store(path, std::move(shared));
            continue;
        }
        float lowHz = 250.0f, highHz = 4000.0f;
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            lowHz = s.lowSplitHz;
            highHz = s.highSplitHz;
            ++s.computations;
        }
        struct Computed {
            audio::WaveformEnvelope envelope;
            FileFingerprint after;
        };
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto target = std::make_shared<Computed>();
        const platform::JobEnd end = s.pool.run(
            [cancel, target, path, lowHz, highHz, turnMs] {
                platform::FileAttempt attempt(path, turnMs);
                if (!attempt.go()) return;
                target->envelope =
                    audio::ComputeWaveformEnvelope(path, audio::kWaveformPoints, lowHz, highHz, cancel.get());
                if (!target->envelope.empty()) target->after = ReadFileFingerprint(path);
            },
            limits,
            [&s, cancel] {
                if (!s.abandonCurrent) return true;
                cancel->store(true);
                return false;
            },
            path);
        audio::WaveformEnvelope result;
        // A file that is there and was read to its end without a waveform (not cut short by a cancel or a stop) is
        // not decoded again while it stays as it is. A missing one costs only a failed open: it is tried again.
        const bool unreadable = end == platform::JobEnd::Finished && target->envelope.empty() && !before.empty() &&
                                !cancel->load() && !s.stopRequested && !s.abandonCurrent;
        if (end == platform::JobEnd::Finished)
            result = std::move(target->envelope);
        else if (end == platform::JobEnd::NoAnswer)
            platform::Log("vlnovka: soubor neodpovida do %u ms, preskakuji - %s", limits.noAnswerMs, path.c_str());
        else if (end != platform::JobEnd::Dropped)
            platform::Log("vlnovka: vypocet se nevratil do %u ms, preskakuji - %s", limits.totalMs, path.c_str());

        bool requeue = false;
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            if (s.interruptedPath == path) {
                s.interruptedPath.clear();
                requeue = true;
            }
            s.currentPath.clear();
            if (unreadable) {
                s.unreadable[path] = before;
                requeue = false;
            }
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
        const FileFingerprint after = target->after;
        auto shared = std::make_shared<const audio::WaveformEnvelope>(std::move(result));
        {
            std::lock_guard<std::mutex> relock(s.mutex);
            s.store(path, shared);
        }
        WaveformRecordPlace place;
        AppendWaveformRecord(file, path, after, *shared, &place);
        if (place.offset != 0) {
            s.fileBytes = place.offset + place.bytes;
            s.onDisk[path] = std::move(place);
        }

        // Leave the disk, the network and the processor to playback; otherwise a short breath between files.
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

void WaveformCache::stop(unsigned limitMs) {
    if (!running_) return;
    requestStop();
    // A worker that does not end in time is detached; it holds its own reference to the state.
    if (!platform::JoinWithTimeout(worker_, limitMs)) abandoned_ = true;
    running_ = false;
}

void WaveformCache::request(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (s.done(path) || s.pending.count(path) || s.failed.count(path)) return;
        s.unreadable.erase(path);
        s.queue.push_back(path);
        s.pending.insert(path);
        s.ahead.insert(path);
    }
    state_->wake.notify_one();
}

void WaveformCache::requestSoon(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (s.done(path) || s.failed.count(path)) return;
        s.unreadable.erase(path);
        // Queued ahead: it goes to the front and no longer waits for room. Its place further back stays (finding it
        // would walk a queue as long as the show); the worker passes over it as done.
        if (s.pending.count(path) && s.ahead.erase(path) == 0) return;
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
        s.ahead.erase(path);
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
        s.erase(path);
        s.failed.erase(path);
        s.unreadable.erase(path);
        s.stale.insert(path);
        s.ahead.erase(path);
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
        if (paths.count(path)) {
            kept.push_back(std::move(path));
        } else {
            s.pending.erase(path);
            s.ahead.erase(path);
        }
    }
    s.queue.swap(kept);
    for (auto it = s.unreadable.begin(); it != s.unreadable.end();)
        it = paths.count(it->first) ? std::next(it) : s.unreadable.erase(it);
    if (!s.currentPath.empty() && !paths.count(s.currentPath)) s.abandonCurrent = true;
}

EnvelopePtr WaveformCache::get(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    const auto it = s.results.find(path);
    if (it == s.results.end()) return {};
    s.touch(it->second);
    return it->second.envelope;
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
        s.eraseAll();
        s.queue.clear();
        s.pending.clear();
        s.ahead.clear();
        s.failed.clear();
        s.unreadable.clear();
        ++s.fileEpoch;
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
        s.eraseAll();
        s.queue.clear();
        s.pending.clear();
        s.ahead.clear();
        ++s.fileEpoch;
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
    return state_->pending.size();
}

bool WaveformCache::idle() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->idle && state_->currentPath.empty();
}

void WaveformCache::setMemoryLimitForTesting(int64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->memoryLimit = bytes;
        state_->trimToLimit();
    }
    state_->wake.notify_all(); // room for paths queued ahead
}

void WaveformCache::storeForTesting(const std::string& path, audio::WaveformEnvelope envelope) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->store(path, std::make_shared<const audio::WaveformEnvelope>(std::move(envelope)));
}

void WaveformCache::setMountReaderForTesting(std::function<std::string()> reader) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->mountReader = std::move(reader);
}

uint64_t WaveformCache::indexStepsForTesting() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->indexSteps;
}

uint64_t WaveformCache::computationsForTesting() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->computations;
}

void WaveformCache::setLimitsForTesting(unsigned noAnswerMs, unsigned fileLimitMs) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->limits = platform::JobLimits{noAnswerMs, fileLimitMs};
}

uint64_t WaveformCache::threadsStartedForTesting() {
    return state_->pool.threadsStarted();
}
