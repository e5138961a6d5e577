#pragma once

// One table of network failures for the tests of the player and of the tools: each row is an address on a
// loopback server (or a port nobody listens on, or one that speaks no TLS) that fails in its own way, and the start of the text the user must
// be given for it.

#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

namespace testsupport {

// A loopback listener that answers every connection at once with a plain-text HTTP line and closes it: a TLS
// client finds no TLS there.
class PlainTextListener {
public:
    PlainTextListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                static const char kLine[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                (void)!::write(c, kLine, sizeof kLine - 1);
                ::close(c);
            }
        });
    }
    ~PlainTextListener() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct NetworkFailureCase {
    std::string name;
    std::string address;  // carries a token in its query, which must appear nowhere
    std::string expected; // the start of the failure text
};

constexpr const char* kFailureToken = "f1e2d3c4b5a69788";

// Routes the failing paths on server (body: a playable file's bytes). The closed port is taken from a server that
// was started and stopped at once. "cut" reads the first half of the file, then every later request breaks off
// before any byte; "stalled" sends the headers and then nothing (the caller shortens the receive stall limit).
inline std::vector<NetworkFailureCase> RouteNetworkFailures(HttpTestServer& server, const PlainTextListener& plain,
                                                            const std::string& body) {
    int closedPort = 0;
    {
        HttpTestServer gone;
        closedPort = gone.port();
    }
    auto status = [&](const char* path, int code) {
        HttpScript s;
        s.status = code;
        s.body = "nic";
        server.route(path, s);
    };
    status("/forbidden.wav", 403);
    status("/missing.wav", 404);
    status("/broken.wav", 500);
    HttpScript ok;
    ok.body = body;
    ok.honourRange = true;
    ok.acceptRanges = true;
    HttpScript stalled = ok;
    stalled.stallAfter = 0;
    server.route("/stalled.wav", stalled);
    const size_t half = body.size() / 2;
    server.setHandler([ok, half](const HttpTestServer::Request& r) -> std::optional<HttpScript> {
        if (r.path != "/cut.wav") return std::nullopt;
        HttpScript s = ok;
        const std::string range = r.header("Range");
        const bool fromStart = range.empty() || range == "bytes=0-";
        s.dropAfter = fromStart ? static_cast<int64_t>(half) : 0;
        return s;
    });
    const std::string q = std::string("?static=true&api_key=") + kFailureToken;
    return {
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/a.wav" + q, "spojeni odmitnuto"},
        {"404", server.url("/missing.wav") + q, "server odpovedel 404 (Not Found)"},
        {"403", server.url("/forbidden.wav") + q, "server odpovedel 403 (Forbidden)"},
        {"500", server.url("/broken.wav") + q, "server odpovedel 500 (Internal Server Error)"},
        {"tls", "https://127.0.0.1:" + std::to_string(plain.port()) + "/tls.wav" + q, "chyba TLS: "},
        {"cut", server.url("/cut.wav") + q, "spojeni se prerusilo uprostred souboru"},
        {"stalled", server.url("/stalled.wav") + q, "server prestal posilat data"},
    };
}

} // namespace testsupport
