/*
 * Drives the blocking HTTP request call, the asynchronous request object under the same net
 * namespace, and the helpers for error texts, header parsing and redirects. Network cases script a
 * local test server by path, send a request to it and compare the filled-in response, and where it
 * matters what the server recorded. Bigger tests are tables of rows, run in a loop under a trace
 * name so that a failure names its row. Expected error texts are compared whole, so a changed
 * message in the program breaks these tests. Helpers below build the scripts for plain answers and
 * redirects.
 */
#include "net/async_http.h"
#include "net/http_request.h"
#include "platform/http/http_client.h"
#include "support/http_test_server.h"
#include "support/text.h"
#include "support/wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using testsupport::HttpScript;
using testsupport::HttpTestServer;
using testsupport::WaitFor;

namespace {

// Matches the name exactly, case included, and returns the first hit. An absent header and one
// with an empty value both give "", so a check against "" cannot tell them apart.
std::string HeaderValue(const net::HttpResponse& response, const std::string& name) {
    for (auto& [n, v] : response.headers)
        if (n == name) return v;
    return {};
}

HttpScript Body(int status, std::string body) {
    HttpScript s;
    s.status = status;
    s.body = std::move(body);
    return s;
}

// The location may be a path or a full address. The body "moved" is there to be noticed: if a
// followed redirect left its body in the response, the comparison with the final answer's body
// would fail.
HttpScript Redirect(int status, std::string location) {
    HttpScript s;
    s.status = status;
    s.location = std::move(location);
    s.body = "moved";
    return s;
}

} // namespace

