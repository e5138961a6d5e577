// Films in each container opened for their picture and compared with
// ffprobe's view of the same packets.

#include "film_fixtures.h"
#include "support/http_test_server.h"
#include "video/codec_tables.h"
#include "video/container_sources.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using video::CodecKind;
using video::VideoOpenStatus;

struct SourceFilmCase {
    const char* name;
    const char* file;
    const char* codecArguments;
    CodecKind kind;
    bool presentationTimes;
    double frameDuration;           // 0 = the container gives none
    bool landsOnDecodeTime = false; // FLV seeks by decode time and reports it
    bool mpegSystem = false;        // times from the first packet; seeks land on a payload ahead of the target
    bool joinsFrames = false;       // untimed PES packets join the timed one before them
};

const SourceFilmCase kSourceFilms[] = {
    {"H264Mkv", "h264.mkv", "-c:v libx264 -preset ultrafast -bf 2", CodecKind::H264, true, 0.04},
    {"H264Avi", "h264.avi", "-c:v libx264 -preset ultrafast -bf 0", CodecKind::H264, false, 0.04},
    {"H264Flv", "h264.flv", "-c:v libx264 -preset ultrafast -bf 2", CodecKind::H264, true, 0, true},
    {"H264Mp4", "h264.mp4", "-c:v libx264 -preset ultrafast -bf 2", CodecKind::H264, true, 0.04},
    {"HevcMp4", "hevc.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=none -tag:v hvc1", CodecKind::Hevc,
     true, 0.04},
    {"Mpeg4Mov", "mpeg4.mov", "-c:v mpeg4 -bf 0", CodecKind::Mpeg4Visual, true, 0.04},
    {"H264Ts", "h264.ts", "-c:v libx264 -preset ultrafast -bf 2", CodecKind::H264, true, 0.04, false, true},
    {"Mpeg2Ts", "mpeg2.ts", "-c:v mpeg2video -bf 0", CodecKind::Mpeg2, true, 0.04, false, true},
    {"Mpeg2Ps", "mpeg2.mpg", "-c:v mpeg2video -bf 0 -f vob", CodecKind::Mpeg2, true, 0.04, false, true, true},
    {"Wmv1Asf", "wmv1.wmv", "-c:v wmv1", CodecKind::Wmv1, true, 0},
    {"HevcMkv", "hevc.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=0", CodecKind::Hevc,
     true, 0.04},
    {"Mpeg2Mkv", "mpeg2.mkv", "-c:v mpeg2video -bf 0", CodecKind::Mpeg2, true, 0.04},
    {"Mpeg4Avi", "mpeg4.avi", "-c:v mpeg4 -bf 0", CodecKind::Mpeg4Visual, false, 0.04},
    {"Mpeg4Mkv", "mpeg4.mkv", "-c:v mpeg4 -bf 0", CodecKind::Mpeg4Visual, true, 0.04},
    {"Vp9Webm", "vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8", CodecKind::Vp9, true, 0.04},
    {"Flv1Flv", "flv1.flv", "-c:v flv", CodecKind::Flv1, true, 0},
    {"MsMpeg4Avi", "msmpeg4.avi", "-c:v msmpeg4", CodecKind::Msmpeg4v3, false, 0.04},
};

