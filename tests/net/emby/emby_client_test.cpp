/*
 * Drives the Emby client against a scripted HTTP server in the same process and checks what was
 * sent, what was parsed, and which error text, status and log lines remain. The fixture supplies a
 * signed-in client; a test may replace the reply of one path and then compares the recorded
 * request with literal text. The device profile builder, the HEVC decision and the background job
 * runner are tested without the fixture. Playback switches, the device id cache and the log are
 * shared by the whole process, so tests that change them must reset them.
 */
#include "net/emby/emby_client.h"
#include "net/emby/emby_login_store.h"
#include "net/emby/emby_playback_info.h"
#include "net/emby/emby_urls.h"
#include "net/http_request.h"
#include "net/net_workers.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "support/emby_test_server.h"
#include "support/parse_json.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testsupport::EmbyTestServer;
using testsupport::HttpScript;

// Gives each test its own server and a client already signed in to it. Tests of bad or missing
// logins build a separate client or copy this one, so the shared one keeps its valid token.
class EmbyClientTest : public ::testing::Test {
protected:
    // The resets come first because the cached device id and the playback switches outlive a
    // single test; without them a height limit or HEVC choice left by another test would change
    // the request bodies.
    void SetUp() override {
        net::ResetEmbyDeviceIdCacheForTesting();
        net::ResetEmbyPlaybackSwitchesForTesting();
        platform::OpenLog("tests");
        client.serverUrl = server.baseUrl();
        client.setLogin(EmbyTestServer::kToken, EmbyTestServer::kUserId);
    }
    void TearDown() override {
        platform::CloseLog();
        net::ResetEmbyPlaybackSwitchesForTesting();
        net::ResetEmbyDeviceIdCacheForTesting();
        // The server collects header problems during the test and they are judged here, so every
        // fixture test also checks its headers. The message after << is evaluated only on failure,
        // when the list has a front element.
        EXPECT_TRUE(server.authProblems().empty()) << server.authProblems().front();
    }
    std::string log() const { return testsupport::ReadFile(platform::LogFilePath()); }
    size_t requestCount() const { return server.requests().size(); }
    testsupport::HttpTestServer::Request lastRequest() const { return server.requests().back(); }

    // Members are built in this order and destroyed in reverse, so the folders exist before the
    // server and the client and outlast both.
    testsupport::ScopedAppFolders folders;
    EmbyTestServer server;
    net::EmbyClient client;
};