// Each row is one scripted server behaviour and what the blocking request makes of it.
TEST(SendHttpRequest, ScriptedServerCases) {
    HttpTestServer server;
    // 100000 bytes, so it exceeds the 65536 cap of one row and is long enough to be cut off part
    // way by the stall and drop scripts.
    const std::string big = HttpTestServer::Pattern(0, 100000);

    struct Case {
        const char* name;
        const char* path;
        HttpScript script;
        // Limits each wait and not the whole transfer: the slow row takes about 600 ms under a
        // limit of 150 ms and still succeeds.
        int32_t timeoutMs;
        uint64_t maxBytes;
        // Tells whether a complete answer arrived, not whether its status means success: the 404
        // and 503 rows expect true, while a body cut short after a 200 expects false.
        bool ok;
        // Stays 0 when no final answer came (silent server, refused redirects). It is 200 when the
        // headers arrived and reading the body then failed.
        int status;
        std::string body;
        std::string error;
        // Just the end of the address, because the test server's port is not fixed. Failed rows
        // leave it empty, as it is compared after a success.
        const char* finalPathSuffix;
    };
    HttpScript partial = Body(206, "hello");
    partial.headers = {{"Content-Range", "bytes 0-4/10"}};
    HttpScript slow = Body(200, big.substr(0, 20 * 2048));
    slow.chunkBytes = 2048;
    slow.chunkDelayMs = 30; // 600 ms in all, each gap well inside the 150 ms limit
    HttpScript stall = Body(200, big);
    // The headers and 1000 bytes arrive before the silence, so the row expects status 200 with a
    // read error and an empty body: the partial data is not handed over.
    stall.stallAfter = 1000;
    HttpScript drop = Body(200, big);
    drop.dropAfter = 5000;
    // The delay of 10000 ms is far beyond the row's 300 ms limit, so the wait for the headers is
    // what runs out and the status stays 0.
    HttpScript silent = Body(200, "late");
    silent.headerDelayMs = 10000;

    // Redirect chains: /c0 .. /c10 is ten hops (allowed), /d0 .. /d11 eleven (refused).
    for (int i = 0; i < 10; ++i)
        server.route("/c" + std::to_string(i), Redirect(302, "/c" + std::to_string(i + 1)));
    // The loop above ends with /c9 pointing here, which makes this the answer after exactly ten
    // redirects. The /d chain has one more, /d10 to /d11, and its last body must never be seen.
    server.route("/c10", Body(200, "ten hops"));
    for (int i = 0; i < 11; ++i)
        server.route("/d" + std::to_string(i), Redirect(307, "/d" + std::to_string(i + 1)));
    server.route("/d11", Body(200, "eleven hops"));
    // Half of the loop; the table's /loopA row supplies the other half when its script is routed
    // below.
    server.route("/loopB", Redirect(302, "/loopA"));
    server.route("/final", Body(200, "end"));
    // A full address, while /r1 answers with the bare path /r2, so one chain covers both forms of
    // location.
    server.route("/r2", Redirect(301, server.url("/final")));

    // The cap rows sit on both sides of the limit: 10 bytes under a cap of 10 pass, 11 bytes fail.
    // An answer over the cap gives an empty body and not a shortened one.
    std::vector<Case> cases = {
        {"plain 200", "/ok", Body(200, "hello"), 0, 4194304, true, 200, "hello", "", "/ok"},
        {"206 with Content-Range", "/part", partial, 0, 4194304, true, 206, "hello", "", "/part"},
        {"redirect chain", "/r1", Redirect(302, "/r2"), 0, 4194304, true, 200, "end", "", "/final"},
        {"ten redirects", "/c0", Redirect(302, "/c1"), 0, 4194304, true, 200, "ten hops", "", "/c10"},
        {"eleven redirects", "/d0", Redirect(307, "/d1"), 0, 4194304, false, 0, "",
         "odpoved neprisla: presmerovani selhalo", ""},
        {"redirect loop", "/loopA", Redirect(302, "/loopB"), 0, 4194304, false, 0, "",
         "odpoved neprisla: presmerovani selhalo", ""},
        {"404 with body", "/missing", Body(404, "missing"), 0, 4194304, true, 404, "missing", "", "/missing"},
        {"503", "/busy", Body(503, "later"), 0, 4194304, true, 503, "later", "", "/busy"},
        {"slow body is no stall", "/slow", slow, 150, 4194304, true, 200, slow.body, "", "/slow"},
        {"stalled body", "/stall", stall, 300, 4194304, false, 200, "", "cteni odpovedi selhalo: vyprsela lhuta", ""},
        {"silent server", "/silent", silent, 300, 4194304, false, 0, "", "odpoved neprisla: vyprsela lhuta", ""},
        {"dropped mid-body", "/drop", drop, 0, 4194304, false, 200, "",
         "cteni odpovedi selhalo: spojeni bylo preruseno", ""},
        {"body above the cap", "/big", Body(200, "01234567890"), 0, 10, false, 200, "",
         "odpoved je vetsi nez strop 10 B", ""},
        {"body exactly the cap", "/exact", Body(200, "0123456789"), 0, 10, true, 200, "0123456789", "", "/exact"},
        {"large body above the cap", "/bigger", Body(200, big), 0, 65536, false, 200, "",
         "odpoved je vetsi nez strop 65536 B", ""},
    };
    // /c0 and /d0 were already routed by the loops above with the same redirects. The paths are
    // wrapped in std::string because comparing two const char* would compare pointers and not
    // text.
    for (Case& c : cases)
        if (std::string(c.path) != "/c0" && std::string(c.path) != "/d0") server.route(c.path, c.script);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::HttpRequest request;
        request.url = server.url(c.path);
        request.timeoutMs = c.timeoutMs;
        request.maxResponseBytes = c.maxBytes;
        net::HttpResponse response;
        bool ok = net::SendHttpRequest(request, response);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, c.error);
        // Sizes are compared first and the contents through EXPECT_TRUE, so a mismatch reports the
        // lengths without printing up to 40960 bytes of body.
        EXPECT_EQ(response.body.size(), c.body.size());
        EXPECT_TRUE(response.body == c.body);
        if (ok) {
            EXPECT_TRUE(EndsWith(response.finalUrl, c.finalPathSuffix)) << response.finalUrl;
        }
    }
}

