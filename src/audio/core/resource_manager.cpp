#include "audio/core/resource_manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace audio::core {

namespace {
constexpr uint64_t kStreamFillFrames = 4096;
constexpr auto kJobPollInterval = std::chrono::milliseconds(2);
// With nothing to poll a job thread still looks round now and then (cheap),
// in case some change reached it without a signal.
constexpr auto kIdlePollInterval = std::chrono::milliseconds(1000);
constexpr uint32_t kWrapMarkers = 64;
// Decoded copies are held in pages of this many frames, allocated as the decoder reaches them. A seek into a part
// not decoded yet starts decoding at its page start, so the page length bounds the extra decoding before the frame
// wanted (a third of a second at 48 kHz).
constexpr uint64_t kPageFrames = 16384;
// Frames one job-thread pass decodes for one copy, so that several copies (and a reader's wish) are served in turn.
constexpr uint64_t kSliceFrames = 4096;
constexpr uint64_t kInitialPagesUnknownLength = 64;
constexpr uint64_t kNoRequest = ~uint64_t(0);
} // namespace

// One page of a decoded copy. `filled` frames from the page start are decoded; the job thread writes the frames
// first and then moves `filled` (release), readers copy below it (acquire). Pages are only freed with the copy.
struct DecodedPage {
    std::atomic<uint64_t> filled{0};
    std::unique_ptr<unsigned char[]> data;
};

// The page table of a copy. A copy of unknown length gets a larger table when it outgrows one; readers may still
// hold the old one, so every table lives as long as the copy (entries are set once and never change).
struct PageDirectory {
    uint64_t count = 0;
    std::unique_ptr<std::atomic<DecodedPage*>[]> pages;
};

// One decoded copy of a file, shared by every decoded-into-memory source of that file and decoder settings.
struct SharedDecode {
    ResourceManagerState* manager = nullptr;
    std::string key;
    uint32_t users = 0;   // guarded by the manager's mutex
    bool inSlice = false; // a job thread is decoding it (guarded by the manager's mutex)
    std::atomic<bool> finished{false};

    DataFormat format;
    uint32_t frameBytes = 0;
    std::atomic<uint64_t> length{0}; // frames; shrinks to where the data really ends when the file is shorter
    std::atomic<bool> lengthKnown{false};
    std::atomic<PageDirectory*> directory{nullptr};
    std::atomic<uint64_t> wanted{kNoRequest}; // a frame some reader waits for
    std::atomic<uint64_t> decodedFrames{0};
    std::atomic<int32_t> loadResult{static_cast<int32_t>(Result::Busy)};
    std::mutex waitMutex;
    std::condition_variable waitCv;
    std::string readFailure;          // why the load ended with IoError (under waitMutex)
    std::atomic<bool> damaged{false}; // the decoder met damage in the file

    // Job thread only (the opener before the copy is registered).
    Decoder decoder;
    std::string path;
    DecoderConfig decoderConfig;
    const VfsCallbacks* vfs = nullptr;
    uint64_t next = 0; // frame the decoder delivers next
    bool seekable = true;
    std::vector<std::unique_ptr<PageDirectory>> directories;
    std::vector<std::unique_ptr<DecodedPage>> pages;

    // Frames that can exist: the length when known, else unbounded.
    uint64_t limit() const {
        return lengthKnown.load(std::memory_order_acquire) ? length.load(std::memory_order_acquire) : FrameRangeEnd;
    }
};

struct ResourceDataSourceState {
    ResourceManagerState* manager = nullptr;
    bool streamed = false;
    Decoder decoder; // the stream's decoder: touched by the job thread while streaming, by the opener before that
    DataFormat format;
    uint32_t frameBytes = 0;
    std::atomic<uint64_t> length{0};
    std::atomic<bool> lengthKnown{false};
    std::atomic<int32_t> loadResult{static_cast<int32_t>(Result::Busy)};

    // Decoded into memory: the shared copy.
    SharedDecode* shared = nullptr;

    // Stream ring: single producer (job thread), single consumer (reader).
    std::vector<unsigned char> ring;
    uint64_t ringFrames = 0;
    std::atomic<uint64_t> writePos{0};
    std::atomic<uint64_t> readPos{0};
    std::atomic<uint32_t> seekGen{0};
    std::atomic<uint32_t> ackGen{0};
    std::atomic<uint64_t> seekTarget{0};
    std::atomic<bool> streamEnded{false};
    // The stream ended because its source failed (IoError), with the source's text (under waitMutex).
    std::atomic<bool> streamFailed{false};
    std::string streamFailure;
    std::atomic<bool> streamDamaged{false}; // the decoder met damage in the file
    // Where the producer followed the loop back to its start: the ring frame at which the jump happened and the
    // source frame that follows it. The reader's seek to that frame at that point then costs nothing, so a looping
    // stream plays its seam without a gap. Single producer (head), single consumer (tail).
    struct WrapMarker {
        uint64_t ringPos;
        uint64_t frame;
    };
    WrapMarker markers[kWrapMarkers] = {};
    std::atomic<uint32_t> markerHead{0};
    std::atomic<uint32_t> markerTail{0};
    uint64_t producerFrame = 0; // source frame the decoder delivers next (producer only)
    // The public record, for its range and loop settings. Null once the record is closed while the stream thread
    // still fills the ring: the producer then stops at its next look (guarded by baseMutex, which the producer holds
    // only while it copies the loop settings).
    DataSource* base = nullptr;
    std::mutex baseMutex;
    bool inService = false; // the stream thread is filling the ring (guarded by the manager's mutex)
    // Closed while being filled: the stream thread owns the state and frees it (decoder included) once its read
    // returns (guarded by the manager's mutex).
    bool orphaned = false;

    uint64_t cursor = 0; // reader-owned

