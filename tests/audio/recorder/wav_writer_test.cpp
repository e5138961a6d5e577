/*
 * Writes takes through WavWriter into a temporary folder and checks them twice over: byte by byte
 * at fixed header offsets, and as samples decoded by ffmpeg. The offsets hold for mono files with
 * a 44-byte header for 24-bit PCM or a 56-byte one for float. The size fields are complete only
 * after the writer is closed or destroyed, so each test ends the writer before it reads them.
 * Crashes and full disks are played out in forked children, which report to the parent through
 * their exit codes.
 */
#include "audio/recorder/wav_files.h"
#include "audio/recorder/wav_writer.h"
#include "support/temp_dir.h"

#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using audio::WavWriter;
using rectest::Le16;
using rectest::Le32;

struct HeaderCase {
    int format;
    size_t header;
    // Tag 1 is integer PCM and 3 is IEEE float. With one channel, align is simply bits / 8.
    uint16_t tag, align, bits;
};

class WavHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// One second at 48000 Hz: the sizes declare exactly the data, the format fields match, and ffmpeg reads it back.
TEST_P(WavHeaderTest, OneSecondFileHasExactSizes) {
    const HeaderCase c = GetParam();
    testsupport::TempDir dir;
    const std::string path = (dir / "take.wav").string();
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0);
    WavWriter w;
    ASSERT_TRUE(w.open(path, 48000, c.format));
    // Two writes, so the sizes have to add up over calls rather than reflect the last one.
    ASSERT_TRUE(w.write(samples.data(), 24000));
    ASSERT_TRUE(w.write(samples.data() + 24000, 24000));
    w.close();

    const auto b = rectest::ReadBytes(path);
    // PCM: 48000 * 3 = 144000 data bytes, a file of 144044 and a RIFF size of 144036, which leaves
    // out the first 8 bytes. Float: 192000, 192056 and 192048.
    const uint32_t data = 48000u * c.align;
    ASSERT_EQ(b.size(), c.header + data);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(b, 4), c.header - 8 + data);
    EXPECT_EQ(Le16(b, 20), c.tag);
    EXPECT_EQ(Le16(b, 22), 1);
    EXPECT_EQ(Le32(b, 24), 48000u);
    EXPECT_EQ(Le32(b, 28), 48000u * c.align);
    EXPECT_EQ(Le16(b, 32), c.align);
    EXPECT_EQ(Le16(b, 34), c.bits);
    // The data size is the last header field in both layouts, so it sits 4 bytes before the first
    // sample.
    EXPECT_EQ(Le32(b, c.header - 4), data);
    // Float files carry a fact chunk between fmt and data; its frame count is at 36 + 8 = 44.
    if (c.format == WavWriter::kFormatFloat) {
        EXPECT_EQ(Le32(b, 44), 48000u);
    }

    const auto decoded = rectest::DecodeWithFfmpeg(path);
    ASSERT_EQ(decoded.size(), 48000u);
    // The tone repeats every 48 samples and 997 shares no factor with 48, so the 49 samples
    // checked cover every phase of it.
    for (size_t i = 0; i < decoded.size(); i += 997)
        EXPECT_NEAR(decoded[i], samples[i], 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavHeaderTest,
                         ::testing::Values(HeaderCase{0, 44, 1, 3, 24},
                                           HeaderCase{WavWriter::kFormatFloat, 56, 3, 4, 32}));

// Reads a PCM file with a 44-byte header only; the index must lie inside the data. Bit 23 is the
// sign: bytes 01 00 80 give 0x800001 = 8388609, less 16777216 is -8388607.
int32_t Sample24(const std::vector<uint8_t>& b, size_t index) {
    const size_t at = 44 + 3 * index;
    int32_t v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

TEST(WavWriterTest, ClipsAndWritesNanAsSilenceInBothFormats) {
    testsupport::TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[] = {1.0f, -1.0f, 0.5f, 2.0f, nan, -3.0f};
    {
        // No close call here: leaving the block destroys the writer, and that must complete the
        // header checked below.
        WavWriter w;
        ASSERT_TRUE(w.open((dir / "pcm.wav").string(), 48000, 0));
        ASSERT_TRUE(w.write(in, 6));
    }
    const auto pcm = rectest::ReadBytes((dir / "pcm.wav").string());
    // Full scale is 8388607 on both sides, so -8388608 does not occur. Fractions are cut toward
    // zero: 0.5 * 8388607 = 4194303.5 becomes 4194303.
    const int32_t expected[] = {8388607, -8388607, 4194303, 8388607, 0, -8388607};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Sample24(pcm, i), expected[i]) << "sample " << i;
    EXPECT_EQ(Le32(pcm, 40), 18u);

    {
        WavWriter w;
        ASSERT_TRUE(w.open((dir / "float.wav").string(), 48000, WavWriter::kFormatFloat));
        ASSERT_TRUE(w.write(in, 6));
    }
    const auto fl = rectest::ReadBytes((dir / "float.wav").string());
    const float* values = reinterpret_cast<const float*>(fl.data() + 56);
    // A NaN left in the file would fail here, since NaN equals nothing.
    EXPECT_EQ(values[4], 0.0f);
    EXPECT_EQ(values[3], 2.0f); // float keeps values beyond full scale
    EXPECT_EQ(values[5], -3.0f);
}

