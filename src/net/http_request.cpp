/*
 * Performs one blocking HTTP exchange on the calling thread. SendHttpRequest picks the cancel
 * token and hands over to Attempt, which checks the input, builds the request, registers it with
 * the token, sends it and collects status, headers, final address and body. Each failing step
 * leaves through Fail with its text. Back in SendHttpRequest, a failure under a cancelled token is
 * turned into the one fixed cancel answer.
 */
#include "net/http_request.h"

#include "net/async_http.h"
#include "net/net_workers.h"
#include "platform/text_convert.h"

#include <algorithm>

namespace net {

namespace {

using platform::http::LastError;

// Taking unsigned char matters: bytes of 128 and above, as in UTF-8 text, would be negative as
// signed char and count as control characters.
bool IsCtlOrBlank(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == ' ';
}

// True when the request carries a body or credentials, which a followed redirect could pass on to
// an address the caller did not name. Attempt then forbids redirects.
bool IsSensitive(const HttpRequest& request) {
    if (!request.body.empty()) return true;
    for (const auto& [name, value] : request.headers)
        if (platform::EqualsAsciiNoCase(name, "Authorization") || platform::EqualsAsciiNoCase(name, "X-Emby-Token") ||
            platform::EqualsAsciiNoCase(name, "X-Emby-Authorization") || platform::EqualsAsciiNoCase(name, "Cookie"))
            return true;
    return false;
}

// Drops a partly read body, but leaves status, headers and final address as far as they were
// filled in. Returns false so that a step can fail in one statement.
bool Fail(HttpResponse& response, std::string text) {
    response.body.clear();
    response.error = std::move(text);
    return false;
}

// Reads the last error at the moment of the call, so use it directly after the step that failed.
std::string WithError(const char* prefix) {
    return std::string(prefix) + WinHttpErrorText(LastError());
}

// Unregisters the request from its token on every way out.
struct TokenRegistration {
    // Stays null until registration succeeds, so a refused request is not unregistered.
    HttpCancel* token = nullptr;
    ~TokenRegistration() {
        if (token) token->unregisterRequest();
    }
};

// token: the caller's own or the network worker's the request runs on (may be null).
bool Attempt(const HttpRequest& request, const std::shared_ptr<HttpCancel>& token, HttpResponse& response) {
    // Clears what an earlier use of the same response object left behind.
    response = HttpResponse{};
    if (token && token->isCancelled()) return Fail(response, "zruseno");

    if (request.url.empty() || request.url.size() > 8192 ||
        std::any_of(request.url.begin(), request.url.end(), [](char c) { return IsCtlOrBlank(c); }))
        return Fail(response, "neplatna adresa");
    if (request.method.empty() || request.method.size() > 16 ||
        std::any_of(request.method.begin(), request.method.end(), [](char c) { return IsCtlOrBlank(c); }))
        return Fail(response, "neplatna metoda");
    // A line break in a name or value would start another header line, and a colon in a name would
    // move the split between name and value. Values may contain blanks, but no other control
    // character, tab included.
    for (const auto& [name, value] : request.headers) {
        bool nameOk = !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
            return IsCtlOrBlank(static_cast<unsigned char>(c)) || c == ':';
        });
        bool valueOk = std::none_of(value.begin(), value.end(), [](char c) {
            unsigned char u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        });
        if (!nameOk || !valueOk) return Fail(response, "neplatna hlavicka pozadavku");
    }

    platform::http::UrlParts parts;
    if (!platform::http::SplitUrl(request.url, parts)) return Fail(response, "neplatna adresa");
    if (parts.scheme != "http" && parts.scheme != "https")
        return Fail(response, "adresa musi byt http:// nebo https://");

    // Compared as unsigned, so a negative limit means the cap.
    uint32_t t = request.timeoutMs == 0 ? 8000u : static_cast<uint32_t>(request.timeoutMs);
    // The longer cap of 600000 ms needs a token in the request itself; one taken from the worker
    // does not count. Without it a limit of -1 becomes 4294967295 and is cut to 120000.
    t = std::min<uint32_t>(t, request.cancel ? 600000u : 120000u);
    HttpSession session;
    session.userAgent = "Ulvo";
    session.limits = {t, t, t};

    std::shared_ptr<AsyncHttp> http = AsyncHttp::openRequest(session, request.method, request.url);
    if (!http) return Fail(response, WithError("pozadavek se nepovedlo sestavit: "));