    std::mutex waitMutex;
    std::condition_variable waitCv;
};

struct ResourceManagerState {
    ResourceManagerConfig config;
    std::vector<std::thread> threads;
    std::mutex mutex; // guards streams, decodes, byKey, the copies' users and inSlice, quit
    // Rung (counted up and woken) by whoever gives the job threads something to do: a load, a stream, a seek, a
    // stream's reader that has emptied half its ring, the end. Ringing never locks, so the audio thread may ring.
    std::atomic<uint32_t> doorbell{0};
    std::vector<ResourceDataSourceState*> streams;
    std::vector<SharedDecode*> decodes;
    std::unordered_map<std::string, SharedDecode*> byKey; // copies new sources may join
    std::atomic<uint64_t> decodedBytes{0};
    std::atomic<uint64_t> rounds{0};
    bool quit = false;

    // The first thread keeps the streams filled; it decodes files only when it is the only thread, because a long
    // decode would leave the streams unfilled (and their readers short of data) meanwhile.
    void run(bool servesStreams, bool decodesFiles);
    void ring();
    // Lets go of the lock and sleeps until the doorbell moves past seen or the time is up.
    void sleep(std::unique_lock<std::mutex>& lock, uint32_t seen, std::chrono::milliseconds limit);
};

void ResourceManagerState::ring() {
    doorbell.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&doorbell), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void ResourceManagerState::sleep(std::unique_lock<std::mutex>& lock, uint32_t seen, std::chrono::milliseconds limit) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    lock.unlock();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(limit.count() / 1000);
    ts.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
    // Returns at once when the doorbell moved since seen; a spurious return only costs one more pass.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&doorbell), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
    lock.lock();
}

