// Choosing the container of a film, the reasons given when nothing opens, and
// damaged films: a clear failure or a bounded read, never a crash or a hang.

#include "film_fixtures.h"
#include "video/container_sources.h"
#include "video/subtitle_text.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

namespace {

using video::CodecKind;
using video::VideoOpenStatus;

// Films and sounds are made once for the whole suite, because each ffmpeg run is slow next to the
// checks. The tests share them through the two static members, assert ok_ before using them, and
// write their altered copies into the same directory under names of their own, so no test changes
// a generated film that another one reads.
class OpenVideo : public ::testing::Test {
protected:
    // Success is only recorded in ok_ here; each test turns it into a failure of its own. The &&
    // skips the sound run when the films could not be made.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir("ulvo-video-open");
        const std::string d = dir_->str() + "/";
        const std::string tone = "-f lavfi -i sine=frequency=440:duration=1 ";
        // The films from one ffmpeg run, the sounds from one more.
        ok_ = videotest::MakeFilms({{d + "h264.mkv", "-c:v libx264 -preset ultrafast"},
                                    {d + "mpeg4.avi", "-c:v mpeg4"},
                                    {d + "h264.mp4", "-c:v libx264 -preset ultrafast"},
                                    {d + "h264.ts", "-c:v libx264 -preset ultrafast"},
                                    {d + "flv1.flv", "-c:v flv"},
                                    {d + "ffv1.avi", "-c:v ffv1"},
                                    {d + "mjpeg.mov", "-c:v mjpeg"},
                                    {d + "wmv2.wmv", "-c:v wmv2"},
                                    {d + "wmv1.wmv", "-c:v wmv1"}}) &&
              testmedia::Ffmpeg(tone + "-c:a wmav2 \"" + d + "sound.wma\" -c:a libvorbis \"" + d +
                                "sound.mka\" -c:a aac \"" + d + "sound.m4a\" -c:a libmp3lame \"" + d +
                                "sound.mp3\" -c:a mp2 -f mpegts \"" + d + "sound.ts\"");
        // 4096 times the byte 0x5A: content that matches no container, under an extension that
        // names none either.
        testsupport::WriteFile(d + "noise.bin",
                               testsupport::ReadFile(d + "sound.mp3").substr(0, 0) + std::string(4096, '\x5A'));
    }
    // The suite owns the directory through a raw pointer, so it has to be deleted here.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Joins names only: the file need not exist, which the "missing.mkv" row relies on. Valid only
    // between suite set-up and tear-down, as it dereferences dir_.
    static std::string path(const std::string& name) { return (*dir_ / name).string(); }
    // Writes the same bytes under another name, so a different result for the copy can come only
    // from its name.
    static std::string copy(const std::string& from, const std::string& to) {
        testsupport::WriteFile(path(to), testsupport::ReadFile(path(from)));
        return path(to);
    }
    static testsupport::TempDir* dir_;
    // Stays false unless both ffmpeg runs succeeded.
    static bool ok_;
};
testsupport::TempDir* OpenVideo::dir_ = nullptr;
bool OpenVideo::ok_ = false;