// Every call as one row: what goes out (request line and body) and what comes
// back from the server's recorded reply.
TEST_F(EmbyClientTest, EveryEndpointSendsItsRequestAndParsesTheReply) {
    // Must be set before the table below is built: the expected transcoding body is computed while
    // the rows are initialised, and both it and the MaxHeight=720&MaxWidth=1280 in that request
    // line depend on this value.
    net::SetEmbyMaxHeight(720);
    net::EmbyPlaybackReport report;
    report.itemId = "film1";
    report.mediaSourceId = "ms1";
    report.playSessionId = "ps";
    // Positions go out in ticks of 100 ns: 12.5 s * 10,000,000 = 125000000, the PositionTicks of
    // the start and progress rows.
    report.positionSeconds = 12.5;
    // Shows up as IsPaused in the progress body only; the start and stop bodies leave it out
    // although they are given the same report.
    report.isPaused = true;
    struct Row {
        const char* requestLine;
        std::string body;
        // A std::function, because the reporting rows capture the report above while the others
        // capture nothing.
        std::function<void(net::EmbyClient&)> call;
    } rows[] = {
        {"GET /emby/System/Info", "",
         [](net::EmbyClient& c) {
             net::EmbySystemInfo info;
             ASSERT_TRUE(c.getSystemInfo(info)) << c.lastError;
             EXPECT_EQ(info.serverName, "Sklep");
             EXPECT_EQ(info.version, "4.8.0.80");
             EXPECT_EQ(info.operatingSystem, "Linux");
         }},
        {"GET /emby/Users/u-0001/Views", "",
         [](net::EmbyClient& c) {
             std::vector<net::EmbyView> views;
             ASSERT_TRUE(c.getViews(views)) << c.lastError;
             ASSERT_EQ(views.size(), 2u);
             EXPECT_EQ(views[1].id, "lib-shows");
             EXPECT_EQ(views[1].name, "Seriály");
             EXPECT_EQ(views[1].collectionType, "tvshows");
         }},
        {"GET /emby/Users/u-0001/Items?Recursive=true&ParentId=lib-films&IncludeItemTypes=Movie,Series&StartIndex=0"
         "&Limit=500&SortBy=SortName&SortOrder=Ascending&SearchTerm=Pel%C3%AD%C5%A1ky%20%26%20spol"
         "&Fields=Path,MediaSources,Overview,RunTimeTicks",
         "",
         [](net::EmbyClient& c) {
             net::EmbyItemList list;
             // Out-of-range paging is clamped: start -5 becomes StartIndex=0 and limit 10000
             // becomes Limit=500. The empty sort falls back to SortName. The search text is
             // percent-encoded byte by byte as UTF-8, so its own & cannot split the query, while
             // the comma in the type list stays as it is.
             ASSERT_TRUE(c.getItems("lib-films", "Movie,Series", -5, 10000, "Pelíšky & spol", "", list)) << c.lastError;
             ASSERT_EQ(list.items.size(), 2u);
             // The total counts all matches on the server, not this page, hence 42 beside two
             // items.
             EXPECT_EQ(list.totalRecordCount, 42);
             const net::EmbyItem& film = list.items[0];
             EXPECT_EQ(film.name, "Pelíšky");
             EXPECT_EQ(film.productionYear, 1999);
             // 6900 s would be 69,000,000,000 ticks, more than 32 bits can hold, so the ticks need
             // a 64-bit or floating type before the division.
             EXPECT_DOUBLE_EQ(film.runTimeSeconds, 6900.0);
             EXPECT_DOUBLE_EQ(film.playbackPositionSeconds, 12.5);
             EXPECT_EQ(film.mediaSourceId, "ms1");
             EXPECT_EQ(film.path, "/media/pelisky.mkv");
             EXPECT_EQ(film.size, 123456789);
             EXPECT_EQ(film.videoCodec, "h264");
             EXPECT_EQ(film.videoHeight, 1080);
             ASSERT_EQ(film.streams.size(), 2u);
             EXPECT_EQ(film.streams[0].channels, 6);
             EXPECT_EQ(film.streams[1].title, "");
             EXPECT_EQ(list.items[1].type, "Series");
         }},
        {"GET /emby/Users/u-0001/Items?Recursive=true&StartIndex=3&Limit=1&SortBy=DateCreated,SortName"
         "&SortOrder=Ascending&Fields=Path,MediaSources,Overview,RunTimeTicks",
         "",
         [](net::EmbyClient& c) {
             net::EmbyItemList list;
             // The lower clamp: limit 0 becomes Limit=1. Empty library, type and search arguments
             // drop their parameters from the query instead of sending them empty.
             ASSERT_TRUE(c.getItems("", "", 3, 0, "", "DateCreated,SortName", list)) << c.lastError;
         }},
        {"GET /emby/Users/u-0001/Items/film1?Fields=Path,MediaSources,Overview,RunTimeTicks", "",
         [](net::EmbyClient& c) {
             net::EmbyItem item;
             ASSERT_TRUE(c.getItem("film1", item)) << c.lastError;
             EXPECT_EQ(item.mediaSourceId, "ms2");
             EXPECT_EQ(item.container, "mp4,m4v");
             // 2147483647 is the largest value an int32_t can hold.
             EXPECT_EQ(item.bitrate, 2147483647);
             EXPECT_EQ(item.videoCodec, "hevc");
             EXPECT_EQ(item.overview, "Vánoce\n1967");
             EXPECT_EQ(item.mediaSources[0].width, 1920);
         }},
        {"GET /emby/Users/u-0001/Items/Resume?Limit=20&MediaTypes=Video&Fields=Path,MediaSources,Overview,RunTimeTicks",
         "",
         [](net::EmbyClient& c) {
             net::EmbyItemList list;
             ASSERT_TRUE(c.getResumeItems(20, list)) << c.lastError;
             EXPECT_EQ(list.items.size(), 2u);
         }},
        {"GET /emby/Shows/show1/Seasons?UserId=u-0001", "",
         [](net::EmbyClient& c) {
             net::EmbyItemList list;
             ASSERT_TRUE(c.getSeasons("show1", list)) << c.lastError;
             ASSERT_EQ(list.items.size(), 2u);
             EXPECT_EQ(list.items[1].indexNumber, 2);
         }},
        {"GET /emby/Shows/show1/Episodes?UserId=u-0001&Fields=RunTimeTicks,MediaSources,Overview", "",
         [](net::EmbyClient& c) {
             net::EmbyItemList list;
             // An empty season id is allowed here and leaves SeasonId out, which asks for the
             // episodes of the whole series. The next row passes s2 and gets the parameter.
             ASSERT_TRUE(c.getEpisodes("show1", "", list)) << c.lastError;
             ASSERT_EQ(list.items.size(), 1u);
             EXPECT_EQ(list.items[0].seriesName, "Návštěvníci");
             EXPECT_EQ(list.items[0].parentIndexNumber, 1);
         }},
        {"GET /emby/Shows/show1/Episodes?UserId=u-0001&SeasonId=s2&Fields=RunTimeTicks,MediaSources,Overview", "",
         [](net::EmbyClient& c) {
             net::EmbyItemList list;
             ASSERT_TRUE(c.getEpisodes("show1", "s2", list)) << c.lastError;
         }},
        {"GET /emby/LiveTv/Channels?UserId=u-0001&StartIndex=0&Limit=50", "",
         [](net::EmbyClient& c) {
             std::vector<net::EmbyChannel> channels;
             int32_t total = 0;
             // A start of -1 is raised to 0, as for items. The total arrives through an optional
             // pointer and is independent of the page: 120 channels, two of them returned.
             ASSERT_TRUE(c.getLiveTvChannels(-1, 50, channels, &total)) << c.lastError;
             EXPECT_EQ(total, 120);
             ASSERT_EQ(channels.size(), 2u);
             EXPECT_EQ(channels[0].channelNumber, "1");
             EXPECT_EQ(channels[1].channelNumber, "7");
             EXPECT_EQ(channels[1].channelType, "Radio");
         }},
        {"GET /emby/LiveTv/Programs?ChannelIds=ch1,ch2&UserId=u-0001&IsAiring=true&Fields=Overview", "",
         [](net::EmbyClient& c) {
             std::vector<net::EmbyProgram> programmes;
             ASSERT_TRUE(c.getLiveTvPrograms({"ch1", "ch2"}, programmes)) << c.lastError;
             ASSERT_EQ(programmes.size(), 1u);
             EXPECT_EQ(programmes[0].name, "Zprávy");
             EXPECT_EQ(programmes[0].startDate, "2026-12-12T18:00:00.0000000Z");
         }},
        {"POST /emby/Items/film1/PlaybackInfo?UserId=u-0001", "{}",
         [](net::EmbyClient& c) {
             net::EmbyPlaybackInfo info;
             // Bitrate 0 asks for playback without transcoding: the body is a bare {} and the
             // source ms1 and audio index 2 are left out of the URL even though they are passed.
             ASSERT_TRUE(c.getPlaybackInfo("film1", info, 0, "ms1", 2)) << c.lastError;
             EXPECT_EQ(info.playSessionId, "ps-direct");
             ASSERT_EQ(info.sources.size(), 1u);
             EXPECT_TRUE(info.sources[0].supportsDirectPlay);
             EXPECT_EQ(info.sources[0].streams.size(), 2u);
         }},
        {"POST /emby/Items/film1/PlaybackInfo?UserId=u-0001&SubtitleStreamIndex=-1&MaxStreamingBitrate=8000000"
         "&MaxHeight=720&MaxWidth=1280&AudioStreamIndex=2&MediaSourceId=ms1",
         net::BuildEmbyDeviceProfile(8000, "ms1", 2, false),
         [](net::EmbyClient& c) {
             net::EmbyPlaybackInfo info;
             // With a bitrate the limits appear in the URL as well as in the body. 8000 is in
             // kbit/s and goes out as 8000000 bit/s; the 720 limit brings the width 1280 with it.
             ASSERT_TRUE(c.getPlaybackInfo("film1", info, 8000, "ms1", 2)) << c.lastError;
             EXPECT_EQ(info.playSessionId, "ps-hls");
             // The server's transcoding URL is relative, and absoluteUrl puts the server address
             // and /emby in front. The subtitle step then has to leave SubtitleStreamIndex=-1 in
             // the query and keep the other parameters.
             const std::string url = c.absoluteUrl(info.sources.at(0).transcodingUrl);
             EXPECT_EQ(net::DisableEmbySubtitleBurnIn(url),
                       c.serverUrl + "/emby/videos/film1/master.m3u8?MediaSourceId=ms1&PlaySessionId=ps-hls&api_key=tok"
                                     "&SubtitleStreamIndex=-1&TranscodeReasons=VideoCodecNotSupported");
         }},
        {"POST /emby/Sessions/Playing",
         R"({"CanSeek":true,"ItemId":"film1","MediaSourceId":"ms1","PlaySessionId":"ps","PositionTicks":125000000})",
         [&](net::EmbyClient& c) { ASSERT_TRUE(c.reportPlaybackStart(report)) << c.lastError; }},
        {"POST /emby/Sessions/Playing/Progress",
         R"({"CanSeek":true,"IsPaused":true,"ItemId":"film1","MediaSourceId":"ms1","PlaySessionId":"ps","PositionTicks":125000000})",
         [&](net::EmbyClient& c) { ASSERT_TRUE(c.reportPlaybackProgress(report)) << c.lastError; }},
        {"POST /emby/Sessions/Playing/Stopped",
         R"({"CanSeek":true,"ItemId":"film1","PlaySessionId":"ps","PositionTicks":10000000000000})",
         [&](net::EmbyClient& c) {
             // Works on a copy, since the lambda holds the shared report by reference.
             net::EmbyPlaybackReport late = report;
             // The position is capped at 1,000,000 s: 2,000,000 s would be 20000000000000 ticks,
             // but the expected body carries 10000000000000.
             late.positionSeconds = 2000000.0;
             // A malformed media source id does not stop the report; the field is just missing
             // from the body. A malformed item id, by contrast, refuses the call, as
             // RefusalsSendNothing checks.
             late.mediaSourceId = "not valid";
             ASSERT_TRUE(c.reportPlaybackStopped(late)) << c.lastError;
             // 204 with no body counts as success for reports, whereas a call that expects a list
             // fails on it.
             EXPECT_EQ(c.lastHttpStatus, 204);
         }},
        {"POST /emby/Sessions/Playing/Stopped",
         R"({"CanSeek":true,"ItemId":"film1","PlaySessionId":"ps-hls","PositionTicks":0})",
         [](net::EmbyClient& c) { ASSERT_TRUE(c.stopTranscoding("film1", "ps-hls")) << c.lastError; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requestLine);
        const size_t before = requestCount();
        // An ASSERT that fails inside the lambda returns from the lambda alone, so the checks
        // below still run for that row.
        row.call(client);
        // Exactly one request per call: a hidden retry or an extra lookup would fail here. It is
        // fatal because lastRequest would otherwise describe some other call.
        ASSERT_EQ(requestCount(), before + 1);
        const auto r = lastRequest();
        EXPECT_EQ(r.method + " " + r.target, row.requestLine);
        EXPECT_EQ(r.body, row.body);
        EXPECT_EQ(r.header("X-Emby-Token"), EmbyTestServer::kToken);
    }
    // stopTranscoding has no endpoint of its own; it sends a stopped report at position 0, as the
    // last row shows, and this log line tells it apart from an ordinary stop.
    EXPECT_NE(log().find("emby: prekodovani polozky film1 se na serveru ukoncilo"), std::string::npos);
    // The text in brackets is the reason from EmbyHevcStatusText for not putting HEVC first, here
    // that the preference is off.
    EXPECT_NE(log().find("emby: transkod si zada h264,hevc (vypnuto v Nastaveni)"), std::string::npos);
}

TEST_F(EmbyClientTest, SignInSendsNoTokenAndForgetsThePassword) {
    net::EmbyClient fresh;
    fresh.serverUrl = server.baseUrl();
    // A leftover token must not travel with a sign-in, so the header is expected empty below.
    fresh.accessToken = "stale";
    std::string error;
    EXPECT_FALSE(fresh.authenticateByName(EmbyTestServer::kUserName, "wrong", &error));
    EXPECT_EQ(error, "neplatne jmeno nebo heslo");
    EXPECT_EQ(fresh.lastError, error);
    EXPECT_EQ(fresh.lastHttpStatus, 401);
    EXPECT_EQ(lastRequest().header("X-Emby-Token"), "");
    EXPECT_FALSE(fresh.signedIn());

    // A name that is not UTF-8 goes out repaired instead of stopping the call.
    EXPECT_FALSE(fresh.authenticateByName("div\xFF", "x", &error));
    // The stray byte FF is replaced by U+FFFD, which is EF BF BD in UTF-8. The JSON keys are in
    // alphabetical order, so Pw comes before Username.
    EXPECT_EQ(lastRequest().body, "{\"Pw\":\"x\",\"Username\":\"div\xEF\xBF\xBD\"}");

    ASSERT_TRUE(fresh.authenticateByName(EmbyTestServer::kUserName, EmbyTestServer::kPassword, &error));
    EXPECT_EQ(lastRequest().body, R"({"Pw":"tajne \"heslo\"","Username":"divadlo"})");
    EXPECT_EQ(fresh.accessToken, EmbyTestServer::kToken);
    EXPECT_EQ(fresh.userId, EmbyTestServer::kUserId);
    // The display name is taken from the server's reply, not from the name that was typed in,
    // divadlo.
    EXPECT_EQ(fresh.userName, "Divadlo Na Zábradlí");
    EXPECT_TRUE(fresh.signedIn());

    // Replaces the sign-in reply with one whose User is a string instead of an object. A token
    // without a user id is not enough to be signed in. Paths given to answer leave out the /emby
    // prefix that the client adds.
    server.answer("/Users/AuthenticateByName", [] {
        HttpScript s;
        s.body = R"({"AccessToken":"t","User":"nobody"})";
        return s;
    }());
    // A new client, so that the login stored by the successful call above cannot make signedIn
    // true.
    net::EmbyClient other;
    other.serverUrl = server.baseUrl();
    EXPECT_FALSE(other.authenticateByName("x", "y", &error));
    EXPECT_EQ(error, "server Emby vratil nesrozumitelnou odpoved na prihlaseni");
    EXPECT_FALSE(other.signedIn());

    const std::string text = log();
    EXPECT_NE(text.find("emby: POST /Users/AuthenticateByName -> HTTP 401"), std::string::npos);
    EXPECT_NE(text.find("emby: prihlaseno (uzivatel Divadlo Na Zábradlí)"), std::string::npos);
    EXPECT_NE(text.find("emby: prihlaseni - odpoved bez tokenu nebo Id uzivatele"), std::string::npos);
    // This word is part of the password and also of the wrong-password message, so neither may
    // reach the log.
    EXPECT_EQ(text.find("heslo"), std::string::npos);
    EXPECT_EQ(text.find(EmbyTestServer::kToken), std::string::npos);
}

