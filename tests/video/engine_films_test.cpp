// The video engine on real films made by ffmpeg: every handed-out picture against ffmpeg's decoding of the same
// frame, in order and with the right time; seeks by the clock; pictures dropped when the clock runs ahead; the end.

#include "audio/decode/decoder_settings.h"
#include "support/stress_rounds.h"
#include "support/wait.h"
#include "video/engine_support.h"
#include "video/film_walker.h"
#include "video/picture/frame_buffers.h"
#include "video/picture/nv12_convert.h"
#include "video/video_stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using videotest::FfmpegPictures;
using videotest::Psnr;

struct FilmCase {
    const char* name;
    const char* file;
    const char* arguments;
    bool viaFfmpeg; // no decoder of our own yet: the external FFmpeg fallback decodes it
};

const FilmCase kFilms[] = {
    {"H264Mp4", "film.mp4", "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", false},
    {"H264Matroska", "film.mkv", "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", false},
    {"Mpeg2Ts", "film.ts", "-c:v mpeg2video -bf 2 -g 12 -q:v 4", false},
    // Program streams cut pictures across payloads: the source joins them into whole pictures.
    {"Mpeg2Mpg", "film.mpg", "-c:v mpeg2video -bf 2 -g 12 -q:v 4 -f mpeg", false},
    {"Mpeg2Vob", "film.vob", "-c:v mpeg2video -bf 2 -g 12 -q:v 4 -f vob", false},
    {"Mpeg1Mpg", "film.mpg", "-c:v mpeg1video -bf 2 -g 12 -q:v 4 -f mpeg", false},
    {"H264Ts", "film.ts", "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", false},
    {"Mpeg4Avi", "film.avi", "-c:v mpeg4 -g 12 -q:v 4", false},
    // AVI gives decode-order times only: with B-frames the pictures get their times from the packet order.
    {"H264BframesAvi", "film.avi", "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", false},
    {"Vp9Webm", "film.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 12 -b:v 300k", false},
    {"Flv1Flv", "film.flv", "-c:v flv1 -g 12 -q:v 4", false},
    {"Msmpeg4Avi", "film.avi", "-c:v msmpeg4 -g 12 -q:v 4", false},
    {"Wmv1Asf", "film.wmv", "-c:v wmv1 -g 12 -q:v 4", false},
};

class EngineFilms : public videotest::FilmTable<FilmCase> {
protected:
    static void SetUpTestSuite() {
        MakeFilms(kFilms, [](const FilmCase& c) { return std::string(c.arguments); });
    }

    void TearDown() override {
        video::SetGpuConvertsNv12(false);
        audio::SetFfmpegFallbackEnabled(false);
    }
};

