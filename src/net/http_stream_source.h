#pragma once

#include "io/byte_source.h"
#include "net/http_connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net {

constexpr uint64_t kStreamWindowBytes = 8388608;   // 8 MiB of history
constexpr uint64_t kStreamMaxAheadBytes = 6291456; // received but unread
constexpr uint64_t kStreamMaxReadBytes = 3145728;

// A sequential byte source for HTTP resources that cannot be read by ranges:
// live streams without a length (total kUnknownLength) and files whose server
// ignores Range. A reader thread reads the answer front to back into an 8 MiB
// ring; positions are absolute from the start of the first answer. When the
// connection breaks it reconnects with growing pauses: a known-length file
// resumes at the first missing byte (skipping what a server that ignores
// Range sends again), a live stream continues with what the server sends now
// and retries forever.
//
// Threading: read() blocks until the bytes arrived, the end, a failure or a
// stop; stop() from any thread ends every wait. The reader thread never gets
// more than 6 MiB ahead of the reader.
class HttpStreamSource : public io::ByteSource {
public:
    // Takes the connection with the first answer open. Throws
    // std::system_error when the reader thread cannot be started.
    HttpStreamSource(std::unique_ptr<HttpConnection> connection, uint64_t total, uint64_t firstResponseEnd,
                     std::string description);
    ~HttpStreamSource() override;

    uint64_t read(uint64_t position, void* destination, uint64_t length) override;
    uint64_t size() override { return total_; }
    bool isSeekable() override { return false; }
    bool failed() override { return failed_.load() || stopRequested_.load(); }
    std::string lastError() override;
    void stop() override;
    std::string describe() override;
    int64_t availableAt(uint64_t position) override;

    // Bytes received so far (the end of the received data).
    uint64_t receivedBytes();

private:
    void readerLoop();
    bool append(const uint8_t* bytes, uint64_t length);
    void failPermanently(const std::string& text);
    uint64_t windowStart() const; // caller holds mutex_

    std::unique_ptr<HttpConnection> connection_;
    const uint64_t total_;
    const bool live_;
    const uint64_t firstResponseEnd_;
    const std::string description_;
    std::mutex mutex_;
    std::condition_variable dataArrived_;
    std::condition_variable spaceFreed_;
    std::vector<uint8_t> window_;
    uint64_t writeEnd_ = 0;
    uint64_t readPos_ = 0;
    bool eof_ = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> failed_{false};
    std::string error_;
    std::thread thread_;
};

} // namespace net
