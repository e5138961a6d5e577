/*
 * Exercises the client in two ways: its static functions on literal text, and whole connections in
 * the background against loopback servers. A connection attempt has two stages, a control request
 * whose reply names the stream path, then a second socket that carries the metrics, so an attempt
 * that succeeds takes two connections. The server handlers and the test body run at the same time
 * and share atomics, and states are awaited by polling the client's status instead of being
 * assumed after start(). What a handler captures by reference is declared before its server and so
 * outlives it.
 */
#include "audio/measure/service/smaart_client.h"
#include "audio/measure/service/smaart_fixture.h"
#include "support/wait.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using audio::SmaartClient;
using audio::SmaartReply;
using smaarttest::FakeSmaart;
using smaarttest::Reply;

TEST(SmaartClientTest, ReadsTheControlReply) {
    // With the slash this makes 1024 characters, the longest path accepted; the last case adds one
    // more and must be refused.
    const std::string longPath = "/" + std::string(1023, 'a');
    // Reply() puts its second argument inside response, beside devices. An empty colorThresholds
    // array does not count as incomplete, an entry with just the green and yellow levels does, and
    // neither makes the reply fail. The backslash and t in one path become a real tab once the
    // JSON is parsed, so the path check has to see the decoded text.
    const struct {
        std::string text;
        bool ok;
        const char* reason;
        bool incompleteThresholds;
    } cases[] = {
        {Reply(), true, "", false},
        {Reply(longPath), true, "", false},
        {Reply("/s", R"(,"colorThresholds":[])"), true, "", false},
        {Reply("/s", R"(,"colorThresholds":[{"greenAboveLevel":80,"yellowAboveLevel":90}])"), true, "", true},
        {R"({"other":1})", false, "chybi objekt response", false},
        {R"({"response":{"devices":[]}})", false, "response.devices neni neprazdne pole", false},
        {R"({"response":{"devices":[3]}})", false, "devices[0] neni objekt", false},
        {R"({"response":{"devices":[{"activeCalibratedChannels":[]}]}})", false,
         "activeCalibratedChannels neni neprazdne pole", false},
        {R"({"response":{"devices":[{"activeCalibratedChannels":["x"]}]}})", false,
         "activeCalibratedChannels[0] neni objekt", false},
        {R"({"response":{"devices":[{"activeCalibratedChannels":[{"channelName":"a"}]}]}})", false,
         "chybi streamEndpoint", false},
        {Reply("stream"), false, "streamEndpoint neni pouzitelna cesta (lomitko, ridici znaky, delka)", false},
        {Reply("/a b"), false, "streamEndpoint neni pouzitelna cesta (lomitko, ridici znaky, delka)", false},
        {Reply("/a\\tb"), false, "streamEndpoint neni pouzitelna cesta (lomitko, ridici znaky, delka)", false},
        {Reply(longPath + "b"), false, "streamEndpoint neni pouzitelna cesta (lomitko, ridici znaky, delka)", false},
    };
    for (const auto& c : cases) {
        SmaartReply reply;
        std::string reason;
        EXPECT_EQ(SmaartClient::ReadReply(c.text, reply, reason), c.ok) << c.text.substr(0, 120);
        // Names and the threshold flag are compared only on success; a refused reply is judged by
        // its reason alone.
        if (c.ok) {
            EXPECT_EQ(reply.deviceName, "Mic Box");
            EXPECT_EQ(reply.channelName, "Meas 1");
            EXPECT_EQ(reply.thresholdsIncomplete, c.incompleteThresholds);
        } else {
            EXPECT_EQ(reason, c.reason);
        }
    }
    SmaartReply reply;
    std::string reason;
    // Broken JSON has to yield some reason, but its wording is left open.
    EXPECT_FALSE(SmaartClient::ReadReply("{not json", reply, reason));
    EXPECT_FALSE(reason.empty());
}

