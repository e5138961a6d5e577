#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// How the test server answers one path. The fields combine; each test case
// is one row of such scripts.
struct HttpScript {
    int status = 200;                                         // status of a normal answer (and of a 3xx)
    std::string reason;                                       // empty = the usual reason phrase
    std::vector<std::pair<std::string, std::string>> headers; // extra answer headers
    std::string body;                                         // the resource's bytes
    bool honourRange = false;                                 // "Range: bytes=N-" gets 206 with Content-Range
    bool acceptRanges = false;                                // announce "Accept-Ranges: bytes"
    bool contentLength = true;     // send Content-Length (else the body ends with the connection)
    std::string location;          // Location header
    int headerDelayMs = 0;         // wait this long before answering at all
    size_t chunkBytes = 0;         // slow body: pieces of this size...
    int chunkDelayMs = 0;          // ...with this pause before each
    int64_t stallAfter = -1;       // after this many body bytes send nothing more, keep the connection
    int64_t dropAfter = -1;        // after this many body bytes close the connection
    int dropTimes = -1;            // how many answers drop (-1 = every one)
    std::vector<int> failRequests; // 1-based numbers of requests to this path answered with failStatus
    int failStatus = 503;
    bool live = false; // endless body without length; each answer continues the same stream
    std::string protocol; // of the status line; empty = "HTTP/1.1" ("ICY" answers as a SHOUTcast v1 server)
};

// A scripted HTTP/1.1 server on 127.0.0.1 with a free port, one thread per
// connection, one request per connection ("Connection: close") unless keep-alive
// is set. Records every request and the connection it came on. Stopping (the
// destructor) ends stalled answers and joins all threads.
class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string target; // as sent, with the query
        std::string path;   // target without the query
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int connection = 0; // 1-based number of the connection, in the order accepted
        std::string header(const std::string& name) const; // "" when absent
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Scripts the answers for a path (the target without its query).
    void route(const std::string& path, HttpScript script);
    // A handler asked first for every request (on the connection's thread,
    // without the server's lock): a script it returns is the answer, body
    // included; none falls through to the routes. Set before requests come.
    using Handler = std::function<std::optional<HttpScript>(const Request&)>;
    void setHandler(Handler handler);
    // Keeps a connection open after an answer whose end the client can tell (one with
    // Content-Length that is not broken off), for the next request. Set before requests come.
    void setKeepAlive(bool keepAlive) { keepAlive_ = keepAlive; }
    int port() const { return port_; }
    std::string url(const std::string& pathAndQuery) const;

    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& path) const;
    // Bytes of the live stream of a path sent so far.
    uint64_t liveBytesSent(const std::string& path) const;
    // Ends the connections now open (the client sees them drop).
    void dropOpenConnections();

    // The deterministic content used for generated bodies: n bytes from offset.
    static std::string Pattern(uint64_t offset, size_t n);

private:
    struct Route {
        HttpScript script; // without its body
        std::shared_ptr<const std::string> body;
        int requests = 0;
        int drops = 0;
        uint64_t liveSent = 0;
    };
    void acceptLoop();
    void serve(int fd, int connection);
    // Answers one request from the bytes in (read more as needed; what follows the request stays in it); true when
    // the connection can carry the next request.
    bool serveRequest(int fd, int connection, std::string& in);
    bool sendAll(int fd, const char* data, size_t n);
    bool pause(int fd, int ms);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    bool keepAlive_ = false;
    int connections_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    Handler handler_;
    std::vector<Request> log_;
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
};

} // namespace testsupport
