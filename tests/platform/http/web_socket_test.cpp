#include "platform/http/web_socket.h"
#include "support/wait.h"
#include "support/websocket_test_server.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using platform::WebSocket;
using testsupport::WebSocketTestServer;
using testsupport::WsPeer;

// For a server meant to fail the handshake: the wait for an answer that never comes is short.
WebSocket::Timeouts Quick() {
    WebSocket::Timeouts t;
    t.receiveMs = 300;
    return t;
}

// For a server that answers: a busy machine may take a while to run its thread, and the limit is never reached
// when it works.
WebSocket::Timeouts Patient() {
    WebSocket::Timeouts t;
    t.receiveMs = 20000;
    return t;
}

TEST(WebSocketTest, AcceptValueOfTheProtocolExample) {
    EXPECT_EQ(platform::WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketTest, HandshakeSendsMaskedTextAndChecksTheAnswer) {
    std::string received, agent;
    WebSocketTestServer server([&](WsPeer& peer) {
        if (!peer.handshake()) return;
        agent = peer.header("user-agent");
        received = peer.readMessage(2000).payload;
        peer.sendText("reply");
        peer.readFrame(2000); // the client's close
    });
    WebSocket ws;
    ASSERT_TRUE(ws.open("127.0.0.1", server.port(), "/api/v4/", "Test/1.0", Patient())) << ws.error();
    ASSERT_TRUE(ws.sendText(std::string(300, 'x') + "end"));
    std::string message;
    bool binary = true;
    EXPECT_EQ(ws.receive(message, &binary, 1 << 20), WebSocket::Receive::Message);
    EXPECT_EQ(message, "reply");
    EXPECT_FALSE(binary);
    ws.close();
    ASSERT_TRUE(testsupport::WaitFor([&] { return server.paths().size() == 1; }));
    EXPECT_EQ(server.paths()[0], "/api/v4/");
    EXPECT_EQ(received, std::string(300, 'x') + "end");
    EXPECT_EQ(agent, "Test/1.0");
}

TEST(WebSocketTest, RefusedUpgradesAndMissingServers) {
    WebSocketTestServer wrongAccept([](WsPeer& peer) {
        peer.handshake(true);
        peer.stayQuiet(1000);
    });
    WebSocketTestServer plainHttp([](WsPeer& peer) {
        peer.sendRaw("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        peer.stayQuiet(1000);
    });
    WebSocketTestServer silent([](WsPeer& peer) { peer.stayQuiet(3000); });
    for (int port : {wrongAccept.port(), plainHttp.port(), silent.port()}) {
        WebSocket ws;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(ws.open("127.0.0.1", port, "/", "t", Quick())) << port;
        EXPECT_FALSE(ws.isOpen());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
    int freePort = 0;
    {
        WebSocketTestServer gone([](WsPeer&) {});
        freePort = gone.port();
    }
    WebSocket ws;
    EXPECT_FALSE(ws.open("127.0.0.1", freePort, "/", "t", Quick()));
    EXPECT_FALSE(ws.error().empty());
}

// Fragments are joined, pings between them are answered, and the client's pong carries the ping's payload.
TEST(WebSocketTest, FragmentsPingsAndClose) {
    std::atomic<bool> pongSeen{false};
    WebSocketTestServer server([&](WsPeer& peer) {
        if (!peer.handshake()) return;
        peer.sendFrame(0x1, "frag", false);
        peer.sendFrame(0x9, "are you there");
        peer.sendFrame(0x0, "men", false);
        peer.sendFrame(0x0, "ted", true);
        pongSeen = peer.waitForPong("are you there", 2000);
        peer.sendFragmented(std::string(70000, 'b'), {1, 65535});
        peer.sendFrame(0x8, std::string("\x03\xe8", 2));
        peer.readFrame(2000);
    });
    WebSocket ws;
    ASSERT_TRUE(ws.open("127.0.0.1", server.port(), "/", "t", Patient()));
    std::string message;
    ASSERT_EQ(ws.receive(message, nullptr, 1 << 20), WebSocket::Receive::Message);
    EXPECT_EQ(message, "fragmented");
    ASSERT_EQ(ws.receive(message, nullptr, 1 << 20), WebSocket::Receive::Message);
    EXPECT_EQ(message, std::string(70000, 'b'));
    EXPECT_EQ(ws.receive(message, nullptr, 1 << 20), WebSocket::Receive::Closed);
    EXPECT_TRUE(pongSeen.load());
}

TEST(WebSocketTest, SilenceTooLargeMessagesAndProtocolFaults) {
    const struct {
        const char* name;
        std::function<void(WsPeer&)> script;
        WebSocket::Receive expected;
    } cases[] = {
        {"silent server", [](WsPeer& p) { p.stayQuiet(2000); }, WebSocket::Receive::TimedOut},
        {"too large", [](WsPeer& p) { p.sendText(std::string(2000, 'a')); }, WebSocket::Receive::TooLarge},
        {"continuation first", [](WsPeer& p) { p.sendFrame(0x0, "x"); }, WebSocket::Receive::Failed},
        {"dropped connection", [](WsPeer&) {}, WebSocket::Receive::Closed},
    };
    for (const auto& c : cases) {
        const bool silent = c.expected == WebSocket::Receive::TimedOut;
        WebSocketTestServer server([&](WsPeer& peer) {
            if (!peer.handshake()) return;
            c.script(peer);
            peer.stayQuiet(c.expected == WebSocket::Receive::Closed ? 0 : 1500);
        });
        // Only the silent server is meant to run into the receive timeout (which also bounds the wait for the
        // handshake's answer); the others answer at once, and a busy machine may take a while to run the server
        // thread, so they get a timeout they never reach.
        WebSocket::Timeouts timeouts;
        timeouts.receiveMs = silent ? 1500 : 20000;
        WebSocket ws;
        ASSERT_TRUE(ws.open("127.0.0.1", server.port(), "/", "t", timeouts)) << c.name;
        std::string message;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ws.receive(message, nullptr, 1000), c.expected) << c.name;
        const auto took = std::chrono::steady_clock::now() - started;
        if (silent) {
            EXPECT_GE(took, std::chrono::milliseconds(1500)) << c.name;
        }
        EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
    }
}

// Another thread's stop breaks off a receive that would otherwise wait its full limit for a silent server, and a
// connection asked for after the stop is not made.
TEST(WebSocketTest, AbortFlagBreaksOffWaits) {
    WebSocketTestServer server([](WsPeer& peer) {
        if (!peer.handshake()) return;
        peer.stayQuiet(120000); // ends when the server is destroyed
    });
    WebSocket::Timeouts longWait;
    longWait.receiveMs = 120000;
    std::atomic<bool> abort{false};
    WebSocket ws;
    ws.setAbortFlag(&abort);
    ASSERT_TRUE(ws.open("127.0.0.1", server.port(), "/", "t", longWait)) << ws.error();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort = true;
    });
    std::string message;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ws.receive(message, nullptr, 1000), WebSocket::Receive::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(ws.error(), "aborted");
    stopper.join();

    WebSocket late;
    late.setAbortFlag(&abort);
    EXPECT_FALSE(late.open("127.0.0.1", server.port(), "/", "t", longWait));
    EXPECT_FALSE(late.isOpen());
}

} // namespace
