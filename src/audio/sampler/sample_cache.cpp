/*
 * Keeps local copies of source files in one folder, made by a single worker thread that starts
 * with the first request or prefetch. request puts a path into queue_ and queued_, workerLoop
 * takes it out, and copyOne finds or makes the copy, records it in readyCopies_ and then runs
 * evict. prefetch hands over a keep list instead, which pruneOversized turns into the protected
 * names that evict spares. The mutex covers queues, limits and maps, and the worker copies what it
 * needs out of them before touching files. cancelCopy_ is atomic because copyFile polls it without
 * the lock.
 */
#include "audio/sampler/sample_cache.h"

#include "platform/app_folders.h"
#include "platform/log.h"
#include "platform/text_convert.h"
#include "platform/threads.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Never change: the names of existing copies depend on it.
constexpr uint64_t kHashStart = 0x5ab1e0c0ffee1234ULL;
// The 64-bit FNV prime; NameHash mixes in the FNV-1a order, xor first and then multiply.
constexpr uint64_t kHashPrime = 0x100000001B3ULL;

constexpr double kMiB = 1048576.0;

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

SampleCache& SampleCache::instance() {
    static SampleCache cache(platform::DataFolder() + "/samplecache");
    return cache;
}

SampleCache::SampleCache(std::string folder) : folder_(std::move(folder)) {
    // The error_code form does not throw. If the folder cannot be created, copies fail later in
    // copyFile when the target does not open.
    std::error_code ec;
    fs::create_directories(folder_, ec);
}

SampleCache::~SampleCache() {
    shutdown();
}

uint64_t SampleCache::NameHash(const std::string& path) {
    uint64_t h = kHashStart;
    for (unsigned char c : path) {
        // Each byte passes through LowerAscii first, so a change to that function would also
        // change the names of existing copies.
        h ^= static_cast<unsigned char>(platform::LowerAscii(static_cast<char>(c)));
        h *= kHashPrime;
    }
    return h;
}

std::string SampleCache::copyExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    const size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos && sep > dot) return {};
    const std::string ext = path.substr(dot);
    // The dot counts, so 1 to 16 letters or digits may follow it. Anything else yields no
    // extension, and the copy is then named by its numbers alone.
    if (ext.size() < 2 || ext.size() > 17) return {};
    for (size_t i = 1; i < ext.size(); ++i) {
        const char c = ext[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
    }
    return ext;
}

SampleCache::Stamp SampleCache::fileStamp(const std::string& path) {
    // The stamp is filled only after all queries succeeded. Size 0 therefore stands for a missing,
    // unreadable or empty file, and callers test just that.
    Stamp s;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return s;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return s;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return s;
    s.size = size;
    s.time =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
    return s;
}

std::string SampleCache::copyName(const std::string& path) const {
    const Stamp st = fileStamp(path);
    if (st.size == 0) return {};
    char name[80];
    // At most 50 characters (three 64-bit hex numbers and two underscores), so the buffer
    // suffices; a size of 4096 appears as "_1000_".
    std::snprintf(name, sizeof name, "%016" PRIx64 "_%" PRIx64 "_%" PRIx64, NameHash(path), st.size, st.time);
    return name + copyExtension(path);
}

uint64_t SampleCache::folderBytes() const {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code, so a file that vanishes during the walk is left out
        // of the sum without ending the loop.
        std::error_code e2;
        if (!it->is_directory(e2)) {
            const uintmax_t size = it->file_size(e2);
            if (!e2) total += size;
        }
    }
    return total;
}

void SampleCache::setCapacityBytes(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // Nothing is deleted here. The new cap takes effect when the worker next runs evict, after a
    // request or a keep list.
    capacityBytes_ = bytes;
}

void SampleCache::setMaxCopyBytes(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    maxCopyBytes_ = bytes;
}

void SampleCache::startWorkerLocked() {
    // After cancelAll the stopped worker is joined only by shutdown; no second one is started beside it.
    if (running_ || worker_.joinable()) return;
    // Set before the thread exists, since workerLoop leaves at once when it finds running_ false
    // and the queue empty. The caller holds mutex_.
    running_ = true;
    worker_ = std::thread([this] { workerLoop(); });
}

