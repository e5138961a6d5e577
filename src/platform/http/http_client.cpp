#include "platform/http/http_client.h"

#include "platform/files.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

// Above this many unread body bytes the transfer is paused until the reader
// catches up, so a slow reader never makes us buffer a whole response.
constexpr size_t kPauseAboveBytes = 2u << 20;
// Raw header blocks beyond this are not kept (a hostile server cannot make us
// allocate more); the status and the parsed pairs stay.
constexpr size_t kMaxRawHeaderBytes = 65536;
constexpr size_t kMaxHeaderPairs = 256;

// Header lines lose their line end and the blanks around their value.
std::string TrimBlanks(const std::string& text) {
    return platform::Trim(platform::TrimEnd(text, " \t\r\n"), " \t");
}

uint32_t MapCurlError(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return kErrorTimeout;
    case CURLE_URL_MALFORMAT:
        return kErrorInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kErrorUnrecognizedScheme;
    case CURLE_TOO_MANY_REDIRECTS:
        return kErrorRedirectFailed;
    case CURLE_OUT_OF_MEMORY:
        return kErrorOutOfMemory;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
        return kErrorInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
        return kErrorSecureFailure;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
    case CURLE_WRITE_ERROR:
        return kErrorConnectionError;
    case CURLE_ABORTED_BY_CALLBACK:
        return kErrorCancelled;
    default:
        return kErrorInternal;
    }
}

// The proxy comes from the environment as usual, but loopback addresses
// never go through one: the user's own no_proxy list plus the loopback names.
// Never destroyed: a worker the exit does not wait for (an opening given up on) may still set a request up while
// the program's statics are torn down.
const std::string& NoProxyList() {
    static const std::string* const list = new std::string([] {
        std::string out;
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            const char* value = std::getenv(name);
            if (value && *value) {
                out = value;
                break;
            }
        }
        if (out == "*") return out;
        if (!out.empty()) out += ",";
        out += "localhost,127.0.0.1,::1";
        return out;
    }());
    return *list;
}

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class RedirectCheck { Follow, Downgrade, Invalid };

static RedirectCheck CheckRedirect(const std::string& fromUrl, const std::string& location, std::string& out) {
    out.clear();
    if (location.empty()) return RedirectCheck::Invalid;
    CURLU* u = curl_url();
    if (!u) return RedirectCheck::Invalid;
    RedirectCheck check = RedirectCheck::Invalid;
    char* text = nullptr;
    char* scheme = nullptr;
    // The second set resolves a relative reference against the first.
    if (curl_url_set(u, CURLUPART_URL, fromUrl.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        std::string to = platform::ToLowerAscii(scheme);
        std::string from = platform::ToLowerAscii(fromUrl.substr(0, fromUrl.find(':')));
        if (to != "http" && to != "https") {
            check = RedirectCheck::Invalid;
        } else if (from == "https" && to == "http") {
            check = RedirectCheck::Downgrade;
        } else {
            check = RedirectCheck::Follow;
            out = text;
        }
    }
    curl_free(text);
    curl_free(scheme);
    curl_url_cleanup(u);
    return check;
}

std::string ResolveRedirect(const std::string& fromUrl, const std::string& location) {
    std::string out;
    CheckRedirect(fromUrl, location, out);
    return out;
}

bool SplitUrl(const std::string& url, UrlParts& out) {
    out = UrlParts{};
    // An address without a host ("http:///x") is refused, not read as host "x".
    size_t authority = url.find("://");
    if (authority == std::string::npos || authority + 3 >= url.size() ||
        std::strchr("/?#", url[authority + 3]) != nullptr)
        return false;
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
        out.scheme = platform::ToLowerAscii(scheme);
        out.host = host;
        out.port = std::atoi(port);
        out.pathAndQuery = (path && *path) ? path : "/";
        if (curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK && query) {
            out.pathAndQuery += "?";
            out.pathAndQuery += query;
        }
        ok = !out.host.empty();
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
    curl_free(query);
    curl_url_cleanup(u);
    return ok;
}

struct ConnectionCache::State {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* s = static_cast<ConnectionCache::State*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) s->locks[data].lock();
}

void UnlockShared(CURL*, curl_lock_data data, void* user) {
    auto* s = static_cast<ConnectionCache::State*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) s->locks[data].unlock();
}

} // namespace

