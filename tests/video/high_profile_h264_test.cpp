// H.264 of the High 10, High 4:2:2 and High 4:4:4 profiles in MP4 and Matroska, made by ffmpeg: the program's own
// H.264 decoder does not take them, so libavcodec decodes them, and ulvo-frames writes every picture.
// The pictures are compared with ffmpeg's RGBA conversion: 8-bit 4:2:2 and 4:4:4 with its bilinear one, which they
// match closely (every chroma row of 4:2:2 and every chroma sample of 4:4:4 is kept). ffmpeg's bilinear conversion
// of 10-bit pictures differs from its own default (bicubic) one by about 30 dB; the 10-bit films are compared with
// the default conversion, whose bicubic chroma rows of 4:2:0 ours interpolates alike (about 53 dB; 4:2:2 about 49.6,
// 4:4:4 about 57.5).

#include "support/temp_dir.h"
#include "platform/build_paths.h"
#include "video/engine_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct HighProfileFilm {
    const char* name;
    const char* file;
    const char* pixelFormat;
    double minPsnr;
    const char* scaleFlags; // ffmpeg's -sws_flags for the reference ("" its default)
};

const HighProfileFilm kHighProfileFilms[] = {
    {"High10Mp4", "film.mp4", "yuv420p10le", 45.0, ""},
    {"High422Mp4", "film.mp4", "yuv422p", 45.0, "bilinear"},
    {"High444Mp4", "film.mp4", "yuv444p", 45.0, "bilinear"},
    {"High10Matroska", "film.mkv", "yuv420p10le", 45.0, ""},
    {"High422Matroska", "film.mkv", "yuv422p", 45.0, "bilinear"},
    {"High444Matroska", "film.mkv", "yuv444p", 45.0, "bilinear"},
    {"High422TenBitMp4", "film.mp4", "yuv422p10le", 45.0, ""},
    {"High444TenBitMp4", "film.mp4", "yuv444p10le", 45.0, ""},
};

class HighProfileH264 : public videotest::FilmTable<HighProfileFilm> {
protected:
    static void SetUpTestSuite() {
        MakeFilms(
            kHighProfileFilms,
            [](const HighProfileFilm& c) { return std::string("-c:v libx264 -bf 2 -g 12 -pix_fmt ") + c.pixelFormat; },
            320, 240, 1.0);
    }
};

TEST_P(HighProfileH264, EveryPictureIsDecodedByLibavcodec) {
    const HighProfileFilm& c = GetParam();
    ASSERT_TRUE(made_);
    testsupport::TempDir dir;
    const std::string film = Path(c);
    const std::string out = (dir / "out.rgba").string();
    const auto reference = videotest::FfmpegPictures(film, "rgba", 320, 240, c.scaleFlags);
    ASSERT_EQ(reference.size(), 25u);
    const std::string listing =
        videotest::Capture(std::string(ULVO_FRAMES_PATH) + " \"" + film + "\" \"" + out + "\" 2>&1");
    videotest::ExpectPicturesMatch(videotest::Capture("cat \"" + out + "\""), reference, c.minPsnr, listing);
}

INSTANTIATE_TEST_SUITE_P(Containers, HighProfileH264, ::testing::ValuesIn(kHighProfileFilms),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
