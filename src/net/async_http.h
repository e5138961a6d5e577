#pragma once

#include "platform/http/http_client.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace net {

// Settings a request is opened with: the agent name and the stall limits of
// each phase (milliseconds), and the connections its requests keep open for
// the next request to the same server (none: each request connects anew).
// Stands in for a session handle.
struct HttpSession {
    std::string userAgent = "Ulvo";
    platform::http::Limits limits;
    std::shared_ptr<platform::http::ConnectionCache> connections;
};

// One HTTP request driven by blocking calls on a worker thread, breakable at
// once from any other thread by close().
//
// Always held through shared pointers (create/openRequest). One thread drives
// a request at a time; close() may come from any thread. Every call returns
// false on failure with the reason in the calling thread's last error
// (platform::http::LastError(), WinHTTP numbering); a closed request fails
// every call at once with 12017 ("zruseno").
class AsyncHttp {
public:
    // Wraps an opened request; never returns null for a non-null request.
    static std::shared_ptr<AsyncHttp> create(std::unique_ptr<platform::http::Request> request);
    // Opens a request for method and absolute address; null with the last
    // error set when the address cannot be used.
    static std::shared_ptr<AsyncHttp> openRequest(const HttpSession& session, const std::string& method,
                                                  const std::string& url);
    ~AsyncHttp();
    AsyncHttp(const AsyncHttp&) = delete;
    AsyncHttp& operator=(const AsyncHttp&) = delete;

    bool addHeader(const std::string& name, const std::string& value);
    bool setRedirectPolicy(platform::http::RedirectPolicy policy);

    // Blocking: connects and sends the request with the body (may be empty).
    bool sendRequest(const std::string& body);
    // Blocking: until the final answer's headers are in.
    bool receiveResponse();
    // Blocking: bytes ready now (0 = the body ended).
    bool queryDataAvailable(uint64_t* count);
    // Blocking: reads up to size bytes into buffer (0 read = the body ended).
    bool readData(void* buffer, uint64_t size, uint64_t* count);

    // Non-blocking queries of the answer.
    bool queryStatus(int* status);
    bool queryStatusText(std::string& text);
    // One header value of at most 511 bytes; a longer one fails with 122
    // (insufficient buffer), an absent one with 12150 (header not found).
    bool queryHeader(const std::string& name, std::string& out);
    // The raw header block, status line first, "\r\n" separated.
    bool queryRawHeaders(std::string& out);
    // Address of the final answer after redirects.
    bool queryUrl(std::string& out);

    // Any thread; idempotent. Ends a wait of the driving thread at once.
    void close();
    bool isClosed();

private:
    explicit AsyncHttp(std::unique_ptr<platform::http::Request> request);
    // The request when still open; null (last error 12017) once closed.
    platform::http::Request* openHandle();

    std::mutex handleMutex_;
    std::unique_ptr<platform::http::Request> handle_;
    bool closed_ = false;
};

constexpr uint32_t kErrorHeaderNotFound = 12150;

// A cancel token a caller hands to SendHttpRequest and may later cancel from
// any thread. Created with std::make_shared by its user.
class HttpCancel {
public:
    // Marks the token cancelled (for good) and closes the request running under it.
    void cancel();
    bool isCancelled();

    // Used by the request that runs under the token: false when the token is
    // already cancelled (then nothing is registered).
    bool registerRequest(const std::shared_ptr<AsyncHttp>& request);
    void unregisterRequest();

private:
    std::mutex mutex_;
    std::weak_ptr<AsyncHttp> active_;
    bool cancelled_ = false;
};

// The request whose answer a worker is reading, reachable by a stopping
// thread. The mutex guards only the pointer.
struct ActiveRequestSlot {
    std::mutex mutex;
    std::shared_ptr<AsyncHttp> active;
};

// Replaces the slot's request (the previous one loses this reference).
void StoreActiveRequest(ActiveRequestSlot& slot, std::shared_ptr<AsyncHttp> request);
// A copy of the slot's pointer (may be empty), to use without the lock.
std::shared_ptr<AsyncHttp> CopyActiveRequest(ActiveRequestSlot& slot);
// Empties the slot and closes the request that was in it, outside the lock.
void AbortActiveRequest(ActiveRequestSlot& slot);

} // namespace net