ConnectionCache::ConnectionCache() : s_(std::make_unique<State>()) {}

ConnectionCache::~ConnectionCache() {
    // Every request holds the cache, so none is attached any more: this closes the kept connection.
    if (s_->share) curl_share_cleanup(s_->share);
}

std::shared_ptr<ConnectionCache> ConnectionCache::create() {
    GlobalInit();
    std::shared_ptr<ConnectionCache> cache(new ConnectionCache());
    State& s = *cache->s_;
    s.share = curl_share_init();
    if (!s.share) {
        SetLastError(kErrorOutOfMemory);
        return nullptr;
    }
    curl_share_setopt(s.share, CURLSHOPT_LOCKFUNC, LockShared);
    curl_share_setopt(s.share, CURLSHOPT_UNLOCKFUNC, UnlockShared);
    curl_share_setopt(s.share, CURLSHOPT_USERDATA, &s);
    if (curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        SetLastError(kErrorInternal);
        return nullptr;
    }
    return cache;
}

struct Request::State {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::shared_ptr<ConnectionCache> connections; // outlives the easy handle, which uses it

    std::string method;
    std::string originalMethod;
    std::string url;
    std::string body;
    std::vector<std::string> extraHeaders;
    Limits limits;
    std::string userAgent;
    RedirectPolicy policy = RedirectPolicy::DisallowToHttp;
    int redirects = 0;

    bool started = false; // handle added to the multi handle
    bool connected = false;
    bool uploadDone = false;
    bool headersDone = false;
    bool redirectPending = false;
    bool transferDone = false;
    CURLcode result = CURLE_OK;
    uint32_t deadError = 0; // a failure that ended this request for good

    int status = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string raw;
    bool rawTooLarge = false;

    std::vector<char> buffer; // body bytes not yet read, from bufferHead on
    size_t bufferHead = 0;
    bool paused = false;
    // While a read waits with nothing buffered, arriving bytes go straight
    // into the reader's memory, saving a copy.
    char* direct = nullptr;
    size_t directSize = 0;
    size_t directFilled = 0;

    Clock::time_point lastActivity;

    size_t buffered() const { return buffer.size() - bufferHead; }
};

namespace {

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Request::State*>(user);
    size_t n = size * count;
    s->lastActivity = Clock::now();
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0 || line.compare(0, 4, "ICY ") == 0) {
        // A new answer begins (an interim 1xx or a redirect before): keep only this one.
        s->headers.clear();
        s->raw.clear();
        s->rawTooLarge = false;
        s->headersDone = false;
        s->redirectPending = false;
        std::string trimmed = TrimBlanks(line);
        size_t sp = trimmed.find(' ');
        s->status = 0;
        s->statusText.clear();
        if (sp != std::string::npos) {
            s->status = std::atoi(trimmed.c_str() + sp + 1);
            size_t sp2 = trimmed.find(' ', sp + 1);
            if (sp2 != std::string::npos) s->statusText = trimmed.substr(sp2 + 1);
        }
    } else if (line == "\r\n" || line == "\n") {
        if (s->status >= 200) {
            s->headersDone = true;
            if (IsRedirectStatus(s->status) && s->policy != RedirectPolicy::Never) {
                for (auto& [name, value] : s->headers)
                    if (platform::EqualsAsciiNoCase(name, "Location")) {
                        s->redirectPending = true;
                        break;
                    }
            }
        }
    } else {
        size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0 && s->headers.size() < kMaxHeaderPairs)
            s->headers.emplace_back(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
    }
    if (!s->rawTooLarge) {
        if (s->raw.size() + n > kMaxRawHeaderBytes) {
            s->rawTooLarge = true;
            s->raw.clear();
        } else {
            s->raw.append(data, n);
        }
    }
    return n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Request::State*>(user);
    size_t n = size * count;
    s->lastActivity = Clock::now();
    // The body of a redirect we are about to follow is of no use.
    if (s->redirectPending) return n;
    if (s->direct && s->directFilled < s->directSize && s->buffered() == 0) {
        size_t take = std::min(n, s->directSize - s->directFilled);
        std::memcpy(s->direct + s->directFilled, data, take);
        s->directFilled += take;
        data += take;
        if (take == n) return n;
        s->buffer.insert(s->buffer.end(), data, data + (n - take));
        return n;
    }
    if (s->buffered() >= kPauseAboveBytes) {
        s->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (s->bufferHead > 0 && s->bufferHead == s->buffer.size()) {
        s->buffer.clear();
        s->bufferHead = 0;
    } else if (s->bufferHead > (1u << 20)) {
        s->buffer.erase(s->buffer.begin(), s->buffer.begin() + static_cast<std::ptrdiff_t>(s->bufferHead));
        s->bufferHead = 0;
    }
    s->buffer.insert(s->buffer.end(), data, data + n);
    return n;
}

