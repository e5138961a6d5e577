// Ogg Vorbis files through the program's back-end list, against ffmpeg's own
// decoding (which gives multichannel audio in WAVE order, as the engine wants).

#include "audio/decode/vorbis_reader.h"
#include "container_media.h"

#include <gtest/gtest.h>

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

} // namespace
