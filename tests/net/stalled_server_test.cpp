// A server that stalls in the middle of every answer: the HTTP sources count
// each stall (the receive stall limit) as a failure, reconnect after the pause
// schedule, and after eight failures in a row fail for good. The failure must
// reach the reader as an error, never as a short success.
#include "net/http_connection.h"
#include "net/http_open.h"
#include "support/http_test_server.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HttpScript;
using testsupport::HttpTestServer;

constexpr int64_t kStallMs = 150;
constexpr int kDivisor = 50;

class StalledServerTest : public ::testing::Test {
protected:
    void SetUp() override { net::SetHttpSourceTimingsForTesting({kStallMs, kDivisor}); }
    void TearDown() override { net::SetHttpSourceTimingsForTesting(net::HttpSourceTimings{}); }
};

TEST_F(StalledServerTest, EightStallsInARowFailTheSourceAfterThePauseSchedule) {
    const std::string file = HttpTestServer::Pattern(0, 1048576);
    struct Case {
        const char* path;
        bool ranges; // a range source; else the server ignores Range and a stream source reads it
    } cases[] = {{"/ranged", true}, {"/plain", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::mutex mutex;
        std::vector<Clock::time_point> times;
        HttpTestServer server; // after what its handler touches, so it stops first
        server.setHandler([&](const HttpTestServer::Request& request) -> std::optional<HttpScript> {
            std::lock_guard<std::mutex> lock(mutex);
            if (request.path == c.path) times.push_back(Clock::now());
            return std::nullopt;
        });
        HttpScript script;
        script.body = file;
        script.honourRange = c.ranges;
        script.acceptRanges = c.ranges;
        script.stallAfter = 1000; // every answer sends 1000 bytes, then nothing while holding the connection
        server.route(c.path, script);

        std::string error;
        auto source = net::OpenHttpSource(server.url(c.path), &error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->isSeekable(), c.ranges);
        std::vector<char> buffer(file.size());
        uint64_t got = 0;
        for (;;) {
            const uint64_t n = source->read(got, buffer.data() + got, buffer.size() - got);
            if (n == 0) break;
            got += n;
        }
        EXPECT_LT(got, file.size());
        EXPECT_TRUE(source->failed());
        // The text ends with what ended the last attempt: the stall.
        EXPECT_EQ(source->lastError(),
                  "spojeni se nepodarilo obnovit (8 pokusu za sebou), naposled: prenos selhal (chyba 12002)");

        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(times.size(), 8u); // the first answer and seven reconnects
        // Between two requests: the stall limit, then the pause for the failures so far.
        for (size_t k = 1; k < times.size(); ++k) {
            const int64_t gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[k] - times[k - 1]).count();
            const int64_t expected = kStallMs + net::ReconnectPauseMs(static_cast<int>(k));
            EXPECT_GE(gap, expected - 10) << "before request " << k + 1;
            EXPECT_LT(gap, expected + 1000) << "before request " << k + 1;
        }
    }
}

TEST(ReconnectPause, Schedule) {
    const int expected[] = {0, 0, 1000, 2000, 4000, 8000, 15000, 15000, 15000};
    for (int failures = 0; failures < 9; ++failures)
        EXPECT_EQ(net::ReconnectPauseMs(failures), expected[failures]) << failures;
}

} // namespace
