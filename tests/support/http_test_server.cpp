/*
 * Runs an HTTP server on the loopback address whose answers follow scripts, including delays,
 * stalls, early closes and failures on chosen requests. One thread accepts connections and gives
 * each a worker thread, which repeats serveRequest while the connection can be reused. A request
 * is read and logged, then answered by the handler or, when that gives nothing, by the route for
 * its path. The mutex guards the routes, the log, the handler and the lists of descriptors and
 * workers; it is released while the handler runs and while bytes are sent. Stopping works by
 * setting a flag that the loops check and shutting the sockets down, which wakes threads blocked
 * on them.
 */
#include "support/http_test_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const char* ReasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Other codes still need some phrase in the status line: 418 becomes "418 Status".
        return "Status";
    }
}

} // namespace

// Names compare without regard to case, and the first match in the order received wins.
std::string HttpTestServer::Request::header(const std::string& name) const {
    for (auto& [n, v] : headers)
        if (Lower(n) == Lower(name)) return v;
    return {};
}

// Each byte depends only on its absolute position, so pieces made separately join up exactly. The
// shifted terms keep the content from repeating every 256 bytes: position 0 gives 0, while
// position 256 gives 7, because 256 * 31 is 0 in the low byte and (256 >> 8) * 7 adds 7. A reader
// that resumes at the wrong offset therefore shows up in a comparison.
std::string HttpTestServer::Pattern(uint64_t offset, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        uint64_t p = offset + i;
        out[i] = static_cast<char>((p * 31 + (p >> 8) * 7 + (p >> 16) * 13 + (p >> 24)) & 0xFF);
    }
    return out;
}

HttpTestServer::HttpTestServer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and all members exist. The thread member is
    // declared before the mutex and the lists, so starting it in an initializer would let the loop
    // use members not yet constructed.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The order matters: the flag is set first, then the shutdown wakes accept4, and once the accept
// thread is joined no further connection or worker can appear. Only then are the open connections
// shut down and the workers joined.
HttpTestServer::~HttpTestServer() {
    stopping_.store(true);
    shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    // Closed after the join, so the accept thread cannot use a descriptor number that has been
    // given out again.
    close(listenFd_);
    dropOpenConnections();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are joined outside the lock, because serve takes the same mutex before it
        // ends and would otherwise wait forever.
        workers.swap(workers_);
    }
    for (std::thread& t : workers)
        t.join();
}

// Scripting a path again replaces its whole entry, so its request, drop and live stream counts
// start from zero. Answers already under way keep the body they share.
void HttpTestServer::route(const std::string& path, HttpScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    Route route;
    // The body is shared by every answer instead of copied per request, so
    // large files cost nothing extra to serve.
    route.body = std::make_shared<const std::string>(std::move(script.body));
    script.body.clear();
    route.script = std::move(script);
    routes_[path] = std::move(route);
}

void HttpTestServer::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::string HttpTestServer::url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, since workers may append to the log at the same time.
    return log_;
}

std::vector<HttpTestServer::Request> HttpTestServer::requestsFor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    for (const Request& r : log_)
        if (r.path == path) out.push_back(r);
    return out;
}

uint64_t HttpTestServer::liveBytesSent(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find(path);
    return it == routes_.end() ? 0 : it->second.liveSent;
}

void HttpTestServer::dropOpenConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only shuts the sockets down, which ends a blocked recv or send; the worker still owns the
    // descriptor and closes it in serve.
    for (int fd : openFds_)
        shutdown(fd, SHUT_RDWR);
}

void HttpTestServer::acceptLoop() {
    while (!stopping_.load()) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_.load()) return;
            // An interrupted call, or a client that left before it was accepted, does not end the
            // loop; other errors do.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        int one = 1;
        // Sends small pieces at once instead of letting TCP gather them, so that scripted chunks
        // and pauses reach the client as such.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_.load()) {
            close(fd);
            return;
        }
        // The descriptor is listed and the worker started under one lock, so the worker cannot try
        // to remove its entry before it is there.
        openFds_.push_back(fd);
        const int connection = ++connections_;
        workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

bool HttpTestServer::sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        if (stopping_.load()) return false;
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE that would end the test
        // process.
        ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) continue;
            return false;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Waits ms milliseconds; false when the server stops or the client went away.
