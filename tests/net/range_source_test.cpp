/*
 * Checks the HTTP byte sources from the bottom up against a local scripted server: parsing of
 * Content-Range, a single range request, the choice of a source by the first answer, and reads
 * through a seekable source. An HttpScript fixes what the server sends for a path; a test routes
 * it, opens the address, reads, and compares bytes, error texts and the Range headers the server
 * recorded. Routes are set before the address is opened, since opening already sends a request.
 * The range source stores and hands out blocks of 262144 bytes, which explains many of the offsets
 * below.
 */
#include "net/http_connection.h"
#include "net/http_open.h"
#include "net/http_range_source.h"
#include "support/http_test_server.h"
#include "support/text.h"
#include "support/wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using testsupport::HttpScript;
using testsupport::HttpTestServer;
using testsupport::WaitFor;

namespace {

HttpScript RangeFile(std::string body) {
    HttpScript s;
    s.body = std::move(body);
    // honourRange makes the server answer the range asked for, acceptRanges makes it announce
    // ranges. Setting just the second gives a server that promises ranges and still sends the
    // whole body.
    s.honourRange = true;
    s.acceptRanges = true;
    return s;
}

// Reads [position, position + length) completely, as a container reader does.
std::string ReadAll(io::ByteSource& source, uint64_t position, uint64_t length) {
    std::string out(length, '\0');
    uint64_t done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on from where the last one
    // ended. Zero means the end, a failure or a stop.
    while (done < length) {
        uint64_t got = source.read(position + done, out.data() + done, length - done);
        if (got == 0) break;
        done += got;
    }
    // Cutting to what arrived lets a failure show as a shorter string: with 1048576 bytes asked
    // for and 262144 delivered, the result is 262144 long, without zero padding.
    out.resize(done);
    return out;
}

} // namespace

namespace {
std::unique_ptr<net::HttpConnection> MakeConnection(const std::string& url) {
    auto c = std::make_unique<net::HttpConnection>();
    c->url = url;
    return c;
}
} // namespace

TEST(ParseContentRange, Table) {
    struct Case {
        const char* value;
        bool ok;
        uint64_t first, last, total;
    };
    const uint64_t unknown = net::kUnknownLength;
    // The last position is inclusive, so it must not be below the first and must be below the
    // total: 0-10/10 is refused because byte 10 would be the eleventh of ten. A star as total
    // yields kUnknownLength. The unit matches in any letter case. 18446744073709551616 is 2^64,
    // one more than uint64_t holds, and must be refused rather than wrap to 0.
    const Case cases[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000},
        {"bytes 0-99/*", true, 0, 99, unknown},
        {"BYTES 5-9/10", true, 5, 9, 10},
        {" \tbytes   5-9/10", true, 5, 9, 10},
        {"bytes 5-4/10", false, 0, 0, 0},
        {"bytes 0-10/10", false, 0, 0, 0},
        {"bytes -5/10", false, 0, 0, 0},
        {"bytes 0-/10", false, 0, 0, 0},
        {"bytes 0-9", false, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0},
        {"bytes 0-18446744073709551616/*", false, 0, 0, 0},
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615", true, 18446744073709551614u,
         18446744073709551614u, 18446744073709551615u},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted row expects a 7, so an output the parser left unwritten fails the
        // comparison. For refused rows the outputs are not checked.
        uint64_t first = 7, last = 7, total = 7;
        EXPECT_EQ(net::ParseContentRange(c.value, first, last, total), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.value;
            EXPECT_EQ(last, c.last) << c.value;
            EXPECT_EQ(total, c.total) << c.value;
        }
    }
}

