/*
 * Checks the station search from the query text to the published result. Queries, reply parsing
 * and display lines are tested as plain functions, while the searches themselves run against local
 * HttpTestServer instances that answer on /json/stations/search. The list of servers is passed in
 * and tried in order until one gives a usable answer. RadioDirSearcher does the same in the
 * background: start it, wait until running() is false, then take the result with poll.
 */
#include "net/radio/radio_directory.h"
#include "support/http_test_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using testsupport::HttpScript;
using testsupport::HttpTestServer;

// A successful JSON answer; the status stays at the default of HttpScript.
HttpScript Json(const std::string& body) {
    HttpScript s;
    s.headers.emplace_back("Content-Type", "application/json");
    s.body = body;
    return s;
}

TEST(RadioDirectory, QueriesCarryTheFiltersPercentEncodedAndTheLimitBounded) {
    // A limit of 0 becomes the default 40, 100 is cut to 60 and 7 stays as it is. Empty filters
    // leave their parameter out. Encoding works on UTF-8 bytes, so the one letter Č becomes
    // %C4%8C.
    struct Case {
        net::RadioSearchRequest request;
        const char* expected;
    } cases[] = {
        {{"rock fm", "", "", 40},
         "/json/stations/search?hidebroken=true&order=votes&reverse=true&limit=40&name=rock%20fm"},
        {{"AC/DC", "", "", 0}, "/json/stations/search?hidebroken=true&order=votes&reverse=true&limit=40&name=AC%2FDC"},
        {{"", "CZ", "", 100}, "/json/stations/search?hidebroken=true&order=votes&reverse=true&limit=60&countrycode=CZ"},
        {{"Č", "DE", "drum and bass", 7},
         "/json/stations/search?hidebroken=true&order=votes&reverse=true&limit=7"
         "&name=%C4%8C&countrycode=DE&tag=drum%20and%20bass"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::BuildRadioSearchQuery(c.request), c.expected);
}

TEST(RadioDirectory, StationsAreCleanedDeduplicatedAndOrderedByVotes) {
    // The first entry has an empty url_resolved, so its url is used; the second prefers
    // url_resolved, and its missing name is replaced by the address. Numbers may come as text:
    // "12" gives 12 and "96 kbit" gives 96. The addresses with a space or with ftp and the bare 42
    // are dropped, which leaves votes 12, 9 and 0 in that order.
    const std::string body = R"([
        {"name":"One","url":"http://a/1","url_resolved":"","votes":5,"bitrate":128,"codec":"MP3","countrycode":"CZ","tags":"pop,rock"},
        {"name":"","url":"http://a/2","url_resolved":"http://a/2r","votes":"12","bitrate":"96 kbit"},
        {"name":"Dup","url_resolved":"http://a/1","votes":9,"bitrate":320000},
        {"name":"Bad","url_resolved":"http://a/with space","votes":100},
        {"name":"Ftp","url_resolved":"ftp://a/3","votes":100},
        42,
        {"name":"Neg\u0001","url":"https://a/4","votes":-3,"bitrate":-1}
    ])";
    const auto stations = net::ParseRadioStations(body, 60);
    ASSERT_EQ(stations.size(), 3u);
    EXPECT_EQ(stations[0].url, "http://a/2r");
    EXPECT_EQ(stations[0].name, "http://a/2r");
    EXPECT_EQ(stations[0].bitrate, 96);
    EXPECT_EQ(stations[0].votes, 12);
    EXPECT_EQ(stations[1].url, "http://a/1");
    EXPECT_EQ(stations[1].name, "Dup"); // the duplicate with more votes replaced the first in its place
    // 320000 is not accepted as a bitrate and becomes 0; the 128 of the replaced entry is not
    // carried over.
    EXPECT_EQ(stations[1].bitrate, 0);
    EXPECT_EQ(stations[2].name, "Neg");
    EXPECT_EQ(stations[2].votes, 0);
    EXPECT_EQ(stations[2].bitrate, 0);

    EXPECT_TRUE(net::ParseRadioStations("{}", 60).empty());
    EXPECT_TRUE(net::ParseRadioStations("not json", 60).empty());
    std::string many = "[";
    for (int i = 0; i < 100; ++i)
        many += std::string(i ? "," : "") + "{\"url\":\"http://a/" + std::to_string(i) +
                "\",\"votes\":" + std::to_string(i % 7) + "}";
    many += "]";
    const auto sixty = net::ParseRadioStations(many, 100);
    ASSERT_EQ(sixty.size(), 60u);
    for (const auto& s : sixty)
        EXPECT_LT(std::stoi(s.url.substr(9)), 60);
    for (size_t i = 1; i < sixty.size(); ++i)
        EXPECT_GE(sixty[i - 1].votes, sixty[i].votes);
}

