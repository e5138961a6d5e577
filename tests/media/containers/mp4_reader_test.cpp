// The MP4 reader on files made by ffmpeg: track lists and choice, edit-list
// priming, fragmented files, timed text.

#include "container_media.h"
#include "media/containers/mp4_reader.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using containertest::DecodeWithFfmpeg;
using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;

std::string Tone(double hz, int rate = 48000) {
    return "-f lavfi -i \"sine=f=" + std::to_string(hz) + ":r=" + std::to_string(rate) + ":d=1\" ";
}

// Frequency of a mono or first-channel tone by zero crossings.
double Frequency(const std::vector<float>& s, uint32_t channels, uint32_t rate) {
    int crossings = 0;
    const size_t frames = s.size() / channels;
    for (size_t i = 1; i < frames; ++i)
        if ((s[(i - 1) * channels] < 0) != (s[i * channels] < 0)) ++crossings;
    return frames ? crossings / 2.0 * rate / static_cast<double>(frames) : 0;
}

TEST(Mp4Reader, TracksAreListedAndEachCanBeChosen) {
    testsupport::TempDir dir("mp4tracks");
    const std::string twoAc3 = (dir / "two.mp4").string();
    ASSERT_TRUE(Ffmpeg(Tone(440) + Tone(1000) + "-map 0 -map 1 -c:a ac3 -metadata:s:a:1 language=ger " + twoAc3));
    const auto tracks = audio::ListMp4AudioTracks(twoAc3);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].codec, "AC-3");
    EXPECT_EQ(tracks[1].language, "ger");
    EXPECT_TRUE(tracks[1].decodable);
    for (int index : {0, 1}) {
        auto reader = std::make_unique<audio::Mp4Reader>();
        ASSERT_TRUE(reader->openAudio(twoAc3, index));
        EXPECT_EQ(reader->selectedTrack, index);
        std::vector<float> out(48000 * reader->channels);
        uint64_t got = 0;
        reader->readFrames(out.data(), 48000, &got);
        out.resize(got * reader->channels);
        EXPECT_NEAR(Frequency(out, reader->channels, reader->sampleRate), index ? 1000 : 440, 15);
    }

    // AAC ahead of AC-3: the automatic choice and a choice of the AAC track
    // leave the file to the system decoder; asking for the AC-3 track plays it.
    const std::string mixed = (dir / "mixed.mov").string();
    ASSERT_TRUE(Ffmpeg(Tone(440) + Tone(1000) + "-map 0 -map 1 -c:a:0 aac -c:a:1 ac3 " + mixed));
    const auto mixedTracks = audio::ListMp4AudioTracks(mixed);
    ASSERT_EQ(mixedTracks.size(), 2u);
    EXPECT_EQ(mixedTracks[0].codec, "AAC");
    EXPECT_FALSE(mixedTracks[0].decodable);
    auto reader = std::make_unique<audio::Mp4Reader>();
    EXPECT_FALSE(reader->openAudio(mixed, -1));
    EXPECT_EQ(reader->stream, nullptr) << "a refused open leaves the reader closed";
    ASSERT_TRUE(reader->openAudio(mixed, 1));
    EXPECT_EQ(reader->selectedTrack, 1);
    reader->close();
    EXPECT_FALSE(reader->openAudio(mixed, 0)) << "a chosen AAC track is not passed over to the AC-3 one";
}

