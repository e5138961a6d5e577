/*
 * Builds MPEG audio data in memory and checks header parsing, the decision whether bytes look like
 * MPEG audio, and the search for the next frame of a stream. AddFrame writes a header plus filler
 * up to the length that header implies, so frames laid end to end chain exactly; Frames and Id3v2
 * assemble runs and tags from which the table-driven tests make their inputs. The rejected inputs
 * break that chain, change a field midway or end too early.
 */
#include "audio/core/mpeg_audio_header.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace audio::core;

namespace {

// Frame headers: MPEG-1 Layer III 128 kbit/s 44.1 kHz joint stereo (417 bytes), the same in mono, at 48 kHz
// (384 bytes), and MPEG-1 Layer II 128 kbit/s 44.1 kHz (417 bytes).
const uint8_t kL3At44[4] = {0xFF, 0xFB, 0x90, 0x44};
// The top two bits of the last byte hold the channel mode: 0x44 gives 01, joint stereo, and 0xC4
// gives 11, a single channel. The frame length does not depend on them, so it stays 417.
const uint8_t kL3At44Mono[4] = {0xFF, 0xFB, 0x90, 0xC4};
const uint8_t kL3At48[4] = {0xFF, 0xFB, 0x94, 0x44};
const uint8_t kL2At44[4] = {0xFF, 0xFD, 0x90, 0x44};

// Returns void because ASSERT_GT leaves the function with a plain return. On failure the caller
// goes on with nothing appended.
void AddFrame(std::string& bytes, const uint8_t* header) {
    const uint32_t length = MpegAudioFrameLength(header);
    // Also keeps the unsigned length - 4 below from wrapping round to a huge count.
    ASSERT_GT(length, 4u);
    bytes.append(reinterpret_cast<const char*>(header), 4);
    // The filler holds no 0xFF, so no sync word can turn up inside a frame body.
    bytes.append(length - 4, '\x55');
}

std::string Frames(int count, const uint8_t* header = kL3At44) {
    std::string bytes;
    for (int i = 0; i < count; ++i)
        AddFrame(bytes, header);
    return bytes;
}

std::string Id3v2(uint32_t bodySize) {
    std::string tag = "ID3";
    tag += '\x04';
    tag += '\x00';
    tag += '\x00';
    // The size goes out as four bytes of 7 bits each, highest first, with the top bit clear. For
    // 9000 they are 0, 0, 70 and 40, since 70 * 128 + 40 = 9000.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((bodySize >> shift) & 0x7F);
    return tag + std::string(bodySize, '\0');
}

TEST(MpegAudioHeader, ParsesTheFieldsThatMustAgree) {
    MpegAudioHeader h;
    ASSERT_TRUE(ParseMpegAudioHeader(kL3At44, &h));
    EXPECT_EQ(h.layer, 3);
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.frameBytes, 417u);
    ASSERT_TRUE(ParseMpegAudioHeader(kL3At44Mono, &h));
    EXPECT_EQ(h.channels, 1);
    ASSERT_TRUE(ParseMpegAudioHeader(kL2At44, &h));
    EXPECT_EQ(h.layer, 2);
    // Bitrate index 0 states no bitrate, so no frame length follows from the header. In the next
    // array 0x9C keeps bitrate index 9 but sets both sample rate bits, a reserved value.
    const uint8_t freeFormat[4] = {0xFF, 0xFB, 0x00, 0x44};
    const uint8_t reservedRate[4] = {0xFF, 0xFB, 0x9C, 0x44};
    EXPECT_FALSE(ParseMpegAudioHeader(freeFormat, &h));
    EXPECT_FALSE(ParseMpegAudioHeader(reservedRate, &h));
}