void SampleCache::prefetch(const std::vector<std::string>& paths) {
    {
        std::lock_guard lock(mutex_);
        // The list replaces one the worker has not yet taken, so only the latest counts. It queues
        // no copies; those need request.
        keepList_ = paths;
        keepListPending_ = true;
        startWorkerLocked();
    }
    wake_.notify_one();
}

void SampleCache::request(const std::string& path, bool background) {
    if (path.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // An entry stays in queued_ until copyOne has finished, so asking again while the file is
        // being copied does not queue it twice.
        if (auto it = queued_.find(path); it != queued_.end()) {
            // Urgency only rises; the place in the queue stays.
            if (!background) it->second = 0;
            return;
        }
        queued_[path] = background ? 1 : 0;
        if (background)
            queue_.push_back(path);
        else
            queue_.push_front(path);
        startWorkerLocked();
    }
    wake_.notify_one();
}

std::string SampleCache::readyCopy(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = readyCopies_.find(path);
    return it == readyCopies_.end() ? std::string() : it->second;
}

std::string SampleCache::findCopy(const std::string& path) const {
    const std::string name = copyName(path);
    if (name.empty()) return {};
    const std::string copy = folder_ + "/" + name;
    // Asks the file system of the source, so unlike readyCopy this can wait for a slow mount.
    const Stamp source = fileStamp(path);
    const Stamp local = fileStamp(copy);
    // The name already carries the source's size and time, so a changed source leads to another
    // name. Comparing sizes also rejects a copy that was cut short.
    if (local.size == 0 || local.size != source.size) return {};
    // The last-write time of a copy is its time of last use for eviction.
    std::error_code ec;
    fs::last_write_time(copy, fs::file_time_type::clock::now(), ec);
    return copy;
}

void SampleCache::keepOnly(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string> keep(paths.begin(), paths.end());
    std::lock_guard lock(mutex_);
    std::deque<std::string> kept;
    for (const std::string& p : queue_) {
        auto it = queued_.find(p);
        const bool background = it != queued_.end() && it->second == 1;
        if (background || keep.count(p)) {
            kept.push_back(p);
        } else if (it != queued_.end()) {
            // The entry has to leave queued_ together with queue_, or a later request for the path
            // would return early and never be served. For urgent a, background b and urgent c,
            // keepOnly({c}) leaves b and c.
            queued_.erase(it);
        }
    }
    queue_ = std::move(kept);
    // The path being copied has already left queue_, so it is checked here. copyFile notices the
    // flag before its next chunk.
    if (!currentSource_.empty() && currentBackground_ == 0 && !keep.count(currentSource_)) cancelCopy_ = true;
}

bool SampleCache::idle() const {
    std::lock_guard lock(mutex_);
    // busy_ is set under the same lock that takes the path out of the queue, so there is no moment
    // at which waiting work looks idle.
    return queue_.empty() && !busy_ && !keepListPending_;
}

void SampleCache::workerLoop() {
    // Copies must not take processor time from the audio and the drawing.
    platform::LowerCurrentThreadPriority();
    for (;;) {
        std::vector<std::string> keep;
        bool haveKeep = false;
        std::string path;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !running_ || !queue_.empty() || keepListPending_; });
            // Checked before the keep list, so a list still pending when the worker is stopped is
            // not processed.
            if (!running_ && queue_.empty()) return;
            if (keepListPending_) {
                keep.swap(keepList_);
                keepListPending_ = false;
                haveKeep = true;
            }
            if (!queue_.empty()) {
                path = queue_.front();
                queue_.pop_front();
            }
            busy_ = true;
        }
        // The keep list goes first, so that the evict at the end of copyOne already knows the new
        // protected names.
        if (haveKeep) pruneOversized(keep);
        if (!path.empty()) copyOne(path);
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