namespace {

void SignalLoaded(ResourceDataSourceState* s, Result r) {
    {
        std::lock_guard<std::mutex> lock(s->waitMutex);
        s->loadResult.store(static_cast<int32_t>(r), std::memory_order_release);
    }
    s->waitCv.notify_all();
}

// A stream the job thread must look at again soon without being rung: not loaded yet, a seek not served, or room in
// its ring that the last fill could not use (its source answered Busy).
bool StreamWantsPolling(const ResourceDataSourceState* s) {
    if (s->ring.empty()) return true;
    if (s->seekGen.load(std::memory_order_acquire) != s->ackGen.load(std::memory_order_relaxed)) return true;
    if (s->streamEnded.load(std::memory_order_relaxed)) return false;
    const uint64_t w = s->writePos.load(std::memory_order_relaxed);
    const uint64_t r = s->readPos.load(std::memory_order_acquire);
    return w - r < s->ringFrames;
}

// The reader's part: rings the job thread when its reading took the ring's fill below half, and on a seek, so that
// a thread that found every ring full may sleep until then.
void RingFromReader(ResourceDataSourceState* s) {
    s->manager->ring();
}

// Fills the ring as far as it has room; called by the job thread.
void ServiceStream(ResourceDataSourceState* s) {
    if (s->ring.empty()) {
        // The reader touches the ring only below writePos, which moves (release) after the ring is there.
        try {
            s->ring.resize(s->ringFrames * s->frameBytes);
        } catch (const std::bad_alloc&) {
            s->streamEnded.store(true, std::memory_order_release);
            SignalLoaded(s, Result::OutOfMemory);
            return;
        }
    }
    const uint32_t gen = s->seekGen.load(std::memory_order_acquire);
    if (gen != s->ackGen.load(std::memory_order_relaxed)) {
        // The reader waits (answers Busy) until ackGen moves, so its readPos and marker tail stay put meanwhile.
        s->writePos.store(s->readPos.load(std::memory_order_acquire), std::memory_order_relaxed);
        s->markerHead.store(s->markerTail.load(std::memory_order_acquire), std::memory_order_relaxed);
        const uint64_t target = s->seekTarget.load(std::memory_order_relaxed);
        const Result r = s->decoder.seekToFrame(target);
        s->producerFrame = target;
        s->streamEnded.store(r != Result::Success, std::memory_order_relaxed);
        s->ackGen.store(gen, std::memory_order_release);
    }
    if (s->streamEnded.load(std::memory_order_relaxed)) return;
    bool wrappedWithoutData = false;
    for (;;) {
        const uint64_t w = s->writePos.load(std::memory_order_relaxed);
        const uint64_t r = s->readPos.load(std::memory_order_acquire);
        const uint64_t free = s->ringFrames - (w - r);
        if (free == 0) return;
        bool looping = false;
        uint64_t loopBegin = 0, loopEnd = FrameRangeEnd;
        {
            // The producer follows the loop exactly as the reader computes it. A closed record ends the filling.
            std::lock_guard<std::mutex> lock(s->baseMutex);
            if (s->base == nullptr) return;
            DataSourceGetLoopBounds(s->base, &looping, &loopBegin, &loopEnd);
        }
        auto wrap = [&]() {
            const uint32_t head = s->markerHead.load(std::memory_order_relaxed);
            if (head - s->markerTail.load(std::memory_order_acquire) >= kWrapMarkers) return false; // reader behind
            if (s->decoder.seekToFrame(loopBegin) != Result::Success) return false;
            s->markers[head % kWrapMarkers] = {w, loopBegin};
            s->markerHead.store(head + 1, std::memory_order_release);
            s->producerFrame = loopBegin;
            return true;
        };
        if (looping && loopEnd != FrameRangeEnd && s->producerFrame >= loopEnd) {
            if (!wrap()) return;
            continue;
        }
        const uint64_t at = w % s->ringFrames;
        uint64_t n = std::min({free, s->ringFrames - at, kStreamFillFrames});
        if (looping && loopEnd != FrameRangeEnd) n = std::min(n, loopEnd - s->producerFrame);
        uint64_t got = 0;
        ClearReadFailure();
        const Result res = s->decoder.readFrames(s->ring.data() + at * s->frameBytes, n, &got);
        if (s->decoder.metDamage()) s->streamDamaged.store(true, std::memory_order_relaxed);
        s->producerFrame += got;
        s->writePos.store(w + got, std::memory_order_release);
        if (got == 0) {
            if (res == Result::Busy) return;
            if (res == Result::IoError) {
                // The source failed: the stream ends, and says why, instead of passing for a file that ended.
                {
                    std::lock_guard<std::mutex> lock(s->waitMutex);
                    s->streamFailure = LastReadFailure();
                }
                s->streamFailed.store(true, std::memory_order_release);
                s->streamEnded.store(true, std::memory_order_release);
                return;
            }
            // The source itself ended: follow a loop that runs to the end, else the stream is over.
            if (looping && !wrappedWithoutData) {
                wrappedWithoutData = true;
                if (!wrap()) return;
                continue;
            }
            s->streamEnded.store(true, std::memory_order_release);
            return;
        }
        wrappedWithoutData = false;
        if (s->seekGen.load(std::memory_order_acquire) != gen) return; // a new seek: serve it next round
    }
}

// ---- decoded copies (job thread) ----

void EndDecode(SharedDecode* d, Result r) {
    d->decoder.uninit(); // the file is no longer needed: everything there is, is in memory
    {
        std::lock_guard<std::mutex> lock(d->waitMutex);
        d->loadResult.store(static_cast<int32_t>(r), std::memory_order_release);
    }
    d->finished.store(true, std::memory_order_release);
    d->waitCv.notify_all();
}

// Frames page p holds once complete.
uint64_t PageSpan(const SharedDecode* d, uint64_t page) {
    const uint64_t limit = d->limit();
    const uint64_t begin = page * kPageFrames;
    return limit == FrameRangeEnd ? kPageFrames : std::min(kPageFrames, limit > begin ? limit - begin : 0);
}

uint64_t PageFilled(const PageDirectory* dir, uint64_t page) {
    if (dir == nullptr || page >= dir->count) return 0;
    const DecodedPage* p = dir->pages[page].load(std::memory_order_acquire);
    return p != nullptr ? p->filled.load(std::memory_order_acquire) : 0;
}

bool MakeDirectory(SharedDecode* d, uint64_t count) {
    auto dir = std::unique_ptr<PageDirectory>(new (std::nothrow) PageDirectory());
    if (dir == nullptr) return false;
    dir->pages.reset(new (std::nothrow) std::atomic<DecodedPage*>[count]());
    if (dir->pages == nullptr) return false;
    dir->count = count;
    if (const PageDirectory* old = d->directory.load(std::memory_order_relaxed))
        for (uint64_t i = 0; i < old->count; ++i)
            dir->pages[i].store(old->pages[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    PageDirectory* published = dir.get();
    d->directories.push_back(std::move(dir)); // kept first: a failing push must not leave a freed table published
    d->directory.store(published, std::memory_order_release);
    return true;
}

// Puts the decoder at a frame. A decoder that cannot seek there is opened again and read up to the frame.
Result Reposition(SharedDecode* d, uint64_t frame) {
    if (frame == d->next) return Result::Success;
    if (d->seekable && d->decoder.seekToFrame(frame) == Result::Success) {
        d->next = frame;
        return Result::Success;
    }
    d->seekable = false;
    const Result r = d->vfs != nullptr ? d->decoder.initVfs(d->vfs, d->path.c_str(), &d->decoderConfig)
                                       : d->decoder.initFile(d->path.c_str(), &d->decoderConfig);
    if (r != Result::Success) return r;
    d->next = 0;
    std::vector<unsigned char> scratch(kSliceFrames * d->frameBytes);
    while (d->next < frame) {
        uint64_t got = 0;
        d->decoder.readFrames(scratch.data(), std::min(kSliceFrames, frame - d->next), &got);
        if (d->decoder.metDamage()) d->damaged.store(true, std::memory_order_relaxed);
        if (got == 0) return Result::AtEnd;
        d->next += got;
    }
    return Result::Success;
}

// Continues at the first frame not decoded yet; ends the load when there is none.
void MoveToFirstGap(SharedDecode* d) {
    const PageDirectory* dir = d->directory.load(std::memory_order_relaxed);
    const uint64_t limit = d->limit();
    const uint64_t pages = limit == FrameRangeEnd ? dir->count : (limit + kPageFrames - 1) / kPageFrames;
    for (uint64_t p = 0; p < pages && p < dir->count; ++p) {
        const uint64_t filled = PageFilled(dir, p);
        if (filled >= PageSpan(d, p)) continue;
        const Result r = Reposition(d, p * kPageFrames + filled);
        if (r == Result::AtEnd) {
            // Read up to the gap without reaching it: the data ends before it.
            d->length.store(d->next, std::memory_order_release);
            d->lengthKnown.store(true, std::memory_order_release);
            EndDecode(d, Result::Success);
        } else if (r != Result::Success) {
            EndDecode(d, r);
        }
        return;
    }
    EndDecode(d, Result::Success);
}

// A reader waits at `frame`: decode from the start of its page (or the part of it already there) unless the decoder
// is about to get there anyway.
void ServeRequest(SharedDecode* d, uint64_t frame) {
    if (!d->seekable || !d->lengthKnown.load() || frame >= d->limit()) return;
    const uint64_t page = frame / kPageFrames;
    const uint64_t filled = PageFilled(d->directory.load(std::memory_order_relaxed), page);
    if (frame % kPageFrames < filled) return; // already there
    const uint64_t target = page * kPageFrames + filled;
    if (d->next <= target && target - d->next < kPageFrames) return; // decoding in order gets there as soon
    if (Reposition(d, target) != Result::Success) MoveToFirstGap(d);
}

// One step of decoding a copy: serves a waiting reader, then decodes up to kSliceFrames frames into the page at the
// decoder's position. Pages and tables are allocated here, never on the opener's or the reader's thread. False when
// nothing could be done (the back-end has no data yet), so that the job thread waits a little before the next try.
bool DecodeSlice(SharedDecode* d) {
    if (d->finished.load()) return false;
    if (d->directory.load(std::memory_order_relaxed) == nullptr) {
        const uint64_t count = d->lengthKnown.load()
                                   ? std::max<uint64_t>(1, (d->length.load() + kPageFrames - 1) / kPageFrames)
                                   : kInitialPagesUnknownLength;
        if (!MakeDirectory(d, count)) {
            EndDecode(d, Result::OutOfMemory);
            return true;
        }
    }
    const uint64_t wanted = d->wanted.exchange(kNoRequest, std::memory_order_acq_rel);
    if (wanted != kNoRequest) ServeRequest(d, wanted);
    if (d->finished.load()) return true;

    const uint64_t limit = d->limit();
    if (d->next >= limit) {
        MoveToFirstGap(d);
        return true;
    }
    const uint64_t page = d->next / kPageFrames, offset = d->next % kPageFrames;
    PageDirectory* dir = d->directory.load(std::memory_order_relaxed);
    if (page >= dir->count) {
        if (!MakeDirectory(d, std::max(page + 1, dir->count * 2))) {
            EndDecode(d, Result::OutOfMemory);
            return true;
        }
        dir = d->directory.load(std::memory_order_relaxed);
    }
    DecodedPage* p = dir->pages[page].load(std::memory_order_relaxed);
    if (p == nullptr) {
        auto fresh = std::unique_ptr<DecodedPage>(new (std::nothrow) DecodedPage());
        // Left uninitialised: readers only ever copy below `filled`.
        if (fresh != nullptr) fresh->data.reset(new (std::nothrow) unsigned char[kPageFrames * d->frameBytes]);
        if (fresh == nullptr || fresh->data == nullptr) {
            EndDecode(d, Result::OutOfMemory);
            return true;
        }
        p = fresh.get();
        d->pages.push_back(std::move(fresh));
        dir->pages[page].store(p, std::memory_order_release);
        d->manager->decodedBytes.fetch_add(kPageFrames * d->frameBytes, std::memory_order_relaxed);
    }
    if (p->filled.load(std::memory_order_relaxed) != offset) { // reached decoded data
        MoveToFirstGap(d);
        return true;
    }

    const uint64_t want = std::min({kSliceFrames, kPageFrames - offset, limit - d->next});
    uint64_t got = 0;
    ClearReadFailure();
    const Result r = d->decoder.readFrames(p->data.get() + offset * d->frameBytes, want, &got);
    if (d->decoder.metDamage()) d->damaged.store(true, std::memory_order_relaxed);
    got = std::min(got, want);
    p->filled.store(offset + got, std::memory_order_release);
    d->next += got;
    d->decodedFrames.fetch_add(got, std::memory_order_relaxed);
    if (got > 0) return true;
    if (r == Result::Busy) return false;
    if (r == Result::IoError) {
        // The source failed: the copy ends where the data ends and the load fails with the source's text.
        d->length.store(d->next, std::memory_order_release);
        d->lengthKnown.store(true, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(d->waitMutex);
            d->readFailure = LastReadFailure();
        }
        EndDecode(d, Result::IoError);
        return true;
    }
    // The data ends here: a file shorter than its header claimed ends where the data ends.
    if (!d->lengthKnown.load() || d->next < d->length.load()) {
        d->length.store(d->next, std::memory_order_release);
        d->lengthKnown.store(true, std::memory_order_release);
    }
    MoveToFirstGap(d);
    return true;
}

// Deletes copies; their pages are freed on a thread of their own. Each page is unmapped when freed, which on a loaded
// machine can take tens of milliseconds a page: a long decoded file would hold a job thread for seconds, and whoever
// ends the manager waits for its job threads. That thread touches nothing but the pages' memory, so it may still run
// while the program ends.
void DeleteDecodesAside(const std::vector<SharedDecode*>& copies) {
    std::vector<std::unique_ptr<DecodedPage>> pages;
    size_t count = 0;
    for (const SharedDecode* d : copies)
        count += d->pages.size();
    bool aside = true;
    try {
        pages.reserve(count);
    } catch (const std::bad_alloc&) {
        aside = false; // no room for the list: freed here
    }
    for (SharedDecode* d : copies) {
        d->manager->decodedBytes.fetch_sub(d->pages.size() * kPageFrames * d->frameBytes, std::memory_order_relaxed);
        if (aside)
            for (auto& page : d->pages)
                pages.push_back(std::move(page));
        delete d;
    }
    if (pages.empty()) return;
    try {
        std::thread([freed = std::move(pages)]() mutable { freed.clear(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: they were freed here.
    }
}

// The key a decoded copy is shared under: the path, the file's size and change time (an edited file is decoded
// anew) and the decoder settings for the path.
std::string SharedKey(const ResourceManagerConfig& config, const char* path, const std::string* identity) {
    std::string key = path;
    if (config.vfs == nullptr) {
        const std::string id = identity != nullptr ? *identity : ResourceFileIdentity(path);
        if (!id.empty()) key += '\n' + id;
    }
    if (config.decoderSettingsKey != nullptr) key += '\n' + config.decoderSettingsKey(path);
    return key;
}

// ---- decoded copies (reader) ----

// Copies what is decoded from the cursor on. Never waits: a frame not decoded yet ends the read, and the job thread
// is asked to decode from there.
Result ReadDecoded(ResourceDataSourceState* s, void* out, uint64_t frames, uint64_t* read) {
    SharedDecode* d = s->shared;
    // Whether the load had ended, looked at before the pages: everything it decoded is then in them. Looked at after
    // them, a load ending in between would pass for one that never brought the frames it had just stored.
    const bool loadEnded = static_cast<Result>(d->loadResult.load(std::memory_order_acquire)) != Result::Busy;
    const PageDirectory* dir = d->directory.load(std::memory_order_acquire);
    auto* dst = static_cast<unsigned char*>(out);
    uint64_t total = 0;
    const uint64_t limit = d->limit();
    while (total < frames && s->cursor < limit) {
        const uint64_t page = s->cursor / kPageFrames, offset = s->cursor % kPageFrames;
        const DecodedPage* p =
            dir != nullptr && page < dir->count ? dir->pages[page].load(std::memory_order_acquire) : nullptr;
        const uint64_t filled = p != nullptr ? p->filled.load(std::memory_order_acquire) : 0;
        if (offset >= filled) break;
        const uint64_t n = std::min({frames - total, filled - offset, limit - s->cursor});
        std::memcpy(dst + total * s->frameBytes, p->data.get() + offset * s->frameBytes, n * s->frameBytes);
        total += n;
        s->cursor += n;
    }
    *read = total;
    if (total > 0) return Result::Success;
    if (s->cursor >= limit) return Result::AtEnd;
    // A load that ended without this frame (it failed) will not bring it any more.
    if (loadEnded) return Result::AtEnd;
    d->wanted.store(s->cursor, std::memory_order_release);
    return Result::Busy;
}

Result RdsRead(DataSource* ds, void* out, uint64_t frames, uint64_t* read) {
    auto* s = reinterpret_cast<ResourceDataSource*>(ds)->state;
    *read = 0;
    if (s == nullptr) return Result::InvalidOperation;
    if (s->streamed) {
        if (s->ackGen.load(std::memory_order_acquire) != s->seekGen.load(std::memory_order_relaxed))
            return Result::Busy;
        const uint64_t r = s->readPos.load(std::memory_order_relaxed);
        const uint64_t w = s->writePos.load(std::memory_order_acquire);
        uint64_t n = std::min(frames, w - r);
        const uint32_t tail = s->markerTail.load(std::memory_order_relaxed);
        if (tail != s->markerHead.load(std::memory_order_acquire)) {
            const ResourceDataSourceState::WrapMarker& m = s->markers[tail % kWrapMarkers];
            if (m.ringPos == r) {
                // At the seam the producer followed. Looping: report the end so that the reader wraps (its seek to
                // the loop start is then free). Looping switched off meanwhile: continue past the seam for real.
                if (DataSourceIsLooping(s->base)) return Result::AtEnd;
                s->markerTail.store(tail + 1, std::memory_order_release);
                s->seekTarget.store(s->cursor, std::memory_order_relaxed);
                s->seekGen.fetch_add(1, std::memory_order_release);
                RingFromReader(s);
                return Result::Busy;
            }
            n = std::min(n, m.ringPos - r);
        }
        if (n == 0)
            return s->streamEnded.load(std::memory_order_acquire) && s->writePos.load() == r ? Result::AtEnd
                                                                                             : Result::Busy;
        auto* dst = static_cast<unsigned char*>(out);
        const uint64_t at = r % s->ringFrames;
        const uint64_t first = std::min(n, s->ringFrames - at);
        std::memcpy(dst, s->ring.data() + at * s->frameBytes, first * s->frameBytes);
        if (n > first) std::memcpy(dst + first * s->frameBytes, s->ring.data(), (n - first) * s->frameBytes);
        s->readPos.store(r + n, std::memory_order_release);
        s->cursor += n;
        *read = n;
        const uint64_t half = s->ringFrames / 2;
        if (w - r >= half && w - r - n < half) RingFromReader(s);
        return Result::Success;
    }
    return ReadDecoded(s, out, frames, read);
}

Result RdsSeek(DataSource* ds, uint64_t frame) {
    auto* s = reinterpret_cast<ResourceDataSource*>(ds)->state;
    if (s == nullptr) return Result::InvalidOperation;
    if (s->streamed) {
        if (s->lengthKnown.load() && frame > s->length.load()) return Result::OutOfRange;
        const uint32_t tail = s->markerTail.load(std::memory_order_relaxed);
        if (s->ackGen.load(std::memory_order_acquire) == s->seekGen.load(std::memory_order_relaxed) &&
            tail != s->markerHead.load(std::memory_order_acquire)) {
            const ResourceDataSourceState::WrapMarker& m = s->markers[tail % kWrapMarkers];
            if (m.ringPos == s->readPos.load(std::memory_order_relaxed) && m.frame == frame) {
                s->markerTail.store(tail + 1, std::memory_order_release);
                s->cursor = frame;
                return Result::Success;
            }
        }
        // Already there (a sound started from where the stream stands, such as a pad pressed at its start): the ring
        // holds the frames from here on, unless a seam follows at once. Refilling it would only leave a gap.
        if (frame == s->cursor &&
            s->ackGen.load(std::memory_order_acquire) == s->seekGen.load(std::memory_order_relaxed)) {
            const uint32_t head = s->markerHead.load(std::memory_order_acquire);
            if (tail == head || s->markers[tail % kWrapMarkers].ringPos != s->readPos.load(std::memory_order_relaxed))
                return Result::Success;
        }
        s->cursor = frame;
        s->seekTarget.store(frame, std::memory_order_relaxed);
        s->seekGen.fetch_add(1, std::memory_order_release);
        RingFromReader(s);
        return Result::Success;
    }
    if (frame > s->shared->limit()) return Result::OutOfRange;
    s->cursor = frame;
    // Start the job thread on the new position at once if it is not decoded yet, not at the next read.
    if (frame < s->shared->limit()) {
        const PageDirectory* dir = s->shared->directory.load(std::memory_order_acquire);
        if (frame % kPageFrames >= PageFilled(dir, frame / kPageFrames))
            s->shared->wanted.store(frame, std::memory_order_release);
    }
    return Result::Success;
}

Result RdsFormat(DataSource* ds, SampleFormat* f, uint32_t* c, uint32_t* r, Channel* map, size_t cap) {
    auto* s = reinterpret_cast<ResourceDataSource*>(ds)->state;
    if (s == nullptr) return Result::InvalidOperation;
    *f = s->format.format;
    *c = s->format.channels;
    *r = s->format.sampleRate;
    StandardChannelMap(*c, map, cap);
    return Result::Success;
}

Result RdsCursor(DataSource* ds, uint64_t* cursor) {
    auto* s = reinterpret_cast<ResourceDataSource*>(ds)->state;
    if (s == nullptr) return Result::InvalidOperation;
    *cursor = s->cursor;
    return Result::Success;
}

Result RdsLength(DataSource* ds, uint64_t* length) {
    auto* s = reinterpret_cast<ResourceDataSource*>(ds)->state;
    if (s == nullptr) return Result::InvalidOperation;
    const std::atomic<bool>& known = s->streamed ? s->lengthKnown : s->shared->lengthKnown;
    if (!known.load(std::memory_order_acquire)) return Result::NotImplemented;
    *length = s->streamed ? s->length.load() : s->shared->length.load(std::memory_order_acquire);
    return Result::Success;
}

const DataSourceVtable kResourceVtable = {RdsRead, RdsSeek, RdsFormat, RdsCursor, RdsLength, nullptr, 0};

} // namespace

void ResourceManagerState::run(bool servesStreams, bool decodesFiles) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit) {
        // Taken before the pass: whatever rings while the pass runs ends the sleep after it at once.
        const uint32_t seen = doorbell.load(std::memory_order_acquire);
        rounds.fetch_add(1, std::memory_order_relaxed);
        bool worked = false;
        if (decodesFiles) {
            // Copies nobody uses any more are freed here, off the thread that let go of them.
            std::vector<SharedDecode*> unused;
            for (size_t i = 0; i < decodes.size();) {
                SharedDecode* d = decodes[i];
                if (d->users == 0 && !d->inSlice) {
                    unused.push_back(d);
                    decodes.erase(decodes.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
            if (!unused.empty()) {
                lock.unlock();
                DeleteDecodesAside(unused);
                lock.lock();
            }
            // One slice per copy and pass; copies a reader waits for go first.
            for (int pass = 0; pass < 2; ++pass) {
                for (size_t i = 0; i < decodes.size(); ++i) {
                    SharedDecode* d = decodes[i];
                    if (d->inSlice || d->users == 0 || d->finished.load()) continue;
                    const bool waitedFor = d->wanted.load(std::memory_order_relaxed) != kNoRequest;
                    if (waitedFor != (pass == 0)) continue;
                    d->inSlice = true;
                    lock.unlock();
                    bool progressed = true;
                    try {
                        progressed = DecodeSlice(d);
                    } catch (const std::bad_alloc&) {
                        EndDecode(d, Result::OutOfMemory); // an exception must not leave a job thread
                    }
                    lock.lock();
                    d->inSlice = false;
                    worked = worked || progressed;
                }
            }
        }
        if (servesStreams) {
            // Filled without the lock, so that opening or closing another file never waits for a stream's decoding.
            // A stream closed meanwhile is left to this thread (its uninit does not wait for the read), which frees
            // it here once the read has returned.
            const std::vector<ResourceDataSourceState*> serving = streams;
            for (ResourceDataSourceState* s : serving) {
                if (std::find(streams.begin(), streams.end(), s) == streams.end()) continue; // closed meanwhile
                s->inService = true;
                lock.unlock();
                ServiceStream(s);
                // Loaded once the first data is there (or the stream turned out empty or failed).
                if (static_cast<Result>(s->loadResult.load(std::memory_order_relaxed)) == Result::Busy &&
                    (s->writePos.load(std::memory_order_relaxed) != 0 ||
                     s->streamEnded.load(std::memory_order_relaxed)))
                    SignalLoaded(s, Result::Success);
                lock.lock();
                s->inService = false;
                if (s->orphaned) {
                    // Its decoder may take its time to close (an external decoder's process): not under the lock.
                    lock.unlock();
                    delete s;
                    lock.lock();
                }
            }
        }
        // The lock was let go above: the end may have been asked meanwhile.
        if (worked || quit) continue;
        // Only what waits on something that rings no bell is polled: a stream whose source had nothing yet (an
        // external decoder's pipe, a network file) or whose seek is not served, and an unfinished copy whose
        // reader waits on atomics. A full or ended stream waits for its reader to ring (half its ring read, a
        // seek), so a paused or idle player does not wake this thread hundreds of times a second.
        bool polled = false;
        if (servesStreams)
            for (const ResourceDataSourceState* s : streams)
                if (StreamWantsPolling(s)) polled = true;
        if (decodesFiles)
            for (const SharedDecode* d : decodes)
                if (d->users > 0 && !d->finished.load()) polled = true;
        sleep(lock, seen, polled ? kJobPollInterval : kIdlePollInterval);
    }
}

std::string ResourceFileIdentity(const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) return {};
    return std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec);
}

ResourceManagerConfig ResourceManagerConfigInit() {
    return ResourceManagerConfig{};
}

ResourceManager::~ResourceManager() {
    uninit();
}

Result ResourceManager::init(const ResourceManagerConfig& config) {
    uninit();
    auto* s = new (std::nothrow) ResourceManagerState();
    if (s == nullptr) return Result::OutOfMemory;
    s->config = config;
    const uint32_t threads = std::max<uint32_t>(1, config.jobThreadCount);
    try {
        for (uint32_t i = 0; i < threads; ++i)
            s->threads.emplace_back([s, i, threads] { s->run(i == 0, i > 0 || threads == 1); });
    } catch (const std::exception&) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->quit = true;
        }
        s->ring();
        for (auto& t : s->threads)
            t.join();
        delete s;
        return Result::OutOfMemory;
    }
    state_ = s;
    return Result::Success;
}

void ResourceManager::uninit() {
    if (state_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->quit = true;
    }
    state_->ring();
    for (auto& t : state_->threads)
        t.join();
    DeleteDecodesAside(state_->decodes);
    delete state_;
    state_ = nullptr;
}

uint64_t ResourceManager::jobRounds() const {
    return state_ != nullptr ? state_->rounds.load(std::memory_order_relaxed) : 0;
}

const ResourceManagerConfig& ResourceManager::config() const {
    static const ResourceManagerConfig kEmpty{};
    return state_ != nullptr ? state_->config : kEmpty;
}

DecoderConfig ResourceManager::decoderConfig() const {
    const ResourceManagerConfig& c = config();
    DecoderConfig d = DecoderConfigInit(c.decodedFormat, c.decodedChannels, c.decodedSampleRate);
    d.customBackends = c.customBackends;
    d.customBackendCount = c.customBackendCount;
    d.customBackendUserData = c.customBackendUserData;
    return d;
}

uint64_t ResourceManager::decodedBytes() const {
    return state_ != nullptr ? state_->decodedBytes.load(std::memory_order_relaxed) : 0;
}

ResourceDataSource::~ResourceDataSource() {
    uninit();
}

Result ResourceDataSource::init(ResourceManager* manager, const char* path, uint32_t flags) {
    uninit();
    if (manager == nullptr || path == nullptr) return Result::InvalidArgs;
    if (!manager->isInitialised()) return Result::InvalidOperation;
    if ((flags & ResourceFlagStream) == 0 || (flags & ResourceFlagDecode) != 0)
        return initDecoded(manager, path, flags);
    auto* s = new (std::nothrow) ResourceDataSourceState();
    if (s == nullptr) return Result::OutOfMemory;
    s->manager = manager->state();
    const DecoderConfig dc = manager->decoderConfig();
    Result r = manager->config().vfs != nullptr ? s->decoder.initVfs(manager->config().vfs, path, &dc)
                                                : s->decoder.initFile(path, &dc);
    if (r == Result::Success) r = prepareStream(s);
    if (r != Result::Success) {
        delete s;
        return r;
    }
    return beginStream(s);
}

Result ResourceDataSource::initDecodedFrom(ResourceManager* manager, const char* path, Decoder& opened,
                                           const DecoderConfig& openedWith, uint32_t flags,
                                           const std::string* identity) {
    uninit();
    if (manager == nullptr || path == nullptr || !opened.isInitialised()) return Result::InvalidArgs;
    if (!manager->isInitialised()) return Result::InvalidOperation;
    return initDecoded(manager, path, flags, &opened, &openedWith, identity);
}

Result ResourceDataSource::initDecoded(ResourceManager* manager, const char* path, uint32_t flags, Decoder* opened,
                                       const DecoderConfig* openedWith, const std::string* identity) {
    ResourceManagerState* m = manager->state();
    const std::string key = SharedKey(m->config, path, identity);
    SharedDecode* d = nullptr;
    auto join = [&] {
        std::lock_guard<std::mutex> lock(m->mutex);
        auto it = m->byKey.find(key);
        if (it == m->byKey.end()) return false;
        const Result lr = static_cast<Result>(it->second->loadResult.load());
        if (lr != Result::Busy && lr != Result::Success) {
            m->byKey.erase(it); // a failed load is tried afresh
            return false;
        }
        d = it->second;
        ++d->users;
        return true;
    };
    if (!join()) {
        auto fresh = std::unique_ptr<SharedDecode>(new (std::nothrow) SharedDecode());
        if (fresh == nullptr) return Result::OutOfMemory;
        fresh->manager = m;
        fresh->key = key;
        fresh->path = path;
        fresh->vfs = m->config.vfs;
        fresh->decoderConfig = openedWith != nullptr ? *openedWith : manager->decoderConfig();
        if (opened != nullptr) {
            fresh->vfs = nullptr; // it was opened from the file itself; a reopen must do the same
            fresh->decoder.takeOver(*opened);
        } else {
            const Result r = fresh->vfs != nullptr ? fresh->decoder.initVfs(fresh->vfs, path, &fresh->decoderConfig)
                                                   : fresh->decoder.initFile(path, &fresh->decoderConfig);
            if (r != Result::Success) return r;
        }
        fresh->decoder.getDataFormat(&fresh->format.format, &fresh->format.channels, &fresh->format.sampleRate);
        fresh->frameBytes = BytesPerFrame(fresh->format.format, fresh->format.channels);
        uint64_t length = 0;
        if (fresh->decoder.getLength(&length) == Result::Success) {
            fresh->length.store(length);
            fresh->lengthKnown.store(true);
        }
        // Another thread may have registered the same file meanwhile: join that copy then.
        if (!join()) {
            std::lock_guard<std::mutex> lock(m->mutex);
            d = fresh.release();
            d->users = 1;
            m->byKey[key] = d;
            m->decodes.push_back(d);
        }
        m->ring();
    }
    auto* s = new (std::nothrow) ResourceDataSourceState();
    if (s == nullptr) {
        std::lock_guard<std::mutex> lock(m->mutex);
        if (--d->users == 0 && m->byKey.count(key) != 0 && m->byKey[key] == d) m->byKey.erase(key);
        return Result::OutOfMemory;
    }
    s->manager = m;
    s->shared = d;
    s->format = d->format;
    s->frameBytes = d->frameBytes;
    state = s;
    s->base = &base;
    DataSourceInit(&base, &kResourceVtable);
    if ((flags & ResourceFlagAsync) == 0) {
        const Result lr = waitUntilLoaded();
        if (lr != Result::Success) {
            uninit();
            return lr;
        }
    }
    return Result::Success;
}

Result ResourceDataSource::initStream(ResourceManager* manager, Decoder& opened) {
    uninit();
    if (manager == nullptr || !opened.isInitialised()) return Result::InvalidArgs;
    if (!manager->isInitialised()) return Result::InvalidOperation;
    auto* s = new (std::nothrow) ResourceDataSourceState();
    if (s == nullptr) return Result::OutOfMemory;
    s->manager = manager->state();
    s->decoder.takeOver(opened);
    const Result r = prepareStream(s);
    if (r != Result::Success) {
        opened.takeOver(s->decoder);
        delete s;
        return r;
    }
    return beginStream(s);
}

Result ResourceDataSource::prepareStream(ResourceDataSourceState* s) {
    s->decoder.getDataFormat(&s->format.format, &s->format.channels, &s->format.sampleRate);
    s->frameBytes = BytesPerFrame(s->format.format, s->format.channels);
    uint64_t length = 0;
    if (s->decoder.getLength(&length) == Result::Success) {
        s->length.store(length);
        s->lengthKnown.store(true);
    }
    s->streamed = true;
    // The ring itself is allocated by the job thread at its first fill.
    s->ringFrames = std::max<uint64_t>(16384, 2ull * s->format.sampleRate);
    return Result::Success;
}

Result ResourceDataSource::beginStream(ResourceDataSourceState* s) {
    state = s;
    s->base = &base;
    DataSourceInit(&base, &kResourceVtable);
    ResourceManagerState* m = s->manager;
    // The first fill is the job thread's too (a slow source, such as an external decoder's pipe, would hold the
    // caller): until the first data is there, reads answer Busy and the reader's cursor stays at the start.
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->streams.push_back(s);
    }
    m->ring(); // a sleeping service thread starts keeping it filled
    return Result::Success;
}

void ResourceDataSource::uninit() {
    ResourceDataSourceState* s = state;
    if (s == nullptr) return;
    DataSourceUninit(&base);
    bool handedOver = false;
    // Read now: once the lock is let go, a record handed over to the stream thread may be freed at any moment.
    const bool streamed = s->streamed;
    ResourceManagerState* manager = s->manager;
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        if (s->streamed) {
            auto& list = s->manager->streams;
            list.erase(std::remove(list.begin(), list.end(), s), list.end());
            if (s->inService) {
                // The stream thread is inside a read of the source, which may take seconds (an external decoder's
                // pipe, a network file): it keeps the state and frees it when the read returns. This record goes
                // away now, so the producer must no longer look at it.
                s->orphaned = true;
                handedOver = true;
                std::lock_guard<std::mutex> baseLock(s->baseMutex);
                s->base = nullptr;
            }
        } else if (--s->shared->users == 0) {
            // The job thread frees the copy; a new load of the file decodes it afresh.
            auto it = s->manager->byKey.find(s->shared->key);
            if (it != s->manager->byKey.end() && it->second == s->shared) s->manager->byKey.erase(it);
        }
    }
    if (!streamed) manager->ring();
    if (!handedOver) delete s;
    state = nullptr;
}