TEST(Mp4Reader, EditListPrimingIsSkippedOnceAlsoAfterSeeks) {
    testsupport::TempDir dir("mp4edit");
    // AC-3 (256 frames of priming) and MP3 at a low bit rate (1,105 frames; its bit reservoir reaches back over
    // several small frames).
    for (const char* codec : {"-c:a ac3", "-c:a libmp3lame -b:a 32k"}) {
        SCOPED_TRACE(codec);
        const std::string path = (dir / (std::string(codec[6] == 'a' ? "ac3" : "mp3") + ".mp4")).string();
        ASSERT_TRUE(Ffmpeg(containertest::ToneInput(2, 48000, 1.5) + codec + " " + path));
        const auto skip = audio::ReadMp4EditSkip(path, 5);
        EXPECT_TRUE(skip.hasEditList);
        ASSERT_GT(skip.editSkip, 0) << "ffmpeg writes the encoder delay as an edit";
        const auto ours = DecodeWithProgram(path);
        const auto reference = DecodeWithFfmpeg(dir, path);
        // ffmpeg applies the edit list: equal at offset 0 means skipped exactly once.
        EXPECT_GT(SnrDb(reference, ours.samples, 2, 0), 60);
        EXPECT_NEAR(static_cast<double>(ours.frames()), reference.size() / 2.0, 1.0);
        // A seek lands on the frame of the unsought decode (near 0 not on the priming, in the middle not the
        // priming's length early), and its first frames decode whole.
        for (const uint64_t target : {uint64_t{1}, uint64_t{24000}, uint64_t{50000}}) {
            const auto sought = DecodeWithProgram(path, target, 4096);
            std::vector<float> expected(ours.samples.begin() + static_cast<std::ptrdiff_t>(target * 2),
                                        ours.samples.begin() + static_cast<std::ptrdiff_t>((target + 4096) * 2));
            EXPECT_GT(SnrDb(expected, sought.samples, 2), 60) << "seek to " << target;
        }
    }
}

// A moov written before its fragments is parsed (its tracks are listed) and its empty sample index declines the
// audio; fragments before the moov decline the file while it is parsed.
TEST(Mp4Reader, FragmentedFilesAreLeftToTheSystemDecoder) {
    testsupport::TempDir dir("mp4frag");
    const std::string path = (dir / "frag.mp4").string();
    ASSERT_TRUE(Ffmpeg(containertest::ToneInput(2, 48000, 1.0) +
                       "-c:a ac3 -movflags frag_keyframe+empty_moov+delay_moov " + path));
    // The same boxes with the moov moved behind the fragments.
    const std::string moofFirst = (dir / "moof_first.mp4").string();
    {
        const std::string b = testsupport::ReadFile(path);
        std::string moov, rest;
        for (size_t at = 0; at + 8 <= b.size();) {
            const size_t size = (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
                                (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
            ASSERT_GE(size, 8u);
            (b.compare(at + 4, 4, "moov") == 0 ? moov : rest) += b.substr(at, size);
            at += size;
        }
        ASSERT_FALSE(moov.empty());
        std::ofstream(moofFirst, std::ios::binary) << rest + moov;
    }
    struct Case {
        std::string path;
        bool listed;
    };
    for (const Case& c : {Case{path, true}, Case{moofFirst, false}}) {
        SCOPED_TRACE(c.path);
        auto reader = std::make_unique<audio::Mp4Reader>();
        EXPECT_FALSE(reader->openAudio(c.path, -1));
        const auto tracks = audio::ListMp4AudioTracks(c.path);
        EXPECT_EQ(tracks.size(), c.listed ? 1u : 0u);
        if (!tracks.empty()) EXPECT_EQ(tracks[0].codec, "AC-3");
    }
}

TEST(Mp4Reader, TimedTextTracksBecomeCues) {
    testsupport::TempDir dir("mp4text");
    const auto srt = dir / "cues.srt";
    std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,250\nPrvni titulek\n\n"
                          "2\n00:00:02,000 --> 00:00:03,000\nDruhy \xc5\xa1\xc3\xad\n\n";
    const std::string path = (dir / "text.mp4").string();
    ASSERT_TRUE(Ffmpeg(containertest::ToneInput(2, 48000, 3.5) + "-i " + srt.string() +
                       " -map 0 -map 1 -c:a ac3 -c:s mov_text -metadata:s:s:0 language=cze " + path));
    const auto tracks = audio::ListMp4TextTracks(path);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].codec, "tx3g");
    EXPECT_TRUE(tracks[0].supported);
    EXPECT_EQ(tracks[0].language, "cze");
    const auto cues = audio::ReadMp4TextTrack(path, static_cast<uint32_t>(tracks[0].trackId));
    ASSERT_EQ(cues.size(), 2u) << "the gaps between cues carry empty samples, which give no cue";
    EXPECT_NEAR(cues[0].start, 0.5, 0.001);
    EXPECT_NEAR(cues[0].end, 1.25, 0.001);
    EXPECT_EQ(cues[0].text, "Prvni titulek");
    EXPECT_EQ(cues[1].text, "Druhy \xc5\xa1\xc3\xad");
    EXPECT_TRUE(audio::ReadMp4TextTrack(path, 999).empty());
    // The audio still plays from the same file.
    EXPECT_TRUE(DecodeWithProgram(path).ok);
}

} // namespace