    // Declared after http, so it is destroyed first and the request is unregistered before this
    // function lets go of it.
    TokenRegistration registration;
    if (token) {
        // Registered before anything is sent, so a cancel can reach the blocking steps below. A
        // refusal is reported as a cancel.
        if (!token->registerRequest(http)) return Fail(response, "zruseno");
        registration.token = token.get();
    }

    // When the redirect ban cannot be set, the request is not sent at all.
    if (IsSensitive(request) && !http->setRedirectPolicy(platform::http::RedirectPolicy::Never))
        return Fail(response, "nelze zabezpecit presmerovani");

    for (const auto& [name, value] : request.headers)
        if (!http->addHeader(name, value)) return Fail(response, WinHttpErrorText(LastError()));

    if (!http->sendRequest(request.body)) return Fail(response, WinHttpErrorText(LastError()));
    if (!http->receiveResponse()) return Fail(response, WithError("odpoved neprisla: "));

    int status = 0;
    if (!http->queryStatus(&status)) return Fail(response, WithError("odpoved bez stavoveho kodu: "));
    response.status = status;

    std::string raw;
    // Headers are optional: when they cannot be read or exceed 65536 bytes, the list stays empty
    // and the request still succeeds.
    if (http->queryRawHeaders(raw) && !raw.empty() && raw.size() <= 65536) ParseRawHeaders(raw, response);

    std::string finalUrl;
    if (http->queryUrl(finalUrl) && !finalUrl.empty() && finalUrl.size() <= 16384) response.finalUrl = finalUrl;
    if (response.finalUrl.empty()) response.finalUrl = request.url;

    // The cap is checked as the bytes arrive, so an oversized answer is never held whole.
    std::string piece(16384, '\0');
    for (;;) {
        uint64_t available = 0;
        if (!http->queryDataAvailable(&available)) return Fail(response, WithError("cteni odpovedi selhalo: "));
        if (available == 0) return true;
        uint64_t got = 0;
        if (!http->readData(piece.data(), std::min<uint64_t>(available, piece.size()), &got))
            return Fail(response, WithError("cteni odpovedi selhalo: "));
        if (got == 0) return true;
        // Checked before appending. A body of exactly the maximum passes; with 4194000 bytes held
        // and the default cap of 4194304, a piece of 400 fails.
        if (response.body.size() + got > request.maxResponseBytes)
            return Fail(response, "odpoved je vetsi nez strop " + std::to_string(request.maxResponseBytes) + " B");
        response.body.append(piece.data(), got);
    }
}

} // namespace

bool SendHttpRequest(const HttpRequest& request, HttpResponse& response) {
    // The request's own token wins over the worker's. The local shared pointer keeps it alive for
    // the whole call.
    const std::shared_ptr<HttpCancel> token = request.cancel ? request.cancel : CurrentWorkerCancel();
    bool ok = Attempt(request, token, response);
    // A cancel can surface as any network error, so the whole response is replaced, status and
    // headers included. An answer that was complete before the cancel stays a success.
    if (!ok && token && token->isCancelled()) {
        response = HttpResponse{};
        response.error = "zruseno";
    }
    return ok;
}

std::string WinHttpErrorText(uint32_t code) {
    return platform::http::ErrorText(code);
}

// Lines without a colon, such as "HTTP/1.1 200 OK", and lines that begin with one are skipped.
// Blanks and tabs around the value are cut: "Content-Type:  text/html " gives "Content-Type" and
// "text/html". Repeated names stay separate entries in their order.
void ParseRawHeaders(const std::string& raw, HttpResponse& response) {
    size_t pos = 0;
    // pos may equal the size after a final line break; the line is then empty and the loop ends.
    // The limit of 256 includes entries already in the response.
    while (pos <= raw.size() && response.headers.size() < 256) {
        size_t end = raw.find("\r\n", pos);
        size_t lineEnd = end == std::string::npos ? raw.size() : end;
        std::string line = raw.substr(pos, lineEnd - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            size_t b = colon + 1, e = line.size();
            while (b < e && (line[b] == ' ' || line[b] == '\t'))
                ++b;
            while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t'))
                --e;
            response.headers.emplace_back(line.substr(0, colon), line.substr(b, e - b));
        }
        if (end == std::string::npos) break;
        pos = end + 2;
    }
}

} // namespace net
