// Subtitle files into cue lists, and the cue lists on screen.

#include "video/subtitle_cues.h"
#include "video/subtitle_text.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using video::SubtitleCue;

// One row of the parser table: file text, the parser to run on it, and the cues that must come
// out. An empty expected list means the parser must find no cue at all. The name goes into each
// failure message.
struct ParseCase {
    const char* name;
    // True sends the text to ParseAssSubtitles, false to ParseSrtSubtitles, which also reads the
    // WebVTT row.
    bool ass;
    std::string text;
    std::vector<SubtitleCue> expected;
};

// Each row holds its own set of format quirks. In SrtBasic, 00:01:02,500 is 60 + 2.5 = 62.5 s, and
// the lone < in "a < b" survives while <i> is stripped. A line of spaces ends a cue, so "stray" is
// dropped, yet a time line starts a new cue even with no blank line before it. In the ASS rows a
// Dialogue line counts only under the events section, and Text, as the last column, keeps its
// commas.
std::vector<ParseCase> ParseCases() {
    return {
        {"SrtBasic",
         false,
         "\xEF\xBB\xBF"
         "1\r\n00:00:01,000 --> 00:00:04,000 X1:100 X2:600\r\n<i>Hello</i>\r\nworld\r\n\r\n2\r\n00:01:02,500 --> "
         "00:01:03.5\r\nTom &amp; Jerry, a < b\r\n",
         {{1.0, 4.0, "Hello\nworld"}, {62.5, 63.5, "Tom & Jerry, a < b"}}},
        {"SrtBlankLineOfSpacesAndNoSeparators",
         false,
         "00:00:01,000 --> 00:00:02,000\nOne\n   \nstray\n00:00:03,000 --> 00:00:04,000\nTwo\n"
         "00:00:05,000 --> 00:00:06,000\nThree",
         {{1, 2, "One"}, {3, 4, "Two"}, {5, 6, "Three"}}},
        {"SrtEmptyTagsGiveNoCue", false, "00:00:01,000 --> 00:00:02,000\n<i></i>\n\n", {}},
        {"WebVtt",
         false,
         "WEBVTT\n\nintro\n00:01.000 --> 00:04.000 align:start line:0\n<c.yellow>Ahoj</c> <b>sv&nbsp;te</b>\n\n"
         "01:00:00.000 --> 01:00:01.000\n<v Roger>Bye<00:00:01.500>!\n",
         {{1, 4, "Ahoj sv te"}, {3600, 3601, "Bye!"}}},
        {"AssTenColumns",
         true,
         "[Script Info]\nTitle: x\n\n[V4+ Styles]\nDialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,style\n"
         "[EVENTS]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hello{\\i0}\\NWorld, again\\hnow\n"
         "Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,not shown\n",
         {{1, 2.5, "Hello\nWorld, again now"}}},
        {"AssReorderedFormat",
         true,
         "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:05.00,0:00:06.00,a,b\n",
         {{5, 6, "a,b"}}},
        {"SsaBeforeFormatLine",
         true,
         "[Events]\nDialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Old style\n",
         {{1, 2, "Old style"}}},
        // MicroDVD counts frames, not time; neither parser reads it as cues.
        {"MicroDvdIsNotTimed", false, "{1}{25}Hello|world\n{30}{50}Again\n", {}},
    };
}

TEST(SubtitleText, ParsesFilesIntoCues) {
    for (const ParseCase& c : ParseCases()) {
        const std::vector<SubtitleCue> cues =
            c.ass ? video::ParseAssSubtitles(c.text) : video::ParseSrtSubtitles(c.text);
        // The loop below indexes both lists with one counter, so unequal sizes must stop the test
        // here. That also skips the rows after it.
        ASSERT_EQ(cues.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_NEAR(cues[i].start, c.expected[i].start, 1e-9) << c.name << " cue " << i;
            EXPECT_NEAR(cues[i].end, c.expected[i].end, 1e-9) << c.name << " cue " << i;
            EXPECT_EQ(cues[i].text, c.expected[i].text) << c.name << " cue " << i;
        }
    }
}

