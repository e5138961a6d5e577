/*
 * Checks how AAC configuration bytes are read and written, bit by bit. One helper packs a
 * configuration 0 header followed by a program config element, and the layout test parses the
 * result back. The plain reader gets fixed bytes, then a two-byte configuration rebuilt from a
 * parsed layout, which ties the two readers together. The bit writer keeps its state in the
 * caller's accumulator, count and vector, so whoever uses it must flush a last partial byte.
 */
#include "media/containers/aac_config.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Builds an AudioSpecificConfig with a program config element.
std::vector<uint8_t> PceConfig(int front[][2], int nFront, int side[][2], int nSide, int back[][2], int nBack, int lfe,
                               int announcedFront = -1) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int32_t count = 0;
    audio::BitWriter w{acc, count, out};
    w.putBits(2, 5); // AAC LC
    w.putBits(3, 4); // 48 kHz
    w.putBits(0, 4); // configuration 0
    w.putBits(0, 1); // frameLengthFlag
    w.putBits(0, 1); // dependsOnCoreCoder
    w.putBits(0, 1); // extensionFlag
    w.putBits(0, 4);
    // The element numbers its profiles one lower than the 5-bit object type above: LC is 1 here
    // and 2 there.
    w.putBits(1, 2);
    w.putBits(3, 4);
    // A count other than the number of elements written makes a header that promises more than
    // follows; -1 keeps the two equal.
    w.putBits(static_cast<uint32_t>(announcedFront >= 0 ? announcedFront : nFront), 4);
    w.putBits(static_cast<uint32_t>(nSide), 4);
    w.putBits(static_cast<uint32_t>(nBack), 4);
    w.putBits(static_cast<uint32_t>(lfe), 2);
    w.putBits(0, 3);
    w.putBits(0, 4);
    w.putBits(0, 3); // no mixdowns
    // Five bits per element: the pair flag, then a 4-bit tag, so {1, 2} becomes 18. LFE elements
    // carry the tag alone.
    for (int i = 0; i < nFront; ++i)
        w.putBits(static_cast<uint32_t>(front[i][0] << 4 | front[i][1]), 5);
    for (int i = 0; i < nSide; ++i)
        w.putBits(static_cast<uint32_t>(side[i][0] << 4 | side[i][1]), 5);
    for (int i = 0; i < nBack; ++i)
        w.putBits(static_cast<uint32_t>(back[i][0] << 4 | back[i][1]), 5);
    for (int i = 0; i < lfe; ++i)
        w.putBits(0, 4);
    // The writer emits whole bytes only. The 5.1 layout below takes 69 bits, so 5 remain and are
    // shifted left by 3 to fill the ninth byte.
    if (count) out.push_back(static_cast<uint8_t>(acc << (8 - count)));
    return out;
}

TEST(AacConfig, RateAndChannels) {
    struct {
        std::vector<uint8_t> bytes;
        bool ok;
        int rate, channels;
    } cases[] = {
        {{0x12, 0x10}, true, 44100, 2},
        {{0x11, 0x90}, true, 48000, 2},
        {{0x13, 0x88}, true, 22050, 1},
        {{0x12}, false, 0, 0},
        {{0x16, 0x90}, false, 0, 0},                    // index 13
        {{0x12, 0x00}, false, 0, 0},                    // configuration 0
        {{0x17, 0x80, 0x00, 0x7D, 0x10}, true, 250, 2}, // explicit 24-bit rate (index 15)
    };
    for (const auto& c : cases) {
        int32_t rate = -1, channels = -1;
        EXPECT_EQ(audio::ReadAacRateAndChannels(c.bytes, &rate, &channels), c.ok);
        if (c.ok) {
            EXPECT_EQ(rate, c.rate);
            EXPECT_EQ(channels, c.channels);
        }
    }
}

TEST(AacConfig, ProgramConfigElementLayouts) {
    audio::AacChannelLayout layout;
    layout.elements.push_back({});
    // These bytes are good for the plain reader above, but configuration 2 carries no program
    // config element, so there is no layout to parse.
    EXPECT_FALSE(audio::ParseAudioSpecificConfig(std::vector<uint8_t>{0x12, 0x10}, &layout));
    EXPECT_FALSE(layout.valid);

    // A single element and a pair in front, a pair at the back and one LFE give 1 + 2 + 2 + 1 = 6
    // channels.
    int front[2][2] = {{0, 0}, {1, 0}};
    int back[1][2] = {{1, 1}};
    int side[1][2] = {{1, 2}};
    auto fivePointOne = PceConfig(front, 2, nullptr, 0, back, 1, 1);
    ASSERT_TRUE(audio::ParseAudioSpecificConfig(fivePointOne, &layout));
    EXPECT_TRUE(layout.valid);
    EXPECT_EQ(layout.objectType, 2);
    EXPECT_EQ(layout.frequencyIndex, 3);
    EXPECT_EQ(layout.channelCount, 6);
    EXPECT_EQ(layout.configuration, 6);
    ASSERT_EQ(layout.elements.size(), 4u);
    EXPECT_EQ(layout.elements[3].elementId, 3);
    EXPECT_EQ(layout.elements[3].position, 4);
    EXPECT_EQ(layout.elements[2].tag, 1);

    auto withSide = PceConfig(front, 2, side, 1, back, 1, 1);
    ASSERT_TRUE(audio::ParseAudioSpecificConfig(withSide, &layout));
    EXPECT_EQ(layout.channelCount, 8);
    EXPECT_EQ(layout.configuration, -1);

    // Fifteen announced front elements cannot fit in four bytes.
    auto overrun = PceConfig(front, 0, nullptr, 0, nullptr, 0, 0, 15);
    // Uncut, the header is 50 bits; these 32 end two bits into the side count.
    overrun.resize(4);
    EXPECT_FALSE(audio::ParseAudioSpecificConfig(overrun, &layout));

    // Rebuilding a two-byte configuration from the layout.
    ASSERT_TRUE(audio::ParseAudioSpecificConfig(fivePointOne, &layout));
    // The fields 2, 3, 6 and three zero bits fill exactly 16 bits, 0x11 0xB0, so no flush is
    // needed.
    std::vector<uint8_t> rebuilt;
    uint64_t acc = 0;
    int32_t count = 0;
    audio::BitWriter w{acc, count, rebuilt};
    w.putBits(static_cast<uint32_t>(layout.objectType & 31), 5);
    w.putBits(static_cast<uint32_t>(layout.frequencyIndex), 4);
    w.putBits(static_cast<uint32_t>(layout.configuration), 4);
    w.putBits(static_cast<uint32_t>(layout.frameLengthFlag), 1);
    w.putBits(0, 1);
    w.putBits(0, 1);
    int32_t rate = 0, channels = 0;
    ASSERT_TRUE(audio::ReadAacRateAndChannels(rebuilt, &rate, &channels));
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 6);
}

TEST(AacConfig, BitWriter) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int32_t count = 0;
    audio::BitWriter w{acc, count, out};
    w.putBits(2, 5);
    w.putBits(4, 4);
    w.putBits(2, 4);
    w.putBits(0, 1);
    w.putBits(0, 1);
    w.putBits(0, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_EQ(count, 0);
    // Three bits stay in the accumulator and the vector does not grow until a byte is full.
    w.putBits(5, 3);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(count, 3);
}

} // namespace