namespace {

TEST(Mp4Reader, GaplessRecordIsReadOrRefused) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t priming, padding, samples;
    };
    const Case cases[] = {
        {" 00000000 00000840 000001C0 0000000000A3F9C0 00000000 00000000", true, 0x840, 0x1C0, 0xA3F9C0},
        {" 00000000 00000400 0000002f 000000000001fbd1", true, 1024, 47, 130001},
        {"", false, 0, 0, 0},
        {" 00000000 00000840", false, 0, 0, 0},
        {" 00000000 0000084G 000001C0 0000000000A3F9C0", false, 0, 0, 0},
        {" 00000000 00000840 000001C0 00000000000000A3F9C0", false, 0, 0, 0}, // longer than 64 bits
    };
    for (const Case& c : cases) {
        uint64_t priming = 0, padding = 0, samples = 0;
        EXPECT_EQ(audio::ParseITunSmpb(c.text, &priming, &padding, &samples), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(priming, c.priming) << c.text;
        EXPECT_EQ(padding, c.padding) << c.text;
        EXPECT_EQ(samples, c.samples) << c.text;
    }
}

} // namespace

namespace {

// Which track of a two-track MP4 plays through the back-end list, by the stored choice.
TEST(Mp4Reader, TheChosenTrackPlaysThroughTheBackEnds) {
    testsupport::TempDir dir("mp4choice");
    struct Case {
        const char* name;
        const char* codecs; // ffmpeg options for the two tracks
        int choice;
        double hz; // the tone of the track that must play
        bool aac;  // that track is AAC
    };
    const Case cases[] = {
        {"aac_aac.mp4", "-c:a aac", -1, 440, true},
        {"aac_aac.mp4", "-c:a aac", 0, 440, true},
        {"aac_aac.mp4", "-c:a aac", 1, 1000, true},
        {"ac3_aac.mp4", "-c:a:0 ac3 -c:a:1 aac", -1, 440, false},
        {"ac3_aac.mp4", "-c:a:0 ac3 -c:a:1 aac", 1, 1000, true},
        {"aac_ac3.mp4", "-c:a:0 aac -c:a:1 ac3", -1, 440, true},
        {"aac_ac3.mp4", "-c:a:0 aac -c:a:1 ac3", 0, 440, true},
        {"aac_ac3.mp4", "-c:a:0 aac -c:a:1 ac3", 1, 1000, false},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        SCOPED_TRACE(std::string(c.name) + " choice " + std::to_string(c.choice));
        if (!std::filesystem::exists(path)) {
            ASSERT_TRUE(Ffmpeg(Tone(440) + Tone(1000) + "-map 0 -map 1 " + c.codecs + " " + path));
        }
        audio::SetAudioTrackChoice(path, c.choice);
        const auto pcm = DecodeWithProgram(path);
        audio::SetAudioTrackChoice(path, -1);
        ASSERT_TRUE(pcm.ok);
        ASSERT_GT(pcm.frames(), 40000u);
        // Away from the ends, where the codecs' priming and padding are quiet and cross zero at random.
        const std::vector<float> middle(pcm.samples.begin() + 4800 * pcm.channels,
                                        pcm.samples.begin() + 40000 * pcm.channels);
        EXPECT_NEAR(Frequency(middle, pcm.channels, pcm.rate), c.hz, 15);
        // An AAC track (through the system decoder) ends on its own last sample, whichever track it is.
        if (c.aac) {
            EXPECT_EQ(pcm.frames(), 48000u);
        }
    }
}

} // namespace