TEST_F(OpenVideo, ChoosesByExtensionThenContentAndSaysWhyNot) {
    ASSERT_TRUE(ok_);
    copy("h264.mkv", "matroska.avi");
    copy("h264.mkv", "matroska.DIVX");
    copy("h264.mkv", "matroska.bin");
    copy("h264.mkv", "matroska.wmv");
    copy("h264.mp4", "quicktime.dat");
    copy("sound.mka", "sound-as-mp3.mp3");
    copy("sound.mka", "sound.bin");
    copy("wmv1.wmv", "wmv1.asf");
    copy("wmv1.wmv", "wmv1.avi");
    copy("sound.wma", "sound.asf");
    // An MP4 whose only track has no track header is no video track.
    std::string mp4 = testsupport::ReadFile(path("h264.mp4"));
    // The first occurrence of the four letters is taken as the track header's type. The
    // replacement has the same length, so the box sizes and offsets of the file still hold and
    // only this one box becomes unknown.
    const size_t tkhd = mp4.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    testsupport::WriteFile(path("no-tkhd.mp4"), mp4.replace(tkhd, 4, "tkhX"));
    // The kind is compared only when a source comes back; in the rows that expect a refusal, H264
    // is just a filler. The codec name is compared in every row: an unknown codec still reports
    // its name, such as "FFV1", while the other refusals leave it empty.
    const struct {
        std::string file;
        VideoOpenStatus status;
        CodecKind kind;
        const char* codecName;
    } cases[] = {
        {"h264.mkv", VideoOpenStatus::Opening, CodecKind::H264, "V_MPEG4/ISO/AVC"},
        {"no-tkhd.mp4", VideoOpenStatus::NoVideo, CodecKind::H264, ""},
        {"matroska.avi", VideoOpenStatus::Opening, CodecKind::H264, "V_MPEG4/ISO/AVC"},
        {"matroska.DIVX", VideoOpenStatus::Opening, CodecKind::H264, "V_MPEG4/ISO/AVC"},
        {"matroska.bin", VideoOpenStatus::Opening, CodecKind::H264, "V_MPEG4/ISO/AVC"},
        {"matroska.wmv", VideoOpenStatus::Opening, CodecKind::H264, "V_MPEG4/ISO/AVC"},
        {"quicktime.dat", VideoOpenStatus::Opening, CodecKind::H264, "avc1"},
        {"mpeg4.avi", VideoOpenStatus::Opening, CodecKind::Mpeg4Visual, "FMP4"},
        {"h264.ts", VideoOpenStatus::Opening, CodecKind::H264, "H.264"},
        {"flv1.flv", VideoOpenStatus::Opening, CodecKind::Flv1, "Sorenson H.263 (flv1)"},
        {"sound.mka", VideoOpenStatus::NoVideo, CodecKind::H264, ""},
        {"sound.bin", VideoOpenStatus::NoVideo, CodecKind::H264, ""},
        {"sound-as-mp3.mp3", VideoOpenStatus::UnsupportedType, CodecKind::H264, ""},
        {"sound.mp3", VideoOpenStatus::UnsupportedType, CodecKind::H264, ""},
        {"sound.m4a", VideoOpenStatus::UnsupportedType, CodecKind::H264, ""},
        {"sound.ts", VideoOpenStatus::NoVideo, CodecKind::H264, ""},
        {"noise.bin", VideoOpenStatus::UnsupportedType, CodecKind::H264, ""},
        {"ffv1.avi", VideoOpenStatus::UnknownCodec, CodecKind::H264, "FFV1"},
        {"mjpeg.mov", VideoOpenStatus::UnknownCodec, CodecKind::H264, "jpeg"},
        {"wmv2.wmv", VideoOpenStatus::Opening, CodecKind::Wmv2, "WMV2"},
        {"wmv1.asf", VideoOpenStatus::Opening, CodecKind::Wmv1, "WMV1"},
        // Named as AVI, the AVI opener speaks; content never chooses ASF.
        {"wmv1.avi", VideoOpenStatus::NoVideo, CodecKind::H264, ""},
        {"sound.asf", VideoOpenStatus::NoVideo, CodecKind::H264, ""},
        {"missing.mkv", VideoOpenStatus::NoVideo, CodecKind::H264, ""},
    };
    for (const auto& c : cases) {
        video::VideoTrackInfo info;
        // No row expects NoTrack, so a call that forgot to set the status would fail in every row.
        // The info is new for each film as well, so no codec name carries over from the row
        // before.
        VideoOpenStatus status = VideoOpenStatus::NoTrack;
        auto source = video::OpenVideoPacketSource(path(c.file), info, status);
        EXPECT_EQ(status, c.status) << c.file;
        // A source is returned exactly when the status is Opening; callers may test either.
        EXPECT_EQ(source != nullptr, c.status == VideoOpenStatus::Opening) << c.file;
        EXPECT_EQ(info.codecName, c.codecName) << c.file;
        if (source) {
            EXPECT_EQ(info.codecKind, c.kind) << c.file;
        }
    }
    video::VideoTrackInfo info;
    // Starts from the success value, so the empty path passes only if the call really overwrites
    // it with NoTrack.
    VideoOpenStatus status = VideoOpenStatus::Opening;
    EXPECT_EQ(video::OpenVideoPacketSource("", info, status), nullptr);
    EXPECT_EQ(status, VideoOpenStatus::NoTrack);
}

