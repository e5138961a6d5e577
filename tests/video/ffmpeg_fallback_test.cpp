// The external FFmpeg fallback: the stream report parser, the argument arrays (no shell, no quoting), a film
// forced to FFmpeg through the engine, and a missing FFmpeg.

#include "audio/decode/decoder_settings.h"
#include "support/wait.h"
#include "video/engine_support.h"
#include "video/ffmpeg_fallback.h"
#include "video/film_walker.h"
#include "video/video_stream.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(FfmpegProbe, ReadsSizeRateAndDurationFromTheReport) {
    struct Case {
        const char* report;
        bool ok;
        uint32_t w, h;
        double fps, duration;
    } cases[] = {
        {"  Duration: 00:01:02.50, start: 0.000000\n  Stream #0:0: Video: h264 (High) (avc1 / 0x31637661), "
         "yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], 25 fps, 25 tbr\n",
         true, 1920, 1080, 25.0, 62.5},
        // A hexadecimal codec tag before the size is not a size.
        {"Duration: N/A\nStream #0:0: Video: mpeg4 (FMP4 / 0x34504D46), yuv420p, 1280x720, 29.97 fps\n", true, 1280,
         720, 29.97, 0.0},
        {"Duration: 01:00:00.00\nStream #0:0: Video: rawvideo, 640x480\nStream #0:1: Audio: 48000 Hz, 25 fps\n", true,
         640, 480, 0.0, 3600.0},
        {"Stream #0:0: Audio: aac, 48000 Hz, stereo\n", false, 0, 0, 0, 0},
        {"Video:", false, 0, 0, 0, 0},
        {"Stream #0:0: Video: h264, 1x1, 99999x5\n", false, 0, 0, 0, 0},
        // Each side up to 16384, whatever the whole picture holds.
        {"Stream #0:0: Video: rawvideo, 16385x16, 16384x16384, 5 fps\n", true, 16384, 16384, 5.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        video::FfmpegProbe p;
        ASSERT_EQ(video::ParseFfmpegProbe(c.report, p), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_NEAR(p.fps, c.fps, 1e-9);
        EXPECT_NEAR(p.duration, c.duration, 1e-9);
    }
}

TEST(FfmpegArguments, TheAddressIsOneArgumentWhateverItHolds) {
    const std::string address = "-y \"x\" -i 'other' out.mkv";
    const auto probe = video::FfmpegProbeArguments(address);
    EXPECT_EQ(probe, (std::vector<std::string>{"-nostdin", "-hide_banner", "-i", address}));
    EXPECT_EQ(video::FfmpegVideoDecodeArguments(address, 0.0),
              (std::vector<std::string>{"-nostdin", "-v", "error", "-i", address, "-map", "0:v:0", "-f", "rawvideo",
                                        "-pix_fmt", "rgba", "-"}));
    const auto later = video::FfmpegVideoDecodeArguments(address, 12.5);
    ASSERT_GE(later.size(), 7u);
    EXPECT_EQ(later[3], "-ss");
    EXPECT_EQ(later[4], "12.500000");
    EXPECT_EQ(later[5], "-i");
    EXPECT_EQ(later[6], address);
    // A network address never goes on the command line (other users read it there): the private list names it.
    const std::string secret = "https://user:heslo@127.0.0.1/film.mkv?api_key=TAJNE";
    for (const auto& args : {video::FfmpegProbeArguments(secret, "/d/l.ffconcat"),
                             video::FfmpegVideoDecodeArguments(secret, 3.0, "/d/l.ffconcat")}) {
        for (const std::string& a : args) {
            EXPECT_EQ(a.find("TAJNE"), std::string::npos) << a;
            EXPECT_EQ(a.find("heslo"), std::string::npos) << a;
        }
        EXPECT_NE(std::find(args.begin(), args.end(), "/d/l.ffconcat"), args.end());
    }
}

class FfmpegFallbackFilm : public ::testing::Test {
protected:
    void TearDown() override {
        audio::SetExternalDecoderForced(path_, false);
        if (!oldCwd_.empty()) std::filesystem::current_path(oldCwd_);
    }
    testsupport::TempDir dir_;
    std::string path_;
    std::filesystem::path oldCwd_;
};

TEST_F(FfmpegFallbackFilm, AFilmForcedToFfmpegGivesFfmpegsPicturesAndItsTimes) {
    // A name with quotes, spaces and a leading dash, opened by a relative path so that the dash leads the argument.
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    path_ = "-y \"q\" 'r' film.mp4";
    const std::string plain = (dir_ / "plain.mp4").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(plain, "-c:v libx264 -g 12 -pix_fmt yuv420p", 160, 120, 3.0));
    const auto reference = videotest::FfmpegPictures(plain, "rgba", 160, 120);
    std::filesystem::rename(plain, dir_ / path_);
    const auto before = std::distance(std::filesystem::directory_iterator(dir_.path()), {});
    ASSERT_EQ(reference.size(), 75u);
    audio::SetExternalDecoderForced(path_, true);
    video::VideoStream engine;
    ASSERT_TRUE(engine.open(path_, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    EXPECT_EQ(engine.codecDisplayName(), "externí ffmpeg");
    std::vector<video::VideoFrame> shown;
    const auto walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame& f) {
        shown.push_back(f);
        return true;
    });
    EXPECT_TRUE(walk.reachedEnd);
    ASSERT_EQ(shown.size(), reference.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].rgba, reference[i]) << "picture " << i;
        EXPECT_NEAR(shown[i].pts, i * 0.04, 1e-6);
    }
    // A seek restarts ffmpeg at the new time.
    video::VideoFrame f;
    EXPECT_FALSE(engine.takeFrame(0.2, f)); // more than 2 s before the last picture: a seek is posted
    ASSERT_TRUE(testsupport::WaitFor([&] { return engine.takeFrame(0.2, f); }, 10000));
    EXPECT_NEAR(f.pts, 0.2, 1e-6);
    engine.close();
    // Nothing in the name became an option: no file was written beside the film.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), before);
}

