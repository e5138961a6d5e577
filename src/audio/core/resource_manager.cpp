#include "audio/core/resource_manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace audio::core {

namespace {
constexpr uint64_t kDecodeChunkFrames = 16384;
constexpr uint64_t kStreamFillFrames = 4096;
constexpr auto kJobPollInterval = std::chrono::milliseconds(2);
constexpr uint32_t kWrapMarkers = 64;
} // namespace

struct ResourceDataSourceState {
    ResourceManagerState* manager = nullptr;
    bool streamed = false;
    Decoder decoder; // touched by the job thread while loading or streaming, by the opener before that
    DataFormat format;
    uint32_t frameBytes = 0;
    std::atomic<uint64_t> length{0};
    std::atomic<bool> lengthKnown{false};
    std::atomic<int32_t> loadResult{static_cast<int32_t>(Result::Busy)};

    // Decode into memory.
    std::vector<unsigned char> data;
    std::atomic<unsigned char*> dataPtr{nullptr};
    std::atomic<uint64_t> decodedFrames{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> jobRunning{false};

    // Stream ring: single producer (job thread), single consumer (reader).
    std::vector<unsigned char> ring;
    uint64_t ringFrames = 0;
    std::atomic<uint64_t> writePos{0};
    std::atomic<uint64_t> readPos{0};
    std::atomic<uint32_t> seekGen{0};
    std::atomic<uint32_t> ackGen{0};
    std::atomic<uint64_t> seekTarget{0};
    std::atomic<bool> streamEnded{false};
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
    DataSource* base = nullptr; // the public record, for its range and loop settings

    uint64_t cursor = 0; // reader-owned

    std::mutex waitMutex;
    std::condition_variable waitCv;
};

struct ResourceManagerState {
    ResourceManagerConfig config;
    std::vector<std::thread> threads;
    std::mutex mutex; // guards jobs, streams, quit
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::vector<ResourceDataSourceState*> streams;
    bool quit = false;

