#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One accepted connection of the WebSocket test server, driven by the test's handler script on the connection's own
// thread. Frames from the client must be masked (an unmasked one fails the read).
class WsPeer {
public:
    struct Frame {
        int opcode = -1; // -1: nothing (timeout, closed connection or a protocol fault)
        bool fin = true;
        std::string payload;
    };

    explicit WsPeer(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    // Reads the upgrade request and answers 101 with the proper accept value (or a wrong one, to test the client's
    // check). False when the request is not a WebSocket upgrade. path() then holds the requested path.
    bool handshake(bool wrongAccept = false);
    const std::string& path() const { return path_; }
    const std::string& header(const std::string& name) const;

    Frame readFrame(int timeoutMs);
    // A whole data message (fragments joined, pings from the client answered); empty optional-like: opcode -1.
    Frame readMessage(int timeoutMs);
    bool sendFrame(int opcode, const std::string& payload, bool fin = true);
    bool sendText(const std::string& text) { return sendFrame(0x1, text); }
    // Sends text in fragments of the given sizes (the rest in the last one).
    bool sendFragmented(const std::string& text, const std::vector<size_t>& sizes);
    bool sendRaw(const std::string& bytes);
    // Waits for the client's frames until a pong with this payload arrives.
    bool waitForPong(const std::string& payload, int timeoutMs);
    // Keeps the connection open without sending anything until the server stops or ms passed.
    void stayQuiet(int ms);

private:
    bool readBytes(std::string& out, size_t n, int timeoutMs);

    int fd_;
    const std::atomic<bool>& stopping_;
    std::string path_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string pending_;
};

// A WebSocket server on 127.0.0.1 with a free port; every connection runs the handler on a thread of its own. The
// destructor stops accepting, shuts every connection down and joins the threads.
class WebSocketTestServer {
public:
    using Handler = std::function<void(WsPeer&)>;

    explicit WebSocketTestServer(Handler handler);
    ~WebSocketTestServer();
    WebSocketTestServer(const WebSocketTestServer&) = delete;
    WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // The paths of the accepted connections' requests, in order.
    std::vector<std::string> paths() const;

private:
    void acceptLoop();

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
    std::vector<std::string> paths_;
};

} // namespace testsupport