// Feeds one endpoint a series of replies. The status is judged before the body, so the 500 row
// fails despite its valid JSON. A 2xx reply must then hold an Items array: an empty 204, an HTML
// page and an Items object all give the same unreadable-list text. A name with a broken UTF-8 byte
// is still accepted.
TEST_F(EmbyClientTest, FailedStatusesGiveTheirTexts) {
    struct Row {
        int status;
        std::string body;
        bool ok;
        const char* error;
    } rows[] = {
        {401, "", false, "prihlaseni k Emby uz neplati, prihlaste se znovu"},
        {403, "", false, "server Emby to nedovolil (403)"},
        {404, "", false, "polozka na serveru Emby neni (404)"},
        {500, "{\"Items\":[]}", false, "server Emby odpovedel HTTP 500"},
        {302, "", false, "server Emby odpovedel HTTP 302"},
        {204, "", false, "server Emby vratil nesrozumitelny seznam knihoven"},
        {200, "<html>proxy</html>", false, "server Emby vratil nesrozumitelny seznam knihoven"},
        {200, "{\"Items\":{}}", false, "server Emby vratil nesrozumitelny seznam knihoven"},
        {200, "{\"Items\":[{\"Id\":\"v\",\"Name\":\"\xFF\"}]}", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        HttpScript s;
        s.status = row.status;
        s.body = row.body;
        // The redirect points at a working address of the same server, so following it would end
        // in another status. The client must report the 302 itself.
        if (row.status == 302) s.location = server.baseUrl() + "/emby/System/Info";
        server.answer("/Users/u-0001/Views", s);
        // Starts with three entries, so an empty list afterwards proves that the failed call
        // cleared it.
        std::vector<net::EmbyView> views(3);
        EXPECT_EQ(client.getViews(views), row.ok);
        // On the successful last row this also checks that the error of the row before it has been
        // cleared.
        EXPECT_EQ(client.lastError, row.error);
        EXPECT_EQ(client.lastHttpStatus, row.status);
        if (!row.ok) {
            EXPECT_TRUE(views.empty());
        }
    }
    const std::string text = log();
    for (int status : {401, 403, 404, 500, 302})
        EXPECT_NE(text.find("emby: GET /Users/u-0001/Views -> HTTP " + std::to_string(status)), std::string::npos);
    // The 204 failed at parsing, not by its status, so it must not be logged as a failed HTTP
    // status.
    EXPECT_EQ(text.find("HTTP 204"), std::string::npos);
    // A 401 of the sign-in call reads as a wrong password instead.
    server.answer("/System/Info", [] {
        HttpScript s;
        s.status = 401;
        return s;
    }());
    std::string body;
    // The last argument marks the call as a sign-in: it changes the meaning of a 401 and, as the
    // header test shows, leaves the token out.
    EXPECT_FALSE(client.request("GET", "/System/Info", "", body, true));
    EXPECT_EQ(client.lastError, "neplatne jmeno nebo heslo");
}

TEST_F(EmbyClientTest, NoAnswerSlowAnswerAndOversizedAnswer) {
    HttpScript slow;
    slow.headerDelayMs = 3000;
    slow.body = "{}";
    server.answer("/System/Info", slow);
    HttpScript big;
    // The 19 characters of JSON around 4194304 letters take the body just above 4 MiB. It is valid
    // JSON with an Items array, so it can fail only for its size.
    big.body = "{\"Items\":[],\"x\":\"" + std::string(4194304, 'a') + "\"}";
    server.answer("/Users/u-0001/Views", big);

    // Far below the 3000 ms header delay, so the call runs out of time before any status arrives.
    client.timeoutMs = 300;
    net::EmbySystemInfo info;
    EXPECT_FALSE(client.getSystemInfo(info));
    // rfind with position 0 matches only at the start of the string, which makes this a prefix
    // check. The size check after it makes sure that a reason follows the prefix.
    EXPECT_EQ(client.lastError.rfind("server Emby neodpovida: ", 0), 0u) << client.lastError;
    EXPECT_GT(client.lastError.size(), std::string("server Emby neodpovida: ").size());
    EXPECT_EQ(client.lastHttpStatus, 0);

    // Raised again so that the oversized reply is stopped by its size and not by the 300 ms limit.
    // Its status is also expected to be 0: a reply cut short counts as no reply.
    client.timeoutMs = 8000;
    std::vector<net::EmbyView> views;
    EXPECT_FALSE(client.getViews(views));
    EXPECT_EQ(client.lastError.rfind("server Emby neodpovida: ", 0), 0u) << client.lastError;
    EXPECT_EQ(client.lastHttpStatus, 0);

    net::EmbyClient gone = client;
    // Port 1 on the local machine, where no server is expected to listen, so the connection itself
    // fails.
    gone.serverUrl = "http://127.0.0.1:1";
    EXPECT_FALSE(gone.getViews(views));
    EXPECT_EQ(gone.lastError.rfind("server Emby neodpovida: ", 0), 0u) << gone.lastError;
    EXPECT_NE(log().find("emby: GET /Users/u-0001/Views -> "), std::string::npos);
}

// Calls refused before anything is sent, each with its own text; outputs are
// emptied even then.
TEST_F(EmbyClientTest, RefusalsSendNothing) {
    net::EmbyClient noServer = client;
    noServer.serverUrl.clear();
    net::EmbyClient anonymous = client;
    // A user id without a token; both are needed to count as signed in.
    anonymous.setLogin("", EmbyTestServer::kUserId);
    net::EmbyPlaybackReport noSession;
    noSession.itemId = "film1";
    net::EmbyPlaybackReport badItem;
    badItem.itemId = "a b";
    badItem.playSessionId = "p";
    // Three good ids and one bad: a single bad id refuses the whole query instead of being
    // skipped.
    std::vector<std::string> tooMany(3, "ch1");
    tooMany.push_back("bad id");
    struct Row {
        net::EmbyClient* c;
        // Returns true if anything went wrong, meaning the call succeeded or its output kept old
        // content, so the loop can expect false from every row.
        std::function<bool(net::EmbyClient&)> call;
        const char* error;
    } rows[] = {
        {&noServer,
         [](net::EmbyClient& c) {
             net::EmbySystemInfo i;
             return c.getSystemInfo(i);
         },
         "adresa serveru Emby neni nastavena"},
        {&anonymous,
         [](net::EmbyClient& c) {
             std::vector<net::EmbyView> v(1);
             bool ok = c.getViews(v);
             // The list started with one element; even a call refused for a missing login must
             // have emptied it.
             return ok || !v.empty();
         },
         "k serveru Emby neni nikdo prihlasen"},
        {&client,
         [](net::EmbyClient& c) {
             net::EmbyItemList l;
             l.totalRecordCount = 5;
             return c.getItems("a/b", "", 0, 10, "", "", l) || l.totalRecordCount != 0;
         },
         "neplatne id knihovny"},
        {&client,
         [](net::EmbyClient& c) {
             net::EmbyItemList l;
             // A space is not allowed in a filter, while the comma in Movie,Series is accepted in
             // the endpoint table above.
             return c.getItems("", "Movie Series", 0, 10, "", "", l);
         },
         "neplatny filtr nebo razeni"},
        {&client,
         [](net::EmbyClient& c) {
             net::EmbyItemList l;
             return c.getItems("", "", 0, 10, "", "Name-Desc", l);
         },
         "neplatny filtr nebo razeni"},
        {&client,
         [](net::EmbyClient& c) {
             net::EmbyItem i;
             i.name = "x";
             // Ids become part of the request path, so dots and slashes are refused: ../x would
             // otherwise point at another endpoint.
             return c.getItem("../x", i) || !i.name.empty();
         },
         "neplatne id polozky"},
        {&client,
         [](net::EmbyClient& c) {
             net::EmbyItemList l;
             // Here an empty id is an error, because it is the series itself. For getEpisodes an
             // empty season only means no season filter.
             return c.getSeasons("", l);
         },
         "neplatne id serialu"},
        {&client,
         [](net::EmbyClient& c) {
             net::EmbyItemList l;
             return c.getEpisodes("s", "x.y", l);
         },
         "neplatne id rady"},
        {&client,
         [&](net::EmbyClient& c) {
             std::vector<net::EmbyProgram> p;
             return c.getLiveTvPrograms(tooMany, p);
         },
         "neplatne id kanalu"},
        {&client,
         [](net::EmbyClient& c) {
             std::vector<net::EmbyProgram> p;
             return c.getLiveTvPrograms({}, p);
         },
         "zadny kanal"},
        {&client, [&](net::EmbyClient& c) { return c.reportPlaybackProgress(noSession); },
         "chybi PlaySessionId (server bez nej hlaseni odmita, stav 400)"},
        {&client, [&](net::EmbyClient& c) { return c.reportPlaybackStart(badItem); }, "neplatne id polozky"},
        {&client, [](net::EmbyClient& c) { return c.stopTranscoding("film1", ""); }, "chybi PlaySessionId"},
        {&anonymous, [](net::EmbyClient& c) { return c.stopTranscoding("film1", "p"); },
         "k serveru Emby neni nikdo prihlasen"},
        {&client,
         [](net::EmbyClient& c) {
             net::EmbyPlaybackInfo i;
             return c.getPlaybackInfo("", i, 0, "", -1);
         },
         "neplatne id polozky"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // A planted status from a supposed earlier call. The check on anonymous after the loop
        // proves that a refusal sets it back to 0, so callers cannot mistake an old status for the
        // outcome of this call.
        row.c->lastHttpStatus = 500;
        EXPECT_FALSE(row.call(*row.c));
        EXPECT_EQ(row.c->lastError, row.error);
    }
    EXPECT_EQ(anonymous.lastHttpStatus, 0);
    EXPECT_EQ(requestCount(), 0u);

    EXPECT_FALSE(client.setServerUrl("ftp://srv"));
    EXPECT_EQ(client.lastError, "neplatna adresa serveru (ceka se http://stroj:8096)");
    // A refused address leaves the previous one in place. An accepted one is stored in its
    // normalised form, which is why the /emby/ suffix added below disappears again.
    EXPECT_EQ(client.serverUrl, server.baseUrl());
    EXPECT_TRUE(client.setServerUrl(server.baseUrl() + "/emby/"));
    EXPECT_EQ(client.serverUrl, server.baseUrl());
    client.setLogin("t", "a/b");
    // A malformed user id is stored as empty, which leaves the client signed out even though a
    // token was given.
    EXPECT_EQ(client.userId, "");
    EXPECT_FALSE(client.signedIn());
}

TEST_F(EmbyClientTest, ProgrammeQueryStopsPastThreeThousandCharacters) {
    std::vector<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        char id[40];
        // Each id is 36 characters: 8 digits and a 28-character tail. That fits the 40-byte buffer
        // with its terminating zero.
        std::snprintf(id, sizeof id, "%08d-0000-0000-0000-000000000000", i);
        ids.push_back(id);
    }
    ids[95] = "not valid"; // beyond the ids taken, so never looked at
    std::vector<net::EmbyProgram> programmes;
    ASSERT_TRUE(client.getLiveTvPrograms(ids, programmes)) << client.lastError;
    const std::string target = lastRequest().target;
    // ChannelIds is the first parameter, so the text between the first = and the first & is the id
    // list.
    const std::string list = target.substr(target.find('=') + 1, target.find('&') - target.find('=') - 1);
    // 81 ids with their commas are 81 * 36 + 80 = 2996 characters, still within 3000, so one more
    // is added: 82 ids, 3033 characters, 81 commas. Ids after that are dropped without an error.
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 81);
    // Index 81 is the 82nd id, the last one taken, so it is checked and refuses the call before
    // anything is sent.
    ids[81] = "not valid";
    const size_t before = requestCount();
    EXPECT_FALSE(client.getLiveTvPrograms(ids, programmes));
    EXPECT_EQ(requestCount(), before);
}

