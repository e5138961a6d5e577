/*
 * Serves reads of a remote file from blocks held in a shared pool, while one download thread per
 * source fills that pool. A read publishes the block it needs in currentBlock_, wakes the thread
 * and waits on the pool. The thread looks for the first gap from that block on, claims it in
 * inFlight, fills a private buffer from the open answer and stores it, which wakes the waiting
 * readers. Sources of the same address get the same pool from a registry, so one source's download
 * also serves the others. Stopping and permanent failure are flags that every wait checks.
 */
#include "net/http_range_source.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/memory_pages.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace net {

namespace {

constexpr uint64_t kMaxReadBytes = 67108864; // one read copies at most 64 MiB
constexpr uint64_t kMaxTransferRead = 1048576;
// Counted over one fetchBlock call: bytes that arrive in between do not reset the count, the next
// block starts again from zero.
constexpr int kMaxFailures = 8;
constexpr size_t kMaxSpareBlocks = 8;

// Guards the registry map only; the contents of a pool have their own mutex. Weak pointers let a
// pool die with the last source that holds it.
std::mutex gPoolRegistryMutex;
std::map<std::string, std::weak_ptr<SdilenaZasoba>> gPoolRegistry;

} // namespace

// Moves the index to the back of lru, so the front is always the eviction candidate. lruIndex
// remembers the list position, which avoids searching the list; list iterators stay valid when
// other entries are erased.
void SdilenaZasoba::touch(uint64_t index) {
    auto it = lruIndex.find(index);
    if (it != lruIndex.end()) lru.erase(it->second);
    lru.push_back(index);
    lruIndex[index] = std::prev(lru.end());
}

void SdilenaZasoba::store(uint64_t index, BlockBytes&& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        blocks[index] = std::make_shared<BlockBytes>(std::move(bytes));
        touch(index);
        // The new block was just put at the back, so it is not the one evicted. Every index in lru
        // must also be in blocks, because the erase below uses the found iterator unchecked. A
        // reader still copying from an evicted block keeps it alive through its own shared
        // pointer.
        while (blocks.size() > kRangePoolMaxBlocks && !lru.empty()) {
            uint64_t oldest = lru.front();
            lru.pop_front();
            lruIndex.erase(oldest);
            auto it = blocks.find(oldest);
            // Only the pool holds it, and new references are made only under
            // this mutex: its storage can be reused.
            if (it != blocks.end() && it->second.use_count() == 1 && spare.size() < kMaxSpareBlocks)
                spare.push_back(std::move(*it->second));
            blocks.erase(it);
        }
    }
    blockArrived.notify_all();
}

BlockBytes SdilenaZasoba::takeBuffer(uint64_t length) {
    BlockBytes buffer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        }
    }
    // Must be asked before the resize, which may grow the capacity. Reused storage that is large
    // enough skips the prefault; the shorter last block of a file may have left storage that is
    // too small.
    const bool fresh = buffer.capacity() < length;
    buffer.resize(length);
    // One call makes the pages resident instead of a fault for each page the network fills.
    if (fresh) platform::PrefaultWritable(buffer.data(), buffer.size());
    return buffer;
}

// Runs on every way out of fetchBlock after a claim. On success the block is already stored by
// then, so no other source can find the index neither held nor in flight and download it twice.
void SdilenaZasoba::finishFetch(uint64_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        inFlight.erase(index);
    }
    blockArrived.notify_all();
}

std::shared_ptr<SdilenaZasoba> SharedPoolForUrl(const std::string& address) {
    std::lock_guard<std::mutex> lock(gPoolRegistryMutex);
    for (auto it = gPoolRegistry.begin(); it != gPoolRegistry.end();) {
        if (it->second.expired()) {
            it = gPoolRegistry.erase(it);
        } else {
            ++it;
        }
    }
    // The last owner may let go of the pool between the sweep and this lookup, so lock() can still
    // fail; a new pool then replaces the entry. Holding the registry mutex throughout gives two
    // simultaneous openers the same pool.
    auto it = gPoolRegistry.find(address);
    if (it != gPoolRegistry.end())
        if (auto pool = it->second.lock()) return pool;
    auto pool = std::make_shared<SdilenaZasoba>();
    gPoolRegistry[address] = pool;
    return pool;
}

