#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Our small HTTP client layer: one request at a time per object, driven with
// blocking calls by one worker thread, and breakable from any other thread.
//
// Errors are numbers in the WinHTTP numbering that the rest of the program
// words through ErrorText (12002 time-out, 12017 cancelled, ...). A failing
// call returns false and leaves its number in the calling thread's last error
// (LastError), like the system calls this layer stands in for.
//
// Limits are stall timers: a phase fails with 12002 when nothing moves for
// that long; a steadily moving transfer never times out. Redirects are
// followed by this layer (at most 10, never from https to http; with
// RedirectPolicy::Never the 3xx answer itself is returned). Only the final
// answer's headers are kept. HTTP/1.1, no content decoding: the body is
// handed over as the server sent it.
namespace platform::http {

constexpr uint32_t kErrorOutOfMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorTimeout = 12002;
constexpr uint32_t kErrorInternal = 12004;
constexpr uint32_t kErrorInvalidUrl = 12005;
constexpr uint32_t kErrorUnrecognizedScheme = 12006;
constexpr uint32_t kErrorNameNotResolved = 12007;
constexpr uint32_t kErrorCancelled = 12017;
constexpr uint32_t kErrorCannotConnect = 12029;
constexpr uint32_t kErrorConnectionError = 12030;
constexpr uint32_t kErrorInvalidServerResponse = 12152;
constexpr uint32_t kErrorRedirectFailed = 12156;
constexpr uint32_t kErrorSecureFailure = 12175;

// The Czech text for an error number (the one table of the program);
// "chyba WinHTTP <n>" for numbers without a text of their own.
std::string ErrorText(uint32_t code);

// The calling thread's last error number (0 = none) and its setter, which
// also clears the detail.
uint32_t LastError();
void SetLastError(uint32_t code);
// The transfer library's own words for the last error (a static text, for a
// TLS failure the reason), or null.
const char* LastErrorDetail();
void SetLastErrorDetail(const char* detail);
// ErrorText of the last error, with the detail after ": " for a TLS failure.
std::string LastErrorText();

// Stall limits in milliseconds; 0 or less means no limit for that phase.
// connectMs covers name resolution and the TCP/TLS connect.
struct Limits {
    int64_t connectMs = 8000;
    int64_t sendMs = 8000;
    int64_t receiveMs = 8000;
};

enum class RedirectPolicy {
    Never,          // the 3xx answer is returned as it is
    DisallowToHttp, // follow, except from https to http (then the 3xx is returned)
};

constexpr int kMaxRedirects = 10;

// Sets the transfer library up for the process (once; every request does it itself). Whatever must still run
// before the library's own exit handlers calls it before it registers its own (see net/net_workers.h).
void GlobalInit();

// Redirect rule: the absolute address a Location value leads to from the
// address that answered, or empty when it must not be followed (unparsable,
// not http/https, or from https to http).
std::string ResolveRedirect(const std::string& fromUrl, const std::string& location);

// True when the text is an absolute http or https address this layer can send.
// Splits it into scheme ("http"/"https"), host, port and path with query.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string pathAndQuery; // "/" when the address has no path
};
bool SplitUrl(const std::string& url, UrlParts& out);

// Connections kept open between requests: the requests opened with the same
// cache reuse its connection to the same host and port instead of connecting
// anew. It holds at most one idle connection (one to another server replaces
// it). Its requests must run on one thread at a time; each holds the cache, so
// it lives as long as the last of them.
class ConnectionCache {
public:
    static std::shared_ptr<ConnectionCache> create();
    ~ConnectionCache();
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    struct State;
    State& state() { return *s_; }

private:
    ConnectionCache();
    std::unique_ptr<State> s_;
};

// One HTTP request. Created by open(), then: addHeader..., send(),
// receiveResponse(), the header queries, and queryDataAvailable()/read() until
// the body ends. One thread drives it; close() may come from any thread at
// any time and makes a waiting call (and every later call) fail with 12017 at
// once. Destroy it only when no thread is inside one of its calls.
class Request {
public:
    // Null (last error 12005, or 12006 for a scheme other than http/https)
    // when the address cannot be used.
    static std::unique_ptr<Request> open(const std::string& method, const std::string& url, const Limits& limits,
                                         const std::string& userAgent,
                                         std::shared_ptr<ConnectionCache> connections = nullptr);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void setRedirectPolicy(RedirectPolicy policy);
    // One "Name: value" header line, kept for redirects too; before send().
    bool addHeader(const std::string& name, const std::string& value);

    // Connects and hands the request (with the body, may be empty) to the
    // server; blocks until the connection stands or fails.
    bool send(const std::string& body);
    // Blocks until the final answer's headers are in (after redirects).
    bool receiveResponse();

    int status() const;
    std::string statusText() const;
    // Final answer's headers in arrival order, and the raw block with the
    // status line ("\r\n" separated, ending in an empty line).
    const std::vector<std::pair<std::string, std::string>>& headers() const;
    const std::string& rawHeaders() const;
    // First value of a header, name compared ignoring ASCII case.
    bool header(const std::string& name, std::string& value) const;
    // Address of the final answer.
    std::string url() const;

    // Bytes that can be read now without waiting; blocks until there are
    // some or the body ended (count 0).
    bool queryDataAvailable(uint64_t& count);
    // Copies up to size bytes; blocks like queryDataAvailable; 0 = end of body.
    bool read(void* buffer, uint64_t size, uint64_t& count);

    // Any thread; idempotent.
    void close();
    bool isClosed() const { return closed_.load(); }

    struct State;

private:
    Request();
    std::unique_ptr<State> s_;
    std::atomic<bool> closed_{false};
};

} // namespace platform::http