TEST(SendHttpRequest, OnlyTheFinalAnswersHeadersAreKept) {
    HttpTestServer server;
    HttpScript first = Redirect(302, "/second");
    first.headers = {{"X-First", "1"}};
    HttpScript second = Body(200, "x");
    second.headers = {{"X-Second", "2"}};
    server.route("/first", first);
    server.route("/second", second);
    net::HttpRequest request;
    request.url = server.url("/first");
    net::HttpResponse response;
    ASSERT_TRUE(net::SendHttpRequest(request, response));
    EXPECT_EQ(HeaderValue(response, "X-Second"), "2");
    // The first answer carried both X-First and a Location, so finding neither shows that its
    // headers were dropped when the redirect was followed.
    EXPECT_EQ(HeaderValue(response, "X-First"), "");
    EXPECT_EQ(HeaderValue(response, "Location"), "");
}

TEST(SendHttpRequest, SensitiveRequestsNeverFollowRedirects) {
    HttpTestServer server;
    server.route("/moved", Redirect(302, "/final"));
    server.route("/final", Body(200, "end"));

    struct Case {
        const char* name;
        std::string method;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
    };
    // An unfollowed redirect is a normal result: the call returns true with status 302. The
    // mixed-case header names check that the match ignores case, so adding a sensitive header here
    // should include an unusual spelling.
    const Case cases[] = {
        {"plain GET follows", "GET", {}, "", 200},
        {"authorization in any case", "GET", {{"aUTHORIZATION", "Bearer x"}}, "", 302},
        {"emby token", "GET", {{"X-Emby-Token", "t"}}, "", 302},
        {"emby authorization", "GET", {{"x-emby-authorization", "t"}}, "", 302},
        {"cookie", "GET", {{"Cookie", "a=b"}}, "", 302},
        {"request with a body", "POST", {}, "{\"a\":1}", 302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::HttpRequest request;
        request.method = c.method;
        request.url = server.url("/moved");
        request.headers = c.headers;
        request.body = c.body;
        net::HttpResponse response;
        ASSERT_TRUE(net::SendHttpRequest(request, response)) << response.error;
        EXPECT_EQ(response.status, c.status);
        // The caller still gets the target and can decide for itself whether to go there.
        if (c.status == 302) {
            EXPECT_EQ(HeaderValue(response, "Location"), "/final");
        }
    }
    // The body and the headers went out as given.
    auto posts = server.requestsFor("/moved");
    // Guards the back() calls below, which are undefined on an empty list. The last recorded
    // request is the POST only while that row stays last in the table.
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().method, "POST");
    EXPECT_EQ(posts.back().body, "{\"a\":1}");
    // The request named neither header: no content type is made up for the body, but a User-Agent
    // is added.
    EXPECT_EQ(posts.back().header("Content-Type"), "");
    EXPECT_EQ(posts.back().header("User-Agent"), "Ulvo");
}