HttpRangeSource::HttpRangeSource(std::unique_ptr<HttpConnection> connection, uint64_t total, uint64_t firstResponseEnd,
                                 std::string description, std::shared_ptr<SdilenaZasoba> pool)
    : connection_(std::move(connection)), total_(total), pool_(std::move(pool)), description_(std::move(description)) {
    // The first answer stands at byte 0, and respEnd_ is the position just past its last byte,
    // never beyond total_. The thread starts last because it uses these fields at once.
    respPos_ = 0;
    respEnd_ = firstResponseEnd == kUnknownLength ? total_ : std::min(total_, firstResponseEnd);
    if (respEnd_ == 0) AbortActiveRequest(connection_->active);
    thread_ = std::thread([this] { prefetchLoop(); });
}

// Callers set their flag first. Passing through each mutex then makes sure that a waiter which saw
// the old flag is already asleep when the notification comes; otherwise it could be missed, and a
// read without a time limit would sleep on. The two mutexes are not held together.
void HttpRangeSource::wakeEveryone() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    { std::lock_guard<std::mutex> lock(pool_->mutex); }
    pool_->blockArrived.notify_all();
    wakeUp_.notify_all();
}

HttpRangeSource::~HttpRangeSource() {
    stopRequested_.store(true);
    wakeEveryone();
    // Ends a network call the thread may be blocked in; without it the join could wait for the
    // whole receive limit.
    AbortActiveRequest(connection_->active);
    if (thread_.joinable()) thread_.join();
}

void HttpRangeSource::stop() {
    stopRequested_.store(true);
    wakeEveryone();
    AbortActiveRequest(connection_->active);
}

std::string HttpRangeSource::lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A recorded failure wins over the stop text, so the cause survives a later stop().
    if (!error_.empty()) return error_;
    if (stopRequested_.load()) return "zastaveno";
    return {};
}

std::string HttpRangeSource::describe() {
    return description_ + " [range " + std::to_string(total_) + " B]";
}

// True for 500 ms after a read ran out of time waiting for a block. A later successful read does
// not shorten that.
bool HttpRangeSource::isTemporarilyUnavailable() {
    return platform::NowMs() < unavailableUntilMs_.load();
}

// Copies block by block. With a large file, 10 bytes from position 262140 take 4 bytes at offset
// 262140 of block 0, then 6 bytes at offset 0 of block 1. The time limit applies to each block,
// not to the whole read. On a timeout or failure the bytes copied so far are returned; after a
// stop the result is 0 even when some were copied.
uint64_t HttpRangeSource::read(uint64_t position, void* destination, uint64_t length) {
    if (!destination || length == 0 || position >= total_) return 0;
    uint64_t n = std::min({length, kMaxReadBytes, total_ - position});
    uint64_t copied = 0;
    auto* out = static_cast<uint8_t*>(destination);
    while (copied < n) {
        uint64_t index = (position + copied) >> kRangeBlockShift;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            currentBlock_ = index;
        }
        wakeUp_.notify_one();
        SdilenaZasoba::Block block = pool_->waitForBlock(index, readTimeoutMs_.load(),
                                                         [this] { return stopRequested_.load() || failed_.load(); });
        if (stopRequested_.load()) return 0;
        if (!block) {
            if (!failed_.load()) unavailableUntilMs_.store(platform::NowMs() + 500);
            return copied;
        }
        uint64_t offset = (position + copied) % kRangeBlockBytes;
        if (offset >= block->size()) return copied; // cannot happen with a consistent pool
        uint64_t take = std::min<uint64_t>(block->size() - offset, n - copied);
        // Runs without the pool mutex: the shared pointer keeps the block alive, and store()
        // reuses storage only when the pool is its sole holder.
        std::memcpy(out + copied, block->data() + offset, take);
        copied += take;
    }
    return n;
}