TEST_F(EmbyClientTest, HeadersCarryTheDeviceAndNeverASecretInTheLog) {
    std::string body;
    // The quote would end the quoted header value, so it becomes an apostrophe; the control
    // character is dropped. The result is cut to 128 characters: the 4 of pc'1 and 124 of the 300
    // x.
    client.deviceIdOverride = "pc\"1\x01" + std::string(300, 'x');
    // An empty version is sent as 0, so the field is present in the header either way.
    client.clientVersion = "";
    ASSERT_TRUE(client.request("GET", "/System/Info", "", body));
    const std::string expected =
        "MediaBrowser Client=\"Ulvo\", Device=\"PC\", DeviceId=\"pc'1" + std::string(124, 'x') + "\", Version=\"0\"";
    EXPECT_EQ(lastRequest().header("X-Emby-Authorization"), expected);
    // No Content-Type is sent when the request has no body.
    EXPECT_EQ(lastRequest().header("Content-Type"), "");

    // Without an override the stored device id is sent, the same on every call.
    client.deviceIdOverride.clear();
    client.clientVersion = "2.1";
    ASSERT_TRUE(client.request("GET", "/System/Info", "", body));
    ASSERT_TRUE(client.request("GET", "/System/Info", "", body, true));
    // Index 0 is the call with the override, 1 the plain call and 2 the one marked as sign-in. The
    // last two must carry the same device header and differ in the token.
    const auto requests = server.requests();
    const std::string id = net::GetEmbyDeviceId();
    EXPECT_EQ(requests[1].header("X-Emby-Authorization"),
              "MediaBrowser Client=\"Ulvo\", Device=\"PC\", DeviceId=\"" + id + "\", Version=\"2.1\"");
    EXPECT_EQ(requests[2].header("X-Emby-Authorization"), requests[1].header("X-Emby-Authorization"));
    EXPECT_EQ(requests[1].header("X-Emby-Token"), EmbyTestServer::kToken);
    EXPECT_EQ(requests[2].header("X-Emby-Token"), "");

    HttpScript fail;
    fail.status = 500;
    server.answer("/Items", fail);
    EXPECT_FALSE(client.request("GET", "/Items?api_key=SECRET1&Limit=5&PW=SECRET2&user=me:SECRET3@x", "", body));
    const std::string text = log();
    // Masking goes by parameter name and ignores letter case: the values of api_key and PW become
    // dots while Limit=5 stays readable. The log names the path without the server's address.
    EXPECT_NE(text.find("emby: GET /Items?api_key=...&Limit=5&PW=...&user=me:SECRET3@x -> HTTP 500"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("SECRET1"), std::string::npos);
    EXPECT_EQ(text.find("SECRET2"), std::string::npos);
    EXPECT_EQ(text.find(server.baseUrl()), std::string::npos);
    EXPECT_EQ(text.find(EmbyTestServer::kToken), std::string::npos);
}

// The test server's own guard: a call without the Emby headers, or with a
// wrong token, is refused and noted, so the fixture's check above means something.
TEST(EmbyTestServerGuard, RefusesCallsWithoutTheEmbyHeaders) {
    // Stands outside the fixture because these bad requests are intended; the fixture's TearDown
    // would report them as failures.
    EmbyTestServer server;
    const std::string goodAuth = net::EmbyAuthorizationHeader("dev", "1");
    struct Row {
        std::string authorization, token;
        int status;
        // A running total, since all rows share one server. The two bad authorization headers
        // raise it to 1 and 2; the wrong token is answered with 401 but leaves the count at 2.
        size_t problems;
    } rows[] = {
        {"", EmbyTestServer::kToken, 401, 1},
        {"MediaBrowser Client=\"Other\"", EmbyTestServer::kToken, 401, 2},
        {goodAuth, "wrong", 401, 2},
        {goodAuth, EmbyTestServer::kToken, 200, 2},
    };
    for (const Row& row : rows) {
        net::HttpRequest request;
        request.url = server.baseUrl() + "/emby/Users/" + EmbyTestServer::kUserId + "/Views";
        if (!row.authorization.empty()) request.headers.emplace_back("X-Emby-Authorization", row.authorization);
        request.headers.emplace_back("X-Emby-Token", row.token);
        request.headers.emplace_back("Accept", "application/json");
        net::HttpResponse response;
        // True means that a reply arrived, whatever its status, so the 401 rows pass here and are
        // judged by the next check.
        ASSERT_TRUE(net::SendHttpRequest(request, response)) << response.error;
        EXPECT_EQ(response.status, row.status) << row.authorization << " " << row.token;
        EXPECT_EQ(server.authProblems().size(), row.problems);
    }
}

// Without a positive bitrate the body is {} whatever the other arguments say. With one, the rows
// try both ends of the audio index range, 0 and 4096, and step past them with -1 and 4097; an
// index outside it or a malformed source id is left out. A negative height counts as no limit.
TEST(EmbyPlaybackProfile, BodyFollowsLimitsAndSwitches) {
    net::ResetEmbyPlaybackSwitchesForTesting();
    EXPECT_EQ(net::BuildEmbyDeviceProfile(0, "ms1", 2, true), "{}");
    EXPECT_EQ(net::BuildEmbyDeviceProfile(-5, "", -1, false), "{}");
    struct Row {
        int32_t maxHeight, audioIndex;
        const char* source;
        bool hevcFirst;
    } rows[] = {{0, -1, "", false}, {720, 0, "ms1", true}, {1080, 4096, "bad id", false}, {-100, 4097, "", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxHeight);
        net::SetEmbyMaxHeight(row.maxHeight);
        const std::string body = net::BuildEmbyDeviceProfile(8000, row.source, row.audioIndex, row.hevcFirst);
        const nlohmann::json j = testsupport::ParseJson(body);
        EXPECT_EQ(j.dump(), body); // compact, keys in ascending order
        const int32_t h = row.maxHeight > 0 ? row.maxHeight : 0;
        EXPECT_EQ(net::EmbyMaxHeight(), h);
        const nlohmann::json& profile = j["DeviceProfile"];
        EXPECT_EQ(profile["MaxStreamingBitrate"], 8000000);
        EXPECT_EQ(profile["MusicStreamingTranscodingBitrate"], 8000000);
        EXPECT_EQ(profile.contains("MaxStaticBitrate"), h > 0);
        const nlohmann::json& video = profile["TranscodingProfiles"][0];
        EXPECT_EQ(video["VideoCodec"], row.hevcFirst ? "hevc,h264" : "h264,hevc");
        EXPECT_EQ(video["Protocol"], "hls");
        EXPECT_EQ(video.contains("MaxHeight"), h > 0);
        if (h > 0) {
            // The width follows the height at 16:9: 720 gives 1280 and 1080 gives 1920.
            EXPECT_EQ(video["MaxWidth"], h == 720 ? 1280 : 1920);
        }
        EXPECT_EQ(profile["TranscodingProfiles"][1]["Type"], "Audio");
        EXPECT_EQ(profile["SubtitleProfiles"].size(), 23u);
        EXPECT_EQ(profile["SubtitleProfiles"][22], (nlohmann::json{{"Format", "eia_608"}, {"Method", "External"}}));
        EXPECT_EQ(j.contains("AudioStreamIndex"), row.audioIndex >= 0 && row.audioIndex <= 4096);
        EXPECT_EQ(j.contains("MediaSourceId"), std::string(row.source) == "ms1");
        EXPECT_EQ(j["SubtitleStreamIndex"], -1);
    }
    // 480 * 16 / 9 is 853.3, and the width comes out as the even number 854.
    EXPECT_EQ(net::EmbyMaxWidthFor(480), 854);
    // Once a transcode has been marked too slow, the body is {} even for a positive bitrate. The
    // mark is shared by the whole process, so the reset below is needed before other tests ask for
    // a profile.
    net::MarkEmbyTranscodeTooSlow(0.7);
    EXPECT_EQ(net::BuildEmbyDeviceProfile(4000, "ms1", 1, false), "{}");
    net::ResetEmbyPlaybackSwitchesForTesting();
}

// Walks through the reasons for not using HEVC, each step lifting one and exposing the next:
// preference off, support unknown, support missing. No text means that HEVC may be used. A failure
// during the run then overrides both the preference and the support. Support has three states,
// since not yet known differs from false.
TEST(EmbyPlaybackProfile, HevcDecision) {
    net::ResetEmbyPlaybackSwitchesForTesting();
    // The dash stands in for an empty optional, so a missing reason fails the comparison instead
    // of throwing.
    EXPECT_EQ(net::EmbyHevcStatusText().value_or("-"), "vypnuto v Nastaveni");
    net::SetEmbyPreferHevc(true);
    EXPECT_EQ(net::EmbyHevcStatusText().value_or("-"), "jeste nevime, jestli tenhle stroj HEVC otevre");
    net::SetEmbyHevcSupported(false);
    EXPECT_EQ(net::EmbyHevcStatusText().value_or("-"), "tenhle stroj HEVC neotevre (chybi rozsireni HEVC)");
    net::SetEmbyHevcSupported(true);
    EXPECT_FALSE(net::EmbyHevcStatusText().has_value());
    net::MarkEmbyHevcFailed();
    EXPECT_EQ(net::EmbyHevcStatusText().value_or("-"), "HEVC se v tomhle behu neotevrel - zpatky na H.264");
    net::ResetEmbyPlaybackSwitchesForTesting();
}

TEST(EmbyAsync, ReportsOnlyTheNewestJobOnce) {
    net::EmbyAsync async;
    EXPECT_FALSE(async.poll());
    std::atomic<bool> release{false}, firstDone{false}, secondDone{false};
    // Held back until release is set, so the first job is certain to be still running when the
    // second replaces it. Both jobs refer to local variables, so they have to end before the test
    // returns.
    async.start([&] {
        while (!release.load())
            std::this_thread::yield();
        firstDone = true;
    });
    async.start([&] { secondDone = true; });
    // poll returns true once per finished job and this wait uses that up, hence the false expected
    // a few lines below.
    ASSERT_TRUE(testsupport::WaitFor([&] { return async.poll(); }));
    EXPECT_TRUE(secondDone.load());
    EXPECT_FALSE(firstDone.load());
    EXPECT_FALSE(async.poll());
    // A job its owner forgot still counts for the wait before exit, until it has ended.
    EXPECT_FALSE(net::EmbyAsync::WaitForAllJobs(20));
    release = true;
    EXPECT_TRUE(net::EmbyAsync::WaitForAllJobs(5000));
    EXPECT_TRUE(firstDone.load());
    // The replaced job has ended by now, yet its end is not reported: the newer start took its
    // place.
    EXPECT_FALSE(async.poll());

    // An exception must not escape the worker thread, where it would end the process. The job
    // counts as finished, and so does an empty function.
    async.start([] { throw std::runtime_error("job failed"); });
    EXPECT_TRUE(testsupport::WaitFor([&] { return async.poll(); }));
    async.start(nullptr);
    EXPECT_TRUE(testsupport::WaitFor([&] { return async.poll(); }));
    EXPECT_TRUE(net::EmbyAsync::WaitForAllJobs(5000));
}

// A job still waiting for the server when the program ends is cancelled and joined at once: its call fails as
// cancelled instead of holding the exit for its limits, and no thread is left behind.
TEST_F(EmbyClientTest, AJobLeftWaitingForTheServerIsCancelledAndJoinedAtExit) {
    HttpScript silent;
    // Twice the 15 s allowed below, so a stop that waited for this reply could not pass.
    silent.headerDelayMs = 30000;
    silent.body = EmbyTestServer::SystemInfoReply();
    server.answer("/System/Info", silent);
    // The count covers the whole process, so it is compared with its value before the job and not
    // with zero.
    const unsigned abandonedBefore = platform::AbandonedThreadCount();
    struct Result {
        // Starts as true so that the false expected at the end must have been written by the job.
        bool ok = true;
        std::string error;
    };
    auto result = std::make_shared<Result>();
    net::EmbyAsync job;
    // The client is copied into the job, which must be mutable because the call writes lastError.
    // The result is shared, so it stays alive for whichever of the job and the test ends last.
    job.start([c = client, result]() mutable {
        net::EmbySystemInfo info;
        result->ok = c.getSystemInfo(info);
        result->error = c.lastError;
    });
    // Waits until the server has the request, so the stop hits a call in progress and not a job
    // that has yet to start.
    ASSERT_TRUE(testsupport::WaitFor([&] { return requestCount() == 1; }, 20000));
    const auto start = std::chrono::steady_clock::now();
    net::StopNetWorkers();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "the stop waited for the answer instead of cancelling";
    EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore);
    // A cancelled job still reports its end. Its thread has been joined, so the result can be read
    // without a lock.
    ASSERT_TRUE(job.poll());
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->error, "server Emby neodpovida: zruseno");
    // With a limit of 0 ms this passes only if no job is left at this moment.
    EXPECT_TRUE(net::EmbyAsync::WaitForAllJobs(0));
}

} // namespace