    // The first thread keeps the streams filled; it takes loading jobs only when it is the only thread, because a
    // whole-file decode would leave the streams unfilled (and their readers short of data) until it ends.
    void run(bool servesStreams, bool takesJobs);
};

namespace {

void SignalLoaded(ResourceDataSourceState* s, Result r) {
    {
        std::lock_guard<std::mutex> lock(s->waitMutex);
        s->loadResult.store(static_cast<int32_t>(r), std::memory_order_release);
    }
    s->waitCv.notify_all();
}

// Fills the ring as far as it has room; called by the job thread (or the opener before registration).
void ServiceStream(ResourceDataSourceState* s) {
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
        // The producer follows the loop exactly as the reader computes it.
        DataSourceGetLoopBounds(s->base, &looping, &loopBegin, &loopEnd);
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
        const Result res = s->decoder.readFrames(s->ring.data() + at * s->frameBytes, n, &got);
        s->producerFrame += got;
        s->writePos.store(w + got, std::memory_order_release);
        if (got == 0) {
            if (res == Result::Busy) return;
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

void DecodeWhole(ResourceDataSourceState* s) {
    Result result = Result::Success;
    if (s->lengthKnown.load()) {
        const uint64_t cap = s->length.load();
        uint64_t done = 0;
        while (done < cap && !s->cancel.load(std::memory_order_relaxed)) {
            uint64_t got = 0;
            const Result r = s->decoder.readFrames(s->data.data() + done * s->frameBytes,
                                                   std::min(kDecodeChunkFrames, cap - done), &got);
            done += got;
            s->decodedFrames.store(done, std::memory_order_release);
            if (got == 0) break;
            (void)r;
        }
        // A file shorter than its header claimed ends where the data ends.
        s->length.store(done);
    } else {
        std::vector<unsigned char> grow;
        // Allocation failures end the load with OutOfMemory; an exception must not leave a job thread.
        try {
            std::vector<unsigned char> chunk(kDecodeChunkFrames * s->frameBytes);
            while (!s->cancel.load(std::memory_order_relaxed)) {
                uint64_t got = 0;
                s->decoder.readFrames(chunk.data(), kDecodeChunkFrames, &got);
                if (got == 0) break;
                grow.insert(grow.end(), chunk.begin(), chunk.begin() + static_cast<long>(got * s->frameBytes));
            }
        } catch (const std::bad_alloc&) {
            result = Result::OutOfMemory;
        }
        s->data.swap(grow);
        const uint64_t frames = s->data.size() / s->frameBytes;
        s->dataPtr.store(s->data.data(), std::memory_order_release);
        s->length.store(frames);
        s->lengthKnown.store(true);
        s->decodedFrames.store(frames, std::memory_order_release);
    }
    if (s->cancel.load()) result = Result::Cancelled;
    s->decoder.uninit(); // the whole file is in memory now
    SignalLoaded(s, result);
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
        return Result::Success;
    }
    const uint64_t avail = s->decodedFrames.load(std::memory_order_acquire);
    if (s->cursor >= avail) {
        const Result lr = static_cast<Result>(s->loadResult.load(std::memory_order_acquire));
        if (lr == Result::Busy) return Result::Busy;
        return Result::AtEnd;
    }
    const uint64_t n = std::min(frames, avail - s->cursor);
    const unsigned char* base = s->dataPtr.load(std::memory_order_acquire);
    std::memcpy(out, base + s->cursor * s->frameBytes, n * s->frameBytes);
    s->cursor += n;
    *read = n;
    return Result::Success;
}

Result RdsSeek(DataSource* ds, uint64_t frame) {
    auto* s = reinterpret_cast<ResourceDataSource*>(ds)->state;
    if (s == nullptr) return Result::InvalidOperation;
    if (s->lengthKnown.load() && frame > s->length.load()) return Result::OutOfRange;
    if (s->streamed) {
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
        s->cursor = frame;
        s->seekTarget.store(frame, std::memory_order_relaxed);
        s->seekGen.fetch_add(1, std::memory_order_release);
        return Result::Success;
    }
    s->cursor = frame;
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
    if (!s->lengthKnown.load(std::memory_order_acquire)) return Result::NotImplemented;
    *length = s->length.load();
    return Result::Success;
}

const DataSourceVtable kResourceVtable = {RdsRead, RdsSeek, RdsFormat, RdsCursor, RdsLength, nullptr, 0};

} // namespace

void ResourceManagerState::run(bool servesStreams, bool takesJobs) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit) {
        if (takesJobs && !jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        if (servesStreams)
            for (ResourceDataSourceState* s : streams)
                ServiceStream(s);
        // Streams are kept filled by polling (the audio thread never signals);
        // without any the thread sleeps until a job, a stream or the end comes,
        // so an idle player does not wake it hundreds of times a second.
        if (servesStreams && !streams.empty())
            cv.wait_for(lock, kJobPollInterval);
        else
            cv.wait(lock);
    }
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
        s->cv.notify_all();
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
    state_->cv.notify_all();
    for (auto& t : state_->threads)
        t.join();
    delete state_;
    state_ = nullptr;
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

ResourceDataSource::~ResourceDataSource() {
    uninit();
}

Result ResourceDataSource::init(ResourceManager* manager, const char* path, uint32_t flags) {
    uninit();
    if (manager == nullptr || path == nullptr) return Result::InvalidArgs;
    if (!manager->isInitialised()) return Result::InvalidOperation;
    auto* s = new (std::nothrow) ResourceDataSourceState();
    if (s == nullptr) return Result::OutOfMemory;
    s->manager = manager->state();
    const DecoderConfig dc = manager->decoderConfig();
    Result r = manager->config().vfs != nullptr ? s->decoder.initVfs(manager->config().vfs, path, &dc)
                                                : s->decoder.initFile(path, &dc);
    if (r == Result::Success) r = prepare(s, flags);
    if (r != Result::Success) {
        delete s;
        return r;
    }
    return begin(s, flags);
}

Result ResourceDataSource::initStream(ResourceManager* manager, Decoder& opened) {
    uninit();
    if (manager == nullptr || !opened.isInitialised()) return Result::InvalidArgs;
    if (!manager->isInitialised()) return Result::InvalidOperation;
    auto* s = new (std::nothrow) ResourceDataSourceState();
    if (s == nullptr) return Result::OutOfMemory;
    s->manager = manager->state();
    s->decoder.takeOver(opened);
    const Result r = prepare(s, ResourceFlagStream);
    if (r != Result::Success) {
        opened.takeOver(s->decoder);
        delete s;
        return r;
    }
    return begin(s, ResourceFlagStream);
}

Result ResourceDataSource::prepare(ResourceDataSourceState* s, uint32_t flags) {
    s->decoder.getDataFormat(&s->format.format, &s->format.channels, &s->format.sampleRate);
    s->frameBytes = BytesPerFrame(s->format.format, s->format.channels);
    uint64_t length = 0;
    if (s->decoder.getLength(&length) == Result::Success) {
        s->length.store(length);
        s->lengthKnown.store(true);
    }
    s->streamed = (flags & ResourceFlagStream) != 0 && (flags & ResourceFlagDecode) == 0;
    try {
        if (s->streamed) {
            s->ringFrames = std::max<uint64_t>(16384, 2ull * s->format.sampleRate);
            s->ring.resize(s->ringFrames * s->frameBytes);
        } else if (s->lengthKnown.load()) {
            s->data.resize(std::max<uint64_t>(1, s->length.load()) * s->frameBytes);
            s->dataPtr.store(s->data.data());
        }
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory;
    }
    return Result::Success;
}

Result ResourceDataSource::begin(ResourceDataSourceState* s, uint32_t flags) {
    state = s;
    s->base = &base;
    DataSourceInit(&base, &kResourceVtable);
    ResourceManagerState* m = s->manager;
    if (s->streamed) {
        ServiceStream(s); // the first seconds are there before the sound can start
        SignalLoaded(s, Result::Success);
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            m->streams.push_back(s);
        }
        m->cv.notify_all();
        return Result::Success;
    }
    if ((flags & ResourceFlagAsync) == 0) {
        DecodeWhole(s);
        const Result lr = loadResult();
        if (lr != Result::Success) {
            uninit();
            return lr;
        }
        return Result::Success;
    }
    s->jobRunning.store(true);
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->jobs.push_back([s] {
            DecodeWhole(s);
            std::lock_guard<std::mutex> l(s->waitMutex);
            s->jobRunning.store(false);
            s->waitCv.notify_all();
        });
    }
    m->cv.notify_all(); // the stream thread does not take jobs when there are others
    return Result::Success;
}

