/*
 * Checks how a radio address is judged to be a stream, a list to choose from, a web page or a
 * failure. Most tests put scripted answers on a local HttpTestServer, call ResolveRadioAddress and
 * compare the kind, detail and candidates of the result. The last two use RadioResolver, which
 * does the same work in the background: a new start replaces the running check, and poll hands out
 * a finished result once. Routes are set before the resolving call, because the request goes out
 * during it.
 */
#include "net/net_workers.h"
#include "net/radio/radio_directory.h"
#include "net/radio/radio_resolver.h"
#include "platform/threads.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace {

using net::RadioAddressKind;
using testsupport::HttpScript;
using testsupport::HttpTestServer;

// An empty content type leaves the header out altogether, which forces the resolver to judge by
// the body.
HttpScript Answer(const std::string& contentType, const std::string& body) {
    HttpScript s;
    if (!contentType.empty()) s.headers.emplace_back("Content-Type", contentType);
    s.body = body;
    return s;
}

// Imitates a station: a live answer with ICY headers and no body set. An empty bitrate leaves
// icy-br out.
HttpScript LiveAudio(const std::string& name, const std::string& bitrate) {
    HttpScript s;
    s.live = true;
    s.headers = {{"Content-Type", "audio/mpeg"}, {"icy-name", name}};
    if (!bitrate.empty()) s.headers.emplace_back("icy-br", bitrate);
    return s;
}

class RadioResolverTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so routes and recorded requests never carry
    // over from one test to the next.
    HttpTestServer server;
};

TEST_F(RadioResolverTest, ClassifiesByContentTypeThenByTheFirstBytes) {
    // A telling content type decides even with an empty body. With text/plain or no type the body
    // is examined: a byte order mark and blank lines before #EXTM3U are skipped, while a single
    // space before <html> is enough to make the answer a Stream. JSON counts as a page, since it
    // is neither audio nor a playlist.
    struct Case {
        const char* contentType;
        const char* body;
        RadioAddressKind kind;
    } cases[] = {
        {"audio/mpeg", "", RadioAddressKind::Stream},
        {"audio/x-mpegurl", "", RadioAddressKind::StreamList},
        {"audio/x-scpls", "", RadioAddressKind::StreamList},
        {"application/pls+xml", "", RadioAddressKind::StreamList},
        {"application/ogg", "", RadioAddressKind::Stream},
        {"text/plain", "\xEF\xBB\xBF\n\n#EXTM3U\nx", RadioAddressKind::StreamList},
        {"", "[playlist]\nFile1=x", RadioAddressKind::StreamList},
        {"", "<!DOCTYPE html><html>", RadioAddressKind::WebPage},
        {"", " <html>", RadioAddressKind::Stream},
        {"application/json", "[]", RadioAddressKind::WebPage},
        {"application/octet-stream", "\xFF\xFB", RadioAddressKind::Stream},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::ClassifyRadioResponse(c.contentType, c.body), c.kind) << c.contentType << " / " << c.body;
}

TEST_F(RadioResolverTest, AStreamWithAQueryTokenResolvesWithItsIcyHeaders) {
    // The station refuses requests that lose the query (its access token).
    server.setHandler([](const HttpTestServer::Request& r) -> std::optional<HttpScript> {
        // Returning nullopt passes the request on to the routes, so the handler only has to answer
        // what it refuses.
        if (r.path != "/stream") return std::nullopt;
        // The target includes the query while the path does not, so this catches a request that
        // lost its token. It also demands the header that asks a station for metadata. Either one
        // missing gives 403 and the test fails.
        if (r.target != "/stream?token=abc" || r.header("Icy-MetaData") != "1") {
            HttpScript refused;
            refused.status = 403;
            return refused;
        }
        return std::nullopt;
    });
    // The control character in the name must be gone from the result, and the bare 128 comes back
    // with its unit.
    server.route("/stream", LiveAudio("Radio \x01Test", "128"));
    const auto result = net::ResolveRadioAddress(server.url("/stream?token=abc"));
    EXPECT_EQ(result.kind, RadioAddressKind::Stream) << result.detail;
    EXPECT_EQ(result.detail, "audio/mpeg");
    EXPECT_EQ(result.stationName, "Radio Test");
    EXPECT_EQ(result.bitrate, "128 kb/s");
}