bool SampleCache::copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    std::vector<char> buffer(1 << 20);
    uint64_t copied = 0;
    while (in) {
        // Tested once per chunk of 1 MiB; a read that is already waiting is not interrupted by it.
        if (cancelCopy_) return false;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and ends the loop, but its bytes still count: a
        // file of 2.5 MiB arrives as 1, 1 and 0.5 MiB.
        const std::streamsize got = in.gcount();
        if (got > 0 && !out.write(buffer.data(), got)) return false;
        copied += static_cast<uint64_t>(got);
        if (chunkObserver_) chunkObserver_(copied);
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error is caught here.
    if (in.bad()) return false;
    // Closed before the check because the last buffered bytes may fail to reach the disk only now.
    out.close();
    return !out.fail() && !cancelCopy_;
}

void SampleCache::copyOne(const std::string& path) {
    // Taken before copying. If the source changes meanwhile, the copy bears the old stamp and
    // findCopy will look for another name.
    const std::string name = copyName(path);
    const uint64_t size = fileStamp(path).size;
    bool skip = false;
    int32_t kind = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = queued_.find(path);
        kind = it != queued_.end() ? it->second : 0;
        // Only background requests are held to the limits. A skipped file is still looked up
        // below, so a large copy made earlier by an urgent request is found and recorded.
        if (kind == 1 &&
            ((capacityBytes_ != 0 && size > capacityBytes_) || (maxCopyBytes_ != 0 && size > maxCopyBytes_)))
            skip = true;
    }
    std::string existing;
    if (!name.empty()) {
        existing = findCopy(path);
        if (!existing.empty()) {
            std::lock_guard lock(mutex_);
            readyCopies_[path] = existing;
        }
    }
    if (!skip && !name.empty() && existing.empty()) {
        const std::string destination = folder_ + "/" + name;
        // Written under another name and renamed when complete, so findCopy cannot come across a
        // half-written file under the final name.
        const std::string partial = destination + ".part";
        std::error_code ec;
        fs::remove(partial, ec);
        {
            std::lock_guard lock(mutex_);
            currentSource_ = path;
            // Cleared in the same locked step that names the current source: keepOnly and clear
            // raise the flag only while a source is set, so what they set from here on is meant
            // for this copy.
            cancelCopy_ = false;
            auto it = queued_.find(path);
            currentBackground_ = it != queued_.end() ? it->second : 0;
        }
        const bool copied = copyFile(path, partial);
        {
            std::lock_guard lock(mutex_);
            currentSource_.clear();
        }
        bool done = false;
        if (copied) {
            fs::rename(partial, destination, ec);
            done = !ec;
        }
        if (done) {
            std::lock_guard lock(mutex_);
            readyCopies_[path] = destination;
        } else {
            // Reached when the copy failed, was cancelled or could not be renamed.
            fs::remove(partial, ec);
        }
    }
    std::unordered_set<std::string> protectedNames;
    {
        std::lock_guard lock(mutex_);
        queued_.erase(path);
        protectedNames = protectedNames_;
    }
    // Runs after skipped and failed requests too, with a snapshot of the names so that the mutex
    // is free during the file work.
    evict(protectedNames);
}

void SampleCache::pruneOversized(const std::vector<std::string>& paths) {
    std::unordered_set<std::string> keepNames;
    for (const std::string& p : paths) {
        // Built from each source's present stamp, so the copy of an older version of a kept source
        // is not protected.
        std::string n = copyName(p);
        if (!n.empty()) keepNames.insert(std::move(n));
    }
    uint64_t maxCopy = 0;
    {
        std::lock_guard lock(mutex_);
        maxCopy = maxCopyBytes_;
    }
    std::error_code ec;
    // The entries are collected first so that files are not deleted while the folder is being
    // walked.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    for (const fs::directory_entry& e : entries) {
        std::error_code e2;
        if (e.is_directory(e2)) continue;
        const std::string name = e.path().filename().string();
        // The worker is the one thread that writes these files, and it is here between two copies,
        // so none of them is in progress.
        if (name.size() > 5 && EndsWith(name, ".part")) {
            // Left over from an interrupted run.
            fs::remove(e.path(), e2);
            continue;
        }
        const uintmax_t size = e.file_size(e2);
        if (e2 || maxCopy == 0 || size <= maxCopy || keepNames.count(name)) continue;
        if (fs::remove(e.path(), e2) && !e2) {
            // Otherwise readyCopy would go on returning the path of a deleted file.
            forget(name);
            platform::Log("cache: smazana zbytecne velka kopie (%.1f MB)", size / kMiB);
        }
    }
    {
        std::lock_guard lock(mutex_);
        protectedNames_ = keepNames;
    }
    evict(keepNames);
}

