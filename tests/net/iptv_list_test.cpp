/*
 * Feeds channel lists as text, from a file and from a local HTTP server to the IPTV list code and
 * checks the channels, groups, skip counts and error texts that come back. ParseIptvM3u is driven
 * through a table of small lists and then at its size limits, while ParseIptvExtinf and
 * IptvAttribute are checked on single lines. LoadIptvList is called directly, so it returns the
 * finished list; IptvListLoader gets the same work through start and hands the result over through
 * poll. The last test stops the network workers during a load, so its steps have to stay in their
 * order.
 */
#include "net/iptv_list.h"
#include "net/net_workers.h"
#include "platform/threads.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using net::IptvList;

// One expected channel. The url is the address after relative entries are resolved, and an empty
// group means the entry had none.
struct Channel {
    const char* url;
    // Null leaves the exact name unchecked; the row with 119 x's uses that, since its name is
    // compared after the loop.
    const char* name;
    const char* group;
};

struct Case {
    const char* name;
    std::string text;
    // Address the text was downloaded from, or empty for text from a file. Without it a relative
    // entry can't be resolved and counts as skipped.
    std::string base;
    std::vector<Channel> channels;   // expected when error is null
    std::vector<std::string> groups; // expected when error is null
    // Compared for refused lists too: the count of entries skipped before the refusal has to
    // survive it.
    uint64_t skipped;
    const char* error;
};

