// The system source reader through the program's decoder: files the program
// does not parse itself (WMA, AAC in MP4 and ADTS) against ffmpeg's decoding
// of the same file, seeking against continuous reading, refusals and the
// open deadline.

#include "audio/decode/system_source_reader.h"
#include "container_media.h"
#include "media/containers/decoder_backends.h"
#include "media/containers/track_lists.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using containertest::DecodeWithFfmpeg;
using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;
using containertest::ToneInput;

struct Case {
    const char* name; // file name; its extension picks the container
    int channels;
    int rate;
    const char* encode; // ffmpeg output options
};

const Case kCases[] = {
    {"aac.m4a", 2, 44100, "-c:a aac -b:a 128k"},        {"aac_mono.m4a", 1, 48000, "-c:a aac -b:a 96k"},
    {"aac_51.m4a", 6, 48000, "-c:a aac -b:a 384k"},     {"aac_51.mov", 6, 48000, "-c:a aac -b:a 384k"},
    {"adts.aac", 2, 44100, "-c:a aac -b:a 128k"},       {"wma2.wma", 2, 44100, "-c:a wmav2 -b:a 128k"},
    {"wma1_mono.wma", 1, 22050, "-c:a wmav1 -b:a 64k"},
};

TEST(SystemSourceReader, DecodesLikeFfmpegAndSeeksLikeContinuousReading) {
    testsupport::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(Ffmpeg(ToneInput(c.channels, c.rate) + c.encode + " " + path));
        const auto ours = DecodeWithProgram(path);
        ASSERT_TRUE(ours.ok);
        EXPECT_EQ(ours.backend, "custom");
        ASSERT_EQ(ours.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(ours.rate, static_cast<uint32_t>(c.rate));
        const auto reference = DecodeWithFfmpeg(dir, path);
        ASSERT_FALSE(reference.empty());
        // Two seconds were encoded: the priming is gone and the padding is cut (within one codec frame for formats
        // that do not record their exact length).
        EXPECT_NEAR(static_cast<double>(ours.frames()), 2.0 * c.rate, 2048.0);
        // Sample for sample what ffmpeg decodes (same channel order, no shift).
        EXPECT_GT(SnrDb(reference, ours.samples, ours.channels), 90.0);

        for (uint64_t target :
             {uint64_t(1), static_cast<uint64_t>(c.rate * 0.77), static_cast<uint64_t>(c.rate * 1.5) + 13}) {
            const auto sought = DecodeWithProgram(path, target, 4096);
            ASSERT_TRUE(sought.ok) << target;
            ASSERT_EQ(sought.frames(), 4096u) << target;
            std::vector<float> expected(ours.samples.begin() + static_cast<std::ptrdiff_t>(target * c.channels),
                                        ours.samples.end());
            expected.resize(sought.samples.size());
            EXPECT_GT(SnrDb(expected, sought.samples, ours.channels), 60.0) << "seek to " << target;
        }
    }
}

// AAC written without an edit list: the same packets as with one, so the edit-listed file's decoding is the sound
// as it should come out. Multichannel AAC loses the encoder's 1024 frames of priming (one second of sound is 48,000
// frames from the first on, seeks count from there); stereo is left as the decoder gives it.
TEST(SystemSourceReader, DropsThePrimingOfMultichannelAacWithoutAnEditList) {
    testsupport::TempDir dir;
    struct Row {
        int channels;
        int64_t primingKept; // frames before the sound in the file without an edit list
    } rows[] = {{6, 0}, {2, 1024}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channels);
        const std::string base = "aac" + std::to_string(row.channels);
        const std::string listed = (dir / (base + "_edit.m4a")).string(), bare = (dir / (base + "_bare.m4a")).string();
        const std::string encode = "-c:a aac -b:a " + std::to_string(64 * row.channels) + "k ";
        ASSERT_TRUE(Ffmpeg(ToneInput(row.channels, 48000, 1.0) + encode + listed));
        ASSERT_TRUE(Ffmpeg(ToneInput(row.channels, 48000, 1.0) + encode + "-use_editlist 0 " + bare));
        const auto expected = DecodeWithProgram(listed);
        ASSERT_TRUE(expected.ok);
        ASSERT_EQ(expected.frames(), 48000u);
        const auto ours = DecodeWithProgram(bare);
        ASSERT_TRUE(ours.ok);
        ASSERT_EQ(ours.channels, static_cast<uint32_t>(row.channels));
        EXPECT_EQ(static_cast<int64_t>(ours.frames()), 48000 + row.primingKept);
        EXPECT_GT(SnrDb(expected.samples, ours.samples, ours.channels, row.primingKept), 90.0);
        // The sound is there from the first frame on.
        std::vector<float> head(expected.samples.begin(), expected.samples.begin() + 256 * row.channels);
        std::vector<float> oursHead(ours.samples.begin() + row.primingKept * row.channels,
                                    ours.samples.begin() + (row.primingKept + 256) * row.channels);
        EXPECT_GT(SnrDb(head, oursHead, ours.channels), 90.0);
        double energy = 0;
        for (float v : oursHead)
            energy += static_cast<double>(v) * v;
        EXPECT_GT(energy, 0.5) << "a tone of 0.3 from the start";
        for (uint64_t target : {uint64_t(1), uint64_t(36960), uint64_t(47000)}) {
            const auto sought = DecodeWithProgram(bare, target, 512);
            ASSERT_TRUE(sought.ok) << target;
            ASSERT_EQ(sought.frames(), 512u) << target;
            std::vector<float> from(ours.samples.begin() + static_cast<std::ptrdiff_t>(target * ours.channels),
                                    ours.samples.begin() + static_cast<std::ptrdiff_t>((target + 512) * ours.channels));
            EXPECT_GT(SnrDb(from, sought.samples, ours.channels), 60.0) << "seek to " << target;
        }
    }
}