TEST(SendHttpRequest, RequestValidation) {
    HttpTestServer server;
    server.route("/ok", Body(200, "fine"));
    const std::string base = server.url("/ok?");
    // The padding is computed because the base length depends on the port. A base of 26
    // characters, for example, gets 8166 letters to reach 8192. They go after the question mark,
    // so the path remains /ok.
    const std::string url8192 = base + std::string(8192 - base.size(), 'a');

    struct Case {
        const char* name;
        std::string method;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string error; // empty = accepted
    };
    // Limits are tested in pairs: 8192 and 8193 bytes of address, 16 and 17 letters of method. An
    // empty header value is accepted but an empty name is not. In "\x7fk" the escape ends before k
    // because k is no hex digit; a letter from a to f there would become part of it.
    const Case cases[] = {
        {"url of 8192 bytes", "GET", url8192, {}, ""},
        {"url of 8193 bytes", "GET", url8192 + "a", {}, "neplatna adresa"},
        {"empty url", "GET", "", {}, "neplatna adresa"},
        {"url with a blank", "GET", server.url("/o k"), {}, "neplatna adresa"},
        {"url with a tab", "GET", server.url("/o\tk"), {}, "neplatna adresa"},
        {"url with DEL", "GET", server.url("/o\x7fk"), {}, "neplatna adresa"},
        {"url without host", "GET", "http:///ok", {}, "neplatna adresa"},
        {"ftp url", "GET", "ftp://127.0.0.1/x", {}, "adresa musi byt http:// nebo https://"},
        {"method of 16 letters", "ABCDEFGHIJKLMNOP", server.url("/ok"), {}, ""},
        {"method of 17 letters", "ABCDEFGHIJKLMNOPQ", server.url("/ok"), {}, "neplatna metoda"},
        {"empty method", "", server.url("/ok"), {}, "neplatna metoda"},
        {"method with a blank", "GE T", server.url("/ok"), {}, "neplatna metoda"},
        {"header name with colon", "GET", server.url("/ok"), {{"X:Y", "1"}}, "neplatna hlavicka pozadavku"},
        {"header name with blank", "GET", server.url("/ok"), {{"X Y", "1"}}, "neplatna hlavicka pozadavku"},
        {"empty header name", "GET", server.url("/ok"), {{"", "1"}}, "neplatna hlavicka pozadavku"},
        {"header value with CR", "GET", server.url("/ok"), {{"X", "a\rb"}}, "neplatna hlavicka pozadavku"},
        {"header value with LF", "GET", server.url("/ok"), {{"X", "a\nb"}}, "neplatna hlavicka pozadavku"},
        {"header value with tab", "GET", server.url("/ok"), {{"X", "a\tb"}}, "neplatna hlavicka pozadavku"},
        {"empty header value", "GET", server.url("/ok"), {{"X-Empty", ""}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::HttpRequest request;
        request.method = c.method;
        request.url = c.url;
        request.headers = c.headers;
        net::HttpResponse response;
        bool ok = net::SendHttpRequest(request, response);
        // An empty expected error doubles as the expected success, so a row cannot state one
        // without the other.
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(response.error, c.error);
        if (ok) {
            EXPECT_EQ(response.status, 200);
        }
    }
}

TEST(SendHttpRequest, NothingListening) {
    int port = 0;
    {
        HttpTestServer closed; // takes a free port and gives it back
        port = closed.port();
    }
    // The port number is used after the inner scope has destroyed the server, so the connection
    // itself fails and no status is ever set.
    net::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    net::HttpResponse response;
    EXPECT_FALSE(net::SendHttpRequest(request, response));
    EXPECT_EQ(response.error, "nelze se pripojit");
    EXPECT_EQ(response.status, 0);
}

// A cancel from another thread ends a stalled request at once, whatever phase it waits in.
TEST(SendHttpRequest, CancelFromAnotherThreadEndsAStalledRequestWithin100ms) {
    HttpTestServer server;
    // Two phases are covered: this script keeps the request waiting for headers, the next one for
    // the body after ten bytes.
    HttpScript silent = Body(200, "late");
    silent.headerDelayMs = 30000;
    HttpScript stalled = Body(200, HttpTestServer::Pattern(0, 100000));
    stalled.stallAfter = 10;
    server.route("/silent", silent);
    server.route("/stalled", stalled);

    for (const char* path : {"/silent", "/stalled"}) {
        SCOPED_TRACE(path);
        auto token = std::make_shared<net::HttpCancel>();
        net::HttpRequest request;
        request.url = server.url(path);
        // Longer than the 30 second delay and far longer than the test should run, so a prompt end
        // can come from the cancel and not from a timeout.
        request.timeoutMs = 60000;
        request.cancel = token;
        net::HttpResponse response;
        bool ok = true;
        // Atomic because it is read while the worker still runs. The plain variables ok and
        // finished are read only after join, which orders those reads after the worker's writes.
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point finished;
        // Counted before the request goes out: a quick worker's request may otherwise arrive before the count.
        const size_t before = server.requestsFor(path).size();
        std::thread worker([&] {
            ok = net::SendHttpRequest(request, response);
            // Taken in the worker as soon as the call returns, so the time measured does not
            // include waking the joining thread.
            finished = std::chrono::steady_clock::now();
            done = true;
        });
        if (!WaitFor([&] { return server.requestsFor(path).size() > before; })) {
            // FAIL returns from the test, and destroying a thread that is still joinable would
            // terminate the program. The cancel comes first, otherwise join could wait for the
            // whole stall.
            token->cancel();
            worker.join();
            FAIL() << "the request never reached the server";
        }
        // Give the request time to reach its wait (it is not over yet).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done.load());
        auto cancelled = std::chrono::steady_clock::now();
        token->cancel();
        worker.join();
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(finished - cancelled).count();
        EXPECT_LT(elapsed, 100);
        EXPECT_FALSE(ok);
        EXPECT_EQ(response.error, "zruseno");
        // A cancel leaves nothing of the answer, even for /stalled, whose script sends its headers
        // and ten bytes. The stalled row of the table differs: a timeout there keeps status 200.
        EXPECT_EQ(response.status, 0);
        EXPECT_TRUE(response.headers.empty());
        EXPECT_TRUE(response.body.empty());
        EXPECT_TRUE(token->isCancelled());
    }
}

TEST(SendHttpRequest, ACancelledTokenRefusesTheNextRequest) {
    HttpTestServer server;
    server.route("/ok", Body(200, "fine"));
    auto token = std::make_shared<net::HttpCancel>();
    token->cancel(); // nothing runs: only marks it
    net::HttpRequest request;
    request.url = server.url("/ok");
    request.cancel = token;
    net::HttpResponse response;
    EXPECT_FALSE(net::SendHttpRequest(request, response));
    EXPECT_EQ(response.error, "zruseno");
    // The error text is the same as for a cancel in mid-request, so the empty request log is what
    // proves that nothing was sent. A cancelled token stays cancelled; a new request needs a new
    // one.
    EXPECT_TRUE(server.requests().empty());
}

TEST(AsyncHttp, ClosedRequestFailsAtOnceWith12017) {
    HttpTestServer server;
    server.route("/ok", Body(200, "fine"));
    net::HttpSession session;
    // Opening sends nothing yet: the request log is still empty at the end of the test.
    auto http = net::AsyncHttp::openRequest(session, "GET", server.url("/ok"));
    ASSERT_TRUE(http);
    http->close();
    http->close(); // twice is harmless
    uint64_t count = 1;
    EXPECT_FALSE(http->sendRequest(""));
    // The last error is checked right after each failing call, before another call can replace it.
    // 12017 is the code that the text table below turns into "zruseno".
    EXPECT_EQ(platform::http::LastError(), 12017u);
    EXPECT_FALSE(http->queryDataAvailable(&count));
    EXPECT_EQ(platform::http::LastError(), 12017u);
    std::string value;
    EXPECT_FALSE(http->queryHeader("Content-Length", value));
    EXPECT_EQ(platform::http::LastError(), 12017u);
    EXPECT_TRUE(server.requests().empty());

    net::ActiveRequestSlot slot;
    net::AbortActiveRequest(slot); // empty slot: nothing happens
    EXPECT_FALSE(net::CopyActiveRequest(slot));
}

TEST(AsyncHttp, HeaderValuesLongerThan511BytesFail) {
    HttpTestServer server;
    HttpScript script = Body(200, "x");
    script.headers = {{"X-511", std::string(511, 'a')}, {"X-512", std::string(512, 'b')}};
    server.route("/h", script);
    net::HttpSession session;
    auto http = net::AsyncHttp::openRequest(session, "GET", server.url("/h"));
    ASSERT_TRUE(http);
    // The order matters: the headers can be queried once the request has been sent and the
    // response received.
    ASSERT_TRUE(http->sendRequest(""));
    ASSERT_TRUE(http->receiveResponse());
    std::string value;
    EXPECT_TRUE(http->queryHeader("X-511", value));
    EXPECT_EQ(value.size(), 511u);
    // 511 bytes is the longest value that fits; one byte more is an error and not a shortened
    // value. The size of the first value is checked before this call because both use the same
    // string.
    EXPECT_FALSE(http->queryHeader("X-512", value));
    EXPECT_EQ(platform::http::LastError(), platform::http::kErrorInsufficientBuffer);
}

TEST(HttpErrors, TextTable) {
    // The last row is a code without a text of its own: it falls back to a message with the
    // number. Several of these texts also end the longer messages expected from the blocking
    // request above.
    const std::pair<uint32_t, const char*> rows[] = {
        {12002, "vyprsela lhuta"},
        {12005, "neplatna adresa"},
        {12007, "nezname jmeno serveru"},
        {12017, "zruseno"},
        {12029, "nelze se pripojit"},
        {12030, "spojeni bylo preruseno"},
        {12152, "server odpovedel nesmyslne"},
        {12156, "presmerovani selhalo"},
        {12175, "chyba certifikatu (https)"},
        {12345, "chyba WinHTTP 12345"},
    };
    for (auto& [code, text] : rows)
        EXPECT_EQ(net::WinHttpErrorText(code), text) << code;
}

TEST(ParseRawHeaders, SkipsLinesWithoutNameAndTrimsValues) {
    net::HttpResponse response;
    net::ParseRawHeaders("HTTP/1.1 200 OK\r\nA:  x \r\n:start\r\nB\r\nC:\r\n\r\n", response);
    // Of the lines given, the status line and "B" have no colon and ":start" has no name, so A and
    // C remain. "C:" counts as a header with an empty value, and the blanks around x are trimmed.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"A", "x"}));
    EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>{"C", ""}));

    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "H" + std::to_string(i) + ": v\r\n";
    net::HttpResponse capped;
    net::ParseRawHeaders(many, capped);
    // Headers past the 256th are dropped, so 300 lines leave 256 entries.
    EXPECT_EQ(capped.headers.size(), 256u);
}

