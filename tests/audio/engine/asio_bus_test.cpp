// The multichannel driver bus without a driver: how sources land on output channels at a buffer switch, and the
// sample conversions to and from the drivers' integer and float types.

#include "audio/engine/asio_bus.h"
#include "audio/engine/mix_test_sources.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace {

using audio::AsioBus;
using mixtest::ConstSource;

// These tests drive the bus by hand: prepareWithoutDriver sets the channel counts, each
// onBufferSwitch call stands for one driver buffer, and the mix is read back from outputPlanar.
// The conversion test needs no bus and sends floats through each sample layout and back. The
// buffer length here is also the stride that Out uses between channels.
constexpr int kFrames = 64;

// The output is planar, one whole channel after another, so channel 2 frame 0 sits at index 2 * 64
// = 128.
float Out(const AsioBus& bus, int channel, int frame = 0) {
    return bus.outputPlanar()[static_cast<size_t>(channel) * kFrames + frame];
}

TEST(AsioBusSwitch, SourcesLandOnTheirChannels) {
    struct Case {
        const char* what;
        int start;
        bool mono;
        std::vector<float> expected; // 8 outputs
    } cases[] = {
        {"stereo at 0", 0, false, {0.5f, -0.25f, 0, 0, 0, 0, 0, 0}},
        {"stereo at 7 feeds only 7", 7, false, {0, 0, 0, 0, 0, 0, 0, 0.5f}},
        {"stereo at 8 is not heard", 8, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"mono at 3 is the average", 3, true, {0, 0, 0, 0.125f, 0, 0, 0, 0}},
        {"negative start is not heard", -1, false, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AsioBus bus;
        bus.prepareWithoutDriver(0, 8, kFrames);
        ConstSource src(0.5f, -0.25f);
        bus.addSource(&src, c.start, c.mono);
        bus.onBufferSwitch(kFrames);
        // A fresh bus and source per case keep this count at exactly one.
        EXPECT_EQ(src.reads.load(), 1) << c.what; // read every buffer, heard or not
        // Checking the last frame shows that the mix reaches the end of the buffer. The mono case
        // expects (0.5 - 0.25) / 2 = 0.125, which a float holds exactly.
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_EQ(Out(bus, ch, kFrames - 1), c.expected[ch]) << c.what << " channel " << ch;
    }
}

TEST(AsioBusSwitch, SumsUpdatesRemovesAndSkipsABusyList) {
    AsioBus bus;
    bus.prepareWithoutDriver(2, 4, kFrames);
    ConstSource a(0.75f, 0.75f), b(0.5f, 0.5f);
    bus.addSource(&a, 0, false);
    bus.addSource(&b, 0, false);
    // A null source is ignored and does not count.
    bus.addSource(nullptr, 0, false);
    EXPECT_EQ(bus.sourceCount(), 2);
    bus.onBufferSwitch(kFrames);
    EXPECT_EQ(Out(bus, 0), 1.25f); // float outputs get the unlimited sum

    // A source is identified by its pointer, so adding it again only changes its start channel.
    // Channel 0 is left with 0.75 from a alone.
    bus.addSource(&b, 2, false); // moved, not added twice
    EXPECT_EQ(bus.sourceCount(), 2);
    bus.onBufferSwitch(kFrames);
    EXPECT_EQ(Out(bus, 0), 0.75f);
    EXPECT_EQ(Out(bus, 2), 0.5f);

    int tapCalls = 0, tapChannels = 0;
    const int key = bus.addInputTap([&](const float*, int frames, int channels) {
        tapCalls += frames == kFrames;
        tapChannels = channels;
    });
    {
        // This thread holds the list lock while it calls the switch, so a switch that waited for
        // the lock would never return. It must give up at once and write silence, not leave the
        // previous mix in the outputs.
        std::lock_guard<std::mutex> editing(bus.sourceListLock());
        bus.onBufferSwitch(kFrames);
    }
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(Out(bus, ch), 0.0f) << "busy list: silence";
    EXPECT_EQ(tapCalls, 0);
    bus.onBufferSwitch(kFrames);
    EXPECT_EQ(tapCalls, 1);
    EXPECT_EQ(tapChannels, 2);
    // The tap captures local variables by reference, so it must not outlive them.
    bus.removeInputTap(key);
    bus.removeSource(&a);
    bus.onBufferSwitch(kFrames);
    EXPECT_EQ(Out(bus, 0), 0.0f);
    EXPECT_EQ(tapCalls, 1);
}

TEST(AsioSampleTypes, FloatToDriverAndBack) {
    const float in[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f};
    constexpr int n = sizeof in / sizeof in[0];
    struct Case {
        int type;
        int bytes;
        int64_t max; // full scale of the integer type, 0 for floats
    } cases[] = {{audio::Int16LSB, 2, 32767},     {audio::Int24LSB, 3, 8388607},  {audio::Int32LSB, 4, 2147483647},
                 {audio::Int32LSB16, 4, 32767},   {audio::Int32LSB18, 4, 131071}, {audio::Int32LSB20, 4, 524287},
                 {audio::Int32LSB24, 4, 8388607}, {audio::Float32LSB, 4, 0},      {audio::Float64LSB, 8, 0}};
    for (const Case& c : cases) {
        // The filler makes bytes that the conversion leaves unwritten show up as wrong values.
        std::vector<uint8_t> raw(n * c.bytes, 0xEE);
        audio::ConvertFloatToSamples(c.type, in, raw.data(), n);
        for (int i = 0; i < n; ++i) {
            if (c.max == 0) continue;
            const float clamped = in[i] < -1.0f ? -1.0f : (in[i] > 1.0f ? 1.0f : in[i]);
            int64_t v = 0;
            if (c.bytes == 2) {
                int16_t s;
                std::memcpy(&s, &raw[i * 2], 2);
                v = s;
            } else if (c.bytes == 3) {
                int32_t s = raw[i * 3] | (raw[i * 3 + 1] << 8) | (raw[i * 3 + 2] << 16);
                // Bit 23 is the sign: -0.5 is stored as 0xC00001, and 12582913 - 16777216 =
                // -4194303.
                v = (s & 0x800000) ? s - 0x1000000 : s;
            } else {
                int32_t s;
                std::memcpy(&s, &raw[i * 4], 4);
                v = s;
            }
            // The cast truncates toward zero, so 0.5 * 32767 = 16383.5 gives 16383. The product
            // needs double because a float cannot hold 2147483647 exactly.
            EXPECT_EQ(v, static_cast<int64_t>(static_cast<double>(clamped) * static_cast<double>(c.max)))
                << "type " << c.type << " sample " << i;
        }
        std::vector<float> back(n);
        audio::ConvertSamplesToFloat(c.type, raw.data(), back.data(), n);
        for (int i = 0; i < n; ++i) {
            // Float types are not clamped: 1.5 and -2.0 must return unchanged, with zero
            // tolerance. Integer types may differ by two steps because of the truncation.
            const float expected = c.max == 0 ? in[i] : (in[i] < -1.0f ? -1.0f : (in[i] > 1.0f ? 1.0f : in[i]));
            EXPECT_NEAR(back[i], expected, c.max ? 2.0 / static_cast<double>(c.max) : 0.0)
                << "type " << c.type << " sample " << i;
        }
    }
    // A type the bus does not know (a big-endian one) writes nothing and reads as zeros.
    std::vector<uint8_t> raw(n * 4, 0xEE);
    audio::ConvertFloatToSamples(2, in, raw.data(), n);
    EXPECT_EQ(raw[0], 0xEE);
    // Starting from 1.0 proves that the zeros are really written.
    std::vector<float> back(n, 1.0f);
    audio::ConvertSamplesToFloat(2, raw.data(), back.data(), n);
    EXPECT_EQ(back[3], 0.0f);
}

} // namespace