TEST_F(RadioResolverTest, PlaylistsBehindRedirectsResolveAgainstTheFinalAddress) {
    // The lambda is called on the spot, so the route receives the finished script and not a
    // function.
    server.route("/go.pls", [] {
        HttpScript s;
        s.status = 302;
        s.location = "/lists/deep/radio.pls";
        return s;
    }());
    server.route("/lists/deep/radio.pls",
                 Answer("audio/x-scpls", "NumberOfEntries=2\nFile2=/abs.mp3\nFile1=stream.mp3\nTitle1=One\n"));
    server.route("/go.m3u", [] {
        HttpScript s;
        s.status = 301;
        s.location = "/m3u/list.m3u";
        return s;
    }());
    server.route("/m3u/list.m3u", Answer("audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Two\nlive.aac\n"));

    // The final address is /lists/deep/radio.pls, so stream.mp3 becomes /lists/deep/stream.mp3;
    // resolved against the address asked for, it would wrongly be /stream.mp3. /abs.mp3 starts at
    // the root and is the same either way. The entries also come back by number, File1 before
    // File2.
    auto pls = net::ResolveRadioAddress(server.url("/go.pls"));
    ASSERT_EQ(pls.kind, RadioAddressKind::StreamList) << pls.detail;
    ASSERT_EQ(pls.candidates.size(), 2u);
    EXPECT_EQ(pls.candidates[0].url, server.url("/lists/deep/stream.mp3"));
    EXPECT_EQ(pls.candidates[0].title, "One");
    EXPECT_EQ(pls.candidates[1].url, server.url("/abs.mp3"));

    auto m3u = net::ResolveRadioAddress(server.url("/go.m3u"));
    ASSERT_EQ(m3u.kind, RadioAddressKind::StreamList) << m3u.detail;
    // The same rule for the other playlist format and a permanent redirect: live.aac lands beside
    // /m3u/list.m3u, not beside /go.m3u.
    ASSERT_EQ(m3u.candidates.size(), 1u);
    EXPECT_EQ(m3u.candidates[0].url, server.url("/m3u/live.aac"));
    EXPECT_EQ(m3u.candidates[0].title, "Two");
}

// An HLS media playlist names the pieces of one stream: the address is the station, whatever its content type says.
// A master playlist names variants and an M3U names stations: those stay lists to choose from.
TEST_F(RadioResolverTest, AnHlsMediaPlaylistIsOneStationByItsAddress) {
    // #EXTINF appears here as well as in ordinary station lists, so it cannot tell the two apart;
    // the #EXT-X tags of a media playlist have to.
    const std::string media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\nseg000.ts\n"
                              "#EXTINF:6.0,\nseg001.ts\n";
    // The content type alone cannot decide: application/vnd.apple.mpegurl gives a Stream for
    // live.m3u8 but a list for master.m3u8, and audio/x-mpegurl does the same for vod.m3u8 and
    // stations.m3u. The seq.m3u8 case has a media sequence tag but no target duration, so either
    // tag must be enough.
    struct Case {
        const char* path;
        const char* contentType;
        std::string body;
        RadioAddressKind kind;
        std::vector<std::string> candidates; // paths on the server
    } cases[] = {
        {"/hls/live.m3u8", "application/vnd.apple.mpegurl", media, RadioAddressKind::Stream, {}},
        {"/hls/vod.m3u8", "audio/x-mpegurl", media + "#EXT-X-ENDLIST\n", RadioAddressKind::Stream, {}},
        {"/hls/seq.m3u8",
         "text/plain",
         "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:41\n#EXTINF:4,\nseg041.ts\n",
         RadioAddressKind::Stream,
         {}},
        {"/hls/master.m3u8",
         "application/vnd.apple.mpegurl",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=256000\n"
         "high/index.m3u8\n",
         RadioAddressKind::StreamList,
         {"/hls/low/index.m3u8", "/hls/high/index.m3u8"}},
        {"/list/stations.m3u",
         "audio/x-mpegurl",
         "#EXTM3U\n#EXTINF:-1,One\none.mp3\n#EXTINF:-1,Two\ntwo.aac\n",
         RadioAddressKind::StreamList,
         {"/list/one.mp3", "/list/two.aac"}},
    };
    for (const Case& c : cases)
        server.route(c.path, Answer(c.contentType, c.body));
    for (const Case& c : cases) {
        // Adds the path to the failure messages of this round, which would otherwise not say which
        // case failed.
        SCOPED_TRACE(c.path);
        const auto result = net::ResolveRadioAddress(server.url(c.path));
        EXPECT_EQ(result.kind, c.kind) << result.detail;
        EXPECT_EQ(result.detail, c.contentType);
        // Compared as whole lists, so order counts, and a Stream must come back with no candidates
        // at all.
        std::vector<std::string> found;
        for (const auto& candidate : result.candidates)
            found.push_back(candidate.url);
        std::vector<std::string> expected;
        for (const std::string& path : c.candidates)
            expected.push_back(server.url(path));
        EXPECT_EQ(found, expected);
    }
}

