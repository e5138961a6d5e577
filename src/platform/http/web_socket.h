#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// Computes the Sec-WebSocket-Accept value for a handshake key (SHA-1 of key + the protocol's GUID, base64).
std::string WebSocketAccept(const std::string& key);

// One client WebSocket connection (plain ws://, no extensions), our own framing over a libcurl connection opened with
// CONNECT_ONLY. Client frames are masked; pings are answered with pongs while receiving; a message may arrive in
// fragments and is handed over whole.
//
// Threading: one thread uses a socket at a time. Every call is bounded by the timeouts given to open. Failures: false
// or a result code with a short English reason in error(); nothing is logged here.
class WebSocket {
public:
    struct Timeouts {
        int connectMs = 3000;
        int sendMs = 3000;
        int receiveMs = 1500; // longest silence within one receive
    };
    enum class Receive { Message, Closed, Failed, TimedOut, TooLarge };

    WebSocket() = default;
    ~WebSocket() { close(); }
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Connects to host:port and upgrades a GET of path.
    bool open(const std::string& host, int port, const std::string& path, const std::string& userAgent,
              const Timeouts& timeouts);
    bool isOpen() const { return curl_ != nullptr; }
    bool sendText(const std::string& text);
    // Receives the next whole text or binary message into out (at most maxBytes).
    Receive receive(std::string& out, bool* binary, size_t maxBytes);
    // Sends a close frame with the status (when open) and drops the connection.
    void close(uint16_t status = 1000);
    const std::string& error() const { return error_; }
    // A flag that another thread sets to break off the call in progress (connecting, the handshake, sending,
    // receiving): waits end within 50 ms of it, the connection within about a second. Null = none. Kept by open.
    void setAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }

private:
    bool sendFrame(int opcode, const std::string& payload);
    bool sendAll(const uint8_t* data, size_t size);
    // Appends at least one byte to buffer_ within the receive timeout.
    Receive fill();
    bool waitSocket(bool forWrite, int timeoutMs);
    bool aborted() const { return abort_ != nullptr && abort_->load(); }

    void* curl_ = nullptr;
    int socket_ = -1;
    Timeouts timeouts_;
    std::string buffer_;
    std::string error_;
    const std::atomic<bool>* abort_ = nullptr;
};

} // namespace platform
