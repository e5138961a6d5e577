/*
 * Speaks the client side of the WebSocket protocol over plain http. open() lets curl make the TCP
 * connection, then writes the upgrade request itself and checks the answer; after that, frames go
 * out through sendFrame() and sendAll() and come in through fill() and receive(). Received bytes
 * wait in buffer_ until a whole frame is there, and open() leaves in it whatever followed the
 * upgrade answer. Waits end early when the optional abort flag is set.
 */
#include "platform/http/web_socket.h"

#include "platform/text_convert.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/random.h>

namespace platform {

namespace {

std::string Base64(const unsigned char* data, size_t size) {
    // EVP_EncodeBlock writes four characters for every three bytes begun, plus a closing NUL that
    // needs room too: 16 bytes take 4 * 6 + 1 = 25, and the resize below leaves 24.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The trimmed value of the first header line of that name (case-insensitive), empty when absent.
std::string HeaderValue(const std::string& headers, const std::string& name) {
    // The leading line break ties the name to the start of a line, so "Upgrade" does not match
    // inside "X-Upgrade:". Offsets found in the lowered copy are used on the original, so lowering
    // must keep the length.
    const std::string h = platform::ToLowerAscii(headers), n = "\r\n" + platform::ToLowerAscii(name) + ":";
    const size_t at = h.find(n);
    if (at == std::string::npos) return {};
    const size_t start = at + n.size();
    // Cut from the original, not the lowered copy, because the accept value is compared with its
    // case.
    std::string v = headers.substr(start, h.find("\r\n", start) - start);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.pop_back();
    return v;
}

} // namespace

// The answer a server must derive from the client's key, as the WebSocket standard lays down:
// SHA-1 over the key and a fixed text, in Base64. open() compares it exactly to tell a real
// WebSocket server from one that merely returns 101.
std::string WebSocketAccept(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return Base64(digest, sizeof(digest));
}

// True when poll reports the socket; false for a time-out, a poll error or an abort alike, so
// callers look at aborted() to tell them apart.
bool WebSocket::waitSocket(bool forWrite, int timeoutMs) {
    pollfd p{socket_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    if (abort_ == nullptr) return ::poll(&p, 1, timeoutMs) > 0;
    // In short slices, so that a stop asked for by another thread ends the wait at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (aborted()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        // A time-out of 120 ms is waited as 50, 50 and 20. The lower bound matters because poll
        // takes a negative time as no limit.
        const int slice = static_cast<int>(std::clamp<long long>(left, 0, 50));
        const int ready = ::poll(&p, 1, slice);
        if (ready > 0) return true;
        if ((ready < 0 && errno != EINTR) || left <= 0) return false;
    }
}

namespace {

// Breaks off curl's connecting when the abort flag is set (curl asks about once a second while it connects).
int AbortWhenFlagged(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Anything but 0 makes curl_easy_perform give up with an error, which open() then reports like
    // other connect failures.
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

} // namespace

// Ends an earlier connection and drops its unread bytes first, so the object can be reused.
// Returns true only after the upgrade is confirmed; each failure leaves a text in error_ and no
// open handle.
bool WebSocket::open(const std::string& host, int port, const std::string& path, const std::string& userAgent,
                     const Timeouts& timeouts) {
    close();
    error_.clear();
    buffer_.clear();
    timeouts_ = timeouts;
    if (aborted()) {
        error_ = "aborted";
        return false;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        error_ = "no connection handle";
        return false;
    }
    // Serves only to name the server to curl; the real path goes into the request written below.
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Makes curl stop once the connection stands, leaving the bytes on it to curl_easy_send and
    // curl_easy_recv.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    if (abort_ != nullptr) {
        // curl calls the progress function only when this is switched to 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenFlagged);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort_));
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (rc != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK ||
        sock == CURL_SOCKET_BAD) {
        error_ = rc != CURLE_OK ? curl_easy_strerror(rc) : "no socket";
        curl_easy_cleanup(curl);
        return false;
    }
    // From here close() frees the handle; the failure paths above had to do it themselves.
    curl_ = curl;
    socket_ = static_cast<int>(sock);

    unsigned char nonce[16];
    if (getrandom(nonce, sizeof(nonce), 0) != static_cast<ssize_t>(sizeof(nonce))) {
        for (size_t i = 0; i < sizeof(nonce); ++i)
            nonce[i] = static_cast<unsigned char>(std::rand());
    }
    const std::string key = Base64(nonce, sizeof(nonce));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: " + userAgent + "\r\n\r\n";
    if (!sendAll(reinterpret_cast<const uint8_t*>(request.data()), request.size())) {
        // Status 0 drops the connection without a close frame, which would mean nothing to the
        // server before the upgrade.
        close(0);
        return false;
    }
    size_t end = std::string::npos;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (buffer_.size() > 16384 || fill() != Receive::Message) {
            // fill() has set its own text if it failed; an empty one means the answer passed the
            // size limit without its headers ending.
            if (error_.empty()) error_ = "no upgrade answer";
            close(0);
            return false;
        }
    }
    // Keeps the last header's line break, which HeaderValue needs to find the end of that value,
    // while the erase also removes the empty line. What remains in buffer_ already belongs to the
    // first frames.
    const std::string headers = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    const bool switched = headers.rfind("HTTP/1.1 101", 0) == 0 || headers.rfind("HTTP/1.0 101", 0) == 0;
    if (!switched || platform::ToLowerAscii(HeaderValue(headers, "Upgrade")) != "websocket" ||
        HeaderValue(headers, "Sec-WebSocket-Accept") != WebSocketAccept(key)) {
        error_ = "upgrade refused";
        close(0);
        return false;
    }
    return true;
}

// Sends the whole block, moving on after each partial write. The deadline is set once for the
// block, not per piece, but is looked at only when the socket takes no more. On false, part of the
// data may already be out.
bool WebSocket::sendAll(const uint8_t* data, size_t size) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts_.sendMs);
    while (size > 0) {
        size_t sent = 0;
        const CURLcode rc = curl_easy_send(static_cast<CURL*>(curl_), data, size, &sent);
        if (rc == CURLE_AGAIN) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0 || !waitSocket(true, left)) {
                error_ = aborted() ? "aborted" : "send timed out";
                return false;
            }
            continue;
        }
        if (rc != CURLE_OK) {
            error_ = curl_easy_strerror(rc);
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

// Appends one chunk of up to 8192 bytes to buffer_. Message here means only that some bytes came,
// not that a message is complete. The receive limit starts anew with each wait, so it bounds
// silence rather than the length of a transfer.
WebSocket::Receive WebSocket::fill() {
    char chunk[8192];
    for (;;) {
        size_t got = 0;
        const CURLcode rc = curl_easy_recv(static_cast<CURL*>(curl_), chunk, sizeof(chunk), &got);
        if (rc == CURLE_OK) {
            // Success with no bytes is curl's sign that the peer closed the connection.
            if (got == 0) {
                error_ = "connection closed";
                return Receive::Closed;
            }
            buffer_.append(chunk, got);
            return Receive::Message;
        }
        if (rc != CURLE_AGAIN) {
            error_ = curl_easy_strerror(rc);
            return Receive::Failed;
        }
        if (!waitSocket(false, timeouts_.receiveMs)) {
            if (aborted()) {
                error_ = "aborted";
                return Receive::Failed;
            }
            error_ = "receive timed out";
            return Receive::TimedOut;
        }
    }
}

// Sends the payload as a single final frame (0x80 in the first byte). The 0x80 in the second byte
// marks it as masked, which the protocol demands of clients.
bool WebSocket::sendFrame(int opcode, const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    const uint64_t n = payload.size();
    if (n < 126) {
        frame.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
        // Lengths go out high byte first: 300 becomes the marker 126, then 0x01 and 0x2C. From
        // 65536 on, the marker is 127 with eight length bytes.
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            frame.push_back(static_cast<char>(n >> (8 * i)));
    }
    unsigned char mask[4];
    if (getrandom(mask, sizeof(mask), 0) != 4) std::memset(mask, 0x5a, sizeof(mask));
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return sendAll(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
}

bool WebSocket::sendText(const std::string& text) {
    if (curl_ == nullptr) return false;
    return sendFrame(0x1, text);
}

// Collects frames until one complete message is in out, joining fragments and dealing with control
// frames on the way. After a result other than Message, out may hold the fragments read so far.
WebSocket::Receive WebSocket::receive(std::string& out, bool* binary, size_t maxBytes) {
    out.clear();
    if (curl_ == nullptr) return Receive::Failed;
    bool inMessage = false;
    for (;;) {
        // Parse one frame header from the buffer, reading more as needed.
        auto need = [this](size_t bytes) {
            // Bytes are only added here; a frame leaves buffer_ once it is complete. After a
            // time-out inside a frame, the next call therefore parses that frame again from its
            // first byte.
            while (buffer_.size() < bytes) {
                const Receive r = fill();
                if (r != Receive::Message) return r;
            }
            return Receive::Message;
        };
        Receive r = need(2);
        if (r != Receive::Message) return r;
        const auto b0 = static_cast<uint8_t>(buffer_[0]), b1 = static_cast<uint8_t>(buffer_[1]);
        const bool fin = (b0 & 0x80) != 0;
        const int opcode = b0 & 0x0f;
        const bool masked = (b1 & 0x80) != 0;
        uint64_t length = b1 & 0x7f;
        size_t header = 2;
        if (length == 126) {
            if ((r = need(4)) != Receive::Message) return r;
            length = (static_cast<uint64_t>(static_cast<uint8_t>(buffer_[2])) << 8) | static_cast<uint8_t>(buffer_[3]);
            header = 4;
        } else if (length == 127) {
            if ((r = need(10)) != Receive::Message) return r;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | static_cast<uint8_t>(buffer_[2 + i]);
            header = 10;
        }
        // The mask key is the last four bytes of the header, hence header - 4 as its start when
        // unmasking below.
        if (masked) header += 4;
        const bool control = opcode >= 0x8;
        // Control frames must fit in 125 bytes and come unfragmented. For data the limit covers
        // the joined message: with maxBytes 1000, 600 bytes followed by a 500-byte fragment give
        // TooLarge without waiting for the fragment's payload.
        if ((control && (length > 125 || !fin)) || (!control && out.size() + length > maxBytes)) {
            error_ = control ? "bad control frame" : "message too large";
            return control ? Receive::Failed : Receive::TooLarge;
        }
        if ((r = need(header + length)) != Receive::Message) return r;
        std::string payload = buffer_.substr(header, length);
        if (masked)
            for (size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ buffer_[header - 4 + i % 4]);
        buffer_.erase(0, header + length);

        switch (opcode) {
        case 0x9: // ping: answer at once, keep waiting for data
            // The pong carries the ping's payload back unchanged. Control frames may arrive
            // between fragments, so out and inMessage stay untouched.
            if (!sendFrame(0xA, payload)) return Receive::Failed;
            continue;
        case 0xA:
            continue;
        case 0x8:
            error_ = "closed by peer";
            // Echoes just the peer's two-byte status, without its reason text. The handle stays
            // until close() is called.
            sendFrame(0x8, payload.substr(0, 2));
            return Receive::Closed;
        case 0x0:
            if (!inMessage) {
                error_ = "continuation without a message";
                return Receive::Failed;
            }
            break;
        case 0x1:
        case 0x2:
            if (inMessage) {
                error_ = "new message inside a fragmented one";
                return Receive::Failed;
            }
            inMessage = true;
            // Set by the first frame only, since continuation frames carry opcode 0 and do not
            // repeat the type.
            if (binary != nullptr) *binary = opcode == 0x2;
            break;
        default:
            error_ = "unknown frame type";
            return Receive::Failed;
        }
        out += payload;
        if (fin) return Receive::Message;
    }
}

// Does nothing without a connection, so repeated calls are harmless. A status other than 0 is sent
// in a close frame first, high byte first (1000 is 0x03 0xE8); the peer's reply is not awaited.
void WebSocket::close(uint16_t status) {
    if (curl_ == nullptr) return;
    if (status != 0) {
        std::string payload;
        payload.push_back(static_cast<char>(status >> 8));
        payload.push_back(static_cast<char>(status));
        const int saved = timeouts_.sendMs;
        // sendAll() reads its limit from timeouts_, so it is lowered for this one frame to keep a
        // stuck peer from holding up the close for more than about half a second.
        timeouts_.sendMs = std::min(saved, 500);
        sendFrame(0x8, payload);
        timeouts_.sendMs = saved;
    }
    // Closes the socket along with the handle, so socket_ is merely reset.
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = nullptr;
    socket_ = -1;
}

} // namespace platform