TEST(SystemSourceReader, RefusesFilesWithoutAudioAndAddresses) {
    testsupport::TempDir dir;
    const std::string video = (dir / "video_only.mp4").string();
    ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=black:s=64x64:d=1 -c:v mpeg4 " + video));
    const std::string text = (dir / "text.m4a").string();
    testsupport::WriteFile(dir / "text.m4a", std::string(4000, 'x'));
    for (const std::string& path : {video, text, std::string("http://127.0.0.1:1/a.m4a")}) {
        audio::SystemSourceReader* reader = nullptr;
        EXPECT_EQ(audio::OpenSystemSourceReader(path, -1, 15000, &reader), audio::core::Result::NoBackend) << path;
        EXPECT_EQ(reader, nullptr);
        EXPECT_FALSE(DecodeWithProgram(path).ok) << path;
    }
}

TEST(SystemSourceReader, ListsTracksAndOpensTheChosenOneOrElseTheFirst) {
    testsupport::TempDir dir;
    const std::string path = (dir / "two.m4a").string();
    // Track 0 mono AAC, track 1 stereo AC-3 in Swedish.
    ASSERT_TRUE(Ffmpeg(ToneInput(1, 48000) + ToneInput(2, 48000) +
                       "-map 0:a -map 1:a -c:a:0 aac -c:a:1 ac3 -metadata:s:a:1 language=swe " + path));
    const auto tracks = audio::ListSystemAudioTracks(path);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].id, 0);
    EXPECT_EQ(tracks[0].codec, "AAC");
    EXPECT_EQ(tracks[0].channels, 1);
    EXPECT_TRUE(tracks[0].decodable);
    EXPECT_EQ(tracks[1].id, 1);
    EXPECT_EQ(tracks[1].codec, "AC-3");
    EXPECT_EQ(tracks[1].language, "swe");
    EXPECT_EQ(tracks[1].sampleRate, 48000);
    EXPECT_TRUE(tracks[1].decodable) << "the system decoder plays AC-3";
    EXPECT_TRUE(audio::ListSystemAudioTracks((dir / "missing.m4a").string()).empty());
    // A format no reader of ours lists is listed as the system decoder sees it.
    const std::string wma = (dir / "one.wma").string();
    ASSERT_TRUE(Ffmpeg(ToneInput(2, 44100) + "-c:a wmav2 " + wma));
    const auto listed = audio::ListAudioTracks(wma);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].channels, 2);
    EXPECT_TRUE(listed[0].decodable);
    for (auto [track, channels] : {std::pair{-1, 1u}, {0, 1u}, {1, 2u}, {7, 1u}}) {
        audio::SystemSourceReader* reader = nullptr;
        ASSERT_EQ(audio::OpenSystemSourceReader(path, track, 15000, &reader), audio::core::Result::Success) << track;
        EXPECT_EQ(reader->file.channels(), channels) << track;
        delete reader;
    }
}

TEST(SystemSourceReader, GivesUpAfterTheDeadlineAndTheWorkerCleansUp) {
    testsupport::TempDir dir;
    // A pipe without a writer: opening it blocks until someone writes.
    const std::string path = (dir / "hang.m4a").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    audio::SystemSourceReader* reader = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(audio::OpenSystemSourceReader(path, -1, 300, &reader), audio::core::Result::NoBackend);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(reader, nullptr);
    // Release the hung worker: it fails on the empty pipe and frees its reader.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    close(fd);
}

} // namespace