int OnPrereq(void* user, char*, char*, int, int) {
    auto* s = static_cast<Request::State*>(user);
    s->connected = true;
    if (s->body.empty()) s->uploadDone = true;
    s->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* s = static_cast<Request::State*>(user);
    static_cast<void>(dlnow);
    if (ultotal <= 0 || ulnow >= ultotal) {
        if (!s->uploadDone && s->connected) s->uploadDone = true;
    }
    return 0;
}

} // namespace

Request::Request() : s_(std::make_unique<State>()) {}

Request::~Request() {
    if (s_->multi && s_->easy && s_->started) curl_multi_remove_handle(s_->multi, s_->easy);
    if (s_->easy) curl_easy_cleanup(s_->easy);
    if (s_->multi) curl_multi_cleanup(s_->multi);
    if (s_->headerList) curl_slist_free_all(s_->headerList);
}

std::unique_ptr<Request> Request::open(const std::string& method, const std::string& url, const Limits& limits,
                                       const std::string& userAgent, std::shared_ptr<ConnectionCache> connections) {
    GlobalInit();
    UrlParts parts;
    if (!SplitUrl(url, parts)) {
        SetLastError(kErrorInvalidUrl);
        return nullptr;
    }
    if (parts.scheme != "http" && parts.scheme != "https") {
        SetLastError(kErrorUnrecognizedScheme);
        return nullptr;
    }
    std::unique_ptr<Request> request(new Request());
    State& s = *request->s_;
    s.method = method;
    s.originalMethod = method;
    s.url = url;
    s.limits = limits;
    s.userAgent = userAgent;
    s.connections = std::move(connections);
    s.multi = curl_multi_init();
    s.easy = curl_easy_init();
    if (!s.multi || !s.easy) {
        SetLastError(kErrorOutOfMemory);
        return nullptr;
    }
    return request;
}

void Request::setRedirectPolicy(RedirectPolicy policy) {
    s_->policy = policy;
}

bool Request::addHeader(const std::string& name, const std::string& value) {
    if (closed_) {
        SetLastError(kErrorCancelled);
        return false;
    }
    if (s_->started || name.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    s_->extraHeaders.push_back(name + ": " + value);
    return true;
}

namespace {

bool HasHeader(const std::vector<std::string>& lines, const char* name) {
    size_t n = std::strlen(name);
    for (const std::string& line : lines)
        if (line.size() > n && line[n] == ':' && platform::EqualsAsciiNoCase(line.substr(0, n), name)) return true;
    return false;
}

// Status lines taken like "HTTP/1.0 200": the answer of a SHOUTcast v1 radio server. Made once, kept for the
// life of the process.
curl_slist* StatusLineAliases() {
    static curl_slist* const aliases = curl_slist_append(nullptr, "ICY 200 OK");
    return aliases;
}

// Sets the easy handle up for the current address and method and adds it to
// the multi handle; used for the first attempt and for every redirect.
bool StartTransfer(Request::State& s) {
    CURL* e = s.easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Host names are looked up on a thread of the library's own. Without this, ending a transfer whose lookup is
    // still running (a closed request, a name server that does not answer) waits for the lookup, up to its own
    // time-outs: the driving thread could then not be joined when its worker is cancelled. With it the lookup
    // thread is left to end by itself.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTP200ALIASES, StatusLineAliases());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOPROXY, NoProxyList().c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, s.userAgent.c_str());
    if (s.limits.connectMs > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.limits.connectMs));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &s);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &s);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (s.connections) {
        // The connection stays in the cache for the next request to the same server; only one is kept.
        curl_easy_setopt(e, CURLOPT_SHARE, s.connections->state().share);
        curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
    }

    if (s.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (s.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, s.method.c_str());
    }
    if (!s.body.empty() || s.method == "POST" || s.method == "PUT") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
        if (s.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, s.method.c_str());
    }

    if (s.headerList) curl_slist_free_all(s.headerList);
    s.headerList = nullptr;
    // Send only what the caller asked for: no default Accept, Expect or form content type.
    std::vector<std::string> lines = s.extraHeaders;
    if (!HasHeader(lines, "Accept")) lines.push_back("Accept:");
    if (!HasHeader(lines, "Expect")) lines.push_back("Expect:");
    if (!HasHeader(lines, "Content-Type")) lines.push_back("Content-Type:");
    for (const std::string& line : lines) {
        curl_slist* next = curl_slist_append(s.headerList, line.c_str());
        if (!next) return false;
        s.headerList = next;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headerList);

    s.connected = false;
    s.uploadDone = false;
    s.headersDone = false;
    s.redirectPending = false;
    s.transferDone = false;
    s.result = CURLE_OK;
    s.status = 0;
    s.statusText.clear();
    s.headers.clear();
    s.raw.clear();
    s.rawTooLarge = false;
    s.buffer.clear();
    s.bufferHead = 0;
    s.paused = false;
    if (curl_multi_add_handle(s.multi, e) != CURLM_OK) return false;
    s.started = true;
    return true;
}

} // namespace

