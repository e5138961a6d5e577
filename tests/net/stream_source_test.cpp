/*
 * Checks the sources that cannot seek: a live stream without a length, and a file of known length
 * from a server that does not honour ranges. Such a source downloads on a thread of its own, some
 * way ahead of the reader, and keeps a limited history behind it, so the reads here mostly go
 * front to back. The tests script drops, stalls and errors, then check that the reader gets the
 * bytes without gap or repeat, or a clear end with an error.
 */
#include "net/http_open.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using testsupport::HttpScript;
using testsupport::HttpTestServer;
using testsupport::WaitFor;

namespace {

// Reads front to back in pieces of changing size, as a decoder does.
std::string ReadFrontToBack(io::ByteSource& source, uint64_t from, uint64_t length) {
    std::string out;
    uint64_t position = from;
    size_t piece = 1000;
    std::string buffer;
    while (out.size() < length) {
        uint64_t want = std::min<uint64_t>(piece, length - out.size());
        buffer.resize(want);
        uint64_t got = source.read(position, buffer.data(), want);
        if (got == 0) break;
        out.append(buffer.data(), got);
        position += got;
        // The sizes go 1000, 3001, 9004 and so on. The modulus keeps them between 1 and 700001, so
        // a piece is never zero, and the changing sizes do not line up with how the data arrives.
        piece = piece * 3 % 700001 + 1;
    }
    return out;
}

HttpScript Live() {
    HttpScript s;
    s.live = true;
    return s;
}

class StreamSourceTest : public ::testing::Test {
protected:
    HttpTestServer server;

    std::unique_ptr<io::ByteSource> open(const std::string& path) {
        std::string error;
        auto source = net::OpenHttpSource(server.url(path), &error);
        EXPECT_TRUE(source) << error;
        if (source) {
            EXPECT_FALSE(source->isSeekable());
        }
        return source;
    }
};

} // namespace

TEST_F(StreamSourceTest, LiveStreamWithoutLengthReadsFrontToBack) {
    server.route("/live", Live());
    auto source = open("/live");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->size(), io::ByteSource::kUnknownSize);
    const uint64_t length = 3 * 1048576 + 333;
    EXPECT_TRUE(ReadFrontToBack(*source, 0, length) == HttpTestServer::Pattern(0, length));
    EXPECT_FALSE(source->failed());
    EXPECT_EQ(server.requestsFor("/live").size(), 1u);
}

TEST_F(StreamSourceTest, AReconnectContinuesTheLiveStream) {
    HttpScript script = Live();
    script.dropAfter = 500000;
    script.dropTimes = 1;
    server.route("/live", script);
    auto source = open("/live");
    ASSERT_TRUE(source);
    // The server's stream goes on while we are away; what it sends after the
    // reconnect follows what arrived before without a gap or a repeat.
    const uint64_t length = 1500000;
    EXPECT_TRUE(ReadFrontToBack(*source, 0, length) == HttpTestServer::Pattern(0, length));
    auto requests = server.requestsFor("/live");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=0-");
    EXPECT_EQ(requests[1].header("Range"), ""); // a live stream is asked for no range
}

TEST_F(StreamSourceTest, KnownLengthResumesAndSkipsWhatAServerIgnoringRangeSendsAgain) {
    const std::string file = HttpTestServer::Pattern(0, 4000000);
    HttpScript script;
    script.body = file; // 200 with the whole body, whatever the Range
    script.dropAfter = 3000000;
    script.dropTimes = 1;
    server.route("/seq", script);
    auto source = open("/seq");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->size(), file.size());
    EXPECT_TRUE(ReadFrontToBack(*source, 0, file.size()) == file);
    auto requests = server.requestsFor("/seq");
    ASSERT_EQ(requests.size(), 2u);
    // The second answer starts again at 0 although 3000000 was asked for, so the source must drop
    // its first 3000000 bytes and hand on the last 1000000. Without that the reader would get the
    // start of the file twice.
    EXPECT_EQ(requests[1].header("Range"), "bytes=3000000-");
    // Complete: reads at the end return nothing, no further request goes out.
    char byte = 0;
    EXPECT_EQ(source->read(file.size(), &byte, 1), 0u);
    EXPECT_EQ(source->read(file.size() - 1, &byte, 10), 1u);
    EXPECT_EQ(server.requestsFor("/seq").size(), 2u);
    EXPECT_FALSE(source->failed());
}

