#pragma once

#include "audio/engine/waveform_envelope.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

// The process-wide waveform service: computes, keeps and hands out the envelope of media files. Paths are keys byte
// for byte (two spellings of one file are two entries). One background worker at below-normal priority computes the
// queued paths one at a time, each on a thread of its pool (platform::JobPool): a file that gives no answer for
// kNoAnswerMs (a share that went away, a FIFO) or takes kFileLimitMs in all is given up, its path counts as hung
// (platform::IsFileHung) until that thread comes back and is passed over meanwhile, and the worker goes on with the
// next file; the path may be asked for again. Results are kept within a memory limit (least
// recently stored or looked-up go first, the last one never) and stored in waveform_cache.bin for the next run. The
// worker loads that file at its start (record by record) and keeps an index of it: a result that fell out of memory
// is read back from it rather than decoded again. The file is compacted whenever it grows past its limit.
// While audio is busy (audio::AudioBusy) the worker leaves network files alone and pauses 200 ms between files;
// otherwise it goes from one file to the next without a pause (a show of 50,000 short files settles in well under a
// minute).
//
// Threads: every operation may be called from any thread (the interface in practice); start, requestStop and stop
// from one owner thread. Envelopes are immutable once published and shared by pointer, so eviction never invalidates
// one that is being drawn. Failures: an unreadable file gives no result (the path may be requested again); a network
// file over 400 MiB is marked failed; cache file errors never stop the cache. A file that is there but gives no
// waveform (not audio, damaged) is remembered with its size and change time: request and requestSoon pass over it, and
// requestNow decodes it again only once it changed (invalidate, clear and retainOnly forget it).
class WaveformCache {
public:
    using EnvelopePtr = std::shared_ptr<const audio::WaveformEnvelope>;

    static constexpr int64_t kMemoryLimit = 201326592; // 192 MiB
    static constexpr uint64_t kNetworkSizeLimit = 419430400;
    static constexpr unsigned kNoAnswerMs = 4000;
    static constexpr unsigned kFileLimitMs = 120000;

    static WaveformCache& instance();
    WaveformCache();
    ~WaveformCache();
    WaveformCache(const WaveformCache&) = delete;
    WaveformCache& operator=(const WaveformCache&) = delete;

    // The cache file's path (UTF-8); when left empty, start uses the settings folder's waveform_cache.bin. Before
    // start.
    void setCacheFilePath(const std::string& path);
    std::string cacheFilePath() const;
    // The band split frequencies as the saved state has them, without clearing anything. Before start.
    void setInitialBandSplit(float lowHz, float highHz);

    void start();
    void requestStop();
    // requestStop, then joins the worker within limitMs (a worker that does not end is let go).
    void stop(unsigned limitMs = 1500);

    // Queue at the back (everything else), at the front (neighbours of the playing track, rows in view), or at the
    // front and interrupting another file's computation (the track needed now; the interrupted one is requeued at the
    // back). A path queued at the back is computed ahead of need only while the cache has room for its result: once
    // another result would push an older one out of memory, it waits (without the worker waking) until it is asked
    // for sooner, which moves it to the front, or until memory is freed. So a show larger than the memory limit
    // settles instead of computing, storing and evicting every file in turn.
    void request(const std::string& path);
    void requestSoon(const std::string& path);
    void requestNow(const std::string& path);
    // Forgets the path's result (and failure) and queues it at the front; it is computed again, not read back from
    // the cache file (its audio track may have changed while the file did not).
    void invalidate(const std::string& path);
    // Drops queued paths outside the set; cancels (without requeueing) a computation for a path outside it.
    void retainOnly(const std::unordered_set<std::string>& paths);
    // The path's envelope (null when not computed); counts as a use.
    EnvelopePtr get(const std::string& path);
    bool hasFailed(const std::string& path);
    // Forgets every result, queued path and failure and deletes the cache file.
    void clear();
    // New band split: when it differs, forgets the results and queue and deletes the cache file.
    void setBandSplit(float lowHz, float highHz);

    // For diagnostics and tests.
    int64_t memoryUsed();
    size_t resultCount();
    size_t queuedCount(); // paths queued, whether ahead or sooner
    // Whether the worker is between files with nothing it may compute (idle wait or all deferred).
    bool idle();
    // Lowers the memory limit (tests); the default is kMemoryLimit.
    void setMemoryLimitForTesting(int64_t bytes);
    // Stores a result as the worker does (tests).
    void storeForTesting(const std::string& path, audio::WaveformEnvelope envelope);
    // Replaces the reading of the process's mount table (tests); before start.
    void setMountReaderForTesting(std::function<std::string()> reader);
    // Results visited so far by storing, looking up, evicting and forgetting (tests).
    uint64_t indexStepsForTesting();
    // Files whose decoding the worker has started (tests: what the cache file held is never decoded again).
    uint64_t computationsForTesting();
    // Lowers the cache file's size limit (tests); before start. The default is kWaveformCacheFileLimit.
    void setFileLimitForTesting(uint64_t bytes);
    // Changes the per-file limits for the files computed from now on (tests).
    void setLimitsForTesting(unsigned noAnswerMs, unsigned fileLimitMs);
    // Threads the worker's pool has started so far (tests, diagnostics).
    uint64_t threadsStartedForTesting();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread worker_;
    bool running_ = false;
    // A worker that did not end within stop's limit still uses the state: no second one is started beside it.
    bool abandoned_ = false;
};
