#pragma once

#include "io/byte_source.h"
#include "net/http_connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace net {

// Bytes of one block. New elements are left uninitialised: a block is always
// filled completely from the network before anyone sees it, and zero-filling
// 256 KiB per block costs a noticeable share of the throughput.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using BlockBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

constexpr uint64_t kRangeBlockBytes = 262144; // 256 KiB
constexpr int kRangeBlockShift = 18;
constexpr size_t kRangePoolMaxBlocks = 96;  // 24 MiB per address
constexpr uint64_t kRangeWindowBlocks = 48; // read-ahead beyond the reader's block

// The blocks of one address, shared by every open range source of it, so two
// readers of one file download each block once. Held through shared
// pointers; the registry keeps only weak ones. The mutex guards every field;
// blockArrived is signalled to all on every store, finished download, failure
// and stop. At most kRangePoolMaxBlocks are held; the least recently stored
// or read block goes first.
class SdilenaZasoba {
public:
    using Block = std::shared_ptr<BlockBytes>;

    std::mutex mutex;
    std::condition_variable blockArrived;
    std::unordered_map<uint64_t, Block> blocks;
    std::unordered_set<uint64_t> inFlight;
    std::list<uint64_t> lru;
    std::unordered_map<uint64_t, std::list<uint64_t>::iterator> lruIndex;
    // Storage of evicted blocks nobody reads any more, reused for new blocks
    // so a long read does not fault fresh pages in for every block.
    std::vector<BlockBytes> spare;

    void store(uint64_t index, BlockBytes&& bytes);
    // A buffer of length bytes, from the spare storage when there is some,
    // else a new one made resident at once.
    BlockBytes takeBuffer(uint64_t length);
    // Caller holds mutex.
    void touch(uint64_t index);
    void finishFetch(uint64_t index);
    // Waits (timeoutMs < 0: without limit) until the block is held or
    // giveUp() holds; the block (touched) or empty.
    template <typename Pred> Block waitForBlock(uint64_t index, int64_t timeoutMs, Pred giveUp);
};

// The pool of an address (the full address as given, not its log form).
std::shared_ptr<SdilenaZasoba> SharedPoolForUrl(const std::string& address);

// A seekable byte source over an HTTP resource whose server answers byte
// ranges and announces the total length. Reads are served from 256 KiB
// blocks of the shared pool; the source's own download thread keeps the
// blocks from the reader's position up to 48 beyond it, reusing one open
// response for consecutive blocks and reconnecting with growing pauses when a
// transfer breaks (eight failures within one block fail the source).
//
// Threading: read() may block (see setReadHint); stop() from any thread ends
// every wait at once. Readers never touch the network: they publish the block
// they need and wait in the pool. Lock order: the source's mutex before the
// pool's mutex, never the other way round.
class HttpRangeSource : public io::ByteSource {
public:
    // Takes the connection with the first answer open at byte 0. Throws
    // std::system_error when the download thread cannot be started.
    HttpRangeSource(std::unique_ptr<HttpConnection> connection, uint64_t total, uint64_t firstResponseEnd,
                    std::string description, std::shared_ptr<SdilenaZasoba> pool);
    ~HttpRangeSource() override;

    uint64_t read(uint64_t position, void* destination, uint64_t length) override;
    uint64_t size() override { return total_; }
    bool isSeekable() override { return true; }
    bool failed() override { return failed_.load() || stopRequested_.load(); }
    std::string lastError() override;
    void stop() override;
    std::string describe() override;
    int64_t availableAt(uint64_t position) override;
    bool isTemporarilyUnavailable() override;
    void setReadHint(int64_t milliseconds) override { readTimeoutMs_.store(milliseconds); }

private:
    void prefetchLoop();
    bool nextMissingBlock(uint64_t& index); // caller holds mutex_
    bool fetchBlock(uint64_t index);
    void failPermanently(const std::string& text);
    bool pauseBeforeAttempt(int failures);
    void wakeEveryone();

    std::unique_ptr<HttpConnection> connection_;
    const uint64_t total_;
    uint64_t respPos_ = 0; // download thread only
    uint64_t respEnd_ = 0; // download thread only
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    uint64_t currentBlock_ = 0;
    std::shared_ptr<SdilenaZasoba> pool_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> readTimeoutMs_{-1};
    std::atomic<int64_t> unavailableUntilMs_{0};
    std::string error_;
    const std::string description_;
    std::thread thread_;
};

template <typename Pred>
SdilenaZasoba::Block SdilenaZasoba::waitForBlock(uint64_t index, int64_t timeoutMs, Pred giveUp) {
    std::unique_lock<std::mutex> lock(mutex);
    auto ready = [&] { return giveUp() || blocks.count(index) != 0; };
    if (timeoutMs < 0) {
        blockArrived.wait(lock, ready);
    } else {
        blockArrived.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), ready);
    }
    auto it = blocks.find(index);
    if (it == blocks.end()) return nullptr;
    touch(index);
    return it->second;
}

} // namespace net