TEST(IptvList, ParsesChannelsGroupsAndRefusalsAsTheTableSays) {
    // Declared ahead of the table because the rows keep its c_str() pointer, so the string has to
    // stay alive and unchanged while the loop runs.
    const std::string hls =
        "tohle je playlist HLS (jeden tok), ne seznam kanalu - pridej ho pres 'Pridat video z adresy'";
    // Each row isolates one rule. In the EXTGRP row, for example, One gets Film and then Sport, so
    // Sport wins; Two gets Music and keeps it, as an empty group-title doesn't overwrite; Three
    // starts with no group. Film never reaches a finished channel, so it is missing from the
    // expected groups.
    const Case cases[] = {
        {"attributes, title wins, tvg-name, address",
         "#EXTM3U\n"
         "#EXTINF:-1 tvg-name=\"News HD\" group-title=\"News\",News\nhttp://tv/news\n"
         "#EXTINF:-1 tvg-name=\"News HD\" group-title=\"News\",\nhttp://tv/news2\n"
         "#EXTINF:-1,\nhttp://tv/bare\n",
         "",
         {{"http://tv/news", "News", "News"},
          {"http://tv/news2", "News HD", "News"},
          {"http://tv/bare", "http://tv/bare", ""}},
         {"News"},
         0,
         nullptr},
        {"comma inside a quoted group",
         "#EXTINF:-1 group-title=\"A, B\",Name\nhttp://tv/a\n",
         "",
         {{"http://tv/a", "Name", "A, B"}},
         {"A, B"},
         0,
         nullptr},
        {"EXTGRP and group-title: the later wins, an empty title keeps it, next entry starts without",
         "#EXTINF:-1 group-title=\"Film\",One\n#EXTGRP:Sport\nhttp://tv/1\n"
         "#EXTGRP:Music\n#EXTINF:-1 group-title=\"\",Two\nhttp://tv/2\n"
         "#EXTINF:-1,Three\nhttp://tv/3\n",
         "",
         {{"http://tv/1", "One", "Sport"}, {"http://tv/2", "Two", "Music"}, {"http://tv/3", "Three", ""}},
         {"Sport", "Music"},
         0,
         nullptr},
        {"duplicates: same address and name once, another name twice",
         "#EXTINF:-1,A\nhttp://tv/x\n#EXTINF:-1,A\nhttp://tv/x\n#EXTINF:-1,B\nhttp://tv/x\n",
         "",
         {{"http://tv/x", "A", ""}, {"http://tv/x", "B", ""}},
         {},
         0,
         nullptr},
        {"odd encodings: BOM, CRLF, control bytes, a Windows-1250 byte, names cut on a character",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Kan\x01\xe1l \x8a\r\nhttp://tv/cz\r\n#EXTINF:-1," + std::string(119, 'x') +
             "\xC3\xA9\nhttp://tv/long\n",
         "",
         {{"http://tv/cz", "Kan \xEF\xBF\xBDl \xEF\xBF\xBD", ""}, {"http://tv/long", nullptr, ""}},
         {},
         0,
         nullptr},
        {"relative entries against the download address; local paths and rtmp skipped",
         "#EXTINF:-1,Rel\nlive/1.ts\n#EXTINF:-1,Local\nC:\\tv\\a.ts\n#EXTINF:-1,R\nrtmp://x/y\n",
         "http://lists.example/dir/list.m3u?k=1",
         {{"http://lists.example/dir/live/1.ts", "Rel", ""}},
         {},
         2,
         nullptr},
        {"relative entries of a file are skipped",
         "#EXTINF:-1,Rel\nlive/1.ts\n/abs/2.ts\n",
         "",
         {},
         {},
         2,
         "v seznamu neni zadna pouzitelna adresa (jen http a https; cesty na disk se preskakuji)"},
        {"no entries", "#EXTM3U\n# nothing\n", "", {}, {}, 0, "v seznamu nejsou zadne kanaly"},
        {"HLS tag after channels, any case",
         "#EXTINF:-1,A\nhttp://tv/a\n#ext-x-TargetDuration:6\n",
         "",
         {},
         {},
         0,
         hls.c_str()},
        {"HLS master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "", {}, {}, 0, hls.c_str()},
        {"HLS tag after a skipped entry keeps the count",
         "#EXTINF:-1,A\nhttp://tv/a\nlocal.ts\n#EXT-X-ENDLIST\n",
         "",
         {},
         {},
         1,
         hls.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IptvList list = net::ParseIptvM3u(c.text, c.base);
        // Stands before the error branch so that it covers both outcomes.
        EXPECT_EQ(list.skipped, c.skipped);
        if (c.error) {
            EXPECT_FALSE(list.ok);
            EXPECT_EQ(list.error, c.error);
            // A refusal leaves no partial result: in the HLS rows, channel A was already read when
            // the later tag refuses the whole text.
            EXPECT_TRUE(list.channels.empty());
            continue;
        }
        ASSERT_TRUE(list.ok) << list.error;
        EXPECT_EQ(list.groups, c.groups);
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(list.channels.size(), c.channels.size());
        for (size_t i = 0; i < c.channels.size(); ++i) {
            EXPECT_EQ(list.channels[i].url, c.channels[i].url);
            if (c.channels[i].name) {
                EXPECT_EQ(list.channels[i].name, c.channels[i].name);
            }
            EXPECT_EQ(list.channels[i].group, c.channels[i].group);
            // Length is counted in bytes, not characters, so a UTF-8 name can hold fewer than 120
            // characters.
            EXPECT_LE(list.channels[i].name.size(), 120u);
        }
    }
    // The 120-byte cut drops the two-byte character that would straddle it.
    const IptvList cut = net::ParseIptvM3u("#EXTINF:-1," + std::string(119, 'x') + "\xC3\xA9\nhttp://tv/l\n", "");
    ASSERT_TRUE(cut.ok);
    // 119 bytes of x plus two for the last character make 121, one over the limit. Cutting at 120
    // would leave half a character, so the name ends at 119.
    EXPECT_EQ(cut.channels[0].name, std::string(119, 'x'));
}

// Splits the tag into duration, attributes and title. The title starts after the first comma
// outside quotes and keeps later commas. A duration that is negative, too large or not a number
// becomes 0 without losing the rest of the line.
TEST(IptvList, ExtinfPartsAndAttributes) {
    const struct {
        const char* line;
        double duration;
        const char* attributes;
        const char* title;
    } rows[] = {
        {"#EXTINF:-1 tvg-id=\"a\",Title, with comma", 0, "tvg-id=\"a\"", "Title, with comma"},
        {"#EXTINF:125.5,Song", 125.5, "", "Song"},
        {"#EXTINF:10000000,Too long", 0, "", "Too long"},
        {"#EXTINF:abc x=\"1\"", 0, "x=\"1\"", ""},
    };
    for (const auto& row : rows) {
        const net::IptvExtinf e = net::ParseIptvExtinf(row.line);
        EXPECT_DOUBLE_EQ(e.duration, row.duration) << row.line;
        EXPECT_EQ(e.attributes, row.attributes) << row.line;
        EXPECT_EQ(e.title, row.title) << row.line;
    }
    EXPECT_EQ(net::IptvAttribute("tvg-name=\"X\" group-title=\"G\"", "group-title"), "G");
    // The name has to match as a whole: the tail of my-group-title must not be taken for
    // group-title.
    EXPECT_EQ(net::IptvAttribute("my-group-title=\"no\" group-title=\"yes\"", "group-title"), "yes");
    // Case is ignored in the attribute name but kept in its value.
    EXPECT_EQ(net::IptvAttribute("GROUP-TITLE=\"Kept Case\"", "group-title"), "Kept Case");
    // Only a value with both quotes counts. An unquoted or unclosed one reads as empty, the same
    // as a missing attribute.
    EXPECT_EQ(net::IptvAttribute("group-title=unquoted", "group-title"), "");
    EXPECT_EQ(net::IptvAttribute("group-title=\"open", "group-title"), "");
}

TEST(IptvList, HugeListsAreCappedAt5000Channels) {
    std::string text = "#EXTM3U\n";
    // Exactly 5000 distinct channels, the most a list may hold, spread over 700 group names, 200
    // more than the group list takes.
    for (int i = 0; i < 5000; ++i)
        text += "#EXTINF:-1 group-title=\"G" + std::to_string(i % 700) + "\",C" + std::to_string(i) + "\nhttp://tv/" +
                std::to_string(i) + "\n";
    // Same address and name as the first channel but without its group. It still counts as a
    // duplicate, so it is dropped before it could exceed the limit.
    const std::string duplicate = "#EXTINF:-1,C0\nhttp://tv/0\n";
    IptvList list = net::ParseIptvM3u(text + duplicate, "");
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.channels.size(), 5000u);
    EXPECT_EQ(list.groups.size(), 500u);
    // 4999 is 7 * 700 + 99, hence G99.
    EXPECT_EQ(list.channels[4999].group, "G99"); // channels keep their group beyond the 500 names
    // One new channel past 5000 refuses the whole list instead of truncating it, and the skipped
    // local.ts before it stays counted.
    list = net::ParseIptvM3u(text + "local.ts\n#EXTINF:-1,One more\nhttp://tv/more\n", "");
    EXPECT_FALSE(list.ok);
    EXPECT_EQ(list.skipped, 1u);
    EXPECT_EQ(list.error, "seznam ma vic nez 5000 kanalu - rozdel ho, nebo pouzij mensi");
    EXPECT_TRUE(list.channels.empty());
    // 16 * 1024 * 1024 + 1 bytes, one over the limit.
    EXPECT_EQ(net::ParseIptvM3u(std::string(16777217, '#'), "").error,
              "seznam je vetsi nez 16 MB - to neni seznam kanalu");
}

TEST(IptvList, LoadsFromFilesAndAddressesInTheBackground) {
    testsupport::TempDir dir("iptv");
    const std::string file = (dir / "list.m3u").string();
    {
        // The inner block closes the stream, so the text is fully written before the load reads
        // it. Binary mode keeps the line ends as given.
        std::ofstream out(file, std::ios::binary);
        out << "#EXTM3U\n#EXTINF:-1,A\nhttp://tv/a\n#EXTINF:-1,Rel\nrel.ts\n";
    }
    testsupport::HttpTestServer server;
    testsupport::HttpScript listScript;
    listScript.body = "#EXTINF:-1,Rel\nrel.ts\n";
    server.route("/lists/list.m3u", listScript);
    testsupport::HttpScript moved;
    moved.status = 302;
    moved.location = "/lists/list.m3u";
    server.route("/old.m3u", moved);
    testsupport::HttpScript slow;
    slow.headerDelayMs = 300;
    slow.body = "#EXTINF:-1,Slow\nhttp://tv/slow\n";
    server.route("/slow.m3u", slow);

    // Blanks and line ends around a pasted path are trimmed before the file is opened.
    IptvList list = net::LoadIptvList("  " + file + "\n");
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.channels.size(), 1u);
    EXPECT_EQ(list.skipped, 1u);
    list = net::LoadIptvList(server.url("/old.m3u"));
    ASSERT_TRUE(list.ok) << list.error;
    // Relative entries resolve against the address after the redirect. Using /old.m3u as the base
    // would give /rel.ts instead of /lists/rel.ts.
    EXPECT_EQ(list.channels[0].url, server.url("/lists/rel.ts"));
    EXPECT_EQ(net::LoadIptvList(" \t").error, "zadej soubor nebo adresu seznamu");
    EXPECT_EQ(net::LoadIptvList((dir / "none.m3u").string()).error, "soubor se nepodarilo otevrit");
    EXPECT_EQ(net::LoadIptvList(dir.path().string()).error, "soubor se nepodarilo otevrit"); // a folder
    EXPECT_EQ(net::LoadIptvList(server.url("/missing.m3u")).error, "server odpovedel HTTP 404");

    // A newer start replaces the load in progress: only its result is reported.
    net::IptvListLoader loader;
    IptvList polled;
    // Nothing was started yet, so there is nothing to report.
    EXPECT_FALSE(loader.poll(polled));
    loader.start(server.url("/slow.m3u"));
    loader.start(file);
    ASSERT_TRUE(testsupport::WaitFor([&] { return loader.poll(polled); }));
    ASSERT_TRUE(polled.ok);
    // Channel A comes from the file; the replaced load would have delivered Slow.
    EXPECT_EQ(polled.channels[0].name, "A");
    EXPECT_FALSE(loader.busy());
    // A result is handed over once. Further polls must return neither the file's list again nor
    // the late answer of the replaced load.
    EXPECT_FALSE(testsupport::WaitFor([&] { return loader.poll(polled); }, 500));
    // The abandoned load's thread still finishes against the server before the server goes.
    EXPECT_TRUE(testsupport::WaitFor([&] { return server.requestsFor("/slow.m3u").size() == 1; }));
}

