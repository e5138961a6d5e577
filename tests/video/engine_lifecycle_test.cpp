// The engine's opening and status, the queue capacity rule, the source kind of the log lines, and the decoder
// selection with the system decoder's packet framing.

#include "audio/decode/decoder_settings.h"
#include "platform/process_monitor.h"
#include "support/wait.h"
#include "video/decoder_selection.h"
#include "video/own_first_decoder.h"
#include "video/engine_support.h"
#include "video/film_walker.h"
#include "video/system_decoder.h"
#include "video/video_stream.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using video::CodecKind;
using video::VideoOpenStatus;
using video::VideoStream;

TEST(VideoStreamOpen, AnEmptyPathLeavesTheEngineClosed) {
    VideoStream engine;
    EXPECT_FALSE(engine.open("", -1));
    EXPECT_EQ(engine.openStatus(), VideoOpenStatus::NoTrack);
    EXPECT_FALSE(engine.isOpening());
    video::VideoFrame f;
    EXPECT_FALSE(engine.takeFrame(0.0, f));
}

TEST(VideoStreamOpen, FailuresReportTheirStatusAndCodec) {
    testsupport::TempDir dir;
    // Flash Screen Video in FLV: a codec no decoder of the program takes.
    const std::string screen = (dir / "screen.flv").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(screen, "-c:v flashsv", 64, 48, 0.5));
    const std::string text = (dir / "notes.mkv").string();
    ASSERT_EQ(testsupport::RunCommand("echo hello > \"" + text + "\""), 0);
    struct Case {
        std::string path;
        VideoOpenStatus status;
        const char* codec;
    } cases[] = {
        // The fallback is off, so nothing decodes it; the failure names the decoder it would need.
        {screen, VideoOpenStatus::DecoderMissing, "externí ffmpeg"},
        {(dir / "missing.mp4").string(), VideoOpenStatus::OpenFailed, nullptr},
        {text, VideoOpenStatus::OpenFailed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        VideoStream engine;
        ASSERT_TRUE(engine.open(c.path, -1));
        EXPECT_FALSE(video::WaitForOpen(engine));
        EXPECT_FALSE(engine.isOpening());
        EXPECT_NE(engine.openStatus(), VideoOpenStatus::Opening);
        if (c.codec) {
            EXPECT_EQ(engine.openStatus(), c.status);
            EXPECT_EQ(engine.codecName(), c.codec);
        }
        engine.close();
        EXPECT_EQ(engine.openStatus(), VideoOpenStatus::NoTrack);
    }
}

// A film walked as fast as it decodes: the walking thread sleeps until the reader queues the next picture (or the
// film ends) instead of polling, which took the processor from the decoder dozens of times per picture when both
// shared one core.
TEST(VideoStreamOpen, AWalkSleepsUntilThePictureIsQueued) {
    testsupport::TempDir dir;
    const std::string film = (dir / "walk.mp4").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(film, "-c:v libx264 -pix_fmt yuv420p", 640, 480, 2.0));
    VideoStream engine;
    EXPECT_TRUE(engine.waitForPicture(30)); // nothing open: nothing to wait for
    ASSERT_TRUE(engine.open(film, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    ASSERT_TRUE(engine.waitForPicture(30));
    EXPECT_GT(engine.queuedFrames(), 0u);
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const video::FilmWalk walk = video::WalkFilm(engine, 0, -1, [](const video::VideoFrame&) { return true; });
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_TRUE(walk.reachedEnd);
    EXPECT_EQ(walk.pictures, 50);
    // A sleep or two per picture (waiting for it, and perhaps for the lock the reader holds as it queues it); a poll
    // every 200 us made several per picture, more on a busy machine.
    EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 3 * walk.pictures + 20);
    // At the end the wait answers at once, with nothing queued.
    EXPECT_TRUE(engine.waitForPicture(30));
    EXPECT_TRUE(engine.atEnd());
    engine.close();
    EXPECT_TRUE(engine.waitForPicture(30));
}

