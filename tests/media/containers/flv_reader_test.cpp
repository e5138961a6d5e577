// The FLV reader on files made by ffmpeg: video packets for the video side,
// files without audio, seeks far ahead of the lazily built index.

#include "container_media.h"
#include "media/containers/flv_reader.h"

#include <gtest/gtest.h>

namespace {

using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;

TEST(FlvReader, VideoPacketsKeyframesAndAvcConfiguration) {
    testsupport::TempDir dir("flvvideo");
    const std::string path = (dir / "v.flv").string();
    // 3 s at 25 fps with a keyframe every second, B-frames for composition offsets.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=s=64x48:d=3:r=25 -c:v libx264 -g 25 -bf 2 -an " + path));
    auto reader = std::make_unique<audio::FlvReader>();
    EXPECT_FALSE(reader->openAudio(path)) << "no audio tags";
    ASSERT_TRUE(reader->openVideo(path));
    EXPECT_EQ(reader->videoCodec, 7);
    EXPECT_FALSE(reader->avcConfig.empty());
    EXPECT_EQ(reader->avcConfig[0], 1) << "an AVCDecoderConfigurationRecord starts with version 1";
    std::vector<uint8_t> packet;
    double time = -1;
    bool key = false;
    int packets = 0, keyframes = 0;
    double maxTime = 0;
    while (reader->readVideoPacket(packet, &time, &key)) {
        ++packets;
        keyframes += key;
        EXPECT_GE(time, 0.0);
        maxTime = std::max(maxTime, time);
    }
    EXPECT_EQ(packets, 75) << "the sequence header is no packet";
    EXPECT_EQ(keyframes, 3);
    EXPECT_NEAR(maxTime, 3.04, 0.05) << "presentation times include the composition offset of the B-frames";
    EXPECT_NEAR(reader->duration(), 2.96, 0.1);
    double landed = -1;
    ASSERT_TRUE(reader->seekVideo(2.5, &landed));
    EXPECT_DOUBLE_EQ(landed, 2.0) << "the keyframe at or before";
    ASSERT_TRUE(reader->seekVideo(-1, &landed));
    EXPECT_DOUBLE_EQ(landed, 0.0);
}

TEST(FlvReader, LengthFromTheLastTagsAndSeeksFarAhead) {
    testsupport::TempDir dir("flvseek");
    const std::string path = (dir / "a.flv").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=s=32x24:d=8:r=10 " + containertest::ToneInput(2, 44100, 8.0) +
                       "-c:v flv1 -c:a aac -b:a 96k " + path));
    auto reader = std::make_unique<audio::FlvReader>();
    ASSERT_TRUE(reader->openAudio(path));
    EXPECT_FALSE(reader->indexComplete) << "the open scans only to the first audio";
    EXPECT_NEAR(reader->length / 44100.0, 8.0, 0.1);
    const auto tracks = audio::ListFlvAudioTracks(path);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].codec, "AAC");
    EXPECT_EQ(tracks[0].channels, 2);

    // A seek near the end is found from the end of the file without indexing
    // the whole file, and plays what continuous reading plays there.
    const uint64_t target = 44100 * 7 + 123;
    ASSERT_EQ(reader->seekFrames(target), audio::core::Result::Success);
    EXPECT_LT(reader->audioIndex.size(), 20u);
    std::vector<float> part(4096 * 2);
    uint64_t got = 0;
    reader->readFrames(part.data(), 4096, &got);
    ASSERT_EQ(got, 4096u);
    const auto all = DecodeWithProgram(path);
    std::vector<float> expected(all.samples.begin() + target * 2, all.samples.begin() + (target + 4096) * 2);
    EXPECT_GT(SnrDb(expected, part, 2), 60);
}

} // namespace