// A load left running when the program ends (its server never answers) is cancelled and joined at once: it ends as a
// cancelled load instead of holding the exit for its limits, and no thread is left behind.
TEST(IptvList, ALoadLeftRunningIsCancelledAndJoinedAtExit) {
    testsupport::HttpTestServer server;
    testsupport::HttpScript silent;
    // Twice the 15 seconds allowed below, so a stop that waits for the answer can't pass by luck.
    silent.headerDelayMs = 30000;
    silent.body = "#EXTINF:-1,Late\nhttp://tv/late\n";
    server.route("/silent.m3u", silent);
    // The count is compared with its value before the load, so threads abandoned earlier in the
    // same process don't matter.
    const unsigned abandonedBefore = platform::AbandonedThreadCount();

    net::IptvListLoader loader;
    loader.start(server.url("/silent.m3u"));
    // Waits until the request has reached the server; otherwise the stop could come before the
    // load is really waiting for an answer.
    ASSERT_TRUE(testsupport::WaitFor([&] { return server.requestsFor("/silent.m3u").size() == 1; }, 20000));
    const auto start = std::chrono::steady_clock::now();
    net::StopNetWorkers();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "the stop waited for the answer instead of cancelling";
    EXPECT_EQ(platform::AbandonedThreadCount(), abandonedBefore);
    IptvList polled;
    // Polled once without waiting: the load's thread is joined by now, so its cancelled result has
    // to be there already.
    ASSERT_TRUE(loader.poll(polled));
    EXPECT_FALSE(polled.ok);
    EXPECT_EQ(polled.error, "zruseno");
}

} // namespace
