// Microsoft Video 1: films made by ffmpeg's encoder against libavcodec's decoding of them, and hand-made packets
// for skips, cut packets and key frames.

#include "support/temp_dir.h"
#include "video/decoders/ms_video1_decoder.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"

#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;
using videotest::FilmPacket;

void Put16(std::vector<uint8_t>& p, uint16_t w) {
    p.push_back(static_cast<uint8_t>(w & 0xFF));
    p.push_back(static_cast<uint8_t>(w >> 8));
}

// RGBA of one pixel of a frame.
uint32_t Pixel(const video::VideoFrame& f, uint32_t x, uint32_t y) {
    const uint8_t* p = f.rgba.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

struct Video1FilmCase {
    const char* name;
    int width, height;
    const char* arguments;
};

class MsVideo1Films : public ::testing::TestWithParam<Video1FilmCase> {};

TEST_P(MsVideo1Films, EveryPictureMatchesLibavcodec) {
    const Video1FilmCase c = GetParam();
    TempDir dir("ulvo-msvideo1");
    const std::string file = (dir / "film.avi").string();
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + ":rate=25:duration=2 -c:v msvideo1 " + c.arguments +
                                  " \"" + file + "\""));
    video::VideoTrackInfo info;
    const auto packets = videotest::ReadFilmPackets(file, &info);
    ASSERT_EQ(info.codecKind, video::CodecKind::MsVideo1);
    ASSERT_EQ(packets.size(), 50u);
    const auto reference = videotest::ReferencePictures(file, "rgb555le", size_t(c.width) * c.height * 2);
    ASSERT_EQ(reference.size(), packets.size());

    auto decoder = video::CreateMsVideo1Decoder(c.width, c.height);
    ASSERT_TRUE(decoder);
    std::vector<uint8_t> expected(size_t(c.width) * c.height * 4);
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<video::VideoFrame> out;
        ASSERT_TRUE(decoder->decode(packets[i].bytes.data(), packets[i].bytes.size(), packets[i].time,
                                    packets[i].keyframe, out));
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].width, uint32_t(c.width));
        EXPECT_EQ(out[0].pts, packets[i].time);
        for (size_t p = 0; p < size_t(c.width) * c.height; ++p) {
            const uint16_t w = static_cast<uint16_t>(reference[i][2 * p] | reference[i][2 * p + 1] << 8);
            const uint8_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
            expected[4 * p] = static_cast<uint8_t>(r << 3 | r >> 2);
            expected[4 * p + 1] = static_cast<uint8_t>(g << 3 | g >> 2);
            expected[4 * p + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
            expected[4 * p + 3] = 255;
        }
        ASSERT_GT(videotest::Psnr(out[0].rgba.data(), expected.data(), expected.size()), 50.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MsVideo1Films,
                         ::testing::Values(Video1FilmCase{"Qvga", 320, 240, "-g 12"},
                                           Video1FilmCase{"NotSixteen", 100, 76, "-g 25"},
                                           Video1FilmCase{"HighQuality", 172, 100, "-g 5 -qmax 2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MsVideo1Decoder, FactoryWantsMultiplesOfFour) {
    EXPECT_FALSE(video::CreateMsVideo1Decoder(6, 4));
    EXPECT_FALSE(video::CreateMsVideo1Decoder(0, 4));
    EXPECT_TRUE(video::CreateMsVideo1Decoder(8, 4));
}

TEST(MsVideo1Decoder, BlockFormsAndSkipsAcrossRows) {
    // 8 x 8: four blocks, bottom row first. Key frame: a solid red block, a two-colour block, a skip over the
    // remaining two blocks (0x8402: this block and one more).
    auto decoder = video::CreateMsVideo1Decoder(8, 8);
    std::vector<uint8_t> p;
    Put16(p, 0x8000 | (31 << 10)); // solid red, bottom-left
    Put16(p, 0x0001);              // two colours: only the bottom-left pixel takes the first colour
    Put16(p, 31);                  // blue
    Put16(p, 31 << 5);             // green
    Put16(p, 0x8402);              // skip the top row's two blocks
    std::vector<video::VideoFrame> out;
    ASSERT_TRUE(decoder->decode(p.data(), p.size(), 0.0, true, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Pixel(out[0], 0, 7), 0xFF0000FFu);
    EXPECT_EQ(Pixel(out[0], 4, 7), 0x0000FFFFu);
    EXPECT_EQ(Pixel(out[0], 5, 7), 0x00FF00FFu);
    EXPECT_EQ(Pixel(out[0], 4, 4), 0x00FF00FFu);
    // Blocks a key frame skips are opaque black, never see-through.
    EXPECT_EQ(Pixel(out[0], 0, 0), 0x000000FFu);
    EXPECT_EQ(Pixel(out[0], 7, 3), 0x000000FFu);

    // Next packet: skip three blocks across the row end, then an eight-colour block top-right.
    std::vector<uint8_t> q;
    Put16(q, 0x8403);
    Put16(q, 0x00FF); // flags: the two bottom rows take the first colour of their pair
    const uint16_t colours[8] = {31, 0, 31 << 5, 0, 31 << 10, 0, 0x7FFF, 0};
    for (int i = 0; i < 8; ++i)
        Put16(q, static_cast<uint16_t>(colours[i] | (i == 0 ? 0x8000 : 0)));
    ASSERT_TRUE(decoder->decode(q.data(), q.size(), 0.04, false, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Pixel(out[1], 0, 7), 0xFF0000FFu); // kept
    EXPECT_EQ(Pixel(out[1], 4, 3), 0x0000FFFFu); // bottom-left quadrant, first colour
    EXPECT_EQ(Pixel(out[1], 6, 3), 0x00FF00FFu); // bottom-right quadrant
    EXPECT_EQ(Pixel(out[1], 4, 0), 0x000000FFu); // top rows: flags clear, second colours (black)

    // One skip code over every block repeats the picture.
    std::vector<uint8_t> all;
    Put16(all, 0x8404);
    ASSERT_TRUE(decoder->decode(all.data(), all.size(), 0.08, false, out));
    EXPECT_EQ(out[2].rgba, out[1].rgba);
}

TEST(MsVideo1Decoder, CutPacketKeepsTheRestAndStillShowsAPicture) {
    auto decoder = video::CreateMsVideo1Decoder(8, 4);
    std::vector<uint8_t> p;
    Put16(p, 0x8000 | 31);
    Put16(p, 0x8000 | 31);
    std::vector<video::VideoFrame> out;
    ASSERT_TRUE(decoder->decode(p.data(), p.size(), 0.0, true, out));
    // An eight-colour block cut after ten bytes: nothing of it is written.
    std::vector<uint8_t> cut;
    Put16(cut, 0x8000 | (31 << 10));
    Put16(cut, 0x0000);
    for (int i = 0; i < 4; ++i)
        Put16(cut, 0x8000);
    ASSERT_TRUE(decoder->decode(cut.data(), cut.size(), 0.04, false, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Pixel(out[1], 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(out[1], 4, 0), 0x0000FFFFu);
    EXPECT_EQ(static_cast<video::VideoDecoderMsVideo1*>(decoder.get())->shortDataReports(), 1);
    EXPECT_FALSE(decoder->decode(cut.data(), 1, 0.08, false, out));
}

TEST(MsVideo1Decoder, DiscardThresholdSkipsOutputOnly) {
    auto decoder = video::CreateMsVideo1Decoder(4, 4);
    decoder->setDiscardBefore(1.0);
    std::vector<uint8_t> p;
    Put16(p, 0x8000 | 31);
    std::vector<video::VideoFrame> out;
    EXPECT_TRUE(decoder->decode(p.data(), p.size(), 0.5, true, out));
    EXPECT_TRUE(out.empty());
    Put16(p, 0x8400);
    EXPECT_TRUE(decoder->decode(p.data() + 2, 2, -1.0, false, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Pixel(out[0], 0, 0), 0x0000FFFFu); // the discarded picture was still decoded
}

TEST(MsVideo1Decoder, DamagedPacketsNeverReadOutside) {
    TempDir dir("ulvo-msvideo1");
    const std::string file = (dir / "film.avi").string();
    ASSERT_TRUE(
        testmedia::Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v msvideo1 -g 10 \"" + file + "\""));
    const auto packets = videotest::ReadFilmPackets(file);
    ASSERT_FALSE(packets.empty());
    auto decoder = video::CreateMsVideo1Decoder(64, 48);
    std::vector<video::VideoFrame> out;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        const FilmPacket& p = packets[seed % packets.size()];
        const auto bad = videotest::Damaged(p.bytes, seed);
        decoder->decode(bad.data(), bad.size(), p.time, p.keyframe, out);
        out.clear();
    }
    // The next key frame decodes completely again.
    ASSERT_TRUE(decoder->decode(packets[0].bytes.data(), packets[0].bytes.size(), 0.0, true, out));
    EXPECT_EQ(out.size(), 1u);
}

} // namespace
