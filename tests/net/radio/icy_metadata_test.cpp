/*
 * Checks how stream titles are separated from the audio of a radio stream, and how long the client
 * pauses before it reconnects. Block builds the bytes a station would send, and Feed pushes them
 * through an IcyMetadataSplitter in pieces and gathers the audio and titles that come out. A
 * splitter is given its interval with reset before the first bytes; it then keeps its place in the
 * stream between split calls, so one splitter can be fed several times.
 */
#include "net/radio/icy_metadata.h"
#include "net/radio/radio_connection.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// One ICY metadata block: the length byte and the text padded with zeros to a multiple of 16.
std::string Block(const std::string& text) {
    // The length byte counts units of 16: "StreamTitle='A - B';" has 20 characters, so padded is
    // 32 and the byte is 2. One byte can announce at most 255 * 16 = 4080 bytes of text.
    const size_t padded = (text.size() + 15) / 16 * 16;
    std::string b(1, static_cast<char>(padded / 16));
    b += text;
    b.resize(1 + padded, '\0');
    return b;
}

struct Fed {
    std::vector<uint8_t> audio;
    std::vector<std::string> titles;
};

// Feeds the bytes in pieces of `piece` bytes (0 = at once).
Fed Feed(net::IcyMetadataSplitter& s, const std::string& bytes, size_t piece = 0) {
    Fed fed;
    const auto onTitle = [&](const std::string& t) { fed.titles.push_back(t); };
    // Empty input makes the step 0, but then the loop never runs.
    const size_t step = piece == 0 ? bytes.size() : piece;
    for (size_t at = 0; at < bytes.size(); at += step)
        s.split(reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min(step, bytes.size() - at), fed.audio,
                onTitle);
    return fed;
}

TEST(IcyMetadata, SplitsAudioFromTitlesAcrossReadsOfAnySize) {
    const std::string a(16000, 'a'), b(16000, 'b'), c(100, 'c');
    // The lone zero after b is a block of length 0: it carries no text and must not produce a
    // second title. c is shorter than the interval, so no block follows it.
    const std::string stream = a + Block("StreamTitle='A - B';") + b + std::string(1, '\0') + c;
    for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(4096)}) {
        net::IcyMetadataSplitter s;
        s.reset(16000);
        const Fed fed = Feed(s, stream, piece);
        EXPECT_EQ(std::string(fed.audio.begin(), fed.audio.end()), a + b + c) << piece;
        EXPECT_EQ(fed.titles, std::vector<std::string>{"A - B"}) << piece;
    }
}

TEST(IcyMetadata, TitlesAreCutAtTheQuoteSemicolonAndEmptyOnesAreSkipped) {
    EXPECT_EQ(net::ParseStreamTitle("StreamTitle='Rock 'n' Roll';StreamUrl='';"), "Rock 'n' Roll");
    EXPECT_EQ(net::ParseStreamTitle("StreamTitle='Open"), "");
    // Without a closing "';" the title ends at the later quote; with no later quote, as in the
    // line above, there is no title.
    EXPECT_EQ(net::ParseStreamTitle("StreamTitle='It's"), "It");
    EXPECT_EQ(net::ParseStreamTitle("StreamUrl='x';"), "");
    net::IcyMetadataSplitter s;
    s.reset(4);
    const Fed fed = Feed(s, "aaaa" + Block("StreamTitle='';") + "bbbb" + Block("StreamTitle='X';") + "cc");
    EXPECT_EQ(fed.titles, std::vector<std::string>{"X"});
    EXPECT_EQ(fed.audio.size(), 10u);
}

TEST(IcyMetadata, ThreeUnreadableBlocksInARowSwitchMetadataOff) {
    std::mt19937 rng(7);
    auto junk = [&] {
        // Length 2 announces the 32 bytes that follow. They lie between 0x80 and 0xFE, so none is
        // ASCII or a padding zero.
        std::string j(1, static_cast<char>(2));
        for (int i = 0; i < 32; ++i)
            j.push_back(static_cast<char>(0x80 + rng() % 0x7F));
        return j;
    };
    net::IcyMetadataSplitter s;
    s.reset(8);
    // A readable block between junk blocks resets the count.
    const std::string a(8, 'a');
    // Four junk blocks, but never three in a row. The stream ends with a full interval of 8 bytes,
    // so the next byte fed is taken as a length byte.
    std::string stream = a + junk() + a + junk() + a + Block("StreamTitle='ok';") + a + junk() + a + junk() + a;
    Fed fed = Feed(s, stream);
    EXPECT_EQ(s.metaInterval(), 8);
    EXPECT_EQ(fed.audio.size(), 6u * 8);
    const std::string tail = "after the third junk block";
    fed = Feed(s, junk() + tail);
    EXPECT_EQ(s.metaInterval(), 0);
    EXPECT_EQ(std::string(fed.audio.begin(), fed.audio.end()), tail);
}

TEST(IcyMetadata, IntervalsOutsideTheUsableRangeMeanNoMetadata) {
    struct Case {
        const char* header;
        int32_t interval;
    } cases[] = {{"16000", 16000}, {" 8192x", 8192}, {"0", 0},   {"-5", 0},
                 {"2000000", 0},   {"", 0},          {"abc", 0}, {"1048576", 1048576}};
    for (const Case& c : cases)
        EXPECT_EQ(net::ParseIcyMetaInterval(c.header), c.interval) << c.header;
    net::IcyMetadataSplitter s;
    s.reset(0);
    // These 17 bytes form a complete block, yet with interval 0 they must come out as audio.
    const Fed fed = Feed(s, std::string("\x01StreamTitle='x';", 17));
    EXPECT_EQ(fed.audio.size(), 17u);
    EXPECT_TRUE(fed.titles.empty());
}

TEST(IcyMetadata, ReconnectPausesDoubleUpToFifteenSeconds) {
    // The fifth pause would be 16000 by doubling, so the cap of 15000 applies from there on.
    const int expected[] = {1000, 2000, 4000, 8000, 15000, 15000, 15000};
    for (int attempt = 1; attempt <= 7; ++attempt)
        EXPECT_EQ(net::RadioReconnectDelayMs(attempt), expected[attempt - 1]) << attempt;
}

} // namespace