// Counts the unbroken run of held blocks from the position. With 1000000 bytes in total, position
// 300000 and blocks 1 and 2 held but not 3, the run ends at 786432 and the answer is 486432.
int64_t HttpRangeSource::availableAt(uint64_t position) {
    if (position >= total_) return 0;
    uint64_t first = position >> kRangeBlockShift;
    uint64_t last = (total_ - 1) >> kRangeBlockShift;
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        while (first + count <= last && pool_->blocks.count(first + count))
            ++count;
    }
    if (count == 0) return 0;
    uint64_t end = std::min(total_, (first + count) * kRangeBlockBytes);
    return static_cast<int64_t>(end - position);
}

// Searches from the reader's block each time, so after a seek the next download already follows
// the new position. Taking the pool mutex under mutex_ is the permitted lock order.
bool HttpRangeSource::nextMissingBlock(uint64_t& index) {
    // Without this, total_ - 1 would wrap around for an empty resource.
    if (total_ == 0) return false;
    uint64_t last = (total_ - 1) >> kRangeBlockShift;
    if (currentBlock_ > last) return false;
    uint64_t end = std::min(currentBlock_ + kRangeWindowBlocks, last);
    for (uint64_t k = currentBlock_; k <= end; ++k) {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        if (pool_->blocks.count(k)) continue;
        // Another source of this address fetches it: wait for that, look no further.
        if (pool_->inFlight.count(k)) return false;
        index = k;
        return true;
    }
    return false;
}

void HttpRangeSource::prefetchLoop() {
    for (;;) {
        uint64_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto ready = [&] {
                uint64_t ignored = 0;
                return stopRequested_.load() || failed_.load() || nextMissingBlock(ignored);
            };
            // The 100 ms limit is needed because other sources signal the pool's condition, not
            // this one. A block they stored or gave up is noticed at the next round.
            wakeUp_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(100), ready);
            if (stopRequested_.load() || failed_.load()) break;
            // The predicate threw its index away, so the search is repeated under the same lock; a
            // plain timeout finds nothing and waits again.
            if (!nextMissingBlock(index)) continue;
        }
        if (!fetchBlock(index)) break;
    }
    AbortActiveRequest(connection_->active);
    { std::lock_guard<std::mutex> lock(pool_->mutex); }
    pool_->blockArrived.notify_all();
}

void HttpRangeSource::failPermanently(const std::string& text) {
    {
        // The text is stored before failed_ is set, so whoever sees the failure also finds its
        // reason. The first text is kept.
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_.empty()) error_ = text;
    }
    failed_.store(true);
    { std::lock_guard<std::mutex> lock(pool_->mutex); }
    pool_->blockArrived.notify_all();
    platform::Log("http: trvala chyba (%s): %s", description_.c_str(), text.c_str());
}

// Sleeps the pause that belongs to this many failures; false when stopped.
bool HttpRangeSource::pauseBeforeAttempt(int failures) {
    int pauseMs = ReconnectPauseMs(failures);
    if (pauseMs <= 0) return !stopRequested_.load();
    platform::Log("http: pokus %d o obnoveni za %d ms (%s)", failures + 1, pauseMs, description_.c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    // Each read signals wakeUp_ too; the predicate lets only a stop cut the pause short.
    wakeUp_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs),
                       [this] { return stopRequested_.load(); });
    return !stopRequested_.load();
}

