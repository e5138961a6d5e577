// MPEG program streams (.mpg, .vob) cut pictures across their payloads: every picture that ulvo-frames writes from
// such a film made by ffmpeg matches ffmpeg's own RGBA conversion of the same picture.

#include "support/temp_dir.h"
#include "video/engine_support.h"

#include <cmath>
#include <gtest/gtest.h>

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
};

class ProgramStreamFrames : public ::testing::TestWithParam<ProgramStream> {};

TEST_P(ProgramStreamFrames, EveryPictureMatchesFfmpegsRgba) {
    const ProgramStream& c = GetParam();
    testsupport::TempDir dir;
    const std::string film = (dir / c.file).string();
    const std::string out = (dir / "out.rgba").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(film, c.arguments));
    const auto reference = videotest::FfmpegPictures(film, "rgba", 320, 240);
    ASSERT_EQ(reference.size(), 75u);
    const std::string listing =
        videotest::Capture(std::string(ULVO_FRAMES_PATH) + " \"" + film + "\" \"" + out + "\" 2>&1");
    const std::string raw = videotest::Capture("cat \"" + out + "\"");
    const size_t size = 320 * 240 * 4;
    ASSERT_EQ(raw.size(), reference.size() * size) << listing;
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const std::vector<uint8_t> picture(raw.begin() + i * size, raw.begin() + (i + 1) * size);
        EXPECT_GE(videotest::Psnr(picture, reference[i]), 45.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ProgramStreamFrames, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