// Of the codec configuration boxes in an MP4 sample entry, the first one counts: here the film's real configuration
// stored as "hvcC", followed by its bitrate box relabelled "avcC".
TEST_F(OpenVideo, TheFirstConfigurationBoxOfAnMp4SampleEntryCounts) {
    ASSERT_TRUE(ok_);
    video::VideoTrackInfo original, reordered;
    VideoOpenStatus status = VideoOpenStatus::NoTrack;
    // Only the track info is kept; the returned source is dropped at the end of the statement.
    ASSERT_TRUE(video::OpenVideoPacketSource(path("h264.mp4"), original, status));
    // With an empty configuration the comparison at the end would also hold for a reader that
    // found nothing.
    ASSERT_FALSE(original.codecPrivate.empty());
    std::string mp4 = testsupport::ReadFile(path("h264.mp4"));
    // The search starts at the sample description because "avc1" can also stand near the start of
    // the file, as a brand in its ftyp box. Had one of these searches failed, the later ones would
    // start at npos and find nothing, so the two assertions below cover them all.
    const size_t entry = mp4.find("avc1", mp4.find("stsd"));
    const size_t avcC = mp4.find("avcC", entry), btrt = mp4.find("btrt", entry);
    ASSERT_NE(avcC, std::string::npos);
    ASSERT_NE(btrt, std::string::npos);
    // Both positions were found before anything changed, and each name is replaced by one of equal
    // length, so the second position is still right after the first replacement.
    mp4.replace(avcC, 4, "hvcC").replace(btrt, 4, "avcC");
    testsupport::WriteFile(path("config-order.mp4"), mp4);
    ASSERT_TRUE(video::OpenVideoPacketSource(path("config-order.mp4"), reordered, status));
    EXPECT_EQ(reordered.codecKind, CodecKind::H264);
    // The bytes must be those of the box now called "hvcC". A reader that looked for the name
    // "avcC" would return the bitrate numbers instead.
    EXPECT_EQ(reordered.codecPrivate, original.codecPrivate);
}

// Every film cut short and every film with bytes overwritten: opening fails
// with a reason, or the film opens and reading ends by itself.
TEST_F(OpenVideo, DamagedFilmsFailClearly) {
    ASSERT_TRUE(ok_);
    // A fixed seed gives the same damage on each run for the same films, so a reported damage
    // number can be reproduced.
    std::mt19937 random(27);
    for (const char* name : {"h264.mkv", "mpeg4.avi", "h264.mp4", "h264.ts", "flv1.flv", "wmv1.wmv"}) {
        const std::string whole = testsupport::ReadFile(path(name));
        // The damaged copy keeps its extension, since the choice of container begins with it.
        const std::string extension = std::filesystem::path(name).extension().string();
        std::vector<std::string> damaged;
        // From an empty file, through cuts inside the first headers, to a film that lacks only its
        // last byte.
        for (size_t cut :
             {size_t{0}, size_t{7}, size_t{100}, size_t{1000}, whole.size() / 3, whole.size() / 2, whole.size() - 1})
            damaged.push_back(whole.substr(0, cut));
        // Each round starts again from the whole film, so damage does not add up. Positions may
        // repeat and a new byte may equal the old one, so at most 40 bytes differ.
        for (int round = 0; round < 6; ++round) {
            std::string bytes = whole;
            for (int k = 0; k < 40; ++k)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            damaged.push_back(bytes);
        }
        // An AVI picture chunk whose header claims far more than its index entry: read as it would run on
        // through the chunks after it.
        if (const size_t movi = whole.find("movi"); extension == ".avi" && movi != std::string::npos) {
            // Takes the second "00dc" after "movi", leaving the first picture chunk intact. The
            // size field follows the four letters of the name, hence the + 4 when it is
            // overwritten below.
            const size_t chunk = whole.find("00dc", whole.find("00dc", movi) + 4);
            ASSERT_NE(chunk, std::string::npos);
            std::string bytes = whole;
            const uint32_t claimed = static_cast<uint32_t>(whole.size() / 2);
            std::memcpy(&bytes[chunk + 4], &claimed, 4);
            damaged.push_back(bytes);
        }
        // Numbers in the messages: 0 to 6 are the cuts, 7 to 12 the overwritten films, and 13, for
        // AVI only, the chunk with the false size.
        for (size_t i = 0; i < damaged.size(); ++i) {
            const std::string file = path("damaged" + std::to_string(i) + extension);
            testsupport::WriteFile(file, damaged[i]);
            video::VideoTrackInfo info;
            VideoOpenStatus status = VideoOpenStatus::NoTrack;
            auto source = video::OpenVideoPacketSource(file, info, status);
            if (!source) {
                EXPECT_NE(status, VideoOpenStatus::Opening) << name << " damage " << i;
                continue;
            }
            std::vector<uint8_t> packet;
            size_t packets = 0, bytes = 0;
            // The cap turns a reader that hands out packets without end into a failed expectation
            // below instead of a loop that never finishes.
            while (packets < 100000 && source->readPacket(packet)) {
                ++packets;
                bytes += packet.size();
            }
            EXPECT_LT(packets, 100000u) << name << " damage " << i;
            // Measured against the undamaged film: a false size must not make the reader hand out
            // the same bytes over and over.
            EXPECT_LE(bytes, whole.size()) << name << " damage " << i;
            // Seeking is tried after reading to the end. It may fail, but if it reports success it
            // must also have stored a position, because -1 fails the lower bound.
            double landed = -1;
            if (source->seek(1.0, &landed)) {
                EXPECT_GE(landed, 0.0);
                EXPECT_LE(landed, 2.5);
            }
        }
    }
}

