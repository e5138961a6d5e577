// HLS sessions against playlists and MPEG-TS segments made by `ffmpeg -f hls`
// and served on 127.0.0.1: what a reader gets must be exactly the segments'
// bytes in order, whatever the server does on the way.
#include "net/hls_registry.h"
#include "net/hls_session.h"
#include "net/http_connection.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using testsupport::HttpScript;
using testsupport::HttpTestServer;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Six one-second MPEG-TS segments of a 440 Hz tone (MPEG-1 layer II) with their VOD playlist.
class HlsStream {
public:
    HlsStream() {
        const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=6 "
                                    "-c:a mp2 -b:a 128k -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename '" +
                                    dir_.str() + "/seg%d.ts' '" + dir_.str() + "/index.m3u8'";
        ok_ = std::system(command.c_str()) == 0;
        for (int i = 0; ok_ && std::filesystem::exists(dir_ / ("seg" + std::to_string(i) + ".ts")); ++i)
            segments_.push_back(ReadFile(dir_ / ("seg" + std::to_string(i) + ".ts")));
        playlist_ = ReadFile(dir_ / "index.m3u8");
        ok_ = ok_ && segments_.size() >= 4 && playlist_.find("#EXT-X-ENDLIST") != std::string::npos;
    }
    bool ok() const { return ok_; }
    const std::string& playlist() const { return playlist_; }
    const std::vector<std::string>& segments() const { return segments_; }
    std::string all() const {
        std::string out;
        for (auto& s : segments_)
            out += s;
        return out;
    }
    // Serves the playlist at /hls/index.m3u8 and the segments beside it; seg<n>
    // gets script (its body is filled in) when given.
    void serve(HttpTestServer& server, std::map<int, HttpScript> special = {}) const {
        HttpScript list;
        list.body = playlist_;
        server.route("/hls/index.m3u8", list);
        for (size_t i = 0; i < segments_.size(); ++i) {
            HttpScript script = special.count(static_cast<int>(i)) ? special[static_cast<int>(i)] : HttpScript{};
            script.body = segments_[i];
            server.route("/hls/seg" + std::to_string(i) + ".ts", script);
        }
    }

private:
    testsupport::TempDir dir_{"ulvo-hls"};
    bool ok_ = false;
    std::string playlist_;
    std::vector<std::string> segments_;
};

const HlsStream& Stream() {
    static HlsStream stream;
    return stream;
}

// Reads the reader to its end in pieces, as a container reader does: a read of
// 0 while the source says the data is only late (a segment being retried) is
// asked again; any other 0 is the end or a failure.
std::string ReadAll(io::ByteSource& source, size_t piece = 7000) {
    std::string out;
    std::vector<char> buffer(piece);
    for (;;) {
        const uint64_t got = source.read(out.size(), buffer.data(), buffer.size());
        if (got == 0) {
            if (!source.failed() && source.isTemporarilyUnavailable()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            break;
        }
        out.append(buffer.data(), got);
    }
    return out;
}

// Compares streams without printing megabytes of binary on a mismatch.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected " << expected.size()
                                         << ", first difference at " << at;
}

class HlsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Stream().ok()) GTEST_SKIP() << "ffmpeg could not make the HLS stream";
        net::HttpSourceTimings fast;
        fast.pauseDivisor = 100;
        net::SetHttpSourceTimingsForTesting(fast);
    }
    void TearDown() override {
        net::HlsReleaseAllParkedSessions();
        net::SetHttpSourceTimingsForTesting(net::HttpSourceTimings{});
    }
};

TEST_F(HlsSessionTest, VodPlaysToTheEnd) {
    HttpTestServer server;
    server.setKeepAlive(true);
    Stream().serve(server);
    const std::string url = server.url("/hls/index.m3u8");
    std::string error;
    std::unique_ptr<io::ByteSource> reader = net::OpenHlsReader(url, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->size(), io::ByteSource::kUnknownSize);
    EXPECT_FALSE(reader->isSeekable());
    EXPECT_TRUE(SameBytes(ReadAll(*reader), Stream().all()));
    EXPECT_FALSE(reader->failed());
    EXPECT_EQ(reader->lastError(), "");
    EXPECT_TRUE(net::HlsCanSeekInSource(url));
    EXPECT_GT(net::HlsPlaylistSeconds(url), 5.0);
    EXPECT_EQ(net::HlsStatusText(), "hls: relaci 1, ctenaru 1");
    // Every segment comes over the one connection the session keeps to the server.
    const auto first = server.requestsFor("/hls/seg0.ts");
    ASSERT_EQ(first.size(), 1u);
    for (size_t i = 1; i < Stream().segments().size(); ++i) {
        const auto segment = server.requestsFor("/hls/seg" + std::to_string(i) + ".ts");
        ASSERT_EQ(segment.size(), 1u);
        EXPECT_EQ(segment[0].connection, first[0].connection) << "segment " << i;
    }
}

