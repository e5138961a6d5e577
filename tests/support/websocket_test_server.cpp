/*
 * Plays the server's side of a WebSocket conversation so that a client can be tested against
 * scripted behaviour. An accept thread gives each connection a thread with a WsPeer on it, and the
 * handler script drives that peer: normally handshake first, then frames read and sent. Everything
 * read goes through readBytes, whose buffer pending_ carries surplus bytes from one call to the
 * next. The server's stopping_ flag is shared with every peer, so that waiting reads and quiet
 * periods end when the server is destroyed.
 */
#include "support/websocket_test_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The accept value is the Base64 form of the SHA-1 over key and the protocol's fixed GUID. The
// 20-byte digest becomes 28 characters, so out has room for them and the terminating zero.
std::string AcceptFor(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[64] = {};
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

std::string LowerCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// Bytes leave pending_ only once n of them are there, so a timeout loses nothing already received.
// Asking for 0 bytes succeeds at once, which an empty payload relies on.
bool WsPeer::readBytes(std::string& out, size_t n, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.size() < n) {
        if (stopping_.load()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // Waits at most 50 ms at a time so that stopping_ is noticed long before a long timeout
        // ends.
        if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50))) <= 0) continue;
        char buf[4096];
        const ssize_t got = ::recv(fd_, buf, sizeof(buf), 0);
        if (got <= 0) return false;
        pending_.append(buf, static_cast<size_t>(got));
    }
    out = pending_.substr(0, n);
    pending_.erase(0, n);
    return true;
}

bool WsPeer::handshake(bool wrongAccept) {
    std::string request;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (request.find("\r\n\r\n") == std::string::npos) {
        std::string one;
        // Taking one byte at a time stops exactly behind the blank line; frame bytes that arrived
        // with the request stay in pending_ for readFrame.
        if (std::chrono::steady_clock::now() > until || !readBytes(one, 1, 5000)) return false;
        request += one;
    }
    const size_t lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the path "/a".
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (line.rfind("GET ", 0) != 0 || sp2 <= sp1) return false;
    path_ = line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t at = lineEnd + 2; at < request.size();) {
        const size_t end = request.find("\r\n", at);
        if (end == at || end == std::string::npos) break;
        const std::string h = request.substr(at, end - at);
        const size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string v = h.substr(colon + 1);
            while (!v.empty() && v.front() == ' ')
                v.erase(0, 1);
            headers_.emplace_back(LowerCase(h.substr(0, colon)), v);
        }
        at = end + 2;
    }
    const std::string key = header("sec-websocket-key");
    if (key.empty() || LowerCase(header("upgrade")) != "websocket") return false;
    // The wrong value is hashed from a changed key, so it is well formed and only a real
    // comparison in the client can reject it.
    const std::string accept = wrongAccept ? AcceptFor(key + "x") : AcceptFor(key);
    return sendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " +
                   accept + "\r\n\r\n");
}

// Names are stored in lower case, so the lookup ignores case. The first of repeated headers wins,
// and a missing one gives a static empty string so that the reference stays valid.
const std::string& WsPeer::header(const std::string& name) const {
    static const std::string empty;
    for (const auto& [k, v] : headers_)
        if (k == LowerCase(name)) return v;
    return empty;
}

bool WsPeer::sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error instead of a SIGPIPE that would end the test.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WsPeer::sendFrame(int opcode, const std::string& payload, bool fin) {
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    const uint64_t n = payload.size();
    // The length takes the shortest of three forms, high byte first: 125 is the single byte 125,
    // while 300 is sent as 126, 1, 44. The mask bit stays clear because a server's frames are not
    // masked.
    if (n < 126) {
        f.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        f.push_back(126);
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n));
    } else {
        f.push_back(127);
        for (int i = 7; i >= 0; --i)
            f.push_back(static_cast<char>(n >> (8 * i)));
    }
    return sendRaw(f + payload);
}

