/*
 * Checks the text functions that turn playlists and web pages into stream candidates, without any
 * network. Each parser gets the text and the address it came from, resolves relative entries
 * against that address and returns candidates in the order they should be offered. The remaining
 * tests cover the cleaning of titles and lines and the recognition of media extensions.
 */
#include "net/radio/radio_lists.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using net::RadioStreamCandidate;

// Reduces candidates to their addresses, so one comparison covers content, count and order.
std::vector<std::string> Urls(const std::vector<RadioStreamCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
        out.push_back(c.url);
    return out;
}

TEST(RadioLists, ResolvesRelativeReferencesLikeABrowserWithoutDotSegments) {
    // An empty result means the reference cannot be used. The base is cut after the last slash of
    // its path, and its query is removed first, so the slashes in "?x=/q/r" do not count. "//x/y"
    // takes over the scheme of the base. "localhost:8000/stream" is refused because the text
    // before the colon reads as a scheme other than http or https. Dot segments stay as written.
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        {"http://h/a/b.pls", "c.mp3", "http://h/a/c.mp3"},
        {"http://h/a/b.pls", "/c.mp3", "http://h/c.mp3"},
        {"http://h/a/b.pls", "//x/y", "http://x/y"},
        {"https://h/a/b.pls", "//x/y", "https://x/y"},
        {"http://h/a/b.pls", "https://x/y", "https://x/y"},
        {"http://h/a/b.pls", "HTTP://X/y", "HTTP://X/y"},
        {"http://h/a/b.pls", "mailto:a", ""},
        {"http://h/a/b.pls", "javascript:play()", ""},
        {"http://h/a/b.pls", "localhost:8000/stream", ""},
        {"http://h", "c.mp3", "http://h/c.mp3"},
        {"http://h/a/b.pls?x=/q/r", "c.mp3", "http://h/a/c.mp3"},
        {"http://h/a/b.pls?token=1", "/c?x=1", "http://h/c?x=1"},
        {"http://h/a/", "../c.mp3", "http://h/a/../c.mp3"},
        {"http://h/a/b", "", ""},
        {"http://h/a/b", "c d.mp3", ""},
        {"nothing", "c.mp3", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::ResolveRelativeUrl(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

TEST(RadioLists, M3uGivesTitlesFromExtinfAndDropsDuplicatesAndUnusableLines) {
    const std::string text = "#EXTM3U\r\n"
                             "#EXTINF:-1,Radio One\r\n"
                             "stream.mp3\r\n"
                             "\r\n"
                             "#EXTINF:-1\n"
                             "http://other/live\n"
                             "http://other/second\n"
                             "#EXTINF:5,Again\n"
                             "stream.mp3\n"
                             "mailto:x\n"
                             "  /abs.aac  ";
    const auto list = net::ParseM3uCandidates(text, "http://h/dir/list.m3u");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].url, "http://h/dir/stream.mp3");
    EXPECT_EQ(list[0].title, "Radio One"); // the duplicate later keeps the first title
    EXPECT_EQ(list[1].url, "http://other/live");
    EXPECT_EQ(list[1].title, "");
    EXPECT_EQ(list[2].title, "");
    EXPECT_EQ(list[3].url, "http://h/abs.aac");
}

TEST(RadioLists, PlsIsOrderedByEntryNumberAndKeysIgnoreCase) {
    const std::string text = "[playlist]\nNumberOfEntries=3\nFile2=b.mp3\nFILE1=a.mp3\nTitle1=A\nFile=x\nFilea=y\n"
                             "Title3=only a title\nVersion=2\n";
    // "File=x" and "Filea=y" have no entry number and Title3 has no matching File3, so two entries
    // remain although NumberOfEntries says 3. FILE1 comes first despite standing after File2.
    const auto list = net::ParsePlsCandidates(text, "http://h/p.pls");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].url, "http://h/a.mp3");
    EXPECT_EQ(list[0].title, "A");
    EXPECT_EQ(list[1].url, "http://h/b.mp3");
}

TEST(RadioLists, ListsStopAtFiftyCandidates) {
    std::string m3u, pls;
    // Sixty different addresses, so the 50 comes from the cap and not from dropping duplicates.
    for (int i = 1; i <= 60; ++i) {
        m3u += "http://h/s" + std::to_string(i) + ".mp3\n";
        pls += "File" + std::to_string(i) + "=http://h/s" + std::to_string(i) + ".mp3\n";
    }
    EXPECT_EQ(net::ParseM3uCandidates(m3u, "http://h/").size(), 50u);
    EXPECT_EQ(net::ParsePlsCandidates(pls, "http://h/").size(), 50u);
}

TEST(RadioLists, PagesGiveMediaLinksDirectlyAndStreamLooksForProbing) {
    const std::string page = "<html><script src=\"/live/player.js\"></script>"
                             "<audio SRC='/radio/live'></audio><img src=\"javascript:play()\">"
                             "<a href=\"http://cdn.example/live/player.js\">x</a>"
                             "<a href=\"http://h/radio.mp3?x=1\">y</a>"
                             "<a href='http://s.example:8000/'>z</a>"
                             "<a href=\"http://h/about\">about</a></html>";
    // The src values come back raw, in page order, whatever the case of the attribute or the kind
    // of quotes. Filtering is left to the two searches below.
    EXPECT_EQ(net::ExtractSrcAttributes(page),
              (std::vector<std::string>{"/live/player.js", "/radio/live", "javascript:play()"}));
    // The extension is recognised in front of the query.
    EXPECT_EQ(Urls(net::FindMediaLinksInPage(page, "http://h/page")),
              (std::vector<std::string>{"http://h/radio.mp3?x=1"}));
    // player.js is left out although its path contains "live", and the mp3 link is not repeated
    // because the media search already returns it.
    EXPECT_EQ(Urls(net::FindStreamLinksInPage(page, "http://h/page")),
              (std::vector<std::string>{"http://h/radio/live", "http://s.example:8000/"}));
}

TEST(RadioLists, TitlesAreCleanedAndCutWithoutSplittingCharacters) {
    std::string long2Byte;
    // 200 bytes in characters of two bytes each: an odd size after the cut would mean half a
    // character was left at the end.
    for (int i = 0; i < 100; ++i)
        long2Byte += "\xC5\xA1"; // š
    const std::string t = net::CleanRadioTitle(long2Byte);
    EXPECT_LE(t.size(), 120u);
    EXPECT_EQ(t.size() % 2, 0u);
    EXPECT_EQ(net::CleanRadioTitle(" \x01Rock\x7f FM\t"), "Rock FM");
    // 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, whose bytes are EF BF BD.
    EXPECT_EQ(net::CleanRadioTitle("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
    // The vertical tab is not among the trimmed characters, so trimming at the front stops there
    // at once.
    EXPECT_EQ(net::TrimLine("\v x \r\n"), "\v x");
    // Only the path counts: neither the .js in the query nor the .mp3 in the fragment changes the
    // outcome.
    EXPECT_TRUE(net::HasRadioMediaExtension("http://h/a.m3u8?x=.js"));
    EXPECT_FALSE(net::HasRadioMediaExtension("http://h/a.js#x.mp3"));
}

} // namespace