TEST_F(HlsSessionTest, FailedSegmentsAreRetriedAndResumedWithRange) {
    HttpTestServer server;
    HttpScript dropping; // breaks off once after 1000 bytes, then answers ranges
    dropping.dropAfter = 1000;
    dropping.dropTimes = 1;
    dropping.honourRange = true;
    HttpScript unavailable; // 503 twice
    unavailable.failRequests = {1, 2};
    unavailable.failStatus = 503;
    HttpScript notReady; // a transcode that has not made the segment yet
    notReady.failRequests = {1, 2, 3};
    notReady.failStatus = 404;
    Stream().serve(server, {{1, dropping}, {2, unavailable}, {3, notReady}});
    std::string error;
    auto reader = net::OpenHlsReader(server.url("/hls/index.m3u8"), &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(SameBytes(ReadAll(*reader), Stream().all()));
    EXPECT_FALSE(reader->failed());

    auto dropped = server.requestsFor("/hls/seg1.ts");
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].header("Range"), "");
    EXPECT_EQ(dropped[1].header("Range"), "bytes=1000-");
    EXPECT_EQ(server.requestsFor("/hls/seg2.ts").size(), 3u);
    EXPECT_EQ(server.requestsFor("/hls/seg3.ts").size(), 4u);
}

TEST_F(HlsSessionTest, VodFailureIsAnErrorAfterTheBufferedBytes) {
    HttpTestServer server;
    HttpScript forbidden;
    forbidden.status = 403;
    Stream().serve(server, {{2, forbidden}});
    std::string error;
    auto reader = net::OpenHlsReader(server.url("/hls/index.m3u8"), &error);
    ASSERT_TRUE(reader) << error;
    const std::string got = ReadAll(*reader);
    EXPECT_TRUE(SameBytes(got, Stream().segments()[0] + Stream().segments()[1]));
    EXPECT_TRUE(reader->failed());
    EXPECT_EQ(reader->lastError(), "segment 2: HTTP 403");
}