// Drives the transfer on the calling thread until done(s) holds, the request
// fails, stalls beyond its phase limit, or is closed from another thread.
// Follows redirects on the way.
// Runs the transfer until done(s) holds. Redirects are followed only when
// asked: sending stops at the first answer, so a redirect chain (and its
// failure) always belongs to receiving the response, however fast the
// server answers.
template <typename Done>
static bool Pump(Request::State& s, const std::atomic<bool>& closed, Done done, bool followRedirects = true) {
    if (s.deadError != 0) {
        SetLastError(s.deadError);
        return false;
    }
    auto fail = [&](uint32_t code) {
        s.deadError = code;
        SetLastError(code);
        return false;
    };
    Clock::time_point waitStart = Clock::now();
    for (;;) {
        if (closed.load()) return fail(kErrorCancelled);
        if (s.paused && s.buffered() < kPauseAboveBytes / 2) {
            s.paused = false;
            curl_easy_pause(s.easy, CURLPAUSE_CONT);
        }
        int running = 0;
        if (curl_multi_perform(s.multi, &running) != CURLM_OK) return fail(kErrorInternal);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(s.multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == s.easy) {
                s.transferDone = true;
                s.result = msg->data.result;
            }
        }
        if (closed.load()) return fail(kErrorCancelled);

        if (followRedirects && s.headersDone && s.redirectPending) {
            std::string location;
            for (auto& [name, value] : s.headers)
                if (platform::EqualsAsciiNoCase(name, "Location")) {
                    location = value;
                    break;
                }
            std::string next;
            RedirectCheck check = CheckRedirect(s.url, location, next);
            if (check == RedirectCheck::Downgrade) {
                // Never from https to http: the 3xx answer itself is the result.
                s.redirectPending = false;
            } else if (check != RedirectCheck::Follow) {
                return fail(kErrorRedirectFailed);
            } else if (++s.redirects > kMaxRedirects) {
                return fail(kErrorRedirectFailed);
            } else {
                if (s.status == 303 ||
                    ((s.status == 301 || s.status == 302) && s.method != "GET" && s.method != "HEAD")) {
                    s.method = "GET";
                    s.body.clear();
                }
                curl_multi_remove_handle(s.multi, s.easy);
                s.started = false;
                s.url = next;
                if (!StartTransfer(s)) return fail(kErrorInternal);
                waitStart = Clock::now();
                continue;
            }
        }

        if (done(s)) return true;
        if (s.transferDone) {
            if (s.result != CURLE_OK) {
                fail(closed.load() ? kErrorCancelled : MapCurlError(s.result));
                SetLastErrorDetail(curl_easy_strerror(s.result));
                return false;
            }
            return true; // the caller's check sees the finished transfer
        }

        // Stall timers: the connect phase is bounded by the connect limit
        // (curl enforces it); afterwards nothing may stand still longer than
        // the send or receive limit.
        Clock::time_point now = Clock::now();
        int64_t limit = !s.connected ? 0 : (s.uploadDone ? s.limits.receiveMs : s.limits.sendMs);
        int waitMs = 1000;
        if (limit > 0) {
            Clock::time_point from = std::max(waitStart, s.lastActivity);
            int64_t idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
            if (idle >= limit) return fail(kErrorTimeout);
            waitMs = static_cast<int>(std::min<int64_t>(waitMs, limit - idle));
        }
        if (curl_multi_poll(s.multi, nullptr, 0, std::max(waitMs, 1), nullptr) != CURLM_OK) return fail(kErrorInternal);
    }
}