// Text subtitles inside a Matroska film come out while the picture is read.
TEST_F(OpenVideo, CollectsMatroskaTextSubtitles) {
    ASSERT_TRUE(ok_);
    const std::string srt = path("cues.srt");
    testsupport::WriteFile(srt, "1\n00:00:00,200 --> 00:00:00,900\n<i>Dobrý</i> den\n\n2\n00:00:01,000 --> "
                                "00:00:01,500\nTom &amp; Jerry\n");
    const std::string film = path("subtitled.mkv");
    // The maps put the picture first and the subtitles second. Matroska tracks are numbered from 1
    // here, so the subtitles are the track 2 selected below.
    ASSERT_TRUE(testmedia::Ffmpeg("-i \"" + path("h264.mkv") + "\" -i \"" + srt +
                                  "\" -map 0 -map 1 -c:v copy -c:s srt \"" + film + "\""));
    video::VideoTrackInfo info;
    VideoOpenStatus status;
    auto source = video::OpenVideoPacketSource(film, info, status);
    ASSERT_TRUE(source);
    // Before a track is selected there is nothing to take: the call returns false and must leave
    // the caller's list alone.
    std::vector<video::SubtitleCue> untouched = {{9, 9, "keep"}};
    EXPECT_FALSE(source->takeSubtitleCues(untouched));
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_TRUE(source->selectSubtitleTrack(2));
    std::vector<video::SubtitleCue> cues, taken;
    std::vector<uint8_t> packet;
    while (source->readPacket(packet)) {
        // Cues are gathered after each packet. The total of two also shows that a call does not
        // repeat earlier cues: if the first gave one cue and the second gave both, three would be
        // counted.
        if (source->takeSubtitleCues(taken)) cues.insert(cues.end(), taken.begin(), taken.end());
    }
    ASSERT_EQ(cues.size(), 2u);
    // Two milliseconds of slack for the rounding of times on their way through the container.
    EXPECT_NEAR(cues[0].start, 0.2, 0.002);
    EXPECT_NEAR(cues[0].end, 0.9, 0.002);
    // The cue text arrives with its markup; removing the tags and decoding "&amp;" is a separate
    // step done by the caller.
    EXPECT_EQ(video::CleanHtmlSubtitleText(cues[0].text), "Dobrý den");
    EXPECT_EQ(video::CleanHtmlSubtitleText(cues[1].text), "Tom & Jerry");
}

} // namespace