TEST(SmaartClientTest, ReadsDataMessages) {
    const struct {
        const char* text;
        // Number of distinct names expected; zero also means that ReadMetrics must return false.
        // In the second case the two "a" entries share one key, and the string value and the bare
        // 7 are skipped, which leaves 1.
        size_t count;
        const char* reason;
        const char* channel;
    } cases[] = {
        {R"({"metrics":[{"SPL A Fast":91.5,"LAeq 1":88}]})", 2, "", ""},
        {R"({"metrics":[{"a":1},{"a":2,"b":"x"},7],"channelName":"Front"})", 1, "", "Front"},
        {R"({"metrics":[]})", 0, "zadna ciselna metrika", ""},
        {R"({"metrics":[{"SPL A Fast":"91"}]})", 0, "zadna ciselna metrika", ""},
        {R"({"values":[]})", 0, "chybi pole metrics", ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, double> metrics;
        std::string channel, reason;
        EXPECT_EQ(SmaartClient::ReadMetrics(c.text, metrics, channel, reason), c.count > 0) << c.text;
        EXPECT_EQ(metrics.size(), c.count) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
        EXPECT_EQ(channel, c.channel) << c.text;
    }
    std::map<std::string, double> metrics;
    std::string channel, reason;
    ASSERT_TRUE(SmaartClient::ReadMetrics(R"({"metrics":[{"a":1},{"a":2}]})", metrics, channel, reason));
    // A name that occurs twice keeps its last value.
    EXPECT_EQ(metrics["a"], 2.0);
}

// Connects through both endpoints, keeps the newest metrics, and reports a stream that falls silent as broken.
TEST(SmaartClientTest, ConnectsStreamsAndNoticesASilentStream) {
    std::atomic<bool> goQuiet{false};
    std::atomic<int> closeStatus{-1};
    FakeSmaart fake(Reply("/stream/7"), [&](testsupport::WsPeer& peer) {
        // The limit of 400 rounds ends the handler even if the test stops early and goQuiet is
        // never set.
        for (int i = 0; !goQuiet.load() && i < 400; ++i) {
            peer.sendText(R"({"metrics":[{"SPL A Fast":)" + std::to_string(80 + i % 10) +
                          R"(}],"channelName":"Ch 2"})");
            peer.stayQuiet(50);
        }
        // The client gives up on the silent stream and closes it with the normal status.
        const testsupport::WsPeer::Frame close = peer.readFrame(5000);
        // A close frame carries its status in the first two bytes, high byte first: 0x03 and 0xE8
        // give 3 * 256 + 232 = 1000. The casts to uint8_t keep a byte such as 0xE8 from turning
        // negative where char is signed.
        if (close.opcode == 0x8 && close.payload.size() >= 2)
            closeStatus = (static_cast<uint8_t>(close.payload[0]) << 8) | static_cast<uint8_t>(close.payload[1]);
    });
    SmaartClient client;
    client.start("127.0.0.1", fake.port());
    // Being connected does not yet mean that a message has arrived, so the wait asks for both
    // before the snapshot is taken.
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.connected() && !client.status().metrics.empty(); }));
    audio::SmaartStatus s = client.status();
    EXPECT_EQ(s.statusText, "pripojeno");
    EXPECT_EQ(s.deviceName, "Mic Box");
    // The control reply said "Meas 1"; the name in the data messages replaces it.
    EXPECT_EQ(s.channelName, "Ch 2");
    EXPECT_LT(s.secondsSinceMetrics, 1.0);
    EXPECT_EQ(fake.request(), R"({"sequenceNumber":1,"action":"get","target":"activeCalibratedInputs"})");

    goQuiet = true;
    const auto quietFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.status().statusText != "pripojeno"; }, 5000));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - quietFrom).count();
    // Messages came about every 50 ms, yet the client must tolerate more than a second of silence
    // before it calls the stream broken.
    EXPECT_GT(waited, 1.0);
    s = client.status();
    // This is a second snapshot, and by now the client may already have gone on to its next
    // attempt, so both texts are valid.
    EXPECT_TRUE(s.statusText == "spojeni preruseno" || s.statusText == "pripojuji se...") << s.statusText;
    EXPECT_FALSE(s.metrics.empty()); // kept; freshness tells consumers
    EXPECT_TRUE(testsupport::WaitFor([&] { return closeStatus.load() == 1000; }, 2000));
    // A new attempt follows about two seconds later.
    ASSERT_TRUE(testsupport::WaitFor([&] { return fake.server().connections() >= 3; }, 6000));
    client.stop();
    EXPECT_FALSE(client.running());
    EXPECT_FALSE(client.connected());
}