void SampleCache::evict(const std::unordered_set<std::string>& protectedNames) {
    uint64_t cap = 0;
    {
        std::lock_guard lock(mutex_);
        cap = capacityBytes_;
    }
    if (cap == 0) return;
    struct Candidate {
        fs::path path;
        std::string name;
        uint64_t size;
        fs::file_time_type time;
    };
    std::vector<Candidate> candidates;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_directory(e2)) continue;
        const uintmax_t size = it->file_size(e2);
        if (e2) continue;
        // Protected copies count towards the total but are no candidates, so the folder can stay
        // above the cap when they alone exceed it.
        total += size;
        const std::string name = it->path().filename().string();
        if (protectedNames.count(name)) continue;
        const auto time = it->last_write_time(e2);
        candidates.push_back({it->path(), name, size, time});
    }
    if (total <= cap) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
    int count = 0;
    uint64_t freed = 0;
    for (const Candidate& c : candidates) {
        // Oldest first, and no more than needed: with a cap of 100 MB, 60 protected and two others
        // of 30 (older) and 25, the total of 115 drops to 85 and the 25 stays.
        if (total <= cap) break;
        std::error_code e2;
        // A file that cannot be deleted stays in the total, and the next oldest is tried instead.
        if (!fs::remove(c.path, e2) || e2) continue;
        total -= c.size;
        freed += c.size;
        ++count;
        forget(c.name);
    }
    if (count > 0) platform::Log("cache: vyklizeno %d kopii (%.1f MB), strop %.1f MB", count, freed / kMiB, cap / kMiB);
}

void SampleCache::forget(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto it = readyCopies_.begin(); it != readyCopies_.end();)
        it = EndsWith(it->second, name) ? readyCopies_.erase(it) : std::next(it);
}

uint32_t SampleCache::clear(uint64_t* bytesFreed) {
    {
        std::lock_guard lock(mutex_);
        // Only the copy in progress is broken off; queued requests stay and are served afterwards.
        if (!currentSource_.empty()) cancelCopy_ = true;
        readyCopies_.clear();
        protectedNames_.clear();
    }
    uint32_t count = 0;
    uint64_t bytes = 0;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    for (const fs::directory_entry& e : entries) {
        std::error_code e2;
        if (e.is_directory(e2)) continue;
        // Read before the removal, since it can no longer be asked for afterwards.
        const uintmax_t size = e.file_size(e2);
        if (fs::remove(e.path(), e2) && !e2) {
            ++count;
            bytes += size;
        }
    }
    if (bytesFreed) *bytesFreed = bytes;
    platform::Log("cache: rucne vycisteno %u kopii (%.1f MB)", count, bytes / kMiB);
    return count;
}

void SampleCache::setChunkObserver(std::function<void(uint64_t)> observer) {
    // Assigned without the mutex, as copyFile also reads it without one, so it has to be set
    // before the first request or prefetch.
    chunkObserver_ = std::move(observer);
}

void SampleCache::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        // With the queue empty and running_ false, the worker leaves its loop at the next check
        // instead of working off what was waiting.
        queue_.clear();
        cancelCopy_ = true;
    }
    wake_.notify_all();
}

bool SampleCache::shutdown() {
    cancelAll();
    // copyOne clears cancelCopy_ when it starts a copy, so a path taken just before cancelAll
    // could undo that first cancel; the callback sets the flag again.
    return platform::JoinWithTimeout(worker_, 1500, [this] { cancelCopy_ = true; });
}