TEST_F(StreamSourceTest, AnswersThatBringNothingNewAreRetriedWithPauses) {
    const std::string file = HttpTestServer::Pattern(0, 100);
    HttpScript first;
    first.body = file;
    first.stallAfter = 50;
    server.route("/short", first);
    auto source = open("/short");
    ASSERT_TRUE(source);
    ASSERT_TRUE(WaitFor([&] { return source->availableAt(0) == 50; }));
    // From now on the server answers completely, but only with bytes the
    // source already has.
    HttpScript again;
    again.body = file.substr(0, 30);
    // The new script is in place before the connection is dropped, so the reconnect cannot meet
    // the old one.
    server.route("/short", again);
    server.dropOpenConnections();
    // ReconnectPauseMs gives 0 after one failure and 1000 after two, so request 2 follows the drop
    // at once and request 3 comes about a second later.
    ASSERT_TRUE(WaitFor([&] { return server.requestsFor("/short").size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The drop and the useless answer count as failures: the next attempt
    // waits a second instead of hammering the server.
    EXPECT_EQ(server.requestsFor("/short").size(), 3u);
    EXPECT_FALSE(source->failed());
}

TEST_F(StreamSourceTest, ReaderThreadStaysWithinSixMegabytesOfTheReader) {
    server.route("/live", Live());
    auto source = open("/live");
    ASSERT_TRUE(source);
    const int64_t sixMiB = 6291456;
    // Five MiB ahead show that the buffer is filling; the sleep after it gives a thread that kept
    // no limit time to run past six.
    ASSERT_TRUE(WaitFor([&] { return source->availableAt(0) >= sixMiB - 1048576; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(source->availableAt(0), sixMiB);

    // Reading on releases it; 8 MiB of history stay readable, older bytes are gone.
    const uint64_t nineMiB = 9 * 1048576;
    EXPECT_TRUE(ReadFrontToBack(*source, 0, nineMiB) == HttpTestServer::Pattern(0, nineMiB));
    char byte = 0;
    // The reader stands at 9 MiB. Byte 0 is 9 MiB back and beyond the history, while the byte 1
    // MiB back, read below, is still in it.
    EXPECT_EQ(source->read(0, &byte, 1), 0u);
    EXPECT_EQ(source->availableAt(0), 0);
    EXPECT_EQ(source->read(nineMiB - 1048576, &byte, 1), 1u);
    EXPECT_EQ(byte, HttpTestServer::Pattern(nineMiB - 1048576, 1)[0]);
}

TEST_F(StreamSourceTest, StopReleasesAWaitingReader) {
    HttpScript script = Live();
    script.chunkBytes = 10;
    script.chunkDelayMs = 100000; // the answer starts and then nothing comes
    server.route("/quiet", script);
    auto source = open("/quiet");
    ASSERT_TRUE(source);
    std::atomic<bool> returned{false};
    // Starts at 1 so that the 0 checked later must come from read. It is a plain variable, looked
    // at after the join, which makes the thread's write visible.
    uint64_t got = 1;
    std::thread reader([&] {
        char bytes[100];
        got = source->read(0, bytes, sizeof bytes);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    auto before = std::chrono::steady_clock::now();
    source->stop();
    reader.join();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(source->lastError(), "zastaveno");
    EXPECT_TRUE(source->failed());
    source.reset();
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(elapsed, 500);
}

TEST_F(StreamSourceTest, PermanentErrorOnReconnectFailsTheSource) {
    const std::string file = HttpTestServer::Pattern(0, 100000);
    HttpScript script;
    script.body = file;
    script.dropAfter = 40000;
    script.dropTimes = 1;
    script.failRequests = {2};
    script.failStatus = 404;
    server.route("/gone", script);
    auto source = open("/gone");
    ASSERT_TRUE(source);
    std::string bytes = ReadFrontToBack(*source, 0, file.size());
    // A stream source hands out bytes as they come, so all 40000 received before the drop are
    // delivered, where a range source would hold back an incomplete block.
    EXPECT_TRUE(bytes == file.substr(0, 40000));
    EXPECT_TRUE(source->failed());
    EXPECT_EQ(source->lastError(), "HTTP 404 Not Found");
}