TEST(SmaartClientTest, FailuresEndTheAttemptWithTheirStatus) {
    // Starting a server and destroying it again yields a port number on which nothing listens any
    // more, so the connect is refused.
    int closedPort = 0;
    {
        testsupport::WebSocketTestServer gone([](testsupport::WsPeer&) {});
        closedPort = gone.port();
    }
    FakeSmaart badReply(R"({"response":{"devices":[{"activeCalibratedChannels":[]}]}})", [](testsupport::WsPeer&) {});
    // Completes the WebSocket handshake but never answers the request, so the client has to give
    // up by its own time limit, within the 4 s allowed below.
    testsupport::WebSocketTestServer mute([](testsupport::WsPeer& peer) {
        if (peer.handshake()) peer.stayQuiet(4000);
    });
    const struct {
        int port;
        const char* status;
    } cases[] = {
        {closedPort, "nelze se pripojit (bezi Smaart/Sound Meter Live?)"},
        {badReply.port(), "neplatna odpoved (activeCalibratedInputs)"},
        {mute.port(), "zadna odpoved na dotaz"},
    };
    for (const auto& c : cases) {
        SmaartClient client;
        client.start("127.0.0.1", c.port);
        EXPECT_TRUE(testsupport::WaitFor([&] { return client.status().statusText == c.status; }, 4000))
            << c.status << " / " << client.status().statusText;
        EXPECT_FALSE(client.connected());
        const auto before = std::chrono::steady_clock::now();
        // Whatever the client is doing after the failure, such as pausing before a retry, stop()
        // has to end it within two seconds.
        client.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    }
    // A reply that fails to parse must end the attempt before the second stage.
    EXPECT_FALSE(badReply.streamOpened());
}

// A loopback port whose accept queue is full: a further connect gets no answer to its SYN and hangs until its
// time-out, as with a measurement computer that has gone away.
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 in the zeroed address lets the system choose a free port. getsockname then writes
        // the chosen one back into address, which both port_ and the connects below rely on.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because the connects that find the queue full would otherwise hang
            // this constructor too. Their results are not looked at, as an unfinished connect is
            // the expected outcome.
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // The sockets stay open until the destructor, since they are what keeps the queue
            // occupied.
            fillers_.push_back(fd);
        }
    }
    ~FullListener() {
        for (int fd : fillers_)
            close(fd);
        if (listener_ >= 0) close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    // Stays 0 when the set-up fails, which the test checks before it uses the port.
    int port_ = 0;
    std::vector<int> fillers_;
};

// Pressing "Pripojit" again or switching the source away while the measurement computer does not answer: the
// interface thread must not wait for the connect in progress.
TEST(SmaartClientTest, StopAndRestartDuringAHangingConnectDoNotWait) {
    FullListener hanging;
    ASSERT_NE(hanging.port(), 0);
    SmaartClient client;
    client.start("127.0.0.1", hanging.port());
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.status().statusText == "pripojuji se..."; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // inside curl's connect by now
    // Had the connect been refused or completed at once, the times measured below would prove
    // nothing.
    ASSERT_EQ(client.status().statusText, "pripojuji se...") << "the connect did not hang";

    // The first round stops the client in the middle of the connect; the second starts it again
    // straight away, when the abandoned connect may not have ended yet. Each call has to return
    // within half a second.
    for (int round = 0; round < 2; ++round) {
        const auto before = std::chrono::steady_clock::now();
        if (round == 0)
            client.stop();
        else
            client.start("127.0.0.1", hanging.port());
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_LT(took, std::chrono::milliseconds(500)) << (round == 0 ? "stop" : "restart") << " waited";
    }
    EXPECT_TRUE(client.running());
    EXPECT_FALSE(client.connected());
    ASSERT_TRUE(testsupport::WaitFor([&] { return client.status().statusText == "pripojuji se..."; }));
    // Stops once more during a hanging connect, this time the one begun by the restart.
    client.stop();
    EXPECT_FALSE(client.running());
}

TEST(SmaartClientTest, RejectionsAreLoggedFiveTimesThenOncePerMinute) {
    int logged = 0;
    for (int i = 0; i < 8; ++i)
        logged += SmaartClient::LogRejection("stream", "zadna ciselna metrika", "{}") ? 1 : 0;
    // Earlier tests may already have used up some of the first five.
    EXPECT_LE(logged, 5);
    // The eight calls above have used up the first five, so this one falls under the limit of one
    // per minute. A different reason does not earn a fresh allowance.
    EXPECT_FALSE(SmaartClient::LogRejection("stream", "x", std::string(200, '\n')));
}

} // namespace