TEST_F(FfmpegFallbackFilm, AMissingFfmpegIsAClearError) {
    path_ = (dir_ / "film.mp4").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(path_, "-c:v libx264 -pix_fmt yuv420p", 64, 48, 0.5));
    audio::SetExternalDecoderForced(path_, true);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir_.str().c_str(), 1); // no ffmpeg on the search path
    video::VideoStream engine;
    ASSERT_TRUE(engine.open(path_, -1));
    EXPECT_FALSE(video::WaitForOpen(engine));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(engine.openStatus(), video::VideoOpenStatus::DecoderMissing);
    EXPECT_EQ(engine.codecName(), "externí ffmpeg");

    video::VideoTrackInfo info;
    video::VideoOpenStatus status = video::VideoOpenStatus::Opening;
    setenv("PATH", dir_.str().c_str(), 1);
    EXPECT_EQ(video::OpenFfmpegFallback(path_, info, status), nullptr);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(status, video::VideoOpenStatus::DecoderMissing);
}

TEST(FfmpegDecoder, TakesWholeFramesOnlyAndSkipsTheRunUp) {
    auto decoder = video::CreateFfmpegVideoDecoder(4, 2);
    std::vector<uint8_t> frame(4 * 2 * 4, 7);
    std::vector<video::VideoFrame> out;
    EXPECT_FALSE(decoder->decode(frame.data(), frame.size() - 1, 0.0, true, out));
    decoder->setDiscardBefore(30.0);
    EXPECT_TRUE(decoder->decode(frame.data(), frame.size(), 29.9, true, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(decoder->decode(frame.data(), frame.size(), 30.0, true, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rgba, frame);
    EXPECT_EQ(out[0].width, 4u);
    EXPECT_DOUBLE_EQ(out[0].pts, 30.0);
}

} // namespace
