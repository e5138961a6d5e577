/*
 * A reader thread pulls the body of each HTTP answer and appends it to a ring buffer, while read()
 * copies bytes out of the same ring. A position in the stream maps to the ring by its remainder
 * modulo the window size. writeEnd_, readPos_, eof_ and error_ are shared under mutex_;
 * dataArrived_ wakes readers, and spaceFreed_ wakes the reader thread from a full ring or a
 * reconnect pause. stop() must come before the join, since it ends those waits.
 */
#include "net/http_stream_source.h"

#include "net/failure_text.h"
#include "platform/log.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace net {

namespace {

// Has to stay well below kStreamMaxAheadBytes: append() waits until a whole chunk fits under that
// limit, so a larger chunk would wait until a stop.
constexpr uint64_t kMaxStreamTransferRead = 1048576;
// New bytes one answer must bring before the failure count starts again from zero. A server that
// drops each connection after a few kilobytes therefore still runs out of tries.
constexpr uint64_t kProductiveResponseBytes = 262144;
constexpr int kMaxStreamFailures = 8;

} // namespace

HttpStreamSource::HttpStreamSource(std::unique_ptr<HttpConnection> connection, uint64_t total,
                                   uint64_t firstResponseEnd, std::string description)
    : connection_(std::move(connection)), total_(total), live_(total == kUnknownLength),
      firstResponseEnd_(firstResponseEnd), description_(std::move(description)), window_(kStreamWindowBytes, 0) {
    // Started in the body, when the members that readerLoop() uses are already initialised.
    thread_ = std::thread([this] { readerLoop(); });
}

HttpStreamSource::~HttpStreamSource() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void HttpStreamSource::stop() {
    // The flag is set without the mutex, so the empty lock that follows is needed: a waiter that
    // tested the flag just before is then asleep, and the notify cannot slip past it.
    stopRequested_.store(true);
    { std::lock_guard<std::mutex> lock(mutex_); }
    dataArrived_.notify_all();
    spaceFreed_.notify_all();
    // The reader thread may be inside a request call rather than a wait, where a notify does not
    // reach it.
    AbortActiveRequest(connection_->active);
}

std::string HttpStreamSource::lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_.empty()) return error_;
    if (stopRequested_.load()) return "zastaveno";
    return {};
}

std::string HttpStreamSource::describe() {
    if (live_) return description_ + " [zivy tok]";
    return description_ + " [sekvencni " + std::to_string(total_) + " B]";
}

// Oldest position still in the ring. With writeEnd_ at 10000000 it is 10000000 - 8388608 =
// 1611392; until the ring has filled once it is 0.
uint64_t HttpStreamSource::windowStart() const {
    return writeEnd_ <= kStreamWindowBytes ? 0 : writeEnd_ - kStreamWindowBytes;
}

// Zero means either not received yet or already overwritten; the caller cannot tell the two apart
// here.
int64_t HttpStreamSource::availableAt(uint64_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position < writeEnd_ && position >= windowStart()) return static_cast<int64_t>(writeEnd_ - position);
    return 0;
}

uint64_t HttpStreamSource::receivedBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeEnd_;
}

