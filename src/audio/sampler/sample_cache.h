#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Local copies of files on network mounts, in the folder "samplecache" of the data folder, so that the sampler (and
// the player) never play from the network itself. One worker thread copies; other threads only queue requests and
// ask for copies, so they never wait for the network.
//
// Copies are named after a hash of the source path, the source's size and its last-write time (a changed source gets
// a new copy, the old one ages out); ".part" while being written. The folder is kept under a size cap by deleting the
// least recently used copies (a copy's last-write time is its time of last use, refreshed whenever it is found).
// Urgent requests (sampler pads) have no size limit and go to the front of the queue; background requests (player)
// skip files above the cap or the largest-copy limit.
//
// Threading: every public operation may be called from any thread; one mutex guards the state and is never held
// during file work. Failures: nothing is reported; a failed or cancelled copy leaves no file and no entry.
class SampleCache {
public:
    // The process-wide cache in the data folder.
    static SampleCache& instance();
    // A cache in the given folder (created when missing); tests use their own.
    explicit SampleCache(std::string folder);
    ~SampleCache();
    SampleCache(const SampleCache&) = delete;
    SampleCache& operator=(const SampleCache&) = delete;

    const std::string& folderPath() const { return folder_; }
    uint64_t folderBytes() const;
    void setCapacityBytes(uint64_t bytes); // 0 = no cap
    void setMaxCopyBytes(uint64_t bytes);  // largest background copy; 0 = no limit
    // The sources in use: their copies survive pruning and eviction. Starts the worker.
    void prefetch(const std::vector<std::string>& paths);
    // Queues a copy; background = false puts it at the front and lifts the size limits.
    void request(const std::string& path, bool background);
    // The copy recorded for the player in this run, or empty (no disk access).
    std::string readyCopy(const std::string& path) const;
    // The valid copy on disk (same size as the source), touched as used; empty when there is none. No lock.
    std::string findCopy(const std::string& path) const;
    // Drops queued urgent copies not in the list and breaks off an urgent copy in progress that is not in it.
    void keepOnly(const std::vector<std::string>& paths);
    // Deletes every file of the folder; returns the count and (when asked) the bytes freed.
    uint32_t clear(uint64_t* bytesFreed = nullptr);
    void cancelAll();
    // cancelAll, then joins the worker within 1.5 s; false when it had to be abandoned.
    bool shutdown();

    // The copy file name of a source: "<hash16>_<size>_<time>" in hex plus the source's extension; empty when the
    // source is missing or empty.
    std::string copyName(const std::string& path) const;
    static std::string copyExtension(const std::string& path);
    static uint64_t NameHash(const std::string& path);

    // For tests: called on the worker after every chunk copied, with the bytes copied so far.
    void setChunkObserver(std::function<void(uint64_t)> observer);
    // For tests: whether the worker is idle (queue empty, nothing being copied, no keep list waiting).
    bool idle() const;

private:
    struct Stamp {
        uint64_t size = 0;
        uint64_t time = 0;
    };
    static Stamp fileStamp(const std::string& path);
    void startWorkerLocked();
    void workerLoop();
    void copyOne(const std::string& path);
    bool copyFile(const std::string& from, const std::string& to);
    void pruneOversized(const std::vector<std::string>& keep);
    void evict(const std::unordered_set<std::string>& protectedNames);
    void forget(const std::string& name);

    std::string folder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::unordered_map<std::string, int32_t> queued_; // 1 background, 0 urgent
    std::thread worker_;
    bool running_ = false;
    bool busy_ = false;
    std::string currentSource_;
    int32_t currentBackground_ = 0;
    std::vector<std::string> keepList_;
    bool keepListPending_ = false;
    uint64_t capacityBytes_ = 0;
    uint64_t maxCopyBytes_ = 0;
    std::unordered_set<std::string> protectedNames_;
    std::unordered_map<std::string, std::string> readyCopies_;
    std::atomic<bool> cancelCopy_{false};
    std::function<void(uint64_t)> chunkObserver_; // set before the worker starts
};
