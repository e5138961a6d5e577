// Silence scans and the length probe over generated files, and the background analyzer's duplicate rule.

#include "audio/engine/engine_media.h"
#include "audio/engine/track_analysis.h"
#include "support/wait.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Amplitude on a full scale of 1.0: the generated level 0.5 lies well above it and 0.0 below it,
// so each made frame is clearly loud or silent.
constexpr float kThreshold = 0.01f; // -40 dB

TEST(TrackAnalysis, SilenceScansAsATable) {
    testsupport::TempDir dir("ulvo-silence");
    const std::string tone = enginetest::MakeDc(dir, "tone.wav", 2.0, 0.5, 48000, 1);
    const std::string s1 = enginetest::MakeDcFrames(dir, "s1.wav", 48000, 0.0, 48000, 1);
    // Made at 8 kHz, like tone8k, which is joined to it below.
    const std::string s70 = enginetest::MakeDc(dir, "s70.wav", 70.0, 0.0, 8000, 1);
    const std::string s25 = enginetest::MakeDcFrames(dir, "s25.wav", 120000, 0.0, 48000, 1);
    const std::string tone8k = enginetest::MakeDc(dir, "tone8k.wav", 1.0, 0.5, 8000, 1);
    struct Case {
        const char* what;
        std::string path;
        bool leading;
        float window;
        double expected;
    } cases[] = {
        {"loud first frame", tone, true, 60.0f, 0.0},
        {"first loud frame at 48000", enginetest::Concat(dir, "lead1.wav", {s1, tone}), true, 60.0f, 1.0},
        {"70 s of silence with the 60 s window", enginetest::Concat(dir, "lead70.wav", {s70, tone8k}), true, 60.0f,
         0.0},
        {"70 s of silence, window 80 s", enginetest::Concat(dir, "lead70b.wav", {s70, tone8k}), true, 80.0f, 70.0},
        {"trailing 2.5 s in a 10 s window", enginetest::Concat(dir, "tail25.wav", {tone, s25}), false, 10.0f, 2.5},
        {"trailing 2.5 s in a 1 s window", enginetest::Concat(dir, "tail25b.wav", {tone, s25}), false, 1.0f, 1.0},
        {"silent file shorter than the window", s25, false, 10.0f, 2.5},
        {"silent file, a window no frame count holds", s25, false, 1e30f, 2.5},
        {"no trailing silence", tone, false, 10.0f, 0.0},
        {"missing file", (dir / "missing.wav").string(), false, 10.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double got = c.leading ? audio::MeasureLeadingSilence(c.path, kThreshold, c.window)
                                     : audio::MeasureTrailingSilence(c.path, kThreshold, c.window);
        // One frame at 48 kHz is allowed either way, plus a little for rounding.
        EXPECT_NEAR(got, c.expected, 1.0 / 48000 + 1e-9);
    }
    // No threshold or no window: 0 without even opening the file.
    EXPECT_EQ(audio::MeasureLeadingSilence(s1, 0.0f, 60.0f), 0.0);
    EXPECT_EQ(audio::MeasureTrailingSilence(s25, -1.0f, 10.0f), 0.0);
    // The same file and threshold give 2.5 in the table, so this 0 comes from the window alone.
    EXPECT_EQ(audio::MeasureTrailingSilence(s25, kThreshold, 0.0f), 0.0);
}

TEST(TrackAnalysis, LengthProbe) {
    testsupport::TempDir dir("ulvo-length");
    // Starts at a value no file here has, so the checks show that the probe wrote it.
    uint32_t rate = 1;
    EXPECT_NEAR(audio::ProbeTrackLength(enginetest::MakeDc(dir, "a.wav", 1.5, 0.5, 44100, 2), &rate), 1.5, 1e-4);
    EXPECT_EQ(rate, 44100u);
    const std::string opus = (dir / "a.opus").string();
    ASSERT_TRUE(enginetest::Run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 "
                                "-c:a libopus " +
                                enginetest::Quote(opus)));
    // The source is 16 kHz, but Opus decodes at 48 kHz, and that is the rate reported. The length
    // may be off by 30 ms here, against 0.1 ms for the WAV.
    EXPECT_NEAR(audio::ProbeTrackLength(opus, &rate), 2.0, 0.03);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(audio::ProbeTrackLength(enginetest::MakeCorrupt(dir, "bad.wav"), &rate), 0.0);
    // The rate still held 48000 from the Opus file, so a failed probe must clear it.
    EXPECT_EQ(rate, 0u);
}

TEST(TrackAnalysis, AnalyzerRunsEachDistinctJobOnce) {
    testsupport::TempDir dir("ulvo-analyzer");
    const std::string path = enginetest::Concat(dir, "tail.wav",
                                                {enginetest::MakeDc(dir, "t.wav", 0.5, 0.5, 48000, 1),
                                                 enginetest::MakeDcFrames(dir, "s.wav", 24000, 0.0, 48000, 1)});
    TrackAnalyzer analyzer;
    analyzer.request(path, kThreshold, 10.0f);
    analyzer.request(path, kThreshold, 10.0f); // dropped while the first is queued or running
    // The next float above the threshold: the smallest possible difference already makes a
    // separate job.
    analyzer.request(path, std::nextafter(kThreshold, 1.0f), 10.0f);
    analyzer.request("", kThreshold, 10.0f);
    std::vector<TrackAnalysisResult> results;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            // The two jobs may finish in different polls, so results are gathered across calls.
            for (auto& r : analyzer.takeResults())
                results.push_back(std::move(r));
            return results.size() >= 2;
        },
        10000));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NEAR(results[0].trailingSilenceSeconds, 0.5, 1e-4);
    EXPECT_EQ(results[0].leadingSilenceSeconds, 0.0);
    EXPECT_EQ(results[0].windowSeconds, 10.0f);
    // Had the repeated request run as well, two results with the same threshold could have filled
    // both places.
    EXPECT_NE(results[0].threshold, results[1].threshold);
}

} // namespace