bool Request::send(const std::string& body) {
    State& s = *s_;
    if (closed_) {
        SetLastError(kErrorCancelled);
        return false;
    }
    if (s.started || s.transferDone) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    s.body = body;
    s.lastActivity = Clock::now();
    if (!StartTransfer(s)) {
        SetLastError(kErrorInternal);
        return false;
    }
    return Pump(
        s, closed_, [](State& st) { return st.connected || st.headersDone; }, false);
}

bool Request::receiveResponse() {
    State& s = *s_;
    if (closed_) {
        SetLastError(kErrorCancelled);
        return false;
    }
    if (!s.started) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    bool ok = Pump(s, closed_, [](State& st) { return st.headersDone && !st.redirectPending; });
    if (ok && !s.headersDone) {
        // The transfer ended without an answer.
        s.deadError = kErrorInvalidServerResponse;
        SetLastError(s.deadError);
        return false;
    }
    return ok;
}

int Request::status() const {
    return s_->status;
}
std::string Request::statusText() const {
    return s_->statusText;
}
const std::vector<std::pair<std::string, std::string>>& Request::headers() const {
    return s_->headers;
}
const std::string& Request::rawHeaders() const {
    return s_->raw;
}
std::string Request::url() const {
    return s_->url;
}

bool Request::header(const std::string& name, std::string& value) const {
    for (auto& [n, v] : s_->headers)
        if (platform::EqualsAsciiNoCase(n, name)) {
            value = v;
            return true;
        }
    return false;
}

bool Request::queryDataAvailable(uint64_t& count) {
    State& s = *s_;
    count = 0;
    if (closed_) {
        SetLastError(kErrorCancelled);
        return false;
    }
    if (!s.headersDone) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (s.paused && s.buffered() < kPauseAboveBytes / 2) {
        s.paused = false;
        curl_easy_pause(s.easy, CURLPAUSE_CONT);
    }
    if (s.buffered() == 0 && !s.transferDone) {
        if (!Pump(s, closed_, [](State& st) { return st.buffered() > 0; })) return false;
    }
    if (s.buffered() == 0 && s.transferDone && s.result != CURLE_OK) {
        uint32_t code = MapCurlError(s.result);
        SetLastError(code);
        SetLastErrorDetail(curl_easy_strerror(s.result));
        return false;
    }
    count = s.buffered();
    return true;
}

bool Request::read(void* buffer, uint64_t size, uint64_t& count) {
    State& s = *s_;
    count = 0;
    if (size > 0 && !closed_ && s.headersDone && s.deadError == 0 && s.buffered() == 0 && !s.transferDone &&
        !s.paused) {
        s.direct = static_cast<char*>(buffer);
        s.directSize = static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX));
        s.directFilled = 0;
        bool ok = Pump(s, closed_, [](State& st) { return st.directFilled > 0 || st.buffered() > 0; });
        size_t filled = s.directFilled;
        s.direct = nullptr;
        s.directSize = 0;
        s.directFilled = 0;
        if (filled > 0) {
            // Bytes that arrived count even when the transfer failed right after them.
            count = filled;
            return true;
        }
        if (!ok) return false;
    }
    uint64_t available = 0;
    if (!queryDataAvailable(available)) return false;
    uint64_t n = std::min<uint64_t>(available, size);
    if (n > 0) {
        std::memcpy(buffer, s.buffer.data() + s.bufferHead, n);
        s.bufferHead += n;
        if (s.bufferHead == s.buffer.size()) {
            s.buffer.clear();
            s.bufferHead = 0;
        }
    }
    count = n;
    return true;
}

void Request::close() {
    if (closed_.exchange(true)) return;
    // Thread-safe by design: ends a curl_multi_poll of the driving thread at once.
    if (s_->multi) curl_multi_wakeup(s_->multi);
}

} // namespace platform::http