TEST_F(HlsSessionTest, EightFailuresFailTheSessionAndTheAddressIsRefused) {
    HttpTestServer server;
    HttpScript broken; // announces the length, sends nothing, closes
    broken.dropAfter = 0;
    Stream().serve(server, {{0, broken}});
    const std::string url = server.url("/hls/index.m3u8");
    std::string error;
    auto reader = net::OpenHlsReader(url, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(SameBytes(ReadAll(*reader), ""));
    EXPECT_TRUE(reader->failed());
    EXPECT_EQ(reader->lastError(), "segment 0 se nepodarilo stahnout (8 pokusu za sebou)");
    EXPECT_EQ(server.requestsFor("/hls/seg0.ts").size(), 8u);
    reader.reset();

    const size_t playlistRequests = server.requestsFor("/hls/index.m3u8").size();
    EXPECT_FALSE(net::OpenHlsReader(url, &error));
    EXPECT_EQ(error.rfind("HLS: tok pred 0 s nevydal ani bajt (segment 0 selhal), dalsi pokus az za ", 0), 0u) << error;
    EXPECT_EQ(server.requestsFor("/hls/index.m3u8").size(), playlistRequests);
}

TEST_F(HlsSessionTest, AFirstSegmentThatNeverComesFailsAfterTheDeadline) {
    net::HlsTimings timings;
    timings.firstSegmentDeadlineMs = 400;
    timings.deadAfter404WithoutDataMs = 100;
    net::SetHlsTimingsForTesting(timings);
    HttpTestServer server;
    HttpScript notReady; // a transcode that never starts
    notReady.status = 404;
    Stream().serve(server, {{0, notReady}});
    const std::string url = server.url("/hls/index.m3u8");
    auto reader = net::OpenHlsReader(url, nullptr);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(SameBytes(ReadAll(*reader), ""));
    net::SetHlsTimingsForTesting(net::HlsTimings{});
    EXPECT_TRUE(reader->failed());
    EXPECT_EQ(reader->lastError().rfind("prvni segment 0 nedorazil do 0 s (", 0), 0u) << reader->lastError();
    EXPECT_NE(reader->lastError().find("posledni chyba: HTTP 404)"), std::string::npos) << reader->lastError();
    int64_t ms = -1;
    EXPECT_TRUE(net::HlsWasRefusedRecently(url, &ms));
    EXPECT_GE(ms, 0);
}

TEST_F(HlsSessionTest, TwoReadersShareOneSession) {
    HttpTestServer server;
    HttpScript slowList; // the second opening must wait for the first one's fetch
    slowList.headerDelayMs = 300;
    slowList.body = Stream().playlist();
    Stream().serve(server);
    server.route("/hls/index.m3u8", slowList);
    const std::string url = server.url("/hls/index.m3u8");

    std::unique_ptr<io::ByteSource> first, second;
    std::thread opener([&] { first = net::OpenHlsReader(url, nullptr); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return !server.requestsFor("/hls/index.m3u8").empty(); }));
    second = net::OpenHlsReader(url, nullptr);
    opener.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(server.requestsFor("/hls/index.m3u8").size(), 1u);
    EXPECT_EQ(net::HlsStatusText(), "hls: relaci 1, ctenaru 2");

    std::string a, b;
    std::thread readA([&] { a = ReadAll(*first, 4096); });
    std::thread readB([&] { b = ReadAll(*second, 65536); });
    readA.join();
    readB.join();
    EXPECT_TRUE(SameBytes(a, Stream().all()));
    EXPECT_TRUE(SameBytes(b, Stream().all()));
    for (size_t i = 0; i < Stream().segments().size(); ++i)
        EXPECT_EQ(server.requestsFor("/hls/seg" + std::to_string(i) + ".ts").size(), 1u) << i;

    // The last reader leaving parks the session with its data: a new opening gets it without asking the server.
    first.reset();
    second.reset();
    auto third = net::OpenHlsReader(url, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ(server.requestsFor("/hls/index.m3u8").size(), 1u);
    EXPECT_TRUE(SameBytes(ReadAll(*third), Stream().all()));
}

TEST_F(HlsSessionTest, LiveFollowsTheSlidingWindowUntilItEnds) {
    // The window shows three segments and moves on by one at every fetch; the last fetch adds ENDLIST.
    // What the handler reads is declared before the server, which stops first.
    std::mutex mutex;
    int fetches = 0;
    HttpTestServer server;
    Stream().serve(server);
    const int count = static_cast<int>(Stream().segments().size());
    server.setHandler([&](const HttpTestServer::Request& request) -> std::optional<HttpScript> {
        if (request.path != "/hls/live.m3u8") return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex);
        const int first = std::min(fetches, count - 3);
        std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
        for (int i = first; i < first + 3; ++i)
            text += "#EXTINF:1.0,\nseg" + std::to_string(i) + ".ts\n";
        if (first == count - 3) text += "#EXT-X-ENDLIST\n";
        ++fetches;
        HttpScript script;
        script.body = text;
        return script;
    });
    std::string error;
    auto reader = net::OpenHlsReader(server.url("/hls/live.m3u8"), &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_FALSE(net::HlsCanSeekInSource(server.url("/hls/live.m3u8")));
    EXPECT_FALSE(reader->seekToTime(1.0, nullptr, nullptr));
    EXPECT_TRUE(SameBytes(ReadAll(*reader), Stream().all()));
    EXPECT_FALSE(reader->failed());
}

// A live window that moved past the segments the session expected: it goes on with the window's first segment.
TEST_F(HlsSessionTest, LiveWindowThatMovedOnIsFollowedFromItsFirstSegment) {
    std::atomic<int> fetches{0};
    HttpTestServer server;
    Stream().serve(server);
    ASSERT_GE(Stream().segments().size(), 6u);
    server.setHandler([&](const HttpTestServer::Request& request) -> std::optional<HttpScript> {
        if (request.path != "/hls/live.m3u8") return std::nullopt;
        HttpScript script;
        script.body = fetches++ == 0
                          ? "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nseg1.ts\n"
                          : "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:4\n#EXTINF:1,\nseg4.ts\n"
                            "#EXTINF:1,\nseg5.ts\n#EXT-X-ENDLIST\n";
        return script;
    });
    auto reader = net::OpenHlsReader(server.url("/hls/live.m3u8"), nullptr);
    ASSERT_TRUE(reader);
    const auto& seg = Stream().segments();
    EXPECT_TRUE(SameBytes(ReadAll(*reader), seg[0] + seg[1] + seg[4] + seg[5]));
    EXPECT_TRUE(server.requestsFor("/hls/seg2.ts").empty());
}

// Closing a live stream whose playlist refresh hangs on the server returns at once: the stop breaks the refresh off.
TEST_F(HlsSessionTest, ClosingALiveStreamBreaksOffAHangingRefresh) {
    std::atomic<int> fetches{0};
    HttpTestServer server;
    Stream().serve(server);
    server.setHandler([&](const HttpTestServer::Request& request) -> std::optional<HttpScript> {
        if (request.path != "/hls/live.m3u8") return std::nullopt;
        HttpScript script;
        script.body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n";
        if (fetches++ > 0) script.headerDelayMs = 30000;
        return script;
    });
    auto reader = net::OpenHlsReader(server.url("/hls/live.m3u8"), nullptr);
    ASSERT_TRUE(reader);
    std::string first(Stream().segments()[0].size(), '\0');
    ASSERT_EQ(reader->read(0, first.data(), first.size()), first.size());
    ASSERT_TRUE(testsupport::WaitFor([&] { return fetches.load() >= 2; }));
    const auto before = std::chrono::steady_clock::now();
    reader.reset();
    net::HlsReleaseAllParkedSessions();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(net::HlsStatusText(), "");
}

TEST_F(HlsSessionTest, JumpToATimeInsideTheBufferAsksNothing) {
    HttpTestServer server;
    Stream().serve(server);
    const std::string url = server.url("/hls/index.m3u8");
    auto reader = net::OpenHlsReader(url, nullptr);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(SameBytes(ReadAll(*reader), Stream().all()));
    net::HlsPlaylist playlist = net::ParseM3u8(Stream().playlist(), url);
    ASSERT_TRUE(playlist.ok);
    const double target = playlist.segments[0].duration + playlist.segments[1].duration + 0.2;
    double landed = -1;
    uint64_t bytePos = 0;
    ASSERT_TRUE(reader->seekToTime(target, &landed, &bytePos));
    EXPECT_NEAR(landed, playlist.segments[0].duration + playlist.segments[1].duration, 1e-9);
    EXPECT_EQ(bytePos, Stream().segments()[0].size() + Stream().segments()[1].size());
    std::string tail(Stream().segments()[2].size(), '\0');
    EXPECT_EQ(reader->read(bytePos, tail.data(), tail.size()), tail.size());
    EXPECT_TRUE(tail == Stream().segments()[2]);
    EXPECT_FALSE(reader->seekToTime(1e6, nullptr, nullptr));
    for (size_t i = 0; i < Stream().segments().size(); ++i)
        EXPECT_EQ(server.requestsFor("/hls/seg" + std::to_string(i) + ".ts").size(), 1u) << i;
}

// Segments larger than the ring, with the ring shrunk so that small segments outgrow it (the program's sizes are the
// same multiples of a MiB). A reader that opens the stream reads into it and comes back to its first byte, as the
// container readers do in turn: the ring keeps the start for it instead of overwriting it. A reader that comes back
// from further than the kept start gets no clean end but a failure naming the positions, until it jumps.
class HlsBigSegments : public HlsSessionTest {
protected:
    static constexpr size_t kSegment = 200000;
    static constexpr int kSegments = 4;
    void SetUp() override {
        HlsSessionTest::SetUp();
        if (IsSkipped()) return;
        net::HlsRingSizes sizes;
        sizes.ringBytes = 65536;
        sizes.aheadBytes = 49152;
        sizes.behindBytes = 16384;
        sizes.headBytes = 262144;
        net::SetHlsRingSizesForTesting(sizes);
        // Long segments make a slow stream: the rate's budgets stay at the ring's first size.
        std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:1000\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < kSegments; ++i) {
            HttpScript segment;
            segment.body = HttpTestServer::Pattern(static_cast<uint64_t>(i) * kSegment, kSegment);
            server.route("/big/seg" + std::to_string(i) + ".ts", segment);
            list += "#EXTINF:1000,\nseg" + std::to_string(i) + ".ts\n";
        }
        HttpScript playlist;
        playlist.body = list + "#EXT-X-ENDLIST\n";
        server.route("/big/index.m3u8", playlist);
    }
    void TearDown() override {
        HlsSessionTest::TearDown();
        net::SetHlsRingSizesForTesting(net::HlsRingSizes{});
    }
    // Reads from 0 up to `until` in pieces, as an opener does.
    static void ReadUpTo(io::ByteSource& reader, uint64_t until) {
        std::vector<char> piece(7000);
        for (uint64_t at = 0; at < until;) {
            const uint64_t got = reader.read(at, piece.data(), std::min<uint64_t>(piece.size(), until - at));
            ASSERT_GT(got, 0u) << "at " << at << ": " << reader.lastError();
            at += got;
        }
    }
    HttpTestServer server;
};

