#include "audio/core/mpeg_audio_header.h"
#include "container_media.h"
#include "media/containers/mpeg_audio_frames.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct JunkCase {
    const char* name;
    bool reservoir;  // whether the encoder lets frames take main data from the frames before them
    bool framePlays; // whether the frame right after the junk is heard
};

class MpegFramesAfterJunk : public ::testing::TestWithParam<JunkCase> {};

// Junk between two frames of an MP3 handed over packet by packet: the frame after it plays when it stands alone, and
// passes as silence when it draws on a reservoir the junk may have cut.
TEST_P(MpegFramesAfterJunk, TheFrameAfterTheJunkPlaysWhenItStandsAlone) {
    const JunkCase c = GetParam();
    testsupport::TempDir dir("ulvo-mpegjunk");
    const std::string path = dir.str() + "/tone.mp3";
    ASSERT_TRUE(
        containertest::Ffmpeg(std::string("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 ") +
                              "-c:a libmp3lame -b:a 128k -reservoir " + (c.reservoir ? "1" : "0") +
                              " -write_xing 0 -id3v2_version 0 \"" + path + "\""));
    const std::string bytes = testsupport::ReadFile(path);
    std::vector<std::string> frames;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const uint32_t length = audio::core::MpegAudioFrameLength(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        ASSERT_GT(length, 4u) << "no frame at " << at;
        frames.push_back(bytes.substr(at, length));
        at += length;
    }
    ASSERT_GT(frames.size(), 40u);
    // A frame well inside the tone that draws on the reservoir as the encoder was told to.
    size_t after = 30;
    auto reservoir = [&](size_t i) {
        return audio::core::MpegLayer3ReservoirBytes(reinterpret_cast<const uint8_t*>(frames[i].data()),
                                                     frames[i].size());
    };
    while (after < frames.size() && (reservoir(after) > 0) != c.reservoir)
        ++after;
    ASSERT_LT(after, frames.size());

    audio::MpegAudioFrames decoder;
    ASSERT_TRUE(decoder.isReady());
    std::vector<float> pcm(audio::core::MaxSamplesPerMpegAudioFrame * 2);
    double peakAfter = 0.0;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string packet = frames[i];
        // Junk with a sync word in it, before the frame, in the same packet.
        if (i == after) packet = std::string("\xFF\xFB\x00junk junk", 12) + packet;
        audio::core::MpegAudioFrameInfo info;
        const int32_t n =
            decoder.decodeFrame(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), pcm.data(), &info);
        ASSERT_EQ(info.frameBytes, static_cast<int32_t>(packet.size())) << "frame " << i;
        if (i == after)
            for (int32_t s = 0; s < n * 2; ++s)
                peakAfter = std::max(peakAfter, std::fabs(double(pcm[s])));
    }
    if (c.framePlays)
        EXPECT_GT(peakAfter, 0.05) << "the tone is at 1/8 of full scale";
    else
        EXPECT_EQ(peakAfter, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Reservoir, MpegFramesAfterJunk,
                         ::testing::Values(JunkCase{"standing_alone", false, true},
                                           JunkCase{"drawing_on_the_reservoir", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
