// Ogg Vorbis files through the program's back-end list, against ffmpeg's own
// decoding (which gives multichannel audio in WAVE order, as the engine wants).

#include "audio/decode/vorbis_reader.h"
#include "container_media.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using containertest::DecodeWithFfmpeg;
using containertest::DecodeWithProgram;
using containertest::Ffmpeg;
using containertest::SnrDb;
using containertest::ToneInput;

TEST(OggVorbis, DecodesLikeFfmpegInWaveOrderAndSeeks) {
    testsupport::TempDir dir("vorbis");
    struct Case {
        const char* name;
        int channels;
        int rate;
        const char* layout;
    } cases[] = {
        {"mono.ogg", 1, 22050, "mono"},
        {"stereo.OGA", 2, 44100, "stereo"},
        {"surround.ogg", 6, 48000, "5.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(Ffmpeg(ToneInput(c.channels, c.rate) + "-channel_layout " + c.layout + " -c:a libvorbis -f ogg \"" +
                           path + "\""));
        ASSERT_TRUE(audio::IsOggVorbisFile(path));
        const auto reference = DecodeWithFfmpeg(dir, "\"" + path + "\"");
        const auto ours = DecodeWithProgram(path);
        ASSERT_TRUE(ours.ok);
        EXPECT_EQ(ours.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(ours.rate, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(ours.samples.size(), reference.size());
        EXPECT_GT(SnrDb(reference, ours.samples, ours.channels), 60.0);
        // A seek lands on the same samples.
        const uint64_t at = static_cast<uint64_t>(c.rate) / 2 + 17;
        const auto tail = DecodeWithProgram(path, at, 1000);
        ASSERT_TRUE(tail.ok);
        const std::vector<float> expected(reference.begin() + static_cast<std::ptrdiff_t>(at * c.channels),
                                          reference.begin() + static_cast<std::ptrdiff_t>((at + 1000) * c.channels));
        EXPECT_GT(SnrDb(expected, tail.samples, ours.channels), 60.0);
    }
}

// A chained file whose second link has fewer channels plays its first link and
// ends cleanly, with a length of the first link only.
TEST(OggVorbis, ChainedLinkWithAnotherLayoutEndsTheStream) {
    testsupport::TempDir dir("vorbis-chain");
    const std::string first = (dir / "first.ogg").string();
    const std::string second = (dir / "second.ogg").string();
    const std::string same = (dir / "same.ogg").string();
    ASSERT_TRUE(Ffmpeg(ToneInput(6, 48000, 1.0) + "-channel_layout 5.1 -c:a libvorbis \"" + first + "\""));
    ASSERT_TRUE(Ffmpeg(ToneInput(1, 48000, 1.0) + "-c:a libvorbis -serial_offset 1000 \"" + second + "\""));
    ASSERT_TRUE(
        Ffmpeg(ToneInput(6, 48000, 0.5) + "-channel_layout 5.1 -c:a libvorbis -serial_offset 2000 \"" + same + "\""));
    const std::string a = testsupport::ReadFile(first);
    const std::string chainedFewer = (dir / "fewer.ogg").string();
    const std::string chainedSame = (dir / "twolinks.ogg").string();
    testsupport::WriteFile(chainedFewer, a + testsupport::ReadFile(second));
    testsupport::WriteFile(chainedSame, a + testsupport::ReadFile(same));

    struct Case {
        std::string path;
        uint64_t frames;
    } cases[] = {{chainedFewer, 48000}, {chainedSame, 72000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        audio::VorbisReader reader;
        ASSERT_TRUE(reader.open(c.path));
        EXPECT_EQ(reader.channels, 6u);
        uint64_t length = 0;
        ASSERT_EQ(audio::core::DataSourceGetLength(&reader.base, &length), audio::core::Result::Success);
        EXPECT_EQ(length, c.frames);
        const auto all = testmedia::ReadAllFrames(&reader.base, 6);
        EXPECT_EQ(all.size(), c.frames * 6);
        float peak = 0;
        for (float v : all)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 1.0f);
    }
}

// The granule positions of a file's pages (those that end a packet), in file order.
std::vector<uint64_t> PageGranules(const std::string& bytes) {
    std::vector<uint64_t> granules;
    for (size_t at = bytes.find("OggS"); at != std::string::npos && at + 14 <= bytes.size();
         at = bytes.find("OggS", at + 4)) {
        uint64_t g = 0;
        for (int k = 7; k >= 0; --k)
            g = g << 8 | static_cast<uint8_t>(bytes[at + 6 + static_cast<size_t>(k)]);
        if (g != ~uint64_t{0} && g != 0) granules.push_back(g);
    }
    return granules;
}

// A seek anywhere (the start, a page's first or last frame, the middle of a page, the last frames, a later link of
// a chained file) delivers exactly the frames that reading from the start delivers there, and the reads after it
// keep the length.
TEST(OggVorbis, SeeksLandOnTheFramesOfAPlainRead) {
    testsupport::TempDir dir("vorbis-seek");
    const std::string one = (dir / "one.ogg").string();
    const std::string two = (dir / "two.ogg").string();
    ASSERT_TRUE(Ffmpeg(ToneInput(2, 44100, 20.0) + "-c:a libvorbis -q:a 6 \"" + one + "\""));
    ASSERT_TRUE(Ffmpeg(ToneInput(2, 44100, 3.0) + "-c:a libvorbis -serial_offset 77 \"" + two + "\""));
    const std::string chained = (dir / "chained.ogg").string();
    testsupport::WriteFile(chained, testsupport::ReadFile(one) + testsupport::ReadFile(two));
    constexpr uint64_t kFirstLink = 20 * 44100;
    for (const std::string& path : {one, chained}) {
        SCOPED_TRACE(path);
        audio::VorbisReader reader;
        ASSERT_TRUE(reader.open(path));
        uint64_t length = 0;
        ASSERT_EQ(audio::core::DataSourceGetLength(&reader.base, &length), audio::core::Result::Success);
        EXPECT_EQ(length, path == one ? kFirstLink : kFirstLink + 3 * 44100);
        const std::vector<float> all = testmedia::ReadAllFrames(&reader.base, 2);
        ASSERT_EQ(all.size(), length * 2);

        std::vector<uint64_t> places = {0, 1, 4095, length / 2 + 333, length - 1, length - 700, length};
        for (uint64_t g : PageGranules(testsupport::ReadFile(one)))
            if (g > 1 && g < kFirstLink) {
                places.push_back(g - 1);
                places.push_back(g);
            }
        if (path == chained) {
            for (uint64_t p : {kFirstLink - 5, kFirstLink, kFirstLink + 1, kFirstLink + 44100})
                places.push_back(p);
        }
        for (uint64_t at : places) {
            SCOPED_TRACE(at);
            ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, at), audio::core::Result::Success);
            const std::vector<float> got = testmedia::ReadAllFrames(&reader.base, 2, 3000);
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length - at, 3000)) * 2;
            ASSERT_GE(got.size(), want);
            const std::vector<float> expected(all.begin() + static_cast<std::ptrdiff_t>(at * 2),
                                              all.begin() + static_cast<std::ptrdiff_t>(at * 2 + want));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
        }
        // After a seek the rest of the stream keeps its length.
        ASSERT_EQ(audio::core::DataSourceSeek(&reader.base, length / 3), audio::core::Result::Success);
        EXPECT_EQ(testmedia::ReadAllFrames(&reader.base, 2).size(), (length - length / 3) * 2);
    }
}

} // namespace