// The redirect rule: relative references resolve, other schemes are refused,
// and https never leads to http.
TEST(RedirectRule, NeverFromHttpsToHttp) {
    struct Case {
        const char* from;
        const char* location;
        // Empty means the redirect is refused.
        const char* expected;
    };
    const Case cases[] = {
        {"https://a.example/x", "http://b.example/y", ""},
        {"HTTPS://a.example/x", "HTTP://b.example/y", ""},
        {"https://a.example/x/y", "//b.example/z", "https://b.example/z"},
        {"https://a.example/x", "https://b.example/y", "https://b.example/y"},
        {"http://a.example/x", "https://a.example/s", "https://a.example/s"},
        {"http://a.example/x/y", "z?q=1", "http://a.example/x/z?q=1"},
        {"http://a.example/x", "/p?q=1", "http://a.example/p?q=1"},
        {"http://a.example/x", "ftp://a.example/f", ""},
        {"http://a.example/x", "", ""},
    };
    // Examples of resolving: "//b.example/z" takes over https from the page it came from, and
    // "z?q=1" replaces the last path part, so /x/y becomes /x/z?q=1. The upper-case row checks
    // that the scheme test ignores case. Going from http up to https is allowed, while an empty
    // location is refused.
    for (const Case& c : cases)
        EXPECT_EQ(platform::http::ResolveRedirect(c.from, c.location), c.expected) << c.from << " -> " << c.location;
}