TEST_F(HlsBigSegments, AReaderComingBackToTheStartGetsItsBytes) {
    std::string error;
    auto reader = net::OpenHlsReader(server.url("/big/index.m3u8"), &error);
    ASSERT_TRUE(reader) << error;
    auto* hls = dynamic_cast<net::HlsCtenar*>(reader.get());
    ASSERT_NE(hls, nullptr);
    // Three quarters of the first segment, more than the ring's whole first size.
    ReadUpTo(*reader, kSegment * 3 / 4);
    // The download has run its budget ahead of the reader; the start stays.
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return hls->session()->bytesWritten() >= kSegment * 3 / 4 + 24576; }, 20000));
    EXPECT_TRUE(SameBytes(ReadAll(*reader), HttpTestServer::Pattern(0, kSegment * kSegments)));
    EXPECT_FALSE(reader->failed()) << reader->lastError();
    EXPECT_EQ(hls->session()->ringSizeForTesting(), 262144u) << "grown to keep the start, and no further";
    EXPECT_EQ(server.requestsFor("/big/seg0.ts").size(), 1u);
}

TEST_F(HlsBigSegments, AReaderComingBackFromFurtherFailsUntilItJumps) {
    std::string error;
    auto reader = net::OpenHlsReader(server.url("/big/index.m3u8"), &error);
    ASSERT_TRUE(reader) << error;
    auto* hls = dynamic_cast<net::HlsCtenar*>(reader.get());
    ASSERT_NE(hls, nullptr);
    const uint64_t far = kSegment * 3;
    ReadUpTo(*reader, far);
    ASSERT_TRUE(testsupport::WaitFor([&] { return hls->session()->bytesWritten() >= far + 24576; }, 20000));
    char byte = 0;
    EXPECT_EQ(reader->read(0, &byte, 1), 0u);
    EXPECT_TRUE(reader->failed()) << "a read of dropped bytes is no end of the stream";
    EXPECT_EQ(reader->lastError().rfind("HLS: data od 0 B uz v zasobe nejsou (zasoba zacina na ", 0), 0u)
        << reader->lastError();
    EXPECT_FALSE(reader->isTemporarilyUnavailable()) << "waiting would not bring the bytes back";

    // A jump to the start downloads it again, after what the reader has.
    double landed = -1;
    uint64_t bytePos = 0;
    ASSERT_TRUE(reader->seekToTime(0.0, &landed, &bytePos));
    EXPECT_EQ(landed, 0.0);
    EXPECT_FALSE(reader->failed()) << reader->lastError();
    // Read as ReadAll reads: a 0 while the source says the data is only late (the broken-off transfer's connection
    // retried) is asked again.
    std::string again(kSegment, '\0');
    for (uint64_t got = 0; got < again.size();) {
        const uint64_t n = reader->read(bytePos + got, again.data() + got, again.size() - got);
        if (n == 0 && !reader->failed() && reader->isTemporarilyUnavailable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_GT(n, 0u) << reader->lastError();
        got += n;
    }
    EXPECT_TRUE(SameBytes(again, HttpTestServer::Pattern(0, kSegment)));
}

TEST(HlsRing, GrowsWithTheMeasuredRateUpTo64MiB) {
    net::HlsPlaylist playlist =
        net::ParseM3u8("#EXTM3U\n#EXTINF:600,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n", "http://127.0.0.1:9/");
    ASSERT_TRUE(playlist.ok);
    // Without a reader the session never downloads; its ring is sized from the rate it is told.
    net::HlsRelace session("http://127.0.0.1:9/x.m3u8", playlist, "x", "http://127.0.0.1:9/x.m3u8", 0, 0, 0);
    EXPECT_EQ(session.ringSizeForTesting(), 8388608u);
    session.resizeRing(100000, 600); // 30 s ahead and 20 s behind fit in the initial budgets
    EXPECT_EQ(session.ringSizeForTesting(), 8388608u);
    session.resizeRing(2000000, 600); // 60 MB + 40 MB, scaled to 64 MiB
    EXPECT_EQ(session.ringSizeForTesting(), 67108864u);
    // Other shares of the 64 MiB (a length under 30 s keeps less ahead): the budgets kept from before add up to
    // more than 64 MiB, and the largest ring grows by that much: 40265318 ahead kept + 29826162 behind.
    session.resizeRing(2400000, 25);
    EXPECT_EQ(session.ringSizeForTesting(), 70091480u);
}

TEST_F(HlsSessionTest, OpeningFailuresAreClearErrors) {
    HttpTestServer server;
    HttpScript master;
    master.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000000\nmissing/index.m3u8\n";
    server.route("/master.m3u8", master);
    HttpScript empty;
    empty.body = "#EXTM3U\n#EXT-X-ENDLIST\n";
    server.route("/empty.m3u8", empty);
    const struct {
        std::string url;
        const char* error;
    } rows[] = {
        {"http://", "neplatna adresa (jen http/https, bez ridicich znaku, do 2000 znaku)"},
        {server.url("/none.m3u8"), "HLS playlist: HTTP 404"},
        {server.url("/master.m3u8"), "HLS varianta: HTTP 404"},
        {server.url("/empty.m3u8"), "HLS: playlist neobsahuje zadny segment"},
    };
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(net::OpenHlsReader(row.url, &error)) << row.url;
        EXPECT_EQ(error, row.error) << row.url;
    }
}

