// H.264 of the High 10, High 4:2:2 and High 4:4:4 profiles in MP4 and Matroska, made by ffmpeg: the program's own
// H.264 decoder does not take them, so libavcodec decodes them, and ulvo-frames writes every picture.
// The pictures are compared with ffmpeg's RGBA conversion. The CPU conversion samples chroma without filtering,
// so 4:2:2, 4:4:4 and 10-bit pictures land near 30 dB instead of the 45+ dB of 8-bit 4:2:0; the bound here tells a
// rightly decoded picture from a wrong or damaged one (those fall far below 20 dB).

#include "support/temp_dir.h"
#include "video/engine_support.h"

#include <gtest/gtest.h>

namespace {

struct HighProfileFilm {
    const char* name;
    const char* file;
    const char* pixelFormat;
};

const HighProfileFilm kFilms[] = {
    {"High10Mp4", "film.mp4", "yuv420p10le"}, {"High422Mp4", "film.mp4", "yuv422p"},
    {"High444Mp4", "film.mp4", "yuv444p"},    {"High10Matroska", "film.mkv", "yuv420p10le"},
    {"High422Matroska", "film.mkv", "yuv422p"}, {"High444Matroska", "film.mkv", "yuv444p"},
};

class HighProfileH264 : public ::testing::TestWithParam<HighProfileFilm> {};

TEST_P(HighProfileH264, EveryPictureIsDecodedByLibavcodec) {
    const HighProfileFilm& c = GetParam();
    testsupport::TempDir dir;
    const std::string film = (dir / c.file).string();
    const std::string out = (dir / "out.rgba").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(film, std::string("-c:v libx264 -bf 2 -g 12 -pix_fmt ") + c.pixelFormat,
                                          320, 240, 1.0));
    const auto reference = videotest::FfmpegPictures(film, "rgba", 320, 240);
    ASSERT_EQ(reference.size(), 25u);
    const std::string listing =
        videotest::Capture(std::string(ULVO_FRAMES_PATH) + " \"" + film + "\" \"" + out + "\" 2>&1");
    const std::string raw = videotest::Capture("cat \"" + out + "\"");
    const size_t size = 320 * 240 * 4;
    ASSERT_EQ(raw.size(), reference.size() * size) << listing;
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const std::vector<uint8_t> picture(raw.begin() + i * size, raw.begin() + (i + 1) * size);
        EXPECT_GE(videotest::Psnr(picture, reference[i]), 27.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, HighProfileH264, ::testing::ValuesIn(kFilms),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
