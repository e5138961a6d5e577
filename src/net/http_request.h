#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net {

class HttpCancel;

// One blocking HTTP request as its caller describes it.
struct HttpRequest {
    std::string method = "GET";
    std::string url; // absolute http or https address, UTF-8
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                    // empty = no body
    int32_t timeoutMs = 8000;            // stall limit of each phase; 0 = 8000
    uint64_t maxResponseBytes = 4194304; // largest body accepted
    std::shared_ptr<HttpCancel> cancel;  // optional
};

struct HttpResponse {
    int32_t status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // final answer's, at most 256
    std::string finalUrl;
    std::string error; // Czech text, empty on success
};

// Sends one request and reads the whole answer on the calling (worker)
// thread. True when a complete answer came, whatever its status; false with a
// Czech text in error otherwise (the body is then empty). A request cancelled
// through its token always ends with exactly "zruseno"; one without a token
// of its own sent on a network worker (net/net_workers.h) runs under the
// worker's token. A request with a body
// or an Authorization, X-Emby-Token, X-Emby-Authorization or Cookie header
// never follows a redirect. Each call has its own connection; nothing is
// logged. Any number of calls may run at once.
bool SendHttpRequest(const HttpRequest& request, HttpResponse& response);

// The Czech text for a network error number.
std::string WinHttpErrorText(uint32_t code);

// Appends the "Name: value" pairs of a raw "\r\n" separated header block.
void ParseRawHeaders(const std::string& raw, HttpResponse& response);

} // namespace net
