#include "net/radio/radio_connection.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using net::RadioConnection;
using net::RadioSeekFrom;
using net::RadioSeekResult;
using testsupport::HttpScript;
using testsupport::HttpTestServer;

// Interleaves ICY metadata into the bytes: after every `interval` bytes one block naming the title.
std::string WithIcy(const std::string& audio, size_t interval, const std::string& title) {
    std::string text = "StreamTitle='" + title + "';";
    const size_t padded = (text.size() + 15) / 16 * 16;
    text.resize(padded, '\0');
    std::string out;
    for (size_t at = 0; at < audio.size(); at += interval) {
        out += audio.substr(at, interval);
        if (at + interval <= audio.size()) out += static_cast<char>(padded / 16) + text;
    }
    return out;
}

std::string ReadExactly(RadioConnection& connection, size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        const uint64_t got = connection.readBytes(out.data() + done, count - done);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

// The bytes a decoder reads are the station's bytes without the ICY blocks, in order across the window's trimming
// and a reconnect; seeks reach back only as far as the window keeps.
TEST(RadioConnection, DeliversTheStationsBytesWithoutMetadataAcrossAReconnect) {
    std::mt19937 random(7);
    std::string payload(1500000, '\0');
    for (char& c : payload)
        c = static_cast<char>(random());
    HttpTestServer server;
    HttpScript s;
    s.headers = {{"Content-Type", "audio/mpeg"}, {"icy-metaint", "8192"}};
    s.body = WithIcy(payload, 8192, "Artist - Song");
    s.chunkBytes = 3000; // blocks span the pieces
    server.route("/station", s);

    RadioConnection connection;
    connection.start(server.url("/station"));
    ASSERT_TRUE(connection.waitForConnection(12)) << connection.lastError();
    EXPECT_EQ(connection.contentFormat(), net::RadioContentFormat::Mp3);
    EXPECT_FALSE(connection.contentIsAac());

    connection.setReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(connection.peekBytes(16, 16), std::vector<uint8_t>(payload.begin(), payload.begin() + 16));
    connection.clearReadDeadline();
    EXPECT_EQ(connection.readPosition(), 0u); // a peek takes nothing

    ASSERT_EQ(ReadExactly(connection, payload.size()), payload);
    EXPECT_TRUE(testsupport::WaitFor([&] { return connection.currentTitle() == "Artist - Song"; }));

    // The answer ends; the next one continues the byte stream and trims what lies far behind the reader.
    ASSERT_TRUE(testsupport::WaitFor([&] { return connection.bytesReceived() >= 2 * payload.size(); }, 15000));
    EXPECT_GE(connection.reconnectAttempt.load(), 1);
    EXPECT_EQ(connection.seekBytes(0, RadioSeekFrom::Start), RadioSeekResult::OutOfWindow);
    EXPECT_EQ(connection.seekBytes(-1, RadioSeekFrom::Start), RadioSeekResult::OutOfWindow);
    const size_t back = 100000;
    ASSERT_EQ(connection.seekBytes(-static_cast<int64_t>(back), RadioSeekFrom::Current), RadioSeekResult::Done);
    EXPECT_EQ(connection.readPosition(), payload.size() - back);
    EXPECT_EQ(ReadExactly(connection, back + 5000), payload.substr(payload.size() - back) + payload.substr(0, 5000));
    // Further ahead than the network thread ever buffers: refused at once instead of waiting.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.seekBytes(int64_t{4} << 20, RadioSeekFrom::Current), RadioSeekResult::NotThere);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));

    connection.close();
    EXPECT_TRUE(connection.stopped());
    EXPECT_FALSE(connection.reconnecting.load());
}

} // namespace