TEST(WavWriterTest, SplitsIntoNumberedPartsAtTheLimit) {
    testsupport::TempDir dir;
    const std::string base = (dir / "03 Kick.wav").string();
    WavWriter w;
    ASSERT_TRUE(w.open(base, 48000, 0));
    w.setMaxDataBytesForTest(30); // ten 24-bit samples per part
    std::vector<float> s(25);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(i) / 100.0f;
    ASSERT_TRUE(w.write(s.data(), 7));
    ASSERT_TRUE(w.write(s.data() + 7, 18)); // fills part 1, all of part 2, 5 into part 3
    EXPECT_EQ(w.partIndex(), 3);
    // The frame count runs over all parts, while each part's header below declares only its own
    // data.
    EXPECT_EQ(w.totalFrames(), 25u);
    w.close();

    const size_t expected[] = {10, 10, 5};
    for (int part = 1; part <= 3; ++part) {
        const auto b = rectest::ReadBytes(WavWriter::PartPath(base, part));
        ASSERT_EQ(b.size(), 44 + 3 * expected[part - 1]) << "part " << part;
        EXPECT_EQ(Le32(b, 40), 3 * expected[part - 1]);
        EXPECT_EQ(Le32(b, 4), 36 + 3 * expected[part - 1]);
        // The first sample of each part continues where the previous part stopped.
        EXPECT_EQ(Sample24(b, 0), static_cast<int32_t>(s[(part - 1) * 10] * 8388607.0f));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "03 Kick (2).wav"));
}