TEST_F(RadioResolverTest, PagesOfferMediaLinksAndTheLinksWhoseProbeAnswersWithAStream) {
    // Each link tests one outcome. /files/show.mp3 has no route, so it can only be offered on the
    // strength of its extension. /radio/live is probed and answers with audio. /listen/dead has no
    // route and /stream/page answers with HTML, so both are dropped.
    const std::string page = "<!DOCTYPE html><html><audio src=\"/radio/live\"></audio>"
                             "<script src=\"/live/player.js\"></script><a href=\"" +
                             server.url("/files/show.mp3") +
                             "\">archive</a>"
                             "<a href=\"/listen/dead\">dead</a><a href=\"/stream/page\">page</a></html>";
    server.route("/station", Answer("text/html; charset=utf-8", page));
    server.route("/radio/live", LiveAudio("Live One", ""));
    server.route("/stream/page", Answer("text/html", "<html></html>"));
    const auto result = net::ResolveRadioAddress(server.url("/station"));
    ASSERT_EQ(result.kind, RadioAddressKind::StreamList) << result.detail;
    ASSERT_EQ(result.candidates.size(), 2u);
    // Media links come before probed ones, although /radio/live stands first in the page.
    EXPECT_EQ(result.candidates[0].url, server.url("/files/show.mp3"));
    EXPECT_EQ(result.candidates[1].url, server.url("/radio/live"));
    // Title and info of a probed link come from the headers of its answer, here icy-name and
    // Content-Type.
    EXPECT_EQ(result.candidates[1].title, "Live One");
    EXPECT_EQ(result.candidates[1].info, "audio/mpeg");
    EXPECT_TRUE(server.requestsFor("/live/player.js").empty()); // web assets are never probed
}

TEST_F(RadioResolverTest, FailuresAndPagesWithoutStreamsAreExplained) {
    // A playlist without a single usable entry ends as WebPage and not as Failed, because the
    // server did answer; the detail then names the content type.
    server.route("/empty.m3u", Answer("audio/x-mpegurl", "#EXTM3U\nmailto:nobody\n"));
    server.route("/about", Answer("", "<html><body>nothing here</body></html>"));
    server.route("/broken", [] {
        HttpScript s;
        s.status = 500;
        return s;
    }());
    // Failed stands for a refused address, an error status or no answer, each with its own
    // message. The messages are compared word for word, so rewording one means changing it here
    // too. The port 1 case relies on nothing listening there.
    struct Case {
        std::string url;
        RadioAddressKind kind;
        std::string detail;
    } cases[] = {
        {"ftp://x/y", RadioAddressKind::Failed, "neplatna adresa"},
        {server.url("/missing"), RadioAddressKind::Failed, "server odpovedel chybou 404"},
        {server.url("/broken"), RadioAddressKind::Failed, "server odpovedel chybou 500"},
        {"http://127.0.0.1:1/x", RadioAddressKind::Failed, "server neodpovedel"},
        {server.url("/empty.m3u"), RadioAddressKind::WebPage, "audio/x-mpegurl"},
        {server.url("/about"), RadioAddressKind::WebPage, "bez Content-Type"},
    };
    for (const Case& c : cases) {
        const auto r = net::ResolveRadioAddress(c.url);
        EXPECT_EQ(r.kind, c.kind) << c.url;
        EXPECT_EQ(r.detail, c.detail) << c.url;
        EXPECT_TRUE(r.candidates.empty()) << c.url;
    }
}