// Errors fall into two groups. 408, 429, 500 and 503 may pass, so permanent stays false and a
// source can try again. 301 without a target, 403, 404 and a 206 without Content-Range would not
// improve by asking again, so permanent is true.
TEST(SendRangeRequest, ClassifiesReplies) {
    HttpTestServer server;
    struct Case {
        const char* name;
        HttpScript script;
        bool ok;
        bool permanent;
        std::string error;
        bool acceptRanges;
    };
    auto status = [](int code) {
        HttpScript s;
        s.status = code;
        s.body = "x";
        return s;
    };
    // The unit must match as a whole list item, in any letter case: "Bytes" and "bytes, other"
    // count, "bytesx" does not, so a plain prefix search would be wrong.
    auto acceptRanges = [](const char* value) {
        HttpScript s;
        s.body = "x";
        s.headers = {{"Accept-Ranges", value}};
        return s;
    };
    HttpScript no206 = status(206);
    const Case cases[] = {
        {"404", status(404), false, true, "HTTP 404 Not Found", false},
        {"403", status(403), false, true, "HTTP 403 Forbidden", false},
        {"301 without a place to go", status(301), false, true, "HTTP 301 Moved Permanently", false},
        {"408", status(408), false, false, "HTTP 408 Status", false},
        {"429", status(429), false, false, "HTTP 429 Status", false},
        {"500", status(500), false, false, "HTTP 500 Internal Server Error", false},
        {"503", status(503), false, false, "HTTP 503 Service Unavailable", false},
        {"206 without Content-Range", no206, false, true, "HTTP 206 bez pouzitelneho Content-Range", false},
        {"Accept-Ranges Bytes", acceptRanges("Bytes"), true, false, "", true},
        {"Accept-Ranges bytes, other", acceptRanges("bytes, other"), true, false, "", true},
        {"Accept-Ranges none", acceptRanges("none"), true, false, "", false},
        {"Accept-Ranges bytesx", acceptRanges("bytesx"), true, false, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/c" + std::to_string(n++);
        server.route(path, c.script);
        auto connection = MakeConnection(server.url(path));
        net::RangeReply reply = net::SendRangeRequest(*connection, 0, nullptr);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.permanent, c.permanent);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(reply.acceptRanges, c.acceptRanges);
        EXPECT_EQ(static_cast<bool>(net::CopyActiveRequest(connection->active)), c.ok);
        if (c.ok) {
            // The body is the single byte x, so the total is 1, and rangeEnd is 1 because it is
            // exclusive, one past the last byte.
            EXPECT_EQ(reply.total, 1u);
            EXPECT_EQ(reply.rangeEnd, 1u);
        }
    }
}

TEST(SendRangeRequest, RangeHeaderAndStopFlag) {
    HttpTestServer server;
    server.route("/f", RangeFile(HttpTestServer::Pattern(0, 1000)));
    auto connection = MakeConnection(server.url("/f"));

    // kUnknownLength as the start asks for no range at all: the server sees no Range header and
    // answers 200 with the whole body.
    net::RangeReply whole = net::SendRangeRequest(*connection, net::kUnknownLength, nullptr);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.status, 200);
    EXPECT_FALSE(whole.hasContentRange);
    EXPECT_EQ(whole.total, 1000u);

    net::RangeReply tail = net::SendRangeRequest(*connection, 900, nullptr);
    EXPECT_TRUE(tail.ok);
    EXPECT_EQ(tail.status, 206);
    EXPECT_TRUE(tail.hasContentRange);
    EXPECT_EQ(tail.rangeStart, 900u);
    // Exclusive, unlike the last position in the header: bytes 900 to 999 of 1000 give 1000 here.
    EXPECT_EQ(tail.rangeEnd, 1000u);
    EXPECT_EQ(tail.total, 1000u);

    std::atomic<bool> stop{true};
    // The flag is set before the call, so no request may go out and the server's count stays at
    // two. The request left active by the previous call must be gone as well.
    net::RangeReply stopped = net::SendRangeRequest(*connection, 0, &stop);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, "zastaveno");
    EXPECT_FALSE(net::CopyActiveRequest(connection->active));

    auto requests = server.requestsFor("/f");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "");
    EXPECT_EQ(requests[1].header("Range"), "bytes=900-");
    EXPECT_EQ(requests[1].header("User-Agent"), "Ulvo");
}