bool HttpTestServer::pause(int fd, int ms) {
    // A fixed deadline keeps interruptions from lengthening the wait. It is slept in polls of at
    // most 20 ms so that a stop is noticed soon: 50 ms takes roughly 20, 20 and 10.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_.load()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 20)));
        if (r > 0) {
            char c;
            // Peeking tells a closed connection (0) from waiting data without consuming any;
            // EAGAIN only means there is nothing to read after all.
            ssize_t got = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            if (got > 0) {
                // Unexpected bytes after the request: drop them, keep waiting.
                char sink[256];
                if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) return false;
            }
        }
    }
    return false;
}

void HttpTestServer::serve(int fd, int connection) {
    // Bytes received beyond one request stay here for the next one on the same connection.
    std::string in;
    while (serveRequest(fd, connection, in) && !stopping_.load()) {
    }
    shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes, so it sees a clean close.
    char sink[4096];
    pollfd p{fd, POLLIN, 0};
    // At most 50 rounds of up to 20 ms, so a client that never closes holds the worker for about a
    // second. Closing with unread input could reset the connection and cost the client the end of
    // its answer.
    for (int i = 0; i < 50 && !stopping_.load() && poll(&p, 1, 20) >= 0; ++i) {
        if (p.revents == 0) continue;
        if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
    // Removing the entry and closing happen under one lock; otherwise dropOpenConnections could
    // shut down a number the system has already reused for another socket.
    std::lock_guard<std::mutex> lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    close(fd);
}

bool HttpTestServer::serveRequest(int fd, int connection, std::string& in) {
    // Read the request head (and a Content-Length body).
    char buf[4096];
    size_t headEnd = in.find("\r\n\r\n");
    while (headEnd == std::string::npos) {
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) break;
        in.append(buf, static_cast<size_t>(got));
        headEnd = in.find("\r\n\r\n");
        // Gives up on a head that has not ended after 1 MiB.
        if (in.size() > 1 << 20) break;
    }
    // A connection that ends before a full head arrives is neither logged nor answered.
    if (headEnd == std::string::npos) return false;

    Request req;
    req.connection = connection;
    std::string head = in.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?x=1", and the path is "/a".
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.find(' ', sp1 + 1);
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    req.path = req.target.substr(0, req.target.find('?'));
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        // The last header line has no line break within head, because headEnd points at the one
        // that follows it.
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            req.headers.emplace_back(line.substr(0, colon), line.substr(v));
        }
        pos = e + 2;
    }
    // A missing header reads as an empty string, which gives a length of 0.
    size_t bodyLength = static_cast<size_t>(std::atoll(req.header("Content-Length").c_str()));
    req.body = in.substr(headEnd + 4);
    while (req.body.size() < bodyLength) {
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) break;
        req.body.append(buf, static_cast<size_t>(got));
    }
    in = req.body.size() > bodyLength ? req.body.substr(bodyLength) : std::string();
    // With a length of 5 and 8 bytes at hand, the body keeps 5 and the other 3 have gone back to
    // in as the start of the next request.
    req.body.resize(std::min(req.body.size(), bodyLength));

    HttpScript script;
    std::shared_ptr<const std::string> resource;
    bool found = false, fail = false, drop = false;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(req);
        // Copied so that it can be called without the lock; a handler that asks for requests()
        // would otherwise deadlock.
        handler = handler_;
    }
    std::optional<HttpScript> handled;
    if (handler) handled = handler(req);
    // For a handler's answer failRequests and dropTimes are not consulted, as those counts belong
    // to routes.
    if (handled) {
        found = true;
        resource = std::make_shared<const std::string>(std::move(handled->body));
        handled->body.clear();
        script = std::move(*handled);
        drop = script.dropAfter >= 0; // a handler's answer breaks off where it says
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = routes_.find(req.path);
        if (it != routes_.end()) {
            found = true;
            Route& route = it->second;
            // Counts from 1 and includes failed requests, while drops counts only answers chosen
            // to break off. With failRequests {1}, dropAfter set and dropTimes 1, the first
            // request fails, the second is cut short and the third is whole.
            int number = ++route.requests;
            script = route.script;
            resource = route.body;
            fail =
                std::find(script.failRequests.begin(), script.failRequests.end(), number) != script.failRequests.end();
            if (!fail && script.dropAfter >= 0 && (script.dropTimes < 0 || route.drops < script.dropTimes)) {
                drop = true;
                ++route.drops;
            }
        }
    }

    std::string status;
    std::vector<std::pair<std::string, std::string>> headers;
    static const std::string kNotFound = "not found";
    const char* body = nullptr;
    size_t bodySize = 0;
    bool sendLength = true;
    if (!found) {
        status = "404 Not Found";
        body = kNotFound.data();
        bodySize = kNotFound.size();
    } else if (fail) {
        // A failed answer carries no body and none of the script's extra headers, only a length of
        // 0.
        status = std::to_string(script.failStatus) + " " + ReasonFor(script.failStatus);
    } else {
        int code = script.status;
        body = resource->data();
        bodySize = resource->size();
        sendLength = script.contentLength && !script.live;
        std::string range = Lower(req.header("Range"));
        if (script.honourRange && !script.live && range.rfind("bytes=", 0) == 0) {
            uint64_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
            // An empty resource always ends up here, so size() - 1 below cannot wrap around.
            if (from >= resource->size()) {
                code = 416;
                bodySize = 0;
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(resource->size()));
            } else {
                // For "bytes=200-" on 1000 bytes the header says "bytes 200-999/1000" and the
                // remaining 800 bytes are the body. The 206 replaces the script's own status.
                code = 206;
                headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(resource->size() - 1) + "/" +
                                                          std::to_string(resource->size()));
                body = resource->data() + from;
                bodySize = resource->size() - from;
            }
        }
        status = std::to_string(code) + " " + (script.reason.empty() ? ReasonFor(code) : script.reason.c_str());
        if (script.acceptRanges) headers.emplace_back("Accept-Ranges", "bytes");
        if (!script.location.empty()) headers.emplace_back("Location", script.location);
        for (auto& h : script.headers)
            headers.push_back(h);
    }

    if (found && !fail && script.headerDelayMs > 0 && !pause(fd, script.headerDelayMs)) return false;
    // Reuse needs an answer whose end the client can tell, which rules out one without a length,
    // one cut short and one that stalls.
    const bool keep = keepAlive_ && sendLength && !drop && !(found && !fail && script.stallAfter >= 0);
    const std::string protocol = found && !fail && !script.protocol.empty() ? script.protocol : "HTTP/1.1";
    std::string out = protocol + " " + status + "\r\n";
    for (auto& [n, v] : headers)
        out += n + ": " + v + "\r\n";
    // An answer that will be dropped or stalled still announces its full length, which lets the
    // client notice that bytes are missing.
    if (sendLength) out += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!sendAll(fd, out.data(), out.size())) return false;
    if (req.method == "HEAD") return keep;

    if (found && !fail && script.live) {
        // An endless stream: every answer continues where the last one ended.
        uint64_t sent = 0;
        size_t piece = script.chunkBytes ? script.chunkBytes : 16384;
        for (;;) {
            if (script.chunkDelayMs > 0 && !pause(fd, script.chunkDelayMs)) break;
            size_t n = piece;
            if (drop && script.dropAfter >= 0) {
                // With dropAfter 20000 and pieces of 16384, the second piece is cut to 3616 and
                // the next round ends the stream.
                if (sent >= static_cast<uint64_t>(script.dropAfter)) break;
                n = static_cast<size_t>(std::min<uint64_t>(n, script.dropAfter - sent));
            }
            uint64_t at;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                at = routes_[req.path].liveSent;
            }
            std::string data = Pattern(at, n);
            if (!sendAll(fd, data.data(), data.size())) break;
            sent += n;
            std::lock_guard<std::mutex> lock(mutex_);
            // Advanced only after the whole piece was sent, so a piece that failed is offered
            // again from its start to the next connection.
            routes_[req.path].liveSent += n;
        }
        return false;
    }

    // The limits count bytes of this answer, not positions in the resource: a range from 200 with
    // dropAfter 300 sends bytes 200 to 499.
    size_t limit = bodySize;
    if (drop) limit = std::min<size_t>(limit, static_cast<size_t>(script.dropAfter));
    if (found && !fail && script.stallAfter >= 0)
        limit = std::min<size_t>(limit, static_cast<size_t>(script.stallAfter));
    size_t piece = (found && script.chunkBytes) ? script.chunkBytes : 65536;
    size_t sent = 0;
    bool ok = true;
    while (ok && sent < limit) {
        if (found && script.chunkDelayMs > 0 && !pause(fd, script.chunkDelayMs)) {
            ok = false;
            break;
        }
        size_t n = std::min(piece, limit - sent);
        ok = sendAll(fd, body + sent, n);
        sent += n;
    }
    // When a script both drops and stalls, the drop wins and the connection closes at once.
    if (ok && found && !fail && script.stallAfter >= 0 && !drop) {
        // Hold the connection without sending until the client leaves or the server stops.
        while (pause(fd, 50)) {
        }
    }
    return ok && keep;
}

} // namespace testsupport