uint64_t HttpStreamSource::read(uint64_t position, void* destination, uint64_t length) {
    if (!destination || length == 0) return 0;
    // A full read must fit under the read-ahead limit, or this call would wait for bytes that
    // append() may not store yet. The result can thus be shorter than asked, even in mid-stream.
    uint64_t n = std::min(length, kStreamMaxReadBytes);
    if (!live_) {
        if (position >= total_) return 0;
        n = std::min(n, total_ - position);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (position < windowStart()) {
        // Bytes already let go cannot be had again from a server without Range.
        if (error_.empty()) {
            // failed_ stays false, so the reader thread carries on and later reads inside the
            // window still work.
            error_ = kSeekRefusedText;
            lock.unlock();
            platform::Log("http: %s (%s)", kSeekRefusedText, description_.c_str());
        }
        return 0;
    }
    // Set before the wait because append() measures free space from it. If the thread is blocked
    // with writeEnd_ at 6291456 and a read asks for 7000000, the unread amount drops to 0 and
    // receiving goes on.
    readPos_ = position;
    spaceFreed_.notify_all();
    dataArrived_.wait(lock,
                      [&] { return stopRequested_.load() || failed_.load() || eof_ || writeEnd_ >= position + n; });
    if (stopRequested_.load()) return 0;
    // The mutex was free during the wait, so a read on another thread may have moved readPos_ and
    // let the window slide past this position.
    if (position < windowStart()) return 0;
    // Less than n after the end or a failure: what did arrive is still handed out, and 0 follows
    // once nothing is left.
    uint64_t r = std::min(n, writeEnd_ > position ? writeEnd_ - position : 0);
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t index = position % kStreamWindowBytes;
    // A range crossing the ring's end is copied in two parts. Position 8388000 with 1000 bytes
    // gives 608 from the tail and 392 from the start.
    uint64_t first = std::min(r, kStreamWindowBytes - index);
    std::memcpy(out, window_.data() + index, first);
    if (r > first) std::memcpy(out + first, window_.data(), r - first);
    readPos_ = position + r;
    lock.unlock();
    spaceFreed_.notify_all();
    return r;
}

// Blocks while the ring is too far ahead of the reader; false means stopped, with nothing stored.
bool HttpStreamSource::append(const uint8_t* bytes, uint64_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    spaceFreed_.wait(lock, [&] {
        uint64_t unread = writeEnd_ > readPos_ ? writeEnd_ - readPos_ : 0;
        // With 5500000 unread, a chunk of 1048576 has to wait, as the sum passes 6291456. The 2
        // MiB between this limit and the window size remain as history for short steps back.
        return stopRequested_.load() || unread + length <= kStreamMaxAheadBytes;
    });
    if (stopRequested_.load()) return false;
    uint64_t index = writeEnd_ % kStreamWindowBytes;
    uint64_t first = std::min(length, kStreamWindowBytes - index);
    std::memcpy(window_.data() + index, bytes, first);
    if (length > first) std::memcpy(window_.data(), bytes + first, length - first);
    writeEnd_ += length;
    lock.unlock();
    dataArrived_.notify_all();
    return true;
}

// Keeps an earlier error text if there is one. The caller must leave the loop afterwards, because
// its last lock and notify cover a reader that missed this one.
void HttpStreamSource::failPermanently(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_.empty()) error_ = text;
    }
    failed_.store(true);
    dataArrived_.notify_all();
    platform::Log("http: trvala chyba (%s): %s", description_.c_str(), text.c_str());
}

