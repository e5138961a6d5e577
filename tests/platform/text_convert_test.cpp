#include "platform/text_convert.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

struct Utf8Case {
    const char* label;
    std::string utf8;
    std::u16string wide;
    std::string backToUtf8; // what the wide form converts back to
};

// NUL-containing literals must keep their length, so build them with sizes.
std::string Bytes(const char* text, size_t size) {
    return std::string(text, size);
}

TEST(TextConvert, Utf8ToWideAndBack) {
    const Utf8Case cases[] = {
        {"empty", "", u"", ""},
        {"ascii", "abc", u"abc", "abc"},
        {"czech",
         "N\xC3\xA1pov\xC4\x9B"
         "da",
         u"N\u00E1pov\u011Bda",
         "N\xC3\xA1pov\xC4\x9B"
         "da"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
        {"astral as surrogate pair", "\xF0\x9F\x8E\xB5", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
        {"embedded NUL", Bytes("a\0b", 3), std::u16string(u"a\0b", 3), Bytes("a\0b", 3)},
        {"truncated lead at end", "x\xC3", u"x\uFFFD", "x\xEF\xBF\xBD"},
        {"stray continuation",
         "\x80"
         "a",
         u"\uFFFD"
         u"a",
         "\xEF\xBF\xBD"
         "a"},
        {"invalid lead bytes", "\xC0\xFF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong slash", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A cut sequence is one replacement and does not swallow what follows.
        {"cut three-byte sequence",
         "\xE2\x82"
         "a",
         u"\uFFFD"
         u"a",
         "\xEF\xBF\xBD"
         "a"},
        {"cut four-byte sequence before astral", "\xF0\x9F\xF0\x9F\x8E\xB5", u"\uFFFD\U0001F3B5",
         "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::u16string wide = Utf8ToWide(c.utf8);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(WideToUtf8(wide), c.backToUtf8);
    }
}

TEST(TextConvert, WideToUtf8ReplacesLoneSurrogates) {
    struct Case {
        const char* label;
        std::u16string wide;
        std::string utf8;
    };
    const Case cases[] = {
        {"pair", std::u16string{0xD83C, 0xDFB5}, "\xF0\x9F\x8E\xB5"},
        {"lone high at end", std::u16string{u'a', 0xD83C}, "a\xEF\xBF\xBD"},
        {"lone high before text", std::u16string{0xD83C, u'b'},
         "\xEF\xBF\xBD"
         "b"},
        {"lone low", std::u16string{0xDFB5, u'c'},
         "\xEF\xBF\xBD"
         "c"},
        {"reversed pair", std::u16string{0xDFB5, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"NUL kept", std::u16string(u"x\0y", 3), std::string("x\0y", 3)},
        {"two-byte boundary", std::u16string{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF},
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    }
}

// Only the ASCII letters fold; UTF-8 bytes, digits and signs compare as they are.
TEST(TextConvert, AsciiCaseHelpers) {
    EXPECT_EQ(platform::ToLowerAscii("AbC-\xC5\xBD 09@[`{"), "abc-\xC5\xBD 09@[`{");
    EXPECT_EQ(platform::ToLowerAscii(""), "");
    struct {
        const char* a;
        const char* b;
        bool equal, prefix, suffix; // b equals a, starts a, ends a
    } cases[] = {
        {"01 A.mp3", "01 a.MP3", true, true, true},
        {"\xC4\x8C"
         "au",
         "\xC4\x8D"
         "au",
         false, false, false}, // Č and č differ
        {"ab", "abc", false, false, false},
        {"abc", "AB", false, true, false},
        {"x.M3U8", ".m3u8", false, false, true},
        {"HTTPS://host", "https://", false, true, false},
        {"@", "`", false, false, false}, // neighbours of the letter ranges do not fold
        {"", "", true, true, true},
        {"a", "", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(platform::EqualsAsciiNoCase(c.a, c.b), c.equal);
        EXPECT_EQ(platform::EqualsAsciiNoCase(c.b, c.a), c.equal);
        EXPECT_EQ(platform::StartsWithAsciiNoCase(c.a, c.b), c.prefix);
        EXPECT_EQ(platform::EndsWithAsciiNoCase(c.a, c.b), c.suffix);
    }
}

TEST(TextConvert, CountProcessThreadsSeesANewThread) {
    // A sanitizer's runtime starts a helper thread of its own along with the process's first new thread: let that
    // happen before counting.
    std::thread([] {}).join();
    const unsigned before = platform::CountProcessThreads();
    ASSERT_GE(before, 1u);
    std::atomic<bool> release{false};
    std::thread worker([&] {
        while (!release.load())
            std::this_thread::yield();
    });
    EXPECT_EQ(platform::CountProcessThreads(), before + 1);
    release.store(true);
    worker.join();
}

} // namespace