TEST(MpegAudioHeader, AcceptsOnlyRunsOfAgreeingFrames) {
    std::string random(60000, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (char& c : random)
        c = static_cast<char>(rng());
    // Sync words every 417 bytes but with a rate or layer change, or channel change, after the second frame.
    auto mixed = [](const uint8_t* other) {
        // The odd frame has its own correct length, so every frame still ends on a header. Only
        // comparing the fields can reject these runs.
        std::string b = Frames(2);
        AddFrame(b, other);
        return b + Frames(3);
    };
    std::string oneBrokenLength = Frames(2);
    // The third header now starts at byte 836, while the second frame's length points to 834,
    // which is filler.
    oneBrokenLength.insert(oneBrokenLength.size() - 10, "xx"); // the second frame is 2 bytes too long
    oneBrokenLength += Frames(2) + std::string(4000, '\x11');

    // wholeFile is what lets two frames pass: they must fill the data, apart from a 128-byte ID3v1
    // tag. The 9010-byte ID3v2 tag is longer than the 5000 bytes of junk that are refused, so tags
    // have to be skipped by their size and not searched through.
    struct Case {
        const char* name;
        std::string bytes;
        bool wholeFile;
        bool expected;
    } cases[] = {
        {"a run of frames", Frames(20), false, true},
        {"after junk within the search window", std::string(3000, '\x11') + Frames(6), false, true},
        {"after junk beyond the search window", std::string(5000, '\x11') + Frames(6), false, false},
        {"after an ID3v2 tag", Id3v2(9000) + Frames(6), false, true},
        {"after two ID3v2 tags", Id3v2(100) + Id3v2(200) + Frames(6), false, true},
        {"a short file filled by its frames", Frames(2), true, true},
        {"a short file ending in an ID3v1 tag", Frames(3) + "TAG" + std::string(125, ' '), true, true},
        {"one frame alone", Frames(1), true, false},
        {"three frames then other bytes", Frames(3) + std::string(4000, '\x11'), false, false},
        {"rate change", mixed(kL3At48), false, false},
        {"layer change", mixed(kL2At44), false, false},
        {"channel change", mixed(kL3At44Mono), false, false},
        {"a frame longer than its header says", oneBrokenLength, false, false},
        {"random bytes", random, false, false},
        {"empty", std::string(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksLikeMpegAudio(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.wholeFile),
                  c.expected);
    }
}

// The check a parser makes before a decoder sees bytes: a frame is taken only when its header agrees with the stream
// and its length lands on the next agreeing header or on the end of the bytes; junk before it is passed over.
TEST(MpegAudioHeader, FindsOnlyFramesThatChainWithTheStream) {
    MpegAudioHeader stream;
    ASSERT_TRUE(ParseMpegAudioHeader(kL3At44, &stream));
    // The explicit length keeps the zero byte, where a plain C string would end. The false header
    // at offset 1 points to 1 + 417 = 418, inside the body of the real frame that starts at 7.
    const std::string junkWithSync = std::string("\x12\xFF\xFB\x90\x44\x00\x34", 7); // a header that lands nowhere
    struct Case {
        const char* name;
        std::string bytes;
        bool knownStream;
        MpegFrameSearch result;
        size_t start;
    };
    // With a known stream, two frames at another rate are refused and a longer run is accepted;
    // without one, the same two frames are taken at once. The start given in None rows is not
    // compared.
    const Case cases[] = {
        {"frames", Frames(3), true, MpegFrameSearch::Found, 0},
        {"one frame, the whole packet", Frames(1), true, MpegFrameSearch::Found, 0},
        {"junk holding a sync word, then frames", junkWithSync + Frames(2), true, MpegFrameSearch::Found, 7},
        {"a frame cut short by junk, then frames", Frames(1).substr(0, 300) + Frames(2), true, MpegFrameSearch::Found,
         300},
        {"a frame whose length ends in the next frame's first header bytes", Frames(1) + "\xFF\xFB", true,
         MpegFrameSearch::NeedMore, 0},
        {"a frame running past the bytes", Frames(1).substr(0, 200), true, MpegFrameSearch::NeedMore, 0},
        {"frames of another rate, fewer than a run", Frames(2, kL3At48), true, MpegFrameSearch::None, 0},
        {"the stream changes its rate: a run of frames", Frames(kMpegAudioFramesToAgree + 1, kL3At48), true,
         MpegFrameSearch::Found, 0},
        {"mono frames in a stereo stream", Frames(2, kL3At44Mono), true, MpegFrameSearch::None, 0},
        {"Layer II frames in a Layer III stream", Frames(2, kL2At44), true, MpegFrameSearch::None, 0},
        {"the stream's first frame", Frames(2, kL3At48), false, MpegFrameSearch::Found, 0},
        {"only junk", std::string(500, '\x55'), true, MpegFrameSearch::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no case expects, so a search that reports a frame without setting start fails
        // the comparison.
        size_t start = 12345;
        MpegAudioHeader found;
        const MpegFrameSearch result =
            FindChainedMpegAudioFrame(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                      c.knownStream ? &stream : nullptr, &start, &found);
        EXPECT_EQ(result, c.result);
        if (result != MpegFrameSearch::None) {
            EXPECT_EQ(start, c.start);
        }
    }
}

} // namespace