TEST(VideoStreamOpen, ReopeningAndClosingMidFilm) {
    testsupport::TempDir dir;
    const std::string a = (dir / "a.mp4").string(), b = (dir / "b.mkv").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(a, "-c:v libx264 -pix_fmt yuv420p", 320, 240, 2.0));
    ASSERT_TRUE(videotest::MakeMovingFilm(b, "-c:v libx264 -pix_fmt yuv420p", 176, 144, 2.0));
    VideoStream engine;
    ASSERT_TRUE(engine.open(a, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    EXPECT_EQ(engine.width(), 320);
    EXPECT_EQ(engine.codecDisplayName(), "H.264");
    EXPECT_NEAR(engine.duration(), 2.0, 0.05);
    EXPECT_EQ(video::WalkFilm(engine, 0, 3, [](const video::VideoFrame&) { return true; }).pictures, 3);
    // A second film replaces the first while the reader is busy decoding ahead.
    ASSERT_TRUE(engine.open(b, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    EXPECT_EQ(engine.width(), 176);
    video::VideoFrame f;
    EXPECT_EQ(video::WalkFilm(engine, 0, 1,
                              [&](const video::VideoFrame& x) {
                                  f = x;
                                  return true;
                              })
                  .pictures,
              1);
    EXPECT_EQ(f.width, 176u);
    ASSERT_TRUE(testsupport::WaitFor([&] { return engine.queuedFrames() > 0; }));
    EXPECT_GT(platform::MemoryUsage(platform::MemoryCounter::VideoFrames), 0);
    engine.close();
    EXPECT_FALSE(engine.isAbandoned());
    EXPECT_EQ(engine.queuedFrames(), 0u);
    // Nothing of the film is left counted in the process's memory counters.
    EXPECT_EQ(platform::MemoryUsage(platform::MemoryCounter::VideoFrames), 0);
    EXPECT_EQ(platform::MemoryUsage(platform::MemoryCounter::VideoPackets), 0);
}

TEST(VideoStreamLetterbox, HandedOutPicturesSettleOnTheFilmsBars) {
    testsupport::TempDir dir;
    const std::string film = (dir / "bars.mp4").string();
    // 160x80 of picture with 20-pixel black bars above and below, 200 pictures.
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=160x80:rate=50:duration=4 -vf pad=160:120:0:20:black "
                                  "-c:v libx264 -pix_fmt yuv420p \"" +
                                  film + "\""));
    VideoStream engine;
    ASSERT_TRUE(engine.open(film, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    const auto walk = video::WalkFilm(engine, 0, 191, [](const video::VideoFrame&) { return true; });
    ASSERT_EQ(walk.pictures, 191);
    EXPECT_FALSE(engine.hasLetterbox());
    EXPECT_EQ(video::WalkFilm(engine, 191 * 0.02, 1, [](const video::VideoFrame&) { return true; }).pictures, 1);
    ASSERT_TRUE(engine.hasLetterbox());
    EXPECT_NEAR(engine.letterboxBars().top, 20, 1);
    EXPECT_NEAR(engine.letterboxBars().bottom, 20, 1);
    EXPECT_EQ(engine.letterboxBars().left, 0u);
    EXPECT_EQ(engine.letterboxBars().right, 0u);
}

TEST(VideoStreamQueue, CapacityFollowsThePictureSize) {
    EXPECT_EQ(VideoStream::CapacityForPictureBytes(1920 * 1080 * 4), 6u);
    EXPECT_EQ(VideoStream::CapacityForPictureBytes(640 * 360 * 4), 36u);
    EXPECT_EQ(VideoStream::CapacityForPictureBytes(320 * 240 * 3 / 2), 48u);
    EXPECT_EQ(VideoStream::CapacityForPictureBytes(0), 6u); // on the graphics card
}

TEST(VideoStreamLog, SourceKindOfThePath) {
    EXPECT_STREQ(VideoStream::SourceKind("HTTP://server/Film.M3U8?token=1"),
                 "HLS transkod (previji se znovuotevrenim)");
    EXPECT_STREQ(VideoStream::SourceKind("https://server/film.mkv"), "sit HTTP");
    EXPECT_STREQ(VideoStream::SourceKind("/home/user/film.m3u8"), "mistni soubor");
    EXPECT_STREQ(VideoStream::SourceKind("http://a#x.m3u8"), "sit HTTP");
}

TEST(DecoderSelection, OwnCodecsNeverReachTheSystemDecoder) {
    // Screen and legacy codecs go to their own factories: their own decoder; MS-MPEG4 v3 and WMV1 their own
    // first, with the system decoder behind it.
    for (CodecKind kind : {CodecKind::Msmpeg4v3, CodecKind::Wmv1}) {
        const auto decoder = video::CreateVideoDecoder(kind, 320, 240, {});
        EXPECT_NE(dynamic_cast<video::OwnFirstDecoder*>(decoder.get()), nullptr) << video::CodecDisplayName(kind);
    }
    for (CodecKind kind : {CodecKind::MsVideo1, CodecKind::Flv1, CodecKind::Tscc2}) {
        const auto decoder = video::CreateVideoDecoder(kind, 320, 240, {});
        ASSERT_NE(decoder, nullptr) << video::CodecDisplayName(kind);
        EXPECT_EQ(dynamic_cast<video::VideoDecoderSystem*>(decoder.get()), nullptr) << video::CodecDisplayName(kind);
    }
    EXPECT_NE(video::CreateVideoDecoder(CodecKind::Ffmpeg, 320, 240, {}), nullptr);
    EXPECT_NE(video::CreateVideoDecoder(CodecKind::Mpeg2, 320, 240, {}), nullptr);
    // VC-1 without its sequence header: the system decoder refuses it, and neither the graphics card (not
    // available here) nor an own VC-1 decoder takes over.
    EXPECT_EQ(video::CreateVideoDecoder(CodecKind::Vc1, 320, 240, {}), nullptr);
    EXPECT_TRUE(video::CanDecodeVideoCodec(CodecKind::Hevc));
    EXPECT_TRUE(video::CanDecodeVideoCodec(CodecKind::Wmv3));
    EXPECT_FALSE(video::CanDecodeVideoCodec(CodecKind::Tscc2));
}

TEST(DecoderSelection, HighProfileH264TheOwnDecoderCannotTakeGoesToTheSystemDecoder) {
    // An avcC record with profile byte 110 (High 10) whose sets the own decoder cannot read is decoded by
    // libavcodec, as is 100 (High).
    std::vector<uint8_t> avcc = {1, 110, 0, 30, 0xFF, 0xE0, 0};
    EXPECT_NE(video::CreateVideoDecoder(CodecKind::H264, 320, 240, avcc), nullptr);
    avcc[1] = 100;
    EXPECT_NE(video::CreateVideoDecoder(CodecKind::H264, 320, 240, avcc), nullptr);
}

TEST(SystemDecoderFraming, LengthPrefixedUnitsBecomeAnnexBWithTheParameterSets) {
    // avcC: 4-byte lengths, one SPS (67 aa), one PPS (68 bb).
    const std::vector<uint8_t> avcc = {1, 100, 0, 30, 0xFF, 0xE1, 0, 2, 0x67, 0xAA, 1, 0, 2, 0x68, 0xBB};
    video::VideoDecoderSystem d;
    ASSERT_TRUE(d.init(CodecKind::H264, 64, 64, avcc));
    EXPECT_EQ(d.nalLengthSize(), 4);
    const std::vector<uint8_t> packet = {0, 0, 0, 2, 0x41, 0x01, 0, 0, 0, 1, 0x41};
    const std::vector<uint8_t> first = d.prepareInput(packet.data(), packet.size(), false);
    EXPECT_EQ(first, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB,
                                           0, 0, 0, 1, 0x41, 0x01, 0, 0, 0, 1, 0x41}));
    // Later ordinary packets go without the sets; an IDR unit brings them back.
    EXPECT_EQ(d.prepareInput(packet.data(), packet.size(), false).size(), 11u);
    const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x65};
    EXPECT_EQ(d.prepareInput(idr.data(), idr.size(), false).size(), 12u + 5u);

    // A container that claims length prefixes for Annex B packets is caught on the first packet.
    video::VideoDecoderSystem e;
    ASSERT_TRUE(e.init(CodecKind::H264, 64, 64, avcc));
    const std::vector<uint8_t> annexB = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x41, 0x9A};
    const auto& out = e.prepareInput(annexB.data(), annexB.size(), true);
    EXPECT_EQ(e.nalLengthSize(), 0);
    ASSERT_EQ(out.size(), 12u + annexB.size());
    EXPECT_TRUE(std::equal(annexB.begin(), annexB.end(), out.begin() + 12));
}

TEST(SystemDecoderGpu, WithGpuDecodingOnPicturesStillComeFromTheProcessor) {
    testsupport::TempDir dir;
    const std::string film = (dir / "gpu.mp4").string();
    ASSERT_TRUE(videotest::MakeMovingFilm(film, "-c:v libx264 -pix_fmt yuv420p", 128, 96, 1.0));
    video::SetGpuDecodingEnabled(true);
    VideoStream engine;
    ASSERT_TRUE(engine.open(film, -1));
    ASSERT_TRUE(video::WaitForOpen(engine));
    video::VideoFrame f;
    EXPECT_EQ(video::WalkFilm(engine, 0, 1,
                              [&](const video::VideoFrame& x) {
                                  f = x;
                                  return true;
                              })
                  .pictures,
              1);
    video::SetGpuDecodingEnabled(false);
    EXPECT_EQ(f.sharedHandle, 0u);
    EXPECT_FALSE(f.gpuPlace);
    EXPECT_EQ(f.rgba.size(), 128u * 96 * 4);
}

} // namespace