TEST(RadioDirectory, StationLinesNameWhatIsKnown) {
    net::RadioDirStation full;
    full.codec = "MP3";
    full.bitrate = 128;
    full.countryCode = "CZ";
    full.tags = "pop,rock";
    EXPECT_EQ(net::FormatRadioStationLine(full), "MP3 128 kb/s  CZ  pop,rock");
    // Unknown parts leave no separators behind.
    net::RadioDirStation country;
    country.countryCode = "DE";
    EXPECT_EQ(net::FormatRadioStationLine(country), "DE");
    // Sizes and order of the filter tables are pinned here, so adding or moving an entry means
    // changing these numbers.
    EXPECT_EQ(net::RadioCountryFilters().size(), 22u);
    EXPECT_EQ(net::RadioGenreFilters().size(), 44u);
    EXPECT_STREQ(net::RadioGenreFilters()[17].value, "drum and bass");
}

TEST(RadioDirectory, AFailingServerIsFollowedByTheNextOne) {
    HttpTestServer failing, good, empty;
    failing.route("/json/stations/search", [] {
        HttpScript s;
        s.status = 503;
        return s;
    }());
    good.route("/json/stations/search", Json(R"([{"name":"Found","url":"http://radio/x","votes":1}])"));
    empty.route("/json/stations/search", Json("{}"));
    // Relies on nothing listening on port 1 of the local machine, so the connection fails.
    const std::string dead = "http://127.0.0.1:1";
    net::RadioSearchRequest request{"found", "", "", 40};

    const auto ok = net::SearchRadioDirectory(request, {dead, failing.url(""), good.url(""), empty.url("")});
    EXPECT_TRUE(ok.ok);
    ASSERT_EQ(ok.stations.size(), 1u);
    EXPECT_EQ(ok.stations[0].name, "Found");
    // The search stops at the first good answer, so the server after it gets no request.
    EXPECT_TRUE(empty.requests().empty());
    ASSERT_EQ(good.requests().size(), 1u);
    EXPECT_EQ(good.requests()[0].target, net::BuildRadioSearchQuery(request));

    const auto nothing = net::SearchRadioDirectory(request, {empty.url("")});
    // An answer without stations counts as success and still sets error to a message. Callers must
    // therefore decide by ok, not by an empty error.
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.stations.empty());
    EXPECT_EQ(nothing.error, "nic nenalezeno");

    // The error comes from the last server tried. Getting 503 here shows that the fourth one is
    // still asked after two dead ones.
    const auto none = net::SearchRadioDirectory(request, {failing.url(""), dead, dead, failing.url("")});
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "server odpovedel chybou 503");
    const auto lastDead = net::SearchRadioDirectory(request, {failing.url(""), dead});
    EXPECT_EQ(lastDead.error, "server neodpovedel");
}

TEST(RadioDirectory, TheSearcherPublishesItsAnswerToThePoll) {
    HttpTestServer good;
    good.route("/json/stations/search", Json(R"([{"name":"A","url":"http://radio/a","votes":1}])"));
    net::RadioDirSearcher searcher;
    searcher.start({"a", "", "", 40}, {good.url("")});
    EXPECT_TRUE(testsupport::WaitFor([&] { return !searcher.running(); }, 10000));
    net::RadioSearchResult out;
    ASSERT_TRUE(searcher.poll(out));
    EXPECT_TRUE(out.ok);
    ASSERT_EQ(out.stations.size(), 1u);
    // The first poll took the result, so the second has nothing to give and returns false.
    EXPECT_FALSE(searcher.poll(out));
}

} // namespace