TEST(SubtitleText, ReadsTimes) {
    const struct {
        const char* text;
        bool ok;
        double seconds;
    } cases[] = {
        {"00:01:02,500", true, 62.5},
        {" 0:01:02.50 ", true, 62.5},
        {"1:2:3:4", true, 3724},
        {"42", true, 42},
        {"-1", false, 0},
        {"1:", false, 0},
        {"", false, 0},
        {"1 :2", false, 0},
        {"1a", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a parser that reports success without storing a time still fails.
        double seconds = -1;
        EXPECT_EQ(video::ParseSubtitleTime(c.text, seconds), c.ok) << c.text;
        // After a refused text only the return value is checked; what is left in seconds stays
        // open.
        if (c.ok) {
            EXPECT_NEAR(seconds, c.seconds, 1e-9) << c.text;
        }
    }
}

TEST(SubtitleText, KeepsTextValidUtf8) {
    // Czech text in the legacy code page becomes UTF-8.
    EXPECT_EQ(video::SubtitleBytesToUtf8("\x9E"
                                         "lu\x9Dou\xE8k\xFD k\xF9\xF2"),
              "žluťoučký kůň");
    // Text that is already UTF-8 comes back unchanged instead of being converted a second time.
    EXPECT_EQ(video::SubtitleBytesToUtf8("p\xC5\x99\xC3\xADli\xC5\xA1"), "příliš");
    // C3 opens a two-byte character, but 28 is no continuation byte.
    EXPECT_FALSE(video::IsValidUtf8("\xC3\x28"));
    EXPECT_TRUE(video::IsValidUtf8("\xE2\x82\xAC"));

    // A long cue is cut on a character boundary, never inside "ř".
    std::string longText;
    // 1500 characters of two bytes make 3000 bytes, which must not be less than kMaxCueTextBytes
    // for the size checks below to hold.
    for (int i = 0; i < 1500; ++i)
        longText += "\xC5\x99";
    const auto cues = video::ParseSrtSubtitles("00:00:01,000 --> 00:00:02,000\n" + longText + "\n");
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text.size(), video::kMaxCueTextBytes);
    EXPECT_TRUE(video::IsValidUtf8(cues[0].text));
    // The leading x moves every two-byte character to an odd offset. An even limit then falls
    // inside a character, and the cut steps back one byte, to the limit less one.
    const auto odd = video::ParseSrtSubtitles("00:00:01,000 --> 00:00:02,000\nx" + longText + "\n");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].text.size(), video::kMaxCueTextBytes - 1);
    EXPECT_TRUE(video::IsValidUtf8(odd[0].text));

    // Bytes that are no UTF-8 inside an otherwise UTF-8 cue are replaced, not passed on.
    EXPECT_EQ(video::AssEventText("1,0,Default,,0,0,0,,{\\b1}Ahoj\xC5"), "Ahoj\xEF\xBF\xBD");
}

TEST(SubtitleCues, RepairsEndTimesAndDuplicates) {
    std::vector<SubtitleCue> cues = {{1, 0, "a"},   {2, 5, "b"},  {20, 25, "c"},
                                     {21, 21, "d"}, {21, 3, "e"}, {30, 30, "f"}};
    cues[2].end = 0; // (20, 0) followed by a cue that starts within 6 s
    // A cue with no usable end lasts until the next cue starts, but 6 s at most: "a" ends at 2,
    // "e" at 21 + 6 = 27. Without a later start right after it, it gets 3 s: "d" shares its start
    // with "e" and ends at 24, and "f" is last and ends at 33. The valid end of "b" stays.
    video::FixCueEndTimes(cues, 6, 3);
    const double ends[] = {2, 5, 21, 24, 27, 33};
    for (size_t i = 0; i < cues.size(); ++i)
        EXPECT_NEAR(cues[i].end, ends[i], 1e-9) << i;

    std::vector<SubtitleCue> far = {{1, 0, "a"}, {20, 25, "b"}};
    video::FixCueEndTimes(far, 6, 3);
    EXPECT_NEAR(far[0].end, 7, 1e-9);
    // Comparisons with NaN are false, so a plain check for an end at or before the start would let
    // this one through.
    std::vector<SubtitleCue> nan = {{1, std::nan(""), "a"}};
    video::FixCueEndTimes(nan, 6, 3);
    EXPECT_NEAR(nan[0].end, 4, 1e-9);

    // The first two are duplicates although their ends differ: same text, starts 0.3 ms apart. The
    // same start with other text, or the same text at 3 s, is kept.
    std::vector<SubtitleCue> dupes = {{1.0004, 2, "x"}, {1.0001, 9, "x"}, {1.0001, 2, "y"}, {3, 4, "x"}};
    EXPECT_EQ(video::DedupeSubtitleCues(dupes), 1u);
    ASSERT_EQ(dupes.size(), 3u);
    EXPECT_EQ(dupes[1].text, "y");
}

TEST(SubtitleCues, TrackShowsActiveCuesForwardAndAfterJumps) {
    video::SubtitleTrack track;
    EXPECT_EQ(track.textAt(1), "");
    // The cues are given out of order, but the text lists them by start; A and Long, both from 0,
    // keep their given order.
    track.setCues({{2, 4, "B"},
                   {0, 10, "A"},
                   {5, 5, "zero"},
                   {6, 7, ""},
                   {11, 12, "C"},
                   {0, 100, "Long"},
                   {50, 51, "D"},
                   {52, 53, "E"}});
    // A cue shows from its start up to, but not including, its end: B is there at 2 and gone at 4.
    // One track answers all steps in turn, so the order of the rows matters: each query follows
    // the position the previous one left.
    const struct {
        double t;
        const char* text;
    } steps[] = {
        {3, "A\nLong\nB"},
        {4, "A\nLong"},
        {10, "Long"},
        {11.5, "Long\nC"},
        {50.5, "Long\nD"},
        {52.5, "Long\nE"},
        // A jump back past shorter cues keeps the long one, and finds the earlier ones.
        {20, "Long"},
        {1, "A\nLong"},
        {100, ""},
        {20, "Long"},
        {52.5, "Long\nE"},
        {2, "A\nLong\nB"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(track.textAt(s.t), s.text) << "t = " << s.t;
    // Three cues were showing at 3 before, so any leftover would appear in the text.
    track.clear();
    EXPECT_EQ(track.textAt(3), "");
}

} // namespace
