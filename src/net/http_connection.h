#pragma once

#include "net/async_http.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace net {

constexpr uint64_t kUnknownLength = ~uint64_t{0};

// What the HTTP byte sources of one address talk through: the address, the
// session settings and the one request whose answer is open. Owned by exactly
// one byte source; destroying it aborts the open request.
struct HttpConnection {
    HttpConnection() = default;
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    HttpSession session;
    std::string url;  // full address the requests go to
    std::string path; // path and query as sent, "/" when the address has none
    bool secure = false;
    ActiveRequestSlot active;
};

// The classified answer to a ranged GET.
struct RangeReply {
    bool ok = false;        // a 2xx answer whose body is open in the connection's slot
    bool permanent = false; // not worth retrying
    std::string error;      // Czech text when not ok
    int32_t status = 0;
    uint64_t rangeStart = 0;
    uint64_t rangeEnd = kUnknownLength; // just past the body's last byte
    uint64_t total = kUnknownLength;    // length of the whole resource
    bool hasContentRange = false;
    bool acceptRanges = false;
};

// Sends "GET" with "Range: bytes=<start>-" (no Range header when start is
// kUnknownLength) and waits for the answer's headers on the calling thread.
// On success the request stays open in connection.active with its body
// unread; on failure the slot is empty. Another thread breaks the wait by
// aborting the slot. stopFlag (may be null) is checked once before sending.
RangeReply SendRangeRequest(HttpConnection& connection, uint64_t start, const std::atomic<bool>* stopFlag);

// Parses "bytes first-last/total" (total "*" = kUnknownLength); false when
// malformed, overflowing, or last < first or last >= total.
bool ParseContentRange(const std::string& value, uint64_t& first, uint64_t& last, uint64_t& total);

// Pause in milliseconds before a reconnect, by the failures counted so far:
// none for 0 and 1, then 1, 2, 4, 8 and from 6 failures on 15 seconds
// (divided by the pause divisor below).
int ReconnectPauseMs(int failures);

// The time limits of the HTTP and HLS byte sources: how long a transfer may
// stand still before it counts as broken (20 s) and a divisor of the pauses
// between reconnects (1). Tests shorten them; any thread.
struct HttpSourceTimings {
    int64_t receiveStallMs = 20000;
    int pauseDivisor = 1;
};
HttpSourceTimings GetHttpSourceTimings();
void SetHttpSourceTimingsForTesting(const HttpSourceTimings& timings);

} // namespace net
