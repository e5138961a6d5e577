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
const uint8_t kL3At44Mono[4] = {0xFF, 0xFB, 0x90, 0xC4};
const uint8_t kL3At48[4] = {0xFF, 0xFB, 0x94, 0x44};
const uint8_t kL2At44[4] = {0xFF, 0xFD, 0x90, 0x44};

void AddFrame(std::string& bytes, const uint8_t* header) {
    const uint32_t length = MpegAudioFrameLength(header);
    ASSERT_GT(length, 4u);
    bytes.append(reinterpret_cast<const char*>(header), 4);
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
    const uint8_t freeFormat[4] = {0xFF, 0xFB, 0x00, 0x44};
    const uint8_t reservedRate[4] = {0xFF, 0xFB, 0x9C, 0x44};
    EXPECT_FALSE(ParseMpegAudioHeader(freeFormat, &h));
    EXPECT_FALSE(ParseMpegAudioHeader(reservedRate, &h));
}

TEST(MpegAudioHeader, AcceptsOnlyRunsOfAgreeingFrames) {
    std::string random(60000, '\0');
    std::mt19937 rng(7);
    for (char& c : random)
        c = static_cast<char>(rng());
    // Sync words every 417 bytes but with a rate or layer change, or channel change, after the second frame.
    auto mixed = [](const uint8_t* other) {
        std::string b = Frames(2);
        AddFrame(b, other);
        return b + Frames(3);
    };
    std::string oneBrokenLength = Frames(2);
    oneBrokenLength.insert(oneBrokenLength.size() - 10, "xx"); // the second frame is 2 bytes too long
    oneBrokenLength += Frames(2) + std::string(4000, '\x11');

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

} // namespace