TEST(WavWriterTest, PartNames) {
    // Part 1 keeps the plain name. Later numbers go before the extension, and a dot in a folder
    // name, with either kind of slash, does not count as one.
    const struct {
        const char* base;
        int n;
        const char* expected;
    } cases[] = {
        {"x.wav", 1, "x.wav"},
        {"x.wav", 12, "x (12).wav"},
        {"/tmp/rec.d/take", 2, "/tmp/rec.d/take (2)"},
        {"C:\\rec.d\\take", 2, "C:\\rec.d\\take (2)"},
        {"noext", 3, "noext (3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WavWriter::PartPath(c.base, c.n), c.expected) << c.base << " " << c.n;
}

TEST(WavWriterTest, RefusesBadCallsAndNeverReplacesAFile) {
    testsupport::TempDir dir;
    const std::string path = (dir / "a.wav").string();
    WavWriter w;
    const float one = 0.1f;
    EXPECT_FALSE(w.write(&one, 1)); // not open
    ASSERT_TRUE(w.open(path, 44100, 0));
    // Refused calls must leave the count at zero and the writer usable for the real write below.
    EXPECT_FALSE(w.write(&one, 0));
    EXPECT_FALSE(w.write(nullptr, 1));
    EXPECT_EQ(w.totalFrames(), 0u);
    ASSERT_TRUE(w.write(&one, 1));
    w.close();
    const auto before = rectest::ReadBytes(path);

    WavWriter again;
    EXPECT_FALSE(again.open(path, 44100, 0));
    // Compared byte for byte, because an open that fails after truncating the file would already
    // have lost the take.
    EXPECT_EQ(rectest::ReadBytes(path), before);
    EXPECT_FALSE(w.open((dir / "missing" / "b.wav").string(), 48000, 0));
}

// A process that dies mid-take leaves zero sizes; the repair declares the samples that are on disk, and ffmpeg
// reads all of them.
TEST(WavWriterTest, HeaderOfACrashedTakeIsRepaired) {
    testsupport::TempDir dir;
    for (int format : {0, WavWriter::kFormatFloat}) {
        const std::string path = (dir / ("crash" + std::to_string(format) + ".wav")).string();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto* w = new WavWriter;
            std::vector<float> s(4800, 0.25f);
            if (!w->open(path, 48000, format) || !w->write(s.data(), s.size())) _exit(1);
            // _exit does not flush stdio, so samples still in a stream's buffer would never reach
            // the disk without this.
            std::fflush(nullptr);
            _exit(0); // no close: the header keeps its zero sizes
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(WEXITSTATUS(status), 0);
        auto b = rectest::ReadBytes(path);
        const size_t header = format == WavWriter::kFormatFloat ? 56 : 44;
        EXPECT_EQ(Le32(b, header - 4), 0u);

        ASSERT_TRUE(audio::RepairRecordingHeader(path));
        b = rectest::ReadBytes(path);
        const uint32_t bytes = format == WavWriter::kFormatFloat ? 4 : 3;
        // PCM: 4800 * 3 = 14400, with a RIFF size of 14436. Float: 19200 and 19248.
        EXPECT_EQ(Le32(b, header - 4), 4800 * bytes);
        EXPECT_EQ(Le32(b, 4), header - 8 + 4800 * bytes);
        const auto decoded = rectest::DecodeWithFfmpeg(path);
        ASSERT_EQ(decoded.size(), 4800u);
        EXPECT_NEAR(decoded.back(), 0.25f, 1e-6);
    }
    const std::string junk = (dir / "junk.wav").string();
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    // The text is 58 bytes, longer than either header, so the refusal cannot rest on the file
    // being too short.
    std::fputs("not a wave file at all, just some text that is long enough", f);
    std::fclose(f);
    EXPECT_FALSE(audio::RepairRecordingHeader(junk));
    EXPECT_FALSE(audio::RepairRecordingHeader((dir / "none.wav").string()));
}

// A write that the disk cuts short in the middle of a sample (here a file-size limit, in a child process) counts the
// whole samples and leaves no part of the cut one: once there is room again the take goes on sample-aligned.
TEST(WavWriterTest, ShortWriteKeepsTheTakeOnWholeSamples) {
    testsupport::TempDir dir;
    for (int format : {0, WavWriter::kFormatFloat}) {
        const std::string path = (dir / ("short" + std::to_string(format) + ".wav")).string();
        const size_t header = format == WavWriter::kFormatFloat ? 56 : 44;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal kills the process at the size limit; ignored, it lets the
            // write fail with an error as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            WavWriter w;
            // More than the stream's buffer holds, so the cut reaches the write itself.
            std::vector<float> first(5000, 0.25f), second(1000, -0.5f);
            if (!w.open(path, 48000, format)) _exit(1);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit full = limit;
            // The limit counts the header too. Ten data bytes are 3 PCM samples and 1 stray byte,
            // or 2 float samples and 2 stray bytes. Only the soft limit is lowered, so the child
            // may raise it again.
            limit.rlim_cur = header + 10; // not a whole number of samples of either format
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
            if (w.write(first.data(), first.size())) _exit(3); // cut short
            if (setrlimit(RLIMIT_FSIZE, &full) != 0) _exit(4);
            if (!w.write(second.data(), second.size())) _exit(5);
            // Needed explicitly, as _exit runs no destructors. Each exit code above names the step
            // that failed.
            w.close();
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << format;
        ASSERT_EQ(WEXITSTATUS(status), 0) << format;
        const auto b = rectest::ReadBytes(path);
        const size_t bytes = format == WavWriter::kFormatFloat ? 4 : 3;
        const size_t kept = 10 / bytes;
        // PCM: (3 + 1000) * 3 = 3009 bytes. Float: (2 + 1000) * 4 = 4008.
        EXPECT_EQ(Le32(b, header - 4), (kept + 1000) * bytes) << format;
        EXPECT_EQ(b.size(), header + (kept + 1000) * bytes) << format;
        const auto decoded = rectest::DecodeWithFfmpeg(path);
        ASSERT_EQ(decoded.size(), kept + 1000) << format;
        // Stray bytes left from the cut sample would shift everything after it, so the switch to
        // -0.5 must come exactly at index kept.
        for (size_t i = 0; i < decoded.size(); ++i)
            ASSERT_NEAR(decoded[i], i < kept ? 0.25f : -0.5f, 1e-4) << format << " sample " << i;
    }
}

} // namespace