// Each outer pass handles one answer. The first pass uses the answer already open; later ones
// pause, send a request and then read.
void HttpStreamSource::readerLoop() {
    std::vector<uint8_t> buffer(65536, 0);
    int failures = 0;
    bool first = true;
    uint64_t respStart = 0;
    uint64_t expectedEnd = firstResponseEnd_;
    std::string lastCause; // what ended the last attempt, for the final text

    while (!stopRequested_.load()) {
        if (!first) {
            if (!live_ && failures >= kMaxStreamFailures) {
                failPermanently("spojeni se nepodarilo obnovit (" + std::to_string(failures) + " pokusu za sebou)" +
                                (lastCause.empty() ? std::string() : ", naposled: " + lastCause));
                break;
            }
            int pauseMs = ReconnectPauseMs(failures);
            if (pauseMs > 0) {
                platform::Log("http: pokus %d o obnoveni za %d ms (%s)", failures + 1, pauseMs, description_.c_str());
                std::unique_lock<std::mutex> lock(mutex_);
                // Waits on spaceFreed_ because stop() signals it. The predicate looks at the stop
                // flag alone, so signals from read() do not shorten the pause.
                spaceFreed_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs),
                                       [this] { return stopRequested_.load(); });
                if (stopRequested_.load()) break;
            }
            RangeReply reply =
                SendRangeRequest(*connection_, live_ ? kUnknownLength : receivedBytes(), &stopRequested_);
            if (stopRequested_.load()) break;
            if (!reply.ok && reply.permanent) {
                failPermanently(reply.error);
                break;
            }
            if (!reply.ok) {
                ++failures;
                lastCause = reply.error;
                platform::Log("http: znovupripojeni selhalo (%s): %s", description_.c_str(), reply.error.c_str());
                continue;
            }
            respStart = reply.rangeStart;
            expectedEnd = reply.rangeEnd;
            platform::Log("http: spojeni obnoveno (%s), odpoved od %llu", description_.c_str(),
                          static_cast<unsigned long long>(respStart));
        }

        uint64_t e = receivedBytes();
        uint64_t skip = 0;
        if (!live_) {
            if (respStart < e) {
                // The server started before the first missing byte. With 5000000 bytes held and an
                // answer from 0, the first 5000000 are read and thrown away.
                skip = e - respStart;
            } else if (respStart > e) {
                platform::Log("http: odpoved zacina na %llu, cekano %llu - mezera v datech (%s)",
                              static_cast<unsigned long long>(respStart), static_cast<unsigned long long>(e),
                              description_.c_str());
            }
        }

        uint64_t received = 0, appended = 0;
        uint32_t transferError = 0;
        while (!stopRequested_.load()) {
            // The shared copy keeps the request object alive while stop() aborts it from another
            // thread.
            std::shared_ptr<AsyncHttp> request = CopyActiveRequest(connection_->active);
            if (!request) break;
            uint64_t available = 0;
            if (!request->queryDataAvailable(&available) || available == 0) {
                transferError = platform::http::LastError();
                break;
            }
            uint64_t chunk = std::min(available, kMaxStreamTransferRead);
            if (buffer.size() < chunk) buffer.resize(chunk);
            uint64_t got = 0;
            if (!request->readData(buffer.data(), chunk, &got) || got == 0) {
                transferError = platform::http::LastError();
                break;
            }
            received += got;
            // The skip may span chunks: with 70000 to skip and chunks of 65536, the first is
            // dropped whole, then 4464 of the second, and 61072 are appended.
            uint64_t dropped = std::min(got, skip);
            skip -= dropped;
            if (got > dropped) {
                if (!append(buffer.data() + dropped, got - dropped)) break;
                appended += got - dropped;
            }
        }
        AbortActiveRequest(connection_->active);
        if (stopRequested_.load()) break;
        // Counts appended bytes, not received ones, so data sent again does not pass for progress.
        if (appended >= kProductiveResponseBytes) failures = 0;

        e = receivedBytes();
        if (live_ || e < total_) {
            // An answer that ended early is a failure; so is a complete one that
            // brought nothing new (a server sending again only bytes we have),
            // or the loop would ask again at once for ever.
            const bool cutShort = expectedEnd == kUnknownLength || respStart + received < expectedEnd;
            // An answer that reached its announced end and brought new bytes is no failure; the
            // next pass asks for the rest without raising the count.
            if (cutShort || appended == 0) {
                ++failures;
                lastCause = transferError == 0 ? std::string("odpoved skoncila predcasne")
                                               : "prenos selhal (chyba " + std::to_string(transferError) + ")";
                platform::Log("http: vypadek proudu na %llu (%s)", static_cast<unsigned long long>(e),
                              description_.c_str());
            }
            first = false;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            eof_ = true;
        }
        dataArrived_.notify_all();
        break;
    }
    { std::lock_guard<std::mutex> lock(mutex_); }
    // Loop exits lead here, so a reader that tested its condition just before failed_ was set is
    // still woken.
    dataArrived_.notify_all();
}

} // namespace net
