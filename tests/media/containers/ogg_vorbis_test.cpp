// Ogg Vorbis files through the program's back-end list, against ffmpeg's own
// decoding (which gives multichannel audio in WAVE order, as the engine wants).

#include "audio/decode/vorbis_reader.h"
#include "container_media.h"

#include <cmath>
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

// Chained files whose later link has another channel count or rate (or the same format) play every link in the
// first link's format: a later mono link feeds left and right at its level, a later stereo link into a mono stream
// is the average of its channels, another rate is converted; the length counts each link at the first's rate.
// Vorbis through its reader, Opus (always 48000 Hz, its header naming the rate of the source) through its own.
TEST(OggVorbis, ChainedLinksOfAnotherLayoutOrRatePlayWholeInTheFirstLinksFormat) {
    testsupport::TempDir dir("ogg-chain");
    // A link of `seconds` of a tone of `hz` with the given amplitude per channel, at `rate`.
    auto link = [&](const std::string& name, const std::string& codec, std::vector<double> amplitudes, int rate,
                    int hz, double seconds, int serial) {
        std::string expr;
        for (double a : amplitudes)
            expr += (expr.empty() ? "" : "|") + std::to_string(a) + "*sin(2*PI*" + std::to_string(hz) + "*t)";
        const std::string path = (dir / name).string();
        EXPECT_TRUE(Ffmpeg("-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) +
                           ":d=" + std::to_string(seconds) + "\" -c:a " + codec + " -serial_offset " +
                           std::to_string(serial) + " -f ogg \"" + path + "\""));
        return testsupport::ReadFile(path);
    };
    struct Case {
        const char* name;
        const char* codec; // libvorbis or libopus
        std::vector<double> first;
        int firstRate;
        std::vector<double> later;
        int laterRate;
        std::vector<double> expected; // the later link's amplitude in each channel of the stream
    } cases[] = {
        {"vorbis-channels.ogg", "libvorbis", {0.5, 0.5}, 44100, {0.2}, 44100, {0.2, 0.2}},
        {"vorbis-mixed-down.ogg", "libvorbis", {0.5}, 44100, {0.3, 0.1}, 44100, {0.2}},
        {"vorbis-rate.ogg", "libvorbis", {0.5, 0.5}, 44100, {0.3, 0.1}, 48000, {0.3, 0.1}},
        {"vorbis-both.ogg", "libvorbis", {0.5, 0.5}, 44100, {0.2}, 48000, {0.2, 0.2}},
        {"vorbis-same.ogg", "libvorbis", {0.5, 0.5}, 44100, {0.3, 0.1}, 44100, {0.3, 0.1}},
        {"opus-channels.opus", "libopus", {0.5, 0.5}, 48000, {0.2}, 48000, {0.2, 0.2}},
        {"opus-mixed-down.opus", "libopus", {0.5}, 48000, {0.3, 0.1}, 48000, {0.2}},
        {"opus-rate.opus", "libopus", {0.5, 0.5}, 48000, {0.3, 0.1}, 44100, {0.3, 0.1}},
        {"opus-both.opus", "libopus", {0.5, 0.5}, 48000, {0.2}, 44100, {0.2, 0.2}},
    };
    constexpr double kFirst = 3.0, kLater = 4.0;
    constexpr int kLaterHz = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool opus = std::string(c.codec) == "libopus";
        const std::string path = (dir / c.name).string();
        testsupport::WriteFile(path, link(std::string(c.name) + ".1", c.codec, c.first, c.firstRate, 440, kFirst, 100) +
                                         link(std::string(c.name) + ".2", c.codec, c.later, c.laterRate, kLaterHz,
                                              kLater, 2000));
        const auto ours = DecodeWithProgram(path);
        ASSERT_TRUE(ours.ok);
        const uint32_t rate = opus ? 48000 : static_cast<uint32_t>(c.firstRate);
        ASSERT_EQ(ours.channels, c.first.size());
        EXPECT_EQ(ours.rate, rate);
        const auto firstFrames = static_cast<size_t>(kFirst * rate);
        EXPECT_EQ(ours.frames(), static_cast<size_t>((kFirst + kLater) * rate));
        ASSERT_GT(ours.frames(), firstFrames + rate);
        // The later link from 0.25 s in to 0.25 s before the end: its level in every channel, and its tone (a link
        // played at the wrong rate would change it).
        const size_t from = firstFrames + rate / 4, to = std::min(ours.frames(), firstFrames + rate * 15 / 4);
        for (uint32_t ch = 0; ch < ours.channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            double energy = 0;
            size_t crossings = 0;
            for (size_t i = from; i < to; ++i) {
                const float v = ours.samples[i * ours.channels + ch];
                energy += static_cast<double>(v) * v;
                if (i > from && (v >= 0) != (ours.samples[(i - 1) * ours.channels + ch] >= 0)) ++crossings;
            }
            const double rms = std::sqrt(energy / static_cast<double>(to - from));
            EXPECT_NEAR(20 * std::log10(rms / (c.expected[ch] / std::sqrt(2.0))), 0.0, 0.5);
            const double hz = crossings / 2.0 / (static_cast<double>(to - from) / rate);
            EXPECT_NEAR(hz, kLaterHz, 5.0);
        }
        // A seek into the later link lands on it: the rest keeps the length.
        const uint64_t at = firstFrames + rate;
        const auto tail = DecodeWithProgram(path, at);
        ASSERT_TRUE(tail.ok);
        EXPECT_EQ(tail.frames(), ours.frames() - at);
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