bool HttpRangeSource::fetchBlock(uint64_t index) {
    {
        // Another source may have stored or claimed the block since the search. Returning true
        // sends the loop back to look again. The guard below is created only after a successful
        // claim, so it cannot release someone else's.
        std::lock_guard<std::mutex> lock(pool_->mutex);
        if (pool_->blocks.count(index)) return true;
        if (!pool_->inFlight.insert(index).second) return true;
    }
    struct FinishFetch {
        SdilenaZasoba& pool;
        uint64_t index;
        ~FinishFetch() { pool.finishFetch(index); }
    } finish{*pool_, index};

    const uint64_t start = index * kRangeBlockBytes;
    // The last block is usually shorter: with 600000 bytes in total, block 2 starts at 524288 and
    // has 75712 bytes.
    const uint64_t len = std::min(total_ - start, kRangeBlockBytes);
    BlockBytes buffer = pool_->takeBuffer(len);
    uint64_t filled = 0;
    int failures = 0;
    std::string lastCause; // what ended the last attempt, for the final text

    while (filled < len) {
        const uint64_t pos = start + filled;
        if (stopRequested_.load()) return false;
        std::shared_ptr<AsyncHttp> request = CopyActiveRequest(connection_->active);
        // After a full block respPos_ is the start of the next one, so sequential reading stays on
        // one answer. A seek, a block skipped because it is held, or a used-up answer needs a new
        // request.
        if (request && (pos != respPos_ || respPos_ >= respEnd_)) {
            // The open answer cannot serve this position.
            AbortActiveRequest(connection_->active);
            request.reset();
        }
        if (!request) {
            if (failures >= kMaxFailures) {
                failPermanently("spojeni se nepodarilo obnovit (" + std::to_string(failures) + " pokusu za sebou)" +
                                (lastCause.empty() ? std::string() : ", naposled: " + lastCause));
                return false;
            }
            int attempt = failures + 1;
            if (!pauseBeforeAttempt(failures)) return false;
            RangeReply reply = SendRangeRequest(*connection_, pos, &stopRequested_);
            if (stopRequested_.load()) return false;
            if (!reply.ok && reply.permanent) {
                failPermanently(reply.error);
                return false;
            }
            if (!reply.ok) {
                failures = attempt;
                lastCause = reply.error;
                platform::Log("http: pozadavek od %llu selhal (%s): %s", static_cast<unsigned long long>(pos),
                              description_.c_str(), reply.error.c_str());
                continue;
            }
            // Bytes from another position would enter the shared pool under the wrong index and
            // reach every reader of this address.
            if (reply.rangeStart != pos) {
                AbortActiveRequest(connection_->active);
                failPermanently("server ignoroval Range: odpoved zacina na " + std::to_string(reply.rangeStart) +
                                " misto " + std::to_string(pos));
                return false;
            }
            respPos_ = pos;
            respEnd_ = reply.rangeEnd == kUnknownLength ? total_ : std::min(total_, reply.rangeEnd);
            // An empty range counts as a failure, otherwise a server that keeps sending one would
            // be asked without end.
            if (respEnd_ <= pos) {
                AbortActiveRequest(connection_->active);
                failures = attempt;
                continue;
            }
            request = CopyActiveRequest(connection_->active);
            if (!request) return false;
            if (failures > 0)
                platform::Log("http: spojeni obnoveno od %llu (%s)", static_cast<unsigned long long>(pos),
                              description_.c_str());
        }

        // A read waits for bytes itself (0 = the answer ended), and with
        // nothing buffered the bytes land straight in the block, saving the
        // copy that asking for the available count first would cost.
        uint64_t want = std::min({kMaxTransferRead, len - filled, respEnd_ - respPos_});
        uint64_t got = 0;
        if (request->readData(buffer.data() + filled, want, &got) && got > 0) {
            filled += got;
            respPos_ += got;
            continue;
        }
        if (stopRequested_.load()) return false;
        const uint32_t code = platform::http::LastError();
        lastCause = code == 0 ? std::string("odpoved skoncila predcasne")
                              : "prenos selhal (chyba " + std::to_string(code) + ")";
        AbortActiveRequest(connection_->active);
        // filled is kept, so the next request continues where this one broke: after 100000 bytes
        // of block 2 it asks from 624288.
        ++failures;
        platform::Log("http: vypadek prenosu na %llu (%s)", static_cast<unsigned long long>(pos), description_.c_str());
    }
    // An answer with bytes left stays open for the next block.
    if (respPos_ >= respEnd_) AbortActiveRequest(connection_->active);
    pool_->store(index, std::move(buffer));
    return true;
}

} // namespace net
