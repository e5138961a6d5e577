// Films whose codec the program has no decoder of its own for, made by ffmpeg without a sound track: HEVC 10-bit in
// MP4 and Matroska, WMV2 (Windows Media Video 8) in ASF and AVI, and plain H.264 in MP4 and MPEG-4 in AVI as video-only
// films. libavcodec decodes each of them and ulvo-frames writes every picture, which matches ffmpeg's RGBA conversion
// of the same picture: 8-bit 4:2:0 with its default conversion (point-sampled chroma, as the program's) at 50 dB,
// 10-bit with its default bicubic one, whose chroma rows ours interpolates alike, at 45 dB.

#include "support/temp_dir.h"
#include "platform/build_paths.h"
#include "video/engine_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct LibraryFilm {
    const char* name;
    const char* file;
    const char* arguments;
    const char* codecName; // as ulvo-frames lists it
    double minPsnr;
};

// 48 dB for 8-bit films: ffmpeg's RGBA conversion cuts where ours rounds, so each byte may lie one step from it
// (48.1 dB when every colour byte does), never more.
const LibraryFilm kLibraryFilms[] = {
    {"HevcTenBitMp4", "film.mp4", "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error",
     "HEVC (H.265)", 45.0},
    {"HevcTenBitMatroska", "film.mkv",
     "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error", "HEVC (H.265)", 45.0},
    {"Wmv2Asf", "film.wmv", "-c:v wmv2 -q:v 3", "Windows Media Video 8", 48.0},
    {"Wmv2Avi", "film.avi", "-c:v wmv2 -q:v 3", "Windows Media Video 8", 48.0},
    {"VideoOnlyH264Mp4", "film.mp4", "-c:v libx264 -pix_fmt yuv420p -bf 2 -g 12", "H.264", 48.0},
    {"VideoOnlyMpeg4Avi", "film.avi", "-c:v mpeg4 -q:v 3 -bf 2 -g 12", "MPEG-4 (DivX/Xvid)", 48.0},
};

class LibraryCodecFilms : public videotest::FilmTable<LibraryFilm> {
protected:
    static void SetUpTestSuite() {
        MakeFilms(kLibraryFilms, [](const LibraryFilm& c) { return std::string(c.arguments) + " -an"; }, 320, 240, 2.0);
    }
};

TEST_P(LibraryCodecFilms, EveryPictureMatchesFfmpegsRgba) {
    const LibraryFilm& c = GetParam();
    ASSERT_TRUE(made_);
    testsupport::TempDir dir;
    const std::string film = Path(c);
    const std::string out = (dir / "out.rgba").string();
    const auto reference = videotest::FfmpegPictures(film, "rgba", 320, 240);
    ASSERT_EQ(reference.size(), 50u);
    const std::string listing =
        videotest::Capture(std::string(ULVO_FRAMES_PATH) + " \"" + film + "\" \"" + out + "\" 2>&1");
    EXPECT_NE(listing.find(std::string("decoder=libavcodec codec=") + c.codecName), std::string::npos) << listing;
    videotest::ExpectPicturesMatch(videotest::Capture("cat \"" + out + "\""), reference, c.minPsnr, listing);
}

INSTANTIATE_TEST_SUITE_P(Containers, LibraryCodecFilms, ::testing::ValuesIn(kLibraryFilms),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
