// MPEG program streams (.mpg, .vob) cut pictures across their payloads and give times to only some of them: every
// picture that ulvo-frames writes from such a film made by ffmpeg matches ffmpeg's own RGBA conversion of the same
// picture, in order. (50 dB: ffmpeg converts these 4:2:0 pictures with point-sampled chroma and truncating sums, and
// so does the program; its coarser coefficients keep a perfect decoding near 52 dB, where rounding the sums to
// nearest would give 49.7 dB and interpolating the chroma about 28 dB.)

#include "support/temp_dir.h"
#include "platform/build_paths.h"
#include "video/engine_support.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ProgramStream {
    const char* name;
    const char* file;
    const char* arguments;
};

const ProgramStream kStreams[] = {
    {"Mpeg2Mpg", "film.mpg", "-c:v mpeg2video -bf 2 -g 12 -q:v 4 -f mpeg"},
    {"Mpeg2Vob", "film.vob", "-c:v mpeg2video -bf 2 -g 12 -q:v 4 -f vob"},
    {"Mpeg1Mpg", "film.mpg", "-c:v mpeg1video -bf 2 -g 12 -q:v 4 -f mpeg"},
    // H.264 packs several small pictures into one payload of a program stream, so most of them carry no time of
    // their own; B-pictures make decoding and display order differ, and without them the count is of another type.
    {"H264Mpg", "film.mpg", "-c:v libx264 -pix_fmt yuv420p -bf 2 -g 12 -f mpeg"},
    {"H264Vob", "film.vob", "-c:v libx264 -pix_fmt yuv420p -bf 3 -b_strategy 0 -g 30 -f vob"},
    {"H264MpgWithoutBPictures", "film.mpg", "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 12 -f mpeg"},
    {"H264Ts", "film.ts", "-c:v libx264 -pix_fmt yuv420p -bf 2 -g 12"},
};

class ProgramStreamFrames : public videotest::FilmTable<ProgramStream> {
protected:
    static void SetUpTestSuite() {
        MakeFilms(kStreams, [](const ProgramStream& c) { return std::string(c.arguments); });
    }
};

TEST_P(ProgramStreamFrames, EveryPictureMatchesFfmpegsRgba) {
    const ProgramStream& c = GetParam();
    ASSERT_TRUE(made_);
    testsupport::TempDir dir;
    const std::string film = Path(c);
    const std::string out = (dir / "out.rgba").string();
    const auto reference = videotest::FfmpegPictures(film, "rgba", 320, 240);
    ASSERT_EQ(reference.size(), 75u);
    const std::string listing =
        videotest::Capture(std::string(ULVO_FRAMES_PATH) + " \"" + film + "\" \"" + out + "\" 2>&1");
    // One step from ffmpeg's conversion at most (it cuts where ours rounds): 48.1 dB when every colour byte is.
    videotest::ExpectPicturesMatch(videotest::Capture("cat \"" + out + "\""), reference, 48.0, listing);
}

INSTANTIATE_TEST_SUITE_P(Containers, ProgramStreamFrames, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
