// Ogg Opus files through the program's back-end list, against ffmpeg's own
// decoding through libopus (multichannel in WAVE order, pre-skip and end
// padding trimmed).

#include "audio/decode/opus_reader.h"
#include "container_media.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;
using containertest::ToneInput;

TEST(OggOpus, HeaderChecks) {
    auto head = [](int channels, int family, int16_t gain, size_t length) {
        std::vector<uint8_t> p(std::max<size_t>(length, 32), 0);
        std::memcpy(p.data(), "OpusHead", 8);
        p[8] = 1;
        p[9] = static_cast<uint8_t>(channels);
        p[10] = 0x38; // pre-skip 312
        p[11] = 0x01;
        p[16] = static_cast<uint8_t>(gain & 0xFF);
        p[17] = static_cast<uint8_t>((gain >> 8) & 0xFF);
        p[18] = static_cast<uint8_t>(family);
        if (family != 0 && length >= 21) {
            p[19] = 4; // streams
            p[20] = 2; // coupled
        }
        return audio::ParseOpusHead(p.data(), length);
    };
    const audio::OpusHead stereo = head(2, 0, 0, 19);
    EXPECT_TRUE(stereo.valid);
    EXPECT_EQ(stereo.preSkip, 312);
    EXPECT_EQ(stereo.coupled, 1);
    EXPECT_FLOAT_EQ(stereo.gain, 1.0f);
    EXPECT_NEAR(head(1, 0, 256, 19).gain, std::pow(10.0, 1.0 / 20.0), 1e-5);
    EXPECT_TRUE(head(6, 1, 0, 27).valid);
    EXPECT_FALSE(head(2, 0, 0, 18).valid); // too short
    EXPECT_FALSE(head(3, 0, 0, 19).valid); // family 0 holds at most two channels
    EXPECT_FALSE(head(6, 1, 0, 26).valid); // the mapping table does not fit
    EXPECT_FALSE(head(0, 0, 0, 19).valid);
}

TEST(OggOpus, DecodesLikeFfmpegInWaveOrderAndSeeksByBisection) {
    testsupport::TempDir dir("opus");
    struct Case {
        const char* name;
        int channels;
        const char* layout;
        double seconds;
    } cases[] = {
        {"mono.opus", 1, "mono", 3.0},
        {"stereo.opus", 2, "stereo", 30.0}, // long enough for the seek to bisect
        {"surround.opus", 6, "5.1", 12.0},
    };
    // Every file made by one ffmpeg run, and decoded for reference by one more: libopus through ffmpeg, as ffmpeg's
    // own Opus decoder differs from libopus on the mono streams of 5.1.
    std::string tones, make, inputs, decode;
    for (const Case& c : cases) {
        const std::string index = std::to_string(&c - cases);
        const std::string path = (dir / c.name).string();
        tones += ToneInput(c.channels, 48000, c.seconds);
        make += "-map " + index + " -channel_layout " + c.layout + " -c:a libopus -b:a 128k \"" + path + "\" ";
        inputs += "-c:a libopus -i \"" + path + "\" ";
        decode += "-map " + index + ":a:0 -f f32le \"" + path + ".reference.f32\" ";
    }
    ASSERT_TRUE(Ffmpeg(tones + make));
    ASSERT_TRUE(Ffmpeg(inputs + decode));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        const std::string bytes = testsupport::ReadFile(path + ".reference.f32");
        std::vector<float> reference(bytes.size() / 4);
        std::memcpy(reference.data(), bytes.data(), reference.size() * 4);
        const auto ours = DecodeWithProgram(path);
        ASSERT_TRUE(ours.ok);
        EXPECT_EQ(ours.backend, "custom");
        EXPECT_EQ(ours.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(ours.rate, 48000u);
        EXPECT_EQ(ours.frames(), reference.size() / c.channels);
        EXPECT_GT(SnrDb(reference, ours.samples, ours.channels), 40.0);
        EXPECT_NEAR(audio::OpusFileDuration(path), c.seconds, 0.01);

        for (double at : {0.5, c.seconds * 0.7}) {
            const uint64_t frame = static_cast<uint64_t>(at * 48000) + 17;
            const auto tail = DecodeWithProgram(path, frame, 2000);
            ASSERT_TRUE(tail.ok);
            ASSERT_EQ(tail.frames(), 2000u);
            const std::vector<float> expected(reference.begin() + static_cast<std::ptrdiff_t>(frame * c.channels),
                                              reference.begin() +
                                                  static_cast<std::ptrdiff_t>((frame + 2000) * c.channels));
            EXPECT_GT(SnrDb(expected, tail.samples, ours.channels), 30.0) << at;
        }
    }
}

} // namespace