void ResourceDataSource::uninit() {
    ResourceDataSourceState* s = state;
    if (s == nullptr) return;
    DataSourceUninit(&base);
    if (s->streamed) {
        std::lock_guard<std::mutex> lock(s->manager->mutex);
        auto& list = s->manager->streams;
        list.erase(std::remove(list.begin(), list.end(), s), list.end());
    } else {
        s->cancel.store(true);
        std::unique_lock<std::mutex> lock(s->waitMutex);
        s->waitCv.wait(lock, [s] { return !s->jobRunning.load(); });
    }
    delete s;
    state = nullptr;
}

Result ResourceDataSource::waitUntilLoaded(int timeoutMs) {
    ResourceDataSourceState* s = state;
    if (s == nullptr) return Result::InvalidOperation;
    std::unique_lock<std::mutex> lock(s->waitMutex);
    auto loaded = [s] { return static_cast<Result>(s->loadResult.load()) != Result::Busy; };
    if (timeoutMs < 0) {
        s->waitCv.wait(lock, loaded);
    } else if (!s->waitCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), loaded)) {
        return Result::Timeout;
    }
    return static_cast<Result>(s->loadResult.load());
}

Result ResourceDataSource::loadResult() const {
    return state != nullptr ? static_cast<Result>(state->loadResult.load(std::memory_order_acquire))
                            : Result::InvalidOperation;
}

bool ResourceDataSource::isStreamed() const {
    return state != nullptr && state->streamed;
}

} // namespace audio::core