Result ResourceDataSource::waitUntilLoaded(int timeoutMs) {
    ResourceDataSourceState* s = state;
    if (s == nullptr) return Result::InvalidOperation;
    std::mutex& mutex = s->streamed ? s->waitMutex : s->shared->waitMutex;
    std::condition_variable& cv = s->streamed ? s->waitCv : s->shared->waitCv;
    const std::atomic<int32_t>& result = s->streamed ? s->loadResult : s->shared->loadResult;
    std::unique_lock<std::mutex> lock(mutex);
    auto loaded = [&result] { return static_cast<Result>(result.load()) != Result::Busy; };
    if (timeoutMs < 0) {
        cv.wait(lock, loaded);
    } else if (!cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), loaded)) {
        return Result::Timeout;
    }
    return static_cast<Result>(result.load());
}

Result ResourceDataSource::loadResult() const {
    if (state == nullptr) return Result::InvalidOperation;
    const std::atomic<int32_t>& result = state->streamed ? state->loadResult : state->shared->loadResult;
    return static_cast<Result>(result.load(std::memory_order_acquire));
}

Result ResourceDataSource::readFailure(std::string* text) const {
    if (state == nullptr) return Result::InvalidOperation;
    if (state->streamed) {
        if (!state->streamFailed.load(std::memory_order_acquire)) return Result::Success;
        if (text != nullptr) {
            std::lock_guard<std::mutex> lock(state->waitMutex);
            *text = state->streamFailure;
        }
        return Result::IoError;
    }
    if (static_cast<Result>(state->shared->loadResult.load(std::memory_order_acquire)) != Result::IoError)
        return Result::Success;
    if (text != nullptr) {
        std::lock_guard<std::mutex> lock(state->shared->waitMutex);
        *text = state->shared->readFailure;
    }
    return Result::IoError;
}

bool ResourceDataSource::metDamage() const {
    if (state == nullptr) return false;
    return state->streamed ? state->streamDamaged.load(std::memory_order_relaxed)
                           : state->shared != nullptr && state->shared->damaged.load(std::memory_order_relaxed);
}

bool ResourceDataSource::isStreamed() const {
    return state != nullptr && state->streamed;
}

uint64_t ResourceDataSource::decodedFrames() const {
    if (state == nullptr || state->streamed) return 0;
    return state->shared->decodedFrames.load(std::memory_order_relaxed);
}

} // namespace audio::core