class VideoSourceFilms : public ::testing::TestWithParam<SourceFilmCase> {
protected:
    // Every film of the table, made by one ffmpeg run.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-video");
        std::vector<std::pair<std::string, std::string>> films;
        for (const SourceFilmCase& c : kSourceFilms)
            films.emplace_back((*dir_ / c.file).string(), c.codecArguments);
        EXPECT_TRUE(videotest::MakeFilms(films));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::string film(const SourceFilmCase& c) {
        const std::string path = (*dir_ / c.file).string();
        std::ifstream existing(path);
        if (!existing) {
            EXPECT_TRUE(videotest::MakeFilm(path, c.codecArguments)) << c.name;
        }
        return path;
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* VideoSourceFilms::dir_ = nullptr;

struct ReadPacket {
    double time;
    bool keyframe;
    size_t size;
};

std::vector<ReadPacket> ReadAll(video::VideoPacketSource& source) {
    std::vector<ReadPacket> packets;
    std::vector<uint8_t> bytes;
    while (packets.size() < 10000 && source.readPacket(bytes))
        packets.push_back({source.lastPacketTime(), source.lastPacketIsKeyframe(), bytes.size()});
    return packets;
}

// Opens a film, checks what the container says of its track, reads every
// packet against ffprobe, and seeks to a time between two keyframes.
void CheckFilm(const std::string& path, const SourceFilmCase& c, const std::vector<videotest::ProbedPacket>& reference) {
    video::VideoTrackInfo info;
    VideoOpenStatus status = VideoOpenStatus::OpenFailed;
    std::unique_ptr<video::VideoPacketSource> source = video::OpenVideoPacketSource(path, info, status);
    ASSERT_TRUE(source) << c.name << " status " << static_cast<int>(status);
    EXPECT_EQ(status, VideoOpenStatus::Opening);
    EXPECT_EQ(info.codecKind, c.kind) << video::CodecDisplayName(info.codecKind);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
    EXPECT_EQ(info.hasPresentationTimes, c.presentationTimes);
    EXPECT_NEAR(info.frameDuration, c.frameDuration, 1e-6);

    const std::vector<ReadPacket> ours = ReadAll(*source);
    std::vector<double> keyframes, keyframeDecodeTimes;
    for (const videotest::ProbedPacket& p : reference) {
        if (!p.keyframe) continue;
        const double base = c.mpegSystem ? reference[0].time : 0.0;
        keyframes.push_back((c.presentationTimes ? p.time : p.dts) - base);
        keyframeDecodeTimes.push_back(p.dts - base);
    }
    if (c.joinsFrames) {
        // Program streams time a PES packet only now and then, and PES
        // packets do not end with pictures: the same bytes arrive, in
        // packets that start at timed PES packets, in time order.
        size_t ourBytes = 0, referenceBytes = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            ourBytes += ours[i].size;
            if (i > 0) {
                EXPECT_GT(ours[i].time, ours[i - 1].time) << c.name << " packet " << i;
            }
        }
        for (const videotest::ProbedPacket& p : reference)
            referenceBytes += p.size;
        EXPECT_EQ(ourBytes, referenceBytes);
        ASSERT_FALSE(ours.empty());
        EXPECT_TRUE(ours[0].keyframe);
        EXPECT_EQ(ours[0].time, 0.0);
    } else {
        ASSERT_EQ(ours.size(), reference.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            double expected = c.presentationTimes ? reference[i].time : reference[i].dts;
            if (c.mpegSystem) expected -= reference[0].time;
            EXPECT_NEAR(ours[i].time, expected, 0.0011) << c.name << " packet " << i;
            EXPECT_EQ(ours[i].keyframe, reference[i].keyframe) << c.name << " packet " << i;
            EXPECT_EQ(ours[i].size, reference[i].size) << c.name << " packet " << i;
        }
    }
    ASSERT_GE(keyframes.size(), 3u) << "the film should have a keyframe every 12 frames";

    const std::vector<double> index = source->keyframeTimes();
    if (!index.empty()) {
        ASSERT_EQ(index.size(), keyframes.size());
        for (size_t i = 0; i < index.size(); ++i)
            EXPECT_NEAR(index[i], keyframes[i], 0.0011);
    }

    // Between the second and third keyframe: lands on the second one and reads on from there.
    const double target = (keyframes[1] + keyframes[2]) / 2;
    double landed = -1;
    source->setSeekSnappedToKeyframe(false);
    ASSERT_TRUE(source->seek(target, &landed));
    std::vector<uint8_t> bytes;
    if (c.mpegSystem) {
        // The reader lands ahead of the target; the run-up reaches a keyframe at or before it.
        EXPECT_LE(landed, target);
        bool reached = false;
        while (!reached && source->readPacket(bytes)) {
            reached = c.joinsFrames ? source->lastPacketTime() >= keyframes[1] - 0.0011
                                    : source->lastPacketIsKeyframe() &&
                                          std::fabs(source->lastPacketTime() - keyframes[1]) < 0.0011;
        }
        EXPECT_TRUE(reached);
    } else {
        EXPECT_NEAR(landed, c.landsOnDecodeTime ? keyframeDecodeTimes[1] : keyframes[1], 0.0011);
        ASSERT_TRUE(source->readPacket(bytes));
        EXPECT_TRUE(source->lastPacketIsKeyframe());
        EXPECT_NEAR(source->lastPacketTime(), keyframes[1], 0.0011);
    }

    // A seek back to the start reads the first packet again.
    ASSERT_TRUE(source->seek(0.0, &landed));
    EXPECT_NEAR(landed, 0.0, 0.0011);
    ASSERT_TRUE(source->readPacket(bytes));
    EXPECT_EQ(bytes.size(), ours[0].size);
}

TEST_P(VideoSourceFilms, OpensReadsAndSeeksLikeFfprobe) {
    const SourceFilmCase& c = GetParam();
    const std::string path = film(c);
    const std::vector<videotest::ProbedPacket> reference = videotest::ProbePackets(path);
    ASSERT_FALSE(reference.empty()) << c.name;
    CheckFilm(path, c, reference);
}

// The same film served over HTTP with byte ranges opens and seeks like the file.
TEST_P(VideoSourceFilms, OpensOverRangeServer) {
    const SourceFilmCase& c = GetParam();
    const std::string path = film(c);
    const std::vector<videotest::ProbedPacket> reference = videotest::ProbePackets(path);
    testsupport::HttpTestServer server;
    testsupport::HttpScript script;
    script.body = testsupport::ReadFile(path);
    script.honourRange = true;
    script.acceptRanges = true;
    server.route(std::string("/") + c.file, script);
    CheckFilm(server.url(std::string("/") + c.file), c, reference);
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoSourceFilms, ::testing::ValuesIn(kSourceFilms),
                         [](const ::testing::TestParamInfo<SourceFilmCase>& info) { return std::string(info.param.name); });

} // namespace