TEST_P(EngineFilms, EveryPictureMatchesFfmpegInOrderWithItsTime) {
    const FilmCase& film = GetParam();
    ASSERT_TRUE(made_);
    const std::string path = Path(film);
    // Pictures in system memory as NV12 compare byte for byte with ffmpeg's own decoding; the FFmpeg fallback
    // delivers RGBA made by ffmpeg itself.
    video::SetGpuConvertsNv12(!film.viaFfmpeg);
    audio::SetFfmpegFallbackEnabled(film.viaFfmpeg);
    const auto reference = FfmpegPictures(path, film.viaFfmpeg ? "rgba" : "nv12", 320, 240);
    ASSERT_EQ(reference.size(), 75u);

    video::VideoStream engine;
    ASSERT_TRUE(engine.open(path, -1));
    ASSERT_TRUE(video::WaitForOpen(engine)) << static_cast<int>(engine.openStatus());
    EXPECT_EQ(engine.codecDisplayName(), film.viaFfmpeg ? "externí ffmpeg" : engine.codecDisplayName());
    std::vector<video::VideoFrame> shown;
    const video::FilmWalk walk = video::WalkFilm(engine, 0.0, -1, [&](const video::VideoFrame& f) {
        shown.push_back(f);
        return true;
    });
    EXPECT_TRUE(walk.reachedEnd);
    ASSERT_EQ(shown.size(), reference.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        ASSERT_EQ(shown[i].width, 320u);
        ASSERT_EQ(shown[i].height, 240u);
        EXPECT_EQ(film.viaFfmpeg, shown[i].nv12.empty());
        EXPECT_GT(Psnr(videotest::PictureBytes(shown[i]), reference[i]), 45.0);
        EXPECT_NEAR(shown[i].pts, i * 0.04, 0.002); // 25 pictures a second from 0 on the film's time line
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, EngineFilms, ::testing::ValuesIn(kFilms),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a start and a seek land, whatever the container: on the picture of the time sought (reading goes to the
// keyframe at or before it and runs up), or on the next keyframe where that shows a picture sooner (within 1.5 s of
// the target). Each film has a twin of the same stream whose index names its keyframes (an MP4 sample table; for
// MPEG-2, which the MP4 source does not take, Matroska cues); a transport stream names none and has to find them in
// its data. Keyframes 10 s apart put the targets far from both keyframes and past the last one; 4 s apart put them
// within reach of the next one.
struct LandingFilm {
    const char* name;
    const char* file;
    const char* codec; // the codec arguments
    int keyframeSeconds;
    const char* twin;   // the row of the indexed twin; null for the twin itself
    double landings[4]; // where the twin lands: starts at 3 and 15.2 s, seeks to 6 and 17.48 s while playing
};

constexpr const char* kH264 = "-c:v libx264 -bf 2 -pix_fmt yuv420p -sc_threshold 0";
constexpr const char* kMpeg2 = "-c:v mpeg2video -bf 2 -q:v 4 -sc_threshold 1000000000";

const LandingFilm kLandingFilms[] = {
    {"H264Mp4Gop10", "film.mp4", kH264, 10, nullptr, {3.0, 15.2, 6.0, 17.48}},
    {"H264TsGop10", "film.ts", kH264, 10, "H264Mp4Gop10", {}},
    {"H264MatroskaGop10", "film.mkv", kH264, 10, "H264Mp4Gop10", {}},
    {"Mpeg2MatroskaGop10", "film.mkv", kMpeg2, 10, nullptr, {3.0, 15.2, 6.0, 17.48}},
    {"Mpeg2TsGop10", "film.ts", kMpeg2, 10, "Mpeg2MatroskaGop10", {}},
    // The next keyframe 1 s and 0.8 s after the starts, with 3 s and 3.2 s to run up at the assumed 1.5 s a second:
    // it lands there. The seeks' next keyframes lie 2 s on or after the last. (MPEG-2 puts its keyframes at 0, 4.08,
    // 8.04, 12, 15.96 and 19.92 s.)
    {"H264Mp4Gop4", "film.mp4", kH264, 4, nullptr, {4.0, 16.0, 6.0, 17.48}},
    {"H264TsGop4", "film.ts", kH264, 4, "H264Mp4Gop4", {}},
    {"H264MatroskaGop4", "film.mkv", kH264, 4, "H264Mp4Gop4", {}},
    {"Mpeg2MatroskaGop4", "film.mkv", kMpeg2, 4, nullptr, {4.08, 15.96, 6.0, 17.48}},
    {"Mpeg2TsGop4", "film.ts", kMpeg2, 4, "Mpeg2MatroskaGop4", {}},
};

class EngineLandings : public videotest::FilmTable<LandingFilm> {
protected:
    static void SetUpTestSuite() {
        MakeFilms(
            kLandingFilms,
            [](const LandingFilm& f) {
                const std::string frames = std::to_string(f.keyframeSeconds * 25);
                return std::string(f.codec) + " -g " + frames + " -keyint_min " + frames;
            },
            160, 120, 20.0);
    }
    void SetUp() override { video::SetGpuConvertsNv12(true); }
    void TearDown() override { video::SetGpuConvertsNv12(false); }

    struct Landing {
        double pts = -1;
        std::vector<uint8_t> picture;
    };
    // The first picture handed out for each of the four targets, each from a fresh open of the film.
    static std::vector<Landing> Landings(const std::string& path) {
        std::vector<Landing> out;
        for (int i = 0; i < 4; ++i) {
            video::VideoStream engine;
            Landing l;
            if (!engine.open(path, -1) || !video::WaitForOpen(engine)) return out;
            auto keep = [&](const video::VideoFrame& f) {
                l.pts = f.pts;
                l.picture = f.nv12;
                return false;
            };
            if (i < 2) {
                video::WalkFilm(engine, i == 0 ? 3.0 : 15.2, 1, keep, 20.0);
            } else {
                // Playing from the start, then the clock jumps.
                video::WalkFilm(
                    engine, 0.0, 5, [](const video::VideoFrame&) { return true; }, 20.0);
                const double target = i == 2 ? 6.0 : 17.48;
                // A seek far from its keyframe first shows the keyframe's picture while it runs up (marked
                // catch-up); the picture it lands on follows.
                video::VideoFrame f;
                if (testsupport::WaitFor([&] { return engine.takeFrame(target, f) && !f.catchUp; }, 20000)) keep(f);
            }
            out.push_back(std::move(l));
        }
        return out;
    }
};

TEST_P(EngineLandings, StartsAndSeeksLandOnThePictureTheIndexedTwinLandsOn) {
    const LandingFilm& film = GetParam();
    ASSERT_TRUE(made_);
    const LandingFilm* twin = &film;
    for (const LandingFilm& row : kLandingFilms)
        if (film.twin && std::string(row.name) == film.twin) twin = &row;
    const std::vector<Landing> ours = Landings(Path(film));
    ASSERT_EQ(ours.size(), 4u);
    const std::vector<Landing> theirs = film.twin ? Landings(Path(*twin)) : ours;
    ASSERT_EQ(theirs.size(), 4u);
    const char* what[] = {"start at 3 s", "start at 15.2 s", "seek to 6 s", "seek to 17.48 s"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(what[i]);
        EXPECT_NEAR(theirs[i].pts, twin->landings[i], 0.001);
        EXPECT_NEAR(ours[i].pts, theirs[i].pts, 0.001);
        EXPECT_GT(Psnr(ours[i].picture, theirs[i].picture), 45.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, EngineLandings, ::testing::ValuesIn(kLandingFilms),
                         [](const auto& info) { return std::string(info.param.name); });

// One H.264 film shared by the clock tests.
class EngineClock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        path_ = (*dir_ / "clock.mp4").string();
        ASSERT_TRUE(videotest::MakeMovingFilm(path_, "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", 320, 240, 4.0));
        reference_ = FfmpegPictures(path_, "nv12", 320, 240);
        ASSERT_EQ(reference_.size(), 100u);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        video::SetGpuConvertsNv12(true);
        ASSERT_TRUE(engine_.open(path_, -1));
        ASSERT_TRUE(video::WaitForOpen(engine_));
    }
    void TearDown() override {
        engine_.close();
        video::SetGpuConvertsNv12(false);
    }

    // Waits for the picture the engine hands out for this clock.
    bool Take(double clock, video::VideoFrame& out) {
        return testsupport::WaitFor([&] { return engine_.takeFrame(clock, out); }, 10000);
    }
    // The picture of the film at its time.
    static const std::vector<uint8_t>& At(double pts) {
        return reference_[static_cast<size_t>(std::lround(pts / 0.04))];
    }

    static testsupport::TempDir* dir_;
    static std::string path_;
    static std::vector<std::vector<uint8_t>> reference_;
    video::VideoStream engine_;
};

testsupport::TempDir* EngineClock::dir_ = nullptr;
std::string EngineClock::path_;
std::vector<std::vector<uint8_t>> EngineClock::reference_;

TEST_F(EngineClock, JumpsForwardAndBackLandOnThePictureOfTheNewPosition) {
    video::VideoFrame f;
    ASSERT_EQ(video::WalkFilm(engine_, 0.0, 5, [](const video::VideoFrame&) { return true; }).pictures, 5);
    for (double target : {3.1, 0.5, 2.9}) {
        SCOPED_TRACE("target " + std::to_string(target));
        // The first call after the jump posts the seek and hands out nothing.
        EXPECT_FALSE(engine_.takeFrame(target, f));
        ASSERT_TRUE(Take(target, f));
        EXPECT_GE(f.pts, target - 0.001);
        EXPECT_LT(f.pts, target + 0.04);
        EXPECT_GT(Psnr(f.nv12, At(f.pts)), 45.0);
        // Playing on from there gives the following pictures in order.
        double previous = f.pts;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(Take(previous + 0.04, f));
            EXPECT_NEAR(f.pts, previous + 0.04, 0.001);
            EXPECT_GT(Psnr(f.nv12, At(f.pts)), 45.0);
            previous = f.pts;
        }
    }
    // Each jump ran up to its target: the picture is on time and the sound is not asked to move.
    EXPECT_LT(engine_.audioFollowTime.exchange(-1.0), 0.0);
}

TEST_F(EngineClock, TheKeyframeIndexComesFromTheContainer) {
    // A keyframe every 12 pictures: 0, 0.48, 0.96, 1.44 ...
    EXPECT_NEAR(engine_.keyframeBefore(1.0), 0.96, 1e-6);
    EXPECT_NEAR(engine_.keyframeBefore(0.95), 0.48, 1e-6);
    EXPECT_NEAR(engine_.keyframeAfter(0.97), 1.44, 1e-6);
    EXPECT_EQ(engine_.keyframeBefore(-1.0), -1.0);
    EXPECT_EQ(engine_.keyframeAfter(3.9), -1.0);
}

TEST_F(EngineClock, AClockAheadOfThePicturesDropsTheLateOnes) {
    video::VideoFrame f;
    ASSERT_TRUE(Take(0.0, f));
    EXPECT_NEAR(f.pts, 0.0, 0.001);
    // Let the reader fill the queue, then run the clock 0.6 s ahead (no seek: within 2 s of the picture).
    ASSERT_TRUE(testsupport::WaitFor([&] { return engine_.queuedFrames() >= engine_.queueCapacity(); }, 10000));
    ASSERT_TRUE(engine_.takeFrame(0.6, f));
    EXPECT_NEAR(f.pts, 0.6, 0.001);
    EXPECT_GT(Psnr(f.nv12, At(0.6)), 45.0);
    ASSERT_TRUE(Take(0.64, f));
    EXPECT_NEAR(f.pts, 0.64, 0.001);
}

TEST_F(EngineClock, TheEndOfTheFilmHandsOutNothingMore) {
    video::VideoFrame f;
    ASSERT_TRUE(Take(2.0, f));
    const auto walk = video::WalkFilm(engine_, f.pts + 0.04, -1, [](const video::VideoFrame&) { return true; });
    EXPECT_TRUE(walk.reachedEnd);
    EXPECT_TRUE(engine_.atEnd());
    EXPECT_FALSE(engine_.takeFrame(3.99, f));
    // A seek back after the end plays again, at once: no earlier seek target may hold the request back.
    EXPECT_FALSE(engine_.takeFrame(1.0, f));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(Take(1.0, f));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    EXPECT_NEAR(f.pts, 1.0, 0.001);
    EXPECT_FALSE(engine_.atEnd());
}

// The window's clock runs 0.7 s ahead of the last picture the engine has: the engine starts catching up, throwing
// away the pictures before that clock, and the thread that walks the film loses the processor meanwhile. When it
// walks on from the picture it got, the pictures right after it are gone and the engine's queue is full of later
// ones: the walk goes on from those and reaches the end, instead of waiting for good for pictures that never come.
TEST_F(EngineClock, AWalkWhoseNextPicturesWereThrownAwayStillReachesTheEnd) {
    // The queue fills from the film's start (no seek: the clock below is close enough to it).
    ASSERT_TRUE(testsupport::WaitFor([&] { return engine_.queuedFrames() >= engine_.queueCapacity(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    video::VideoFrame f;
    ASSERT_TRUE(engine_.takeFrame(2.6, f));
    const double last = 0.04 * static_cast<double>(engine_.queueCapacity() - 1);
    ASSERT_NEAR(f.pts, last, 0.001);
    video::RecycleFrameBuffers(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto walk = video::WalkFilm(
        engine_, f.pts + 0.04, -1, [](const video::VideoFrame&) { return true; }, 10.0);
    EXPECT_FALSE(walk.stalled);
    EXPECT_TRUE(walk.reachedEnd);
    EXPECT_TRUE(engine_.atEnd());
}

// The end of the film reached many times in a row, as a show does: each round jumps back, then to a place near the
// end and plays out from there; a second window on the same film does the same meanwhile on a thread of its own,
// with its own places. Every end comes within 2 s of the jump. The ordinary run (CI's) has 12 rounds; the full check
// is 500 ends in a row at load: ULVO_STRESS_ROUNDS=500 (scripts/stress-tests.sh -r 500).
TEST_F(EngineClock, EndsReachedManyTimesInARowEachComeWithinTwoSeconds) {
    const int rounds = testsupport::StressRounds(12);
    struct Result {
        int ends = 0;
        int late = 0;
        double slowestSeconds = 0.0;
        std::string firstFailure;
    };
    auto run = [&](video::VideoStream& engine, double offset, Result& result) {
        video::VideoFrame f;
        for (int round = 0; round < rounds; ++round) {
            const std::string where = "round " + std::to_string(round) + ": ";
            // Back near the start: a seek, more than 2 s from the end (the first call posts it; on a film that has
            // not shown a picture yet it may hand one out at once).
            const double back = 0.2 + 0.04 * (round % 5);
            if (!engine.takeFrame(back, f) && !testsupport::WaitFor([&] { return engine.takeFrame(back, f); }, 10000)) {
                if (result.firstFailure.empty())
                    result.firstFailure = where + "no picture after the jump back (queued " +
                                          std::to_string(engine.queuedFrames()) + ", at end " +
                                          std::to_string(engine.atEnd()) + ")";
                return;
            }
            video::RecycleFrameBuffers(f);
            // Then near the end, and on to the end.
            const double target = 3.0 + offset + 0.1 * (round % 8);
            const auto asked = std::chrono::steady_clock::now();
            const auto walk = video::WalkFilm(
                engine, target, -1, [](const video::VideoFrame&) { return true; }, 10.0);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            result.slowestSeconds = std::max(result.slowestSeconds, took);
            if (!walk.reachedEnd || !engine.atEnd()) {
                if (result.firstFailure.empty())
                    result.firstFailure = where + "no end from " + std::to_string(target) +
                                          (walk.stalled ? " (stalled)" : "") + " after " +
                                          std::to_string(walk.pictures) + " pictures";
                return;
            }
            ++result.ends;
            if (took > 2.0) ++result.late;
        }
    };
    video::VideoStream second;
    ASSERT_TRUE(second.open(path_, -1));
    ASSERT_TRUE(video::WaitForOpen(second));
    Result mine, theirs;
    std::thread other([&] { run(second, 0.05, theirs); });
    run(engine_, 0.0, mine);
    other.join();
    second.close();
    for (const Result* r : {&mine, &theirs}) {
        SCOPED_TRACE(r == &mine ? "first window" : "second window");
        EXPECT_EQ(r->firstFailure, "");
        EXPECT_EQ(r->ends, rounds);
        EXPECT_EQ(r->late, 0) << "slowest end " << r->slowestSeconds << " s";
    }
}

TEST(EngineBuffers, APlayingFilmReusesItsPictureBuffersAndConversionThreads) {
    // 1280 x 720 RGBA pictures are converted on several threads; the window (here the walker) hands each picture's
    // buffer back once shown. New buffers are made only for pictures waiting at once (the queue, and the burst the
    // decoder lets out at the end), never one per picture.
    testsupport::TempDir dir;
    const std::string path = (dir / "wide.mp4").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(path, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", 1280, 720, 3.0));
    video::VideoStream engine;
    ASSERT_TRUE(engine.open(path, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    const uint64_t buffersBefore = video::FrameBufferAllocations();
    uint64_t threadsAfterFirst = 0;
    long rgba = 0;
    size_t mostQueued = 0;
    const auto walk = video::WalkFilm(engine, 0, -1, [&](const video::VideoFrame& f) {
        if (f.rgba.size() == size_t(1280) * 720 * 4) ++rgba;
        if (rgba == 1) threadsAfterFirst = video::Nv12ConversionThreadsStarted();
        mostQueued = std::max(mostQueued, engine.queuedFrames());
        return true;
    });
    EXPECT_TRUE(walk.reachedEnd);
    ASSERT_EQ(rgba, 75);
    EXPECT_LE(video::FrameBufferAllocations() - buffersBefore, mostQueued + 4);
    EXPECT_EQ(video::Nv12ConversionThreadsStarted(), threadsAfterFirst);
}

} // namespace
