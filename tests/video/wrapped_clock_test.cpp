// A broadcast recording whose 33-bit MPEG clock wraps to 0 in the middle plays like the same recording without the
// wrap: the same pictures at the same times, the same sound, the same length, and a seek lands at the same place.
// Each film is made twice by ffmpeg from the same input, once with its clock starting near the wrap.

#include "media/containers/container_media.h"
#include "media/containers/mpeg_ts_reader.h"
#include "video/engine_support.h"
#include "video/film_walker.h"
#include "video/video_stream.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace {

struct WrapCase {
    const char* name;
    const char* extension;
    const char* arguments;
};

const WrapCase kWraps[] = {
    {"Mpeg2Ts", "ts", "-c:v mpeg2video -bf 2 -g 12 -q:v 4 -c:a mp2"},
    {"H264Ts", "ts", "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -threads 1 -c:a mp2"},
    {"Mpeg2Ps", "mpg", "-c:v mpeg2video -bf 2 -g 12 -q:v 4 -c:a mp2 -f mpeg"},
};

constexpr double kSeconds = 6.0;
// The clock wraps 2^33 / 90000 = 95443.72 s after its zero: this start puts the wrap 2.7 s into the film.
constexpr double kWrappingStart = 95441.0;
constexpr double kSeekTarget = 4.5;

// The film twice from one ffmpeg run, each output made as a run of its own would make it: starting at 0 (plain) and
// at the wrapping start (wrapped).
bool MakeFilms(const std::string& plain, const std::string& wrapped, const WrapCase& c) {
    char input[200];
    std::snprintf(input, sizeof input, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=%.1f ", kSeconds);
    std::string command = std::string(input) + testmedia::ToneInput("stereo", 2, 48000, kSeconds);
    for (const auto& [file, start] : {std::pair<std::string, double>{plain, 0.0}, {wrapped, kWrappingStart}}) {
        char offset[64];
        std::snprintf(offset, sizeof offset, " -output_ts_offset %.1f ", start);
        command += c.arguments + std::string(offset) + "\"" + file + "\" ";
    }
    return testmedia::Ffmpeg(command);
}

// What the player makes of one film: every picture from the start, the first one after a seek, the length; and the
// sound: its length, all of it, and what follows a seek.
struct Played {
    std::vector<video::VideoFrame> pictures;
    double seekedPictureTime = -1;
    double duration = 0;
    uint64_t soundLength = 0;
    std::vector<float> sound;
    std::vector<float> soundAfterSeek;
};

Played Play(const std::string& path) {
    Played p;
    {
        video::VideoStream engine;
        EXPECT_TRUE(engine.open(path, -1));
        EXPECT_TRUE(video::WaitForOpen(engine)) << static_cast<int>(engine.openStatus());
        p.duration = engine.duration();
        const video::FilmWalk walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame& f) {
            p.pictures.push_back(f);
            return true;
        });
        EXPECT_TRUE(walk.reachedEnd);
        engine.close();
    }
    {
        video::VideoStream engine;
        EXPECT_TRUE(engine.open(path, -1));
        EXPECT_TRUE(video::WaitForOpen(engine));
        video::WalkFilm(engine, kSeekTarget, 1, [&](const video::VideoFrame& f) {
            p.seekedPictureTime = f.pts;
            return false;
        });
        engine.close();
    }
    auto reader = std::make_unique<audio::MpegTsReader>();
    EXPECT_TRUE(reader->openAudio(path, -1));
    audio::core::DataSourceGetLength(&reader->base, &p.soundLength);
    p.sound = testmedia::ReadAllFrames(&reader->base, 2);
    EXPECT_EQ(audio::core::DataSourceSeek(&reader->base, static_cast<uint64_t>(kSeekTarget * 48000)),
              audio::core::Result::Success);
    p.soundAfterSeek = testmedia::ReadAllFrames(&reader->base, 2, 12000);
    EXPECT_GE(p.soundAfterSeek.size(), 12000u * 2);
    p.soundAfterSeek.resize(12000 * 2);
    return p;
}

class WrappedClock : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrappedClock, PlaysSeeksAndLastsAsTheFilmWithoutTheWrap) {
    const WrapCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string plain = (dir / (std::string("plain.") + c.extension)).string();
    const std::string wrapped = (dir / (std::string("wrapped.") + c.extension)).string();
    ASSERT_TRUE(MakeFilms(plain, wrapped, c));
    const Played a = Play(plain);
    const Played b = Play(wrapped);

    ASSERT_EQ(a.pictures.size(), 150u);
    ASSERT_EQ(b.pictures.size(), a.pictures.size());
    for (size_t i = 0; i < a.pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_NEAR(b.pictures[i].pts, a.pictures[i].pts, 0.002);
        EXPECT_GT(videotest::Psnr(videotest::PictureBytes(b.pictures[i]), videotest::PictureBytes(a.pictures[i])),
                  45.0);
    }
    EXPECT_NEAR(a.seekedPictureTime, kSeekTarget, 0.05);
    EXPECT_NEAR(b.seekedPictureTime, a.seekedPictureTime, 0.002);
    EXPECT_NEAR(a.duration, kSeconds, 0.2);
    EXPECT_NEAR(b.duration, a.duration, 0.002);

    EXPECT_NEAR(static_cast<double>(a.soundLength), kSeconds * 48000, 0.1 * 48000);
    EXPECT_NEAR(static_cast<double>(b.soundLength), static_cast<double>(a.soundLength), 2.0);
    const auto whole = testmedia::CompareSignals(b.sound, a.sound, 2, 48, 2);
    EXPECT_LT(whole.relativeRms, 1e-4) << "lag " << whole.lag << ", frames more " << whole.lengthDifference;
    const auto afterSeek = testmedia::CompareSignals(b.soundAfterSeek, a.soundAfterSeek, 2, 0);
    EXPECT_LT(afterSeek.relativeRms, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Containers, WrappedClock, ::testing::ValuesIn(kWraps),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