// Which source an address opens as, by the server's first answer.
TEST(OpenHttpSource, ChoosesByTheServersFirstAnswer) {
    HttpTestServer server;
    const std::string file = HttpTestServer::Pattern(0, 5000);
    enum Kind { Range, Sequential, Live, Refused };
    struct Case {
        const char* name;
        HttpScript script;
        Kind kind;
        std::string error;
    };
    HttpScript partial;
    partial.status = 206;
    partial.body = file.substr(0, 1024);
    partial.headers = {{"Content-Range", "bytes 0-1023/5000"}};
    HttpScript elsewhere = partial;
    elsewhere.body = file.substr(100, 100);
    elsewhere.headers = {{"Content-Range", "bytes 100-199/5000"}};
    HttpScript liveRange = partial;
    liveRange.headers = {{"Content-Range", "bytes 0-1023/*"}};
    // Opens as a range source although Range was ignored: the answer starts at 0, which is what
    // opening asks for, and the length and the announcement are both there.
    HttpScript ignoresWithRanges;
    ignoresWithRanges.body = file;
    ignoresWithRanges.acceptRanges = true;
    HttpScript ignores;
    ignores.body = file;
    // Without a length the source is live even though the server announces ranges: Accept-Ranges
    // does not help when the end is unknown.
    HttpScript noLength = ignores;
    noLength.contentLength = false;
    noLength.acceptRanges = true;
    HttpScript empty;
    empty.status = 204;
    HttpScript missing;
    missing.status = 404;
    missing.body = "nic";

    const Case cases[] = {
        {"206 from a server that honours Range", RangeFile(file), Range, ""},
        {"206 with a part of the file", partial, Range, ""},
        {"206 starting elsewhere", elsewhere, Refused, "server vratil jiny rozsah nez pozadovany (od 100)"},
        {"206 without a total", liveRange, Live, ""},
        {"200 with length and Accept-Ranges", ignoresWithRanges, Range, ""},
        {"200 with length only", ignores, Sequential, ""},
        {"200 without length", noLength, Live, ""},
        {"204", empty, Refused, "HTTP 204 bez pouzitelneho tela"},
        {"404", missing, Refused, "HTTP 404 Not Found"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/o" + std::to_string(n++);
        server.route(path, c.script);
        std::string error;
        auto source = net::OpenHttpSource(server.url(path), &error);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(static_cast<bool>(source), c.kind != Refused);
        if (!source) continue;
        switch (c.kind) {
        case Range:
            EXPECT_TRUE(source->isSeekable());
            EXPECT_EQ(source->size(), 5000u);
            EXPECT_TRUE(EndsWith(source->describe(), " [range 5000 B]")) << source->describe();
            if (c.script.honourRange || c.script.status == 200) {
                EXPECT_EQ(ReadAll(*source, 4000, 1000), file.substr(4000));
            } else {
                // The open answer ends at 1024: the next request asks from there
                // (and this script's server answers the wrong range again).
                char byte = 0;
                // All 5000 bytes lie in one block, and the 1024 received do not complete it, so
                // the read gets nothing.
                EXPECT_EQ(source->read(4000, &byte, 1), 0u);
                auto requests = server.requestsFor(path);
                ASSERT_EQ(requests.size(), 2u);
                EXPECT_EQ(requests[1].header("Range"), "bytes=1024-");
                EXPECT_EQ(source->lastError(), "server ignoroval Range: odpoved zacina na 0 misto 1024");
            }
            break;
        case Sequential:
            EXPECT_FALSE(source->isSeekable());
            EXPECT_EQ(source->size(), 5000u);
            EXPECT_TRUE(EndsWith(source->describe(), " [sekvencni 5000 B]")) << source->describe();
            EXPECT_EQ(ReadAll(*source, 0, 5000), file);
            break;
        case Live:
            EXPECT_FALSE(source->isSeekable());
            EXPECT_EQ(source->size(), io::ByteSource::kUnknownSize);
            EXPECT_TRUE(EndsWith(source->describe(), " [zivy tok]")) << source->describe();
            break;
        case Refused:
            break;
        }
        EXPECT_EQ(server.requestsFor(path).front().header("Range"), "bytes=0-");
    }
}

TEST(OpenHttpSource, RefusesBadAddressesWithoutConnecting) {
    HttpTestServer server;
    const std::string refused = "neplatna adresa (jen http/https, bez ridicich znaku, do 2000 znaku)";
    const std::string base = server.url("/x?");
    const std::string cases[] = {
        base + std::string(2001 - base.size(), 'a'),
        server.url("/a b"),
        server.url("/a\x01"),
        server.url("/a\x7f"),
        "ftp://127.0.0.1/x",
        "http://",
        "http:///x",
        server.url("/\xc3\x28"),     // broken UTF-8
        server.url("/\xed\xa0\x80"), // a surrogate
    };
    for (const std::string& url : cases) {
        std::string error;
        EXPECT_FALSE(net::OpenHttpSource(url, &error)) << url;
        EXPECT_EQ(error, refused) << url;
    }
    // Six of the nine addresses point at the running server, so a check that came after connecting
    // would show up here as a recorded request.
    EXPECT_TRUE(server.requests().empty());
}

// The scheme matches in any letter case and needs both slashes, and the host must not be empty: a
// slash, ? or # right after them leaves none. Bytes beyond ASCII pass when they are valid UTF-8,
// as \xc3\xa9 is.
TEST(IsValidHttpUrl, SchemeAndHostCases) {
    const struct {
        const char* url;
        bool valid;
    } cases[] = {
        {"http://h", true},          {"HTTPS://example.org/a?b=c", true},
        {"HtTp://h:8080", true},     {"http://", false},
        {"https://", false},         {"https:/h", false},
        {"http:///x", false},        {"https://?q", false},
        {"https://#f", false},       {"httpx://h", false},
        {"ftp://h/x", false},        {"http:h", false},
        {"http://h/\xc3\xa9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::IsValidHttpUrl(c.url), c.valid) << c.url;
}

TEST(OpenHttpSource, RequestPathKeepsQueryAndDefaultsToSlash) {
    HttpTestServer server;
    server.route("/", RangeFile("root"));
    server.route("/q", RangeFile("query"));
    std::string error;
    auto root = net::OpenHttpSource("http://127.0.0.1:" + std::to_string(server.port()), &error);
    ASSERT_TRUE(root) << error;
    auto query = net::OpenHttpSource(server.url("/q?x=1&api_key=2"), &error);
    ASSERT_TRUE(query) << error;
    EXPECT_EQ(server.requestsFor("/")[0].target, "/");
    // The route matches on the path alone, yet the target must keep the query. describe() in turn
    // must not repeat the key that the target carries.
    EXPECT_EQ(server.requestsFor("/q")[0].target, "/q?x=1&api_key=2");
    EXPECT_EQ(query->describe().find("api_key=2"), std::string::npos) << query->describe();
}

class RangeSourceTest : public ::testing::Test {
protected:
    // As a fixture member the server outlives a source held in the test body, which may still be
    // downloading when the test ends.
    HttpTestServer server;

    std::unique_ptr<io::ByteSource> open(const std::string& path) {
        std::string error;
        auto source = net::OpenHttpSource(server.url(path), &error);
        // EXPECT and not ASSERT, because fatal assertions need a function returning void. On
        // failure a null pointer goes back, so callers assert on it before use.
        EXPECT_TRUE(source) << error;
        if (source) {
            EXPECT_TRUE(source->isSeekable());
        }
        return source;
    }
};

TEST_F(RangeSourceTest, RandomSeeksAndReadsEqualTheFile) {
    const std::string file = HttpTestServer::Pattern(0, 3 * 1048576 + 12345);
    server.route("/file", RangeFile(file));
    auto source = open("/file");
    ASSERT_TRUE(source);
    ASSERT_EQ(source->size(), file.size());

    // The fixed seed gives the same 200 reads on every run. Lengths up to 600000 span several
    // blocks, and one call must still deliver the whole span. Near the end it is cut: 100 bytes
    // before the end, a read of 5000 yields 100.
    std::mt19937_64 random(1234);
    for (int i = 0; i < 200; ++i) {
        uint64_t position = random() % file.size();
        uint64_t length = 1 + random() % 600000;
        uint64_t expected = std::min<uint64_t>(length, file.size() - position);
        std::string bytes(length, '\0');
        uint64_t got = source->read(position, bytes.data(), length);
        ASSERT_EQ(got, expected) << "at " << position;
        ASSERT_TRUE(bytes.compare(0, got, file, position, got) == 0) << "at " << position;
    }
    char last = 0;
    EXPECT_EQ(source->read(file.size() - 1, &last, 10), 1u);
    EXPECT_EQ(last, file.back());
    // Reading at the end returns 0, just as a failure does; failed() and an empty lastError() tell
    // the two apart.
    EXPECT_EQ(source->read(file.size(), &last, 10), 0u);
    EXPECT_FALSE(source->failed());
    EXPECT_EQ(source->lastError(), "");
    EXPECT_EQ(source->availableAt(file.size() - 10), 10);
}

TEST_F(RangeSourceTest, ReadingFrontToBackUsesOneAnswerBeyondTheReadAheadWindow) {
    const std::string file = HttpTestServer::Pattern(0, 20 * 1048576 + 5); // 81 blocks, window 49
    server.route("/long", RangeFile(file));
    auto source = open("/long");
    ASSERT_TRUE(source);
    // A reader without a read hint waits in the pool; the download thread fetches its block and the 48 after it.
    char first = 0;
    ASSERT_EQ(source->read(0, &first, 1), 1u);
    // 49 blocks of 262144 bytes are 12845056 bytes, less than the file's 20971525, so the download
    // has to pause with its answer still open.
    EXPECT_TRUE(WaitFor([&] { return source->availableAt(0) == 49 * 262144; }, 5000)) << source->availableAt(0);
    EXPECT_TRUE(ReadAll(*source, 0, file.size()) == file);
    // A single request shows that the paused answer was carried on as the reader advanced; a
    // reconnect would count as a second one.
    EXPECT_EQ(server.requestsFor("/long").size(), 1u);
}

TEST_F(RangeSourceTest, TwoReadersShareBlocks) {
    const std::string file = HttpTestServer::Pattern(0, 2 * 1048576 + 7);
    server.route("/shared", RangeFile(file));
    auto first = open("/shared");
    ASSERT_TRUE(first);
    ASSERT_EQ(ReadAll(*first, 0, file.size()), file);
    ASSERT_EQ(server.requestsFor("/shared").size(), 1u);

    auto second = open("/shared"); // its own first answer, then nothing more
    ASSERT_TRUE(second);
    // The pool is found by address, so the second source has the whole file available before it
    // has read anything.
    EXPECT_EQ(second->availableAt(0), static_cast<int64_t>(file.size()));
    EXPECT_EQ(ReadAll(*second, 0, file.size()), file);
    EXPECT_EQ(server.requestsFor("/shared").size(), 2u);
}

TEST_F(RangeSourceTest, A503BurstIsRetried) {
    const std::string file = HttpTestServer::Pattern(0, 16 * 1048576);
    HttpScript script = RangeFile(file);
    // Requests count from 1: the first is the opening one, 2 and 3 fail, 4 succeeds.
    script.failRequests = {2, 3};
    server.route("/busy", script);
    auto source = open("/busy");
    ASSERT_TRUE(source);
    // Far beyond the read-ahead window: a new request from that block.
    const uint64_t position = 15 * 1048576 + 100;
    // Position 15728740 lies in block 60, which starts at 15728640. The download fetches whole
    // blocks, so the three later requests name the block start and not the position.
    EXPECT_EQ(ReadAll(*source, position, 5000), file.substr(position, 5000));
    EXPECT_FALSE(source->failed());
    auto requests = server.requestsFor("/busy");
    ASSERT_EQ(requests.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(requests[i].header("Range"), "bytes=15728640-") << i;
}

TEST_F(RangeSourceTest, AConnectionDroppedMidBlockIsResumedAtTheFirstMissingByte) {
    const std::string file = HttpTestServer::Pattern(0, 1048576);
    HttpScript script = RangeFile(file);
    // 100000 bytes are part of the first block. They are kept, so the second request starts in the
    // middle of it, and a dropTimes of 1 lets that answer run to the end.
    script.dropAfter = 100000;
    script.dropTimes = 1;
    server.route("/drop", script);
    auto source = open("/drop");
    ASSERT_TRUE(source);
    EXPECT_EQ(ReadAll(*source, 0, file.size()), file);
    auto requests = server.requestsFor("/drop");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
}

TEST_F(RangeSourceTest, PermanentFailureOnReconnect) {
    const std::string file = HttpTestServer::Pattern(0, 1048576);
    HttpScript script = RangeFile(file);
    script.dropAfter = 300000; // into the second block
    script.dropTimes = 1;
    // Request 1 opens and is dropped, request 2 is the reconnect and gets the 404. The 37856 bytes
    // of the second block that did arrive are not handed out, because the block is incomplete.
    script.failRequests = {2};
    script.failStatus = 404;
    server.route("/gone", script);
    auto source = open("/gone");
    ASSERT_TRUE(source);
    std::string bytes = ReadAll(*source, 0, file.size());
    EXPECT_EQ(bytes, file.substr(0, 262144)); // the first block, then nothing
    EXPECT_TRUE(source->failed());
    EXPECT_EQ(source->lastError(), "HTTP 404 Not Found");
    // Stopping a source that has already failed must keep the first cause and not replace it with
    // the text for a stop.
    source->stop();
    EXPECT_EQ(source->lastError(), "HTTP 404 Not Found");
}

TEST_F(RangeSourceTest, AServerIgnoringRangeOnASeekFailsTheSource) {
    const std::string file = HttpTestServer::Pattern(0, 16 * 1048576);
    HttpScript script;
    script.body = file;
    script.acceptRanges = true; // announces ranges but always sends the whole body
    server.route("/liar", script);
    auto source = open("/liar");
    ASSERT_TRUE(source);
    char byte = 0;
    // The position is beyond the read-ahead window, so a new request goes out. The answer is again
    // the whole body from 0; using it would hand out bytes from the wrong place, so the source
    // fails instead.
    EXPECT_EQ(source->read(15 * 1048576, &byte, 1), 0u);
    EXPECT_TRUE(source->failed());
    EXPECT_EQ(source->lastError(), "server ignoroval Range: odpoved zacina na 0 misto 15728640");
}

TEST_F(RangeSourceTest, ReadHintLimitsTheWaitAndStopEndsAStalledDownload) {
    HttpScript script = RangeFile(HttpTestServer::Pattern(0, 1048576));
    script.stallAfter = 10;
    server.route("/stall", script);
    auto source = open("/stall");
    ASSERT_TRUE(source);
    // Ten bytes never complete a block, so the read cannot succeed. With this hint it gives up and
    // reports a temporary lack, which is not a failure; the flag later clears without a further
    // read.
    source->setReadHint(8);
    char bytes[100];
    EXPECT_EQ(source->read(0, bytes, sizeof bytes), 0u);
    EXPECT_TRUE(source->isTemporarilyUnavailable());
    EXPECT_FALSE(source->failed());
    EXPECT_TRUE(WaitFor([&] { return !source->isTemporarilyUnavailable(); }, 2000));

    // A reader waiting without limit is released by stop from another thread.
    source->setReadHint(-1);
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        source->read(0, bytes, sizeof bytes);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    auto before = std::chrono::steady_clock::now();
    source->stop();
    // The join comes before the reset because the reader still calls through source. The measured
    // time covers the stop, the join and the destruction.
    reader.join();
    source.reset(); // joins the download thread, which waited on the network
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(elapsed, 500);
}

TEST_F(RangeSourceTest, StoppedSourceReportsZastaveno) {
    server.route("/f", RangeFile(HttpTestServer::Pattern(0, 1000)));
    auto source = open("/f");
    ASSERT_TRUE(source);
    source->stop();
    char byte = 0;
    // Data may have arrived by now, but a stop outranks it: read returns 0 and the source counts
    // as failed.
    EXPECT_EQ(source->read(0, &byte, 1), 0u);
    EXPECT_TRUE(source->failed());
    EXPECT_EQ(source->lastError(), "zastaveno");
}

TEST(RangeSourcePool, EvictsTheLeastRecentlyUsedBlock) {
    auto pool = net::SharedPoolForUrl("http://127.0.0.1/pool-test");
    EXPECT_EQ(pool, net::SharedPoolForUrl("http://127.0.0.1/pool-test"));
    EXPECT_NE(pool, net::SharedPoolForUrl("http://127.0.0.1/other"));
    // Fills the pool to its limit of 96 blocks, so the store of block 96 further down must push
    // one out.
    for (uint64_t i = 0; i < 96; ++i)
        pool->store(i, net::BlockBytes(4, static_cast<uint8_t>(i)));
    // Reading block 0 makes block 1 the oldest.
    EXPECT_TRUE(pool->waitForBlock(0, 0, [] { return false; }));
    pool->store(96, net::BlockBytes(4, 96));
    std::lock_guard<std::mutex> lock(pool->mutex);
    EXPECT_EQ(pool->blocks.size(), 96u);
    EXPECT_TRUE(pool->blocks.count(0));
    EXPECT_FALSE(pool->blocks.count(1));
    EXPECT_TRUE(pool->blocks.count(96));
}
