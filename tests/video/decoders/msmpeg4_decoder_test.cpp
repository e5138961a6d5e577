// WMV1 and MS-MPEG4 v3: films made by ffmpeg's encoders against libavcodec's decoding of the same packets, picture
// for picture and byte for byte; picture headers; damaged packets.

#include "support/temp_dir.h"
#include "video/decoders/msmpeg4_picture.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"
#include "video/picture/nv12_convert.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;

struct FilmCase {
    const char* name;
    const char* encoder; // msmpeg4 (MS-MPEG4 v3 in AVI) or wmv1 (in ASF)
    int width, height;
    const char* arguments;
};

class MsMpeg4Films : public ::testing::TestWithParam<FilmCase> {
protected:
    void TearDown() override { video::SetGpuConvertsNv12(false); }
};

// The first differing macroblock of two NV12 pictures, for the failure message.
std::string FirstDifference(const uint8_t* a, const uint8_t* b, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (a[y * width + x] != b[y * width + x])
                return "luma at " + std::to_string(x) + "," + std::to_string(y) + " (macroblock " +
                       std::to_string(x / 16) + "," + std::to_string(y / 16) +
                       "): " + std::to_string(a[y * width + x]) + " instead of " + std::to_string(b[y * width + x]);
    const size_t luma = size_t(width) * height;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width; ++x)
            if (a[luma + y * width + x] != b[luma + y * width + x]) {
                std::string d;
                for (int j = y / 8 * 8; j < y / 8 * 8 + 8; ++j) {
                    for (int i = x / 16 * 16 + (x & 1); i < x / 16 * 16 + 16; i += 2)
                        d += std::to_string(int(a[luma + j * width + i]) - b[luma + j * width + i]) + " ";
                    d += "\n";
                }
                return "chroma at " + std::to_string(x / 2) + "," + std::to_string(y) + " (macroblock " +
                       std::to_string(x / 16) + "," + std::to_string(y / 8) + ")\n" + d;
            }
    return "none";
}

TEST_P(MsMpeg4Films, EveryPictureEqualsLibavcodec) {
    const FilmCase c = GetParam();
    const bool wmv1 = std::string(c.encoder) == "wmv1";
    TempDir dir("ulvo-msmpeg4");
    const std::string file = (dir / (wmv1 ? "film.wmv" : "film.avi")).string();
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + ":rate=25:duration=2 -c:v " + c.encoder + " " +
                                  c.arguments + " \"" + file + "\""));
    video::VideoTrackInfo info;
    const auto packets = videotest::ReadFilmPackets(file, &info);
    ASSERT_EQ(info.codecKind, wmv1 ? video::CodecKind::Wmv1 : video::CodecKind::Msmpeg4v3);
    ASSERT_EQ(packets.size(), 50u);
    const size_t frameBytes = size_t(c.width) * c.height * 3 / 2;
    // libavcodec's exact mode: by default it interpolates half samples with rounding down (the rounding control
    // of inter pictures) by an approximation that is off by one now and then; its exact mode computes the
    // arithmetic the format defines, as this decoder does.
    const auto reference = videotest::ReferencePictures(file, "nv12", frameBytes, "-flags +bitexact");
    ASSERT_EQ(reference.size(), packets.size());

    video::SetGpuConvertsNv12(true);
    auto decoder = wmv1 ? video::CreateWmv1Decoder(uint32_t(info.width), uint32_t(info.height))
                        : video::CreateMsmpeg4v3Decoder(uint32_t(info.width), uint32_t(info.height));
    ASSERT_TRUE(decoder);
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<video::VideoFrame> out;
        ASSERT_TRUE(decoder->decode(packets[i].bytes.data(), packets[i].bytes.size(), packets[i].time,
                                    packets[i].keyframe, out))
            << "picture " << i;
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].width, uint32_t(c.width));
        ASSERT_EQ(out[0].height, uint32_t(c.height));
        ASSERT_EQ(out[0].nv12.size(), frameBytes);
        ASSERT_TRUE(std::memcmp(out[0].nv12.data(), reference[i].data(), frameBytes) == 0)
            << "picture " << i << (packets[i].keyframe ? " (key)" : " (inter)") << ": first difference "
            << FirstDifference(out[0].nv12.data(), reference[i].data(), c.width, c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Films, MsMpeg4Films,
    ::testing::Values(FilmCase{"V3Qvga", "msmpeg4", 320, 240, "-g 12"},
                      FilmCase{"V3QcifIntraOnlyHighRate", "msmpeg4", 176, 144, "-g 1 -b:v 3M"},
                      FilmCase{"V3NotSixteenLowRate", "msmpeg4", 100, 76, "-g 250 -b:v 40k"},
                      FilmCase{"V3QvgaHighRate", "msmpeg4", 320, 240, "-g 250 -b:v 4M"},
                      FilmCase{"V3FinestQuantiser", "msmpeg4", 176, 144, "-g 12 -qmin 1 -qmax 2"},
                      FilmCase{"V3CoarsestQuantiser", "msmpeg4", 320, 240, "-g 250 -qmin 31 -qmax 31"},
                      FilmCase{"Wmv1Qvga", "wmv1", 320, 240, "-g 12"},
                      FilmCase{"Wmv1QcifIntraOnlyHighRate", "wmv1", 176, 144, "-g 1 -b:v 3M"},
                      FilmCase{"Wmv1QvgaHighRate", "wmv1", 320, 240, "-g 250 -b:v 4M"},
                      FilmCase{"Wmv1FinestQuantiser", "wmv1", 176, 144, "-g 12 -qmin 1 -qmax 2"},
                      FilmCase{"Wmv1CoarsestQuantiser", "wmv1", 320, 240, "-g 250 -qmin 31 -qmax 31"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
