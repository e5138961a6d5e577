/*
 * Runs HLS playlist texts through ParseM3u8 and checks the resulting HlsPlaylist, either a master
 * with variants or a media playlist with segments, or the error that refuses it. The parsed
 * playlists then feed ChooseHlsVariant, which picks a variant for a bandwidth, and
 * FindHlsSegmentForTime, which maps a time to a segment. Addresses in a playlist are resolved
 * against a base address, and the last test checks that joining on its own through JoinUrl.
 */
#include "net/m3u8_playlist.h"
#include "net/url_join.h"

#include <gtest/gtest.h>

namespace {

const char* kBase = "http://host/live/index.m3u8?token=1";

// One text and its verdict. The error is only a prefix, so a row may leave out the end of a long
// message.
struct PlaylistCase {
    const char* name;
    std::string text;
    const char* error; // expected error prefix; null = ok
};

TEST(M3u8Playlist, RefusesAndAcceptsAsTheTableSays) {
    // Rows that look alike pin different rules. A plain -1 parses as a negative duration and is
    // reported as a station list, while "-1 tvg-name=x" isn't a number at all and gets the invalid
    // duration message. 3600 seconds is the longest segment accepted, and 3600.5 is refused. A
    // METHOD is matched without regard to case and reported in upper case.
    const PlaylistCase cases[] = {
        {"bom, blanks, then header", "\xEF\xBB\xBF\n\n  \n#EXTM3U\n#EXTINF:2,\na.ts\n", nullptr},
        {"lower-case header", "#extm3u\n#EXTINF:2,\na.ts\n", nullptr},
        {"empty text", " \n\r\n", "prazdny text (chybi #EXTM3U)"},
        {"no header", "#EXTINF:2,\na.ts\n", "chybi #EXTM3U na prvnim radku"},
        {"control byte", "#EXTM3U\n#EXTINF:2,\na\x01.ts\n", "ridici znak v playlistu"},
        {"iptv list", "#EXTM3U\n#EXTINF:-1,Channel\nhttp://x/a\n",
         "#EXTINF se zapornou delkou - je to seznam stanic (IPTV M3U), ne HLS playlist"},
        {"iptv attributes", "#EXTM3U\n#EXTINF:-1 tvg-name=x,Channel\nhttp://x/a\n",
         "neplatna delka v #EXTINF: -1 tvg-name=x"},
        {"3600 s accepted", "#EXTM3U\n#EXTINF:3600,\na.ts\n", nullptr},
        {"3600.5 s senseless", "#EXTM3U\n#EXTINF:3600.5,\na.ts\n", "nesmyslna delka segmentu v #EXTINF"},
        {"key none", "#EXTM3U\n#EXT-X-KEY:METHOD=none\n#EXTINF:2,\na.ts\n", nullptr},
        {"key aes", "#EXTM3U\n#EXT-X-KEY:METHOD=aes-128,URI=\"k\"\n#EXTINF:2,\na.ts\n",
         "sifrovany HLS neumime (#EXT-X-KEY METHOD=AES-128)"},
        {"byte range", "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\na.ts\n",
         "HLS s #EXT-X-BYTERANGE (segment jako vysek souboru) neumime"},
        {"fmp4 map", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n", "HLS s fMP4 (#EXT-X-MAP"},
        {"bad target", "#EXTM3U\n#EXT-X-TARGETDURATION:abc\n", "neplatna #EXT-X-TARGETDURATION: abc"},
        {"bad sequence", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-3\n", "neplatna #EXT-X-MEDIA-SEQUENCE: -3"},
        {"rtmp address", "#EXTM3U\n#EXTINF:2,\nrtmp://x/a\n", "neplatna adresa v playlistu: rtmp://x/a"},
        {"data address", "#EXTM3U\n#EXTINF:2,\ndata:abc\n", "neplatna adresa v playlistu: data:abc"},
        {"address without tag", "#EXTM3U\na.ts\n", "adresa bez #EXTINF - neni to HLS playlist: a.ts"},
        {"mixed", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXTINF:2,\na.ts\n",
         "playlist micha varianty (#EXT-X-STREAM-INF) a segmenty (#EXTINF)"},
        {"discontinuity sequence is another tag", "#EXTM3U\n#EXT-X-DISCONTINUITY-SEQUENCE:3\n#EXTINF:2,\na.ts\n",
         nullptr},
        {"pending tags without address dropped", "#EXTM3U\n#EXTINF:2,\n", nullptr},
    };
    for (const PlaylistCase& c : cases) {
        SCOPED_TRACE(c.name);
        net::HlsPlaylist p = net::ParseM3u8(c.text, kBase);
        if (c.error == nullptr) {
            EXPECT_TRUE(p.ok) << p.error;
            EXPECT_TRUE(p.error.empty());
        } else {
            EXPECT_FALSE(p.ok);
            // rfind with position 0 can match only at the start, so this is a "starts with" test;
            // a mismatch gives npos.
            EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << p.error;
            // Content read before the bad line has to be dropped too, so a caller can't play half
            // of a refused playlist.
            EXPECT_TRUE(p.segments.empty());
            EXPECT_TRUE(p.variants.empty());
        }
    }
}

TEST(M3u8Playlist, MediaPlaylistFieldsSequencesAndAddresses) {
    // Mixes CRLF and LF line ends, an #EXTINF with no comma and the four forms of address, all of
    // which have to be accepted in one playlist.
    const std::string text = "#EXTM3U\n"
                             "#EXT-X-VERSION:3\n"
                             "#EXT-X-MEDIA-SEQUENCE:41\n"
                             "# a comment\n"
                             "#EXTINF:4.5,first\r\n"
                             "seg1.ts\r\n"
                             "#EXT-X-DISCONTINUITY\n"
                             "#EXTINF:6\n"
                             "/other/seg2.ts?x=1\n"
                             "#EXTINF:2.0,\n"
                             "https://cdn.example/abs.ts\n"
                             "#EXTINF:1,\n"
                             "//mirror.example/m.ts\n"
                             "#EXT-X-ENDLIST\n";
    net::HlsPlaylist p = net::ParseM3u8(text, kBase);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_FALSE(p.isMaster);
    EXPECT_TRUE(p.endList);
    EXPECT_EQ(p.mediaSequence, 41);
    // The largest of 4.5, 6, 2 and 1.
    EXPECT_DOUBLE_EQ(p.targetDuration, 6.0); // no tag: the longest segment
    ASSERT_EQ(p.segments.size(), 4u);
    // In order: relative to the base's directory, relative to the host, absolute, and without a
    // scheme, which takes http from the base. The carriage return must not end up in the first
    // address.
    EXPECT_EQ(p.segments[0].url, "http://host/live/seg1.ts");
    EXPECT_EQ(p.segments[1].url, "http://host/other/seg2.ts?x=1");
    EXPECT_EQ(p.segments[2].url, "https://cdn.example/abs.ts");
    EXPECT_EQ(p.segments[3].url, "http://mirror.example/m.ts");
    EXPECT_DOUBLE_EQ(p.segments[0].duration, 4.5);
    EXPECT_FALSE(p.segments[0].discontinuity);
    // The tag stands before the second #EXTINF and marks that segment alone; it must not carry
    // over to the third.
    EXPECT_TRUE(p.segments[1].discontinuity);
    EXPECT_FALSE(p.segments[2].discontinuity);
    // Numbers count up from #EXT-X-MEDIA-SEQUENCE, here 41 to 44.
    for (size_t i = 0; i < p.segments.size(); ++i)
        EXPECT_EQ(p.segments[i].sequence, 41 + static_cast<int64_t>(i));

    // A live window: no ENDLIST, an explicit target duration wins over the segments.
    net::HlsPlaylist live =
        net::ParseM3u8("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:2,\na.ts\n", kBase);
    ASSERT_TRUE(live.ok);
    EXPECT_FALSE(live.endList);
    // The only segment lasts 2 seconds, so 10 can come only from the tag.
    EXPECT_DOUBLE_EQ(live.targetDuration, 10.0);
    EXPECT_EQ(live.segments[0].sequence, 7);
}

TEST(M3u8Playlist, MasterVariantsAttributesAndChoice) {
    const std::string text =
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=1920X1080,CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
        "low/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=bad,AVERAGE-BANDWIDTH=1500000,RESOLUTION=0x1080\n"
        "mid/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=20000x10\n"
        "high/index.m3u8\n";
    net::HlsPlaylist p = net::ParseM3u8(text, kBase);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.isMaster);
    ASSERT_EQ(p.variants.size(), 3u);
    EXPECT_EQ(p.variants[0].url, "http://host/live/low/index.m3u8");
    // The size is accepted with a capital X as well.
    EXPECT_EQ(p.variants[0].width, 1920);
    EXPECT_EQ(p.variants[0].height, 1080);
    // The comma inside the quotes belongs to the value and must not start a new attribute.
    EXPECT_EQ(p.variants[0].codecs, "avc1.4d401f,mp4a.40.2");
    // BANDWIDTH isn't a number here, so AVERAGE-BANDWIDTH takes its place.
    EXPECT_EQ(p.variants[1].bandwidth, 1500000);
    // A senseless size leaves the variant usable with its size unknown, which is 0.
    EXPECT_EQ(p.variants[1].width, 0);
    EXPECT_EQ(p.variants[2].width, 0);
    // The height of 10 is dropped along with the width of 20000: a size is taken as a pair or not
    // at all.
    EXPECT_EQ(p.variants[2].height, 0);

    // Takes the highest bandwidth within the limit: 500000 and 1500000 fit into 2000000, 3000000
    // doesn't.
    EXPECT_EQ(net::ChooseHlsVariant(p, 2000000), 1);
    // A limit of 0 means no limit, so the highest variant wins.
    EXPECT_EQ(net::ChooseHlsVariant(p, 0), 2);
    // Nothing fits into 100000, so the lowest variant is used rather than none.
    EXPECT_EQ(net::ChooseHlsVariant(p, 100000), 0);
    // -1 means there is nothing to choose from; check it before using the result as an index.
    EXPECT_EQ(net::ChooseHlsVariant(net::HlsPlaylist{}, 0), -1);

    // Blanks around names and values are dropped, and names are found whatever their case.
    auto attributes = net::ParseM3u8Attributes(" name = a , quoted=\"x,y\" ,open=\"tail");
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(net::FindM3u8Attribute(attributes, "NAME"), "a");
    EXPECT_EQ(net::FindM3u8Attribute(attributes, "QUOTED"), "x,y");
    // An unclosed quote runs to the end of the text, unlike in IptvAttribute, where it gives an
    // empty value.
    EXPECT_EQ(net::FindM3u8Attribute(attributes, "OPEN"), "tail");
}

TEST(M3u8Playlist, ListLimits) {
    std::string variants = "#EXTM3U\n";
    // Exactly 32 variants still pass; the one added below refuses the whole playlist.
    for (int i = 0; i < 32; ++i)
        variants += "#EXT-X-STREAM-INF:BANDWIDTH=1\nv" + std::to_string(i) + ".m3u8\n";
    EXPECT_TRUE(net::ParseM3u8(variants, kBase).ok);
    variants += "#EXT-X-STREAM-INF:BANDWIDTH=1\nlast.m3u8\n";
    EXPECT_EQ(net::ParseM3u8(variants, kBase).error, "playlist ma vic nez 32 variant");

    std::string segments = "#EXTM3U\n";
    // The same boundary for segments: 4096 pass, one more is refused.
    for (int i = 0; i < 4096; ++i)
        segments += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    EXPECT_TRUE(net::ParseM3u8(segments, kBase).ok);
    segments += "#EXTINF:1,\nlast.ts\n";
    EXPECT_EQ(net::ParseM3u8(segments, kBase).error, "playlist ma vic nez 4096 segmentu");

    // The header's 8 bytes put this text over the limit, though it is otherwise just one long
    // comment line.
    EXPECT_EQ(net::ParseM3u8("#EXTM3U\n" + std::string(1048576, '#'), kBase).error, "playlist je vetsi nez 1048576 B");
}

TEST(M3u8Playlist, SegmentForTime) {
    net::HlsPlaylist p =
        net::ParseM3u8("#EXTM3U\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n#EXTINF:5,\nc.ts\n#EXT-X-ENDLIST\n", kBase);
    ASSERT_TRUE(p.ok);
    // The segments cover 0 to 10, 10 to 20 and 20 to 25. A start belongs to its segment and an end
    // to the next one, so 10 gives index 1, and 25, the end of the playlist, gives none.
    const struct {
        double time;
        int index;
        double start;
    } rows[] = {{0, 0, 0}, {10, 1, 10}, {24.9, 2, 20}, {25, -1, 0}, {-1, -1, 0}};
    for (const auto& row : rows) {
        // Starts at a value no row expects, which proves that a failed lookup writes 0 too.
        double start = -7;
        EXPECT_EQ(net::FindHlsSegmentForTime(p, row.time, &start), row.index) << row.time;
        EXPECT_DOUBLE_EQ(start, row.start) << row.time;
    }
    // Without the end tag the playlist is a live window whose times don't count from the
    // beginning, so even a time inside the first segment finds nothing. The start pointer may be
    // null.
    p.endList = false;
    EXPECT_EQ(net::FindHlsSegmentForTime(p, 1, nullptr), -1);

    net::HlsPlaylist zero =
        net::ParseM3u8("#EXTM3U\n#EXTINF:10,\na.ts\n#EXTINF:0,\nb.ts\n#EXTINF:5,\nc.ts\n#EXT-X-ENDLIST\n", kBase);
    ASSERT_TRUE(zero.ok);
    EXPECT_EQ(net::FindHlsSegmentForTime(zero, 5, nullptr), 0);
    // By plain addition 12 would fall into c.ts, which covers 10 to 15. Past a segment of zero
    // length the times aren't relied on, so only the part before it can be found.
    EXPECT_EQ(net::FindHlsSegmentForTime(zero, 12, nullptr), -1);
}

// An empty result means the pair can't be joined: a scheme other than http or https, a disk path,
// a blank inside the reference, an empty reference, or a base that isn't a web address. The base
// loses its query and fragment, an absolute reference comes back unchanged down to its case, and
// ".." stays in the path as written.
TEST(UrlJoin, ResolvesLikeABrowserWithoutDotSegments) {
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } rows[] = {
        {"http://h/a/b.m3u8?t=1#f", "c.ts", "http://h/a/c.ts"},
        {"http://h", "c.ts", "http://h/c.ts"},
        {"https://h:8443/a/b", "/x/y.ts", "https://h:8443/x/y.ts"},
        {"https://h/a/b", "//o/y.ts", "https://o/y.ts"},
        {"https://h/a/b", "HTTP://O/Y.ts", "HTTP://O/Y.ts"},
        {"http://h/a/b", "../c.ts", "http://h/a/../c.ts"},
        {"http://h/a/b", "c:\\x.ts", ""},
        {"http://h/a/b", "rtmp://x/y", ""},
        {"http://h/a/b", "", ""},
        {"/local/list.m3u", "c.ts", ""},
        {"", "c.ts", ""},
        {"http://h/a/b", "c d.ts", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(net::JoinUrl(row.base, row.reference), row.expected) << row.base << " + " << row.reference;
}

} // namespace