TEST_F(RadioResolverTest, ASecondStartSupersedesTheFirstAndPollDeliversOnce) {
    HttpScript slow = Answer("audio/mpeg", "");
    // The delay keeps the first check busy while the second starts. If the late answer were still
    // published, the station name would be "Slow".
    slow.headerDelayMs = 300;
    slow.headers.emplace_back("icy-name", "Slow");
    server.route("/slow", slow);
    server.route("/fast", LiveAudio("Fast", ""));
    net::RadioResolver resolver;
    net::RadioResolveResult out;
    // Before the first start there is nothing to hand out.
    EXPECT_FALSE(resolver.poll(out));
    resolver.start(server.url("/slow"));
    resolver.start(server.url("/fast"));
    EXPECT_TRUE(testsupport::WaitFor([&] { return !resolver.running(); }, 10000));
    // The result is ready as soon as running() turns false, so one poll without further waiting
    // must succeed.
    ASSERT_TRUE(resolver.poll(out));
    EXPECT_EQ(out.stationName, "Fast");
    EXPECT_FALSE(resolver.poll(out));
    EXPECT_FALSE(resolver.running());
}

// A check the user superseded or walked away from, a search left behind and a check still held when the process
// ends: none may keep a thread inside the HTTP library at exit. Each is cancelled (its request closed), so the stop
// that the exit runs joins every worker long before the slow answers would come.
TEST_F(RadioResolverTest, ChecksAndSearchesLeftRunningAreCancelledAndJoinedAtOnce) {
    HttpScript slow = Answer("audio/mpeg", "");
    // Twice the 15 seconds allowed for the stop below, so a stop that waits for the answer cannot
    // pass.
    slow.headerDelayMs = 30000;
    server.route("/slow", slow);
    HttpScript slowSearch = Answer("application/json", "[]");
    slowSearch.headerDelayMs = 30000;
    server.route("/json/stations/search", slowSearch);
    // The count covers the whole process and may already be above zero, so only its change is
    // checked.
    const unsigned abandonedBefore = platform::AbandonedThreadCount();

    // Declared outside the block because it must outlive it: its check is still running when the
    // stop comes. dropped and searcher are destroyed at the end of the block with their requests
    // unanswered.
    net::RadioResolver held;
    {
        net::RadioResolver dropped;
        net::RadioDirSearcher searcher;
        held.start(server.url("/slow"));
        dropped.start(server.url("/slow"));
        searcher.start({"a", "", "", 40}, {server.url("")});
        // Waits until all three requests have reached the server, two for /slow and one search.
        // Without this the cancelling could hit checks that had not yet sent anything, and the
        // harder case of closing a waiting request would go untested.
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                return server.requestsFor("/slow").size() == 2 &&
                       server.requestsFor("/json/stations/search").size() == 1;
            },
            20000));
        held.start(server.url("/slow")); // supersedes its first check
    }
    const auto start = std::chrono::steady_clock::now();
    // Called directly in place of the process exit. It must come after the block, so that it meets
    // the checks left behind as well as the one held.
    net::StopNetWorkers();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(15)) << "the stop waited for the answers instead of cancelling";
    // An unchanged count means the workers were joined and none was given up to make the stop
    // quick.
    EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore);

    net::RadioResolveResult out;
    // No waiting is needed before this poll: the stop has joined the worker, so its result is
    // already there. A cancelled check still delivers one, so a caller that polls is not left
    // without an answer.
    ASSERT_TRUE(held.poll(out)); // ended by the stop, as a failure
    EXPECT_EQ(out.kind, RadioAddressKind::Failed);
    EXPECT_EQ(out.detail, "zruseno");
}

} // namespace