TEST(HlsRegistry, AddressesAndQueryValues) {
    EXPECT_TRUE(net::IsHlsUrl("HTTP://h/a/INDEX.M3U8?x=1"));
    EXPECT_TRUE(net::IsHlsUrl("https://h/list.m3u#frag"));
    EXPECT_FALSE(net::IsHlsUrl("http://h/a.m3u8.txt"));
    EXPECT_FALSE(net::IsHlsUrl("ftp://h/a.m3u8"));
    EXPECT_FALSE(net::IsHlsUrl("/local/a.m3u8"));

    const std::string url = "http://h/a.m3u8?aPlaySessionId=x&PlaySessionId=abc&StartTimeTicks=10000000";
    EXPECT_EQ(net::UrlQueryValue(url, "PlaySessionId"), "abc");
    EXPECT_EQ(net::UrlQueryValue("http://h/a.m3u8?aPlaySessionId=x", "PlaySessionId"), "");
    EXPECT_DOUBLE_EQ(net::StartTimeTicksSeconds(url), 1.0);
    EXPECT_DOUBLE_EQ(net::StartTimeTicksSeconds("http://h/a?StartTimeTicks=1234567890123456789012345"),
                     123456789012345678.0 / 1e7);
    EXPECT_DOUBLE_EQ(net::StartTimeTicksSeconds("http://h/a?StartTimeTicks=x"), -1.0);

    net::HlsResetRegistryForTesting();
    for (int i = 0; i < 65; ++i)
        net::HlsMarkPlaySessionEnded("id" + std::to_string(i));
    net::HlsMarkPlaySessionEnded("id64");
    EXPECT_FALSE(net::HlsIsPlaySessionEnded("id0"));
    EXPECT_TRUE(net::HlsIsPlaySessionEnded("id1"));
    EXPECT_TRUE(net::HlsIsPlaySessionEndedForUrl("http://h/a.m3u8?PlaySessionId=id64"));
    net::HlsMarkPlaySessionEnded("");
    EXPECT_FALSE(net::HlsIsPlaySessionEnded(""));
    EXPECT_EQ(net::HlsCancelPlaySession(""), 0);
    net::HlsResetRegistryForTesting();
}

} // namespace