// Sizes {2, 3} on "abcdefg" send "ab" as a text frame, "cde" as a continuation and "fg" as the
// final continuation. The sizes must not add up to more than the text's length, since substr
// throws for a start past the end.
bool WsPeer::sendFragmented(const std::string& text, const std::vector<size_t>& sizes) {
    size_t at = 0;
    bool first = true;
    for (size_t s : sizes) {
        if (!sendFrame(first ? 0x1 : 0x0, text.substr(at, s), false)) return false;
        at += s;
        first = false;
    }
    return sendFrame(first ? 0x1 : 0x0, text.substr(at), true);
}

// The opcode is filled in only after the whole frame has been read, so every early return hands
// back -1.
WsPeer::Frame WsPeer::readFrame(int timeoutMs) {
    Frame f;
    std::string h;
    if (!readBytes(h, 2, timeoutMs)) return f;
    const auto b0 = static_cast<uint8_t>(h[0]), b1 = static_cast<uint8_t>(h[1]);
    if ((b1 & 0x80) == 0) return f; // clients must mask
    uint64_t len = b1 & 0x7f;
    std::string ext;
    if (len == 126) {
        if (!readBytes(ext, 2, timeoutMs)) return f;
        len = (static_cast<uint8_t>(ext[0]) << 8) | static_cast<uint8_t>(ext[1]);
    } else if (len == 127) {
        if (!readBytes(ext, 8, timeoutMs)) return f;
        len = 0;
        for (char c : ext)
            len = (len << 8) | static_cast<uint8_t>(c);
    }
    std::string mask, payload;
    if (!readBytes(mask, 4, timeoutMs) || !readBytes(payload, len, timeoutMs)) return f;
    // The four mask bytes repeat over the payload: byte 5 is combined with mask byte 1.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    f.opcode = b0 & 0x0f;
    f.fin = (b0 & 0x80) != 0;
    f.payload = std::move(payload);
    return f;
}

WsPeer::Frame WsPeer::readMessage(int timeoutMs) {
    Frame message;
    for (;;) {
        Frame f = readFrame(timeoutMs);
        // A failed read also discards the fragments joined so far.
        if (f.opcode < 0) return Frame{};
        if (f.opcode == 0x9) {
            sendFrame(0xA, f.payload);
            continue;
        }
        if (f.opcode == 0xA) continue;
        if (f.opcode == 0x8) return f;
        // Only the first fragment carries the message's type; continuations have opcode 0.
        if (message.opcode < 0) message.opcode = f.opcode;
        message.payload += f.payload;
        if (f.fin) return message;
    }
}

bool WsPeer::waitForPong(const std::string& payload, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        const Frame f = readFrame(timeoutMs);
        if (f.opcode == 0xA && f.payload == payload) return true;
        if (f.opcode < 0) return false;
    }
    return false;
}

void WsPeer::stayQuiet(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

WebSocketTestServer::WebSocketTestServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listenFd_, 16);
    // The port was left at 0, so the kernel picked a free one at bind, and getsockname tells
    // which.
    socklen_t len = sizeof(addr);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

WebSocketTestServer::~WebSocketTestServer() {
    stopping_ = true;
    // Joined first, so that no connection or thread can be added while the lists are taken down.
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are joined without the lock, because each one takes mutex_ after its handler
        // returns.
        threads.swap(threads_);
    }
    for (std::thread& t : threads)
        t.join();
    // Closed only after the joins: a number closed earlier could be reused while a peer still
    // reads from it.
    for (int fd : fds_)
        ::close(fd);
}

std::vector<std::string> WebSocketTestServer::paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

void WebSocketTestServer::acceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        connections_.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] {
            WsPeer peer(fd, stopping_);
            handler_(peer);
            // A path is added when its handler has returned, so paths() follows the order in which
            // handlers finish.
            std::lock_guard<std::mutex> l(mutex_);
            paths_.push_back(peer.path());
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

} // namespace testsupport
