// The waveform envelope of generated signals: energy lands in the band it belongs to, the point count is fixed, the
// bands never rise above the peak, and the condensing keeps the loudest block of each slice.

#include "audio/engine/engine_media.h"
#include "audio/engine/waveform_envelope.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <numeric>

namespace {

// Renders a tone into the test's directory and returns its path. The `vol` factor is linear, so
// `gain` is the crest the envelope should report, and float samples keep it free of integer
// rounding.
std::string Sine(const testsupport::TempDir& dir, const std::string& name, int hz, double seconds, double gain,
                 int channels = 1) {
    const std::string path = (dir / name).string();
    enginetest::Run("sox -n -r 48000 -c " + std::to_string(channels) + " -b 32 -e floating-point " +
                    enginetest::Quote(path) + " synth " + std::to_string(seconds) + " sine " + std::to_string(hz) +
                    " vol " + std::to_string(gain));
    return path;
}

// Needs a non-empty series, since an empty one divides zero by zero and gives NaN. The `0.0f`
// start value matters: with an integer 0 the running sum would be truncated at each step.
float Mean(const std::vector<float>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0f) / static_cast<float>(v.size());
}

// Sizes are checked before the loop indexes the series. A failed ASSERT leaves only this helper,
// so the calling test carries on with its next line.
void ExpectWellFormed(const audio::WaveformEnvelope& env, size_t points) {
    ASSERT_EQ(env.pointCount, points);
    ASSERT_EQ(env.peak.size(), points);
    ASSERT_EQ(env.low.size(), points);
    ASSERT_EQ(env.mid.size(), points);
    ASSERT_EQ(env.high.size(), points);
    for (size_t i = 0; i < points; ++i) {
        // The bounds have no tolerance: a filter can ring past the level of its input, yet no band
        // may show more than the peak at the same point.
        EXPECT_LE(env.low[i], env.peak[i]) << i;
        EXPECT_LE(env.mid[i], env.peak[i]) << i;
        EXPECT_LE(env.high[i], env.peak[i]) << i;
    }
}

TEST(WaveformEnvelope, BandEnergyLandsInTheRightSeries) {
    testsupport::TempDir dir("ulvo-envelope");
    // With the splits at 250 and 4000 Hz used below, 60 Hz falls under both, 1000 Hz between them
    // and 15000 Hz above both.
    struct Case {
        int hz;
        int band; // 0 low, 1 mid, 2 high
    } cases[] = {{60, 0}, {1000, 1}, {15000, 2}};
    for (const Case& c : cases) {
        // Names the tone in failures reported from inside the helper, which would otherwise show
        // only a point index.
        SCOPED_TRACE(c.hz);
        const std::string path = Sine(dir, "sine" + std::to_string(c.hz) + ".wav", c.hz, 3.0, 0.8);
        const audio::WaveformEnvelope env =
            audio::ComputeWaveformEnvelope(path, audio::kWaveformPoints, 250.0f, 4000.0f, nullptr);
        // The literal also pins `kWaveformPoints`, so changing that constant fails here.
        ExpectWellFormed(env, 2000);
        const float bands[3] = {Mean(env.low), Mean(env.mid), Mean(env.high)};
        // Half a 60 Hz cycle is 400 samples at 48 kHz, shorter than a 512-sample block, so even
        // the slowest tone reaches full swing in each whole block and the mean stays near the
        // gain.
        EXPECT_NEAR(Mean(env.peak), 0.8f, 0.01f);
        for (int b = 0; b < 3; ++b) {
            if (b != c.band) {
                // Only a lead of one half is asked for, as band filters have slopes and let some
                // of the tone into the neighbouring bands.
                EXPECT_GT(bands[c.band], 1.5f * bands[b]) << "band " << b;
            }
        }
    }
}

TEST(WaveformEnvelope, SplitFrequenciesMoveOnlyTheBands) {
    testsupport::TempDir dir("ulvo-envelope");
    const std::string path = Sine(dir, "mix.wav", 1000, 2.0, 0.5);
    const auto a = audio::ComputeWaveformEnvelope(path, 500, 250.0f, 4000.0f, nullptr);
    const auto b = audio::ComputeWaveformEnvelope(path, 500, 2000.0f, 8000.0f, nullptr);
    ExpectWellFormed(a, 500);
    ExpectWellFormed(b, 500);
    // Compared element by element without tolerance, because the peaks must not depend on the
    // splits at all.
    EXPECT_EQ(a.peak, b.peak);
    // 1 kHz lies above the low split in the first, below it in the second.
    EXPECT_GT(Mean(b.low), 2.0f * Mean(a.low));
}

TEST(WaveformEnvelope, ShortSilentAndStereoFiles) {
    testsupport::TempDir dir("ulvo-envelope");
    // Exactly one block: every point carries its values.
    const auto one = audio::ComputeWaveformEnvelope(enginetest::MakeDcFrames(dir, "block.wav", 512, 0.25, 48000, 1),
                                                    2000, 250.0f, 4000.0f, nullptr);
    ExpectWellFormed(one, 2000);
    // 0.25 is exact in binary floating point, so plain equality is fair here.
    EXPECT_TRUE(std::all_of(one.peak.begin(), one.peak.end(), [](float v) { return v == 0.25f; }));
    // Silence gives zeros, not "no result".
    const auto silent =
        audio::ComputeWaveformEnvelope(enginetest::MakeDc(dir, "silent.wav", 1.0, 0.0), 2000, 250.0f, 4000.0f, nullptr);
    ExpectWellFormed(silent, 2000);
    EXPECT_EQ(*std::max_element(silent.peak.begin(), silent.peak.end()), 0.0f);
    // A stereo file is mixed to one channel before measuring.
    const auto stereo = audio::ComputeWaveformEnvelope(enginetest::MakeDc(dir, "stereo.wav", 1.0, 0.5, 44100, 2), 100,
                                                       250.0f, 4000.0f, nullptr);
    ExpectWellFormed(stereo, 100);
    // Point 50 of 100 sits mid-file, away from whatever happens at the start and end.
    EXPECT_NEAR(stereo.peak[50], 0.5f, 1e-5f);
    // A 5.1 file goes through the decoder's down-mix, which leaves the LFE channel out (a plain mean would not).
    const std::string lfe = (dir / "lfe.wav").string();
    // A 0 Hz square is a constant level, and `remix` puts it on the fourth channel alone. A plain
    // mean of the six would read 0.6 / 6 = 0.1, far outside the tolerance below.
    ASSERT_TRUE(enginetest::Run("sox -n -r 48000 -c 6 -b 32 -e floating-point " + enginetest::Quote(lfe) +
                                " synth 1.0 square 0 vol 0.6 remix 0 0 0 1 0 0"));
    const auto surround = audio::ComputeWaveformEnvelope(lfe, 100, 250.0f, 4000.0f, nullptr);
    ExpectWellFormed(surround, 100);
    EXPECT_NEAR(surround.peak[50], 0.0f, 1e-5f);
}

TEST(WaveformEnvelope, NoResultCases) {
    testsupport::TempDir dir("ulvo-envelope");
    // A readable file, so the first two empty results can come only from the zero point count and
    // from the flag, which is already set before the call.
    const std::string good = enginetest::MakeDc(dir, "good.wav", 0.2, 0.5);
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(audio::ComputeWaveformEnvelope(good, 0, 250.0f, 4000.0f, nullptr).empty());
    EXPECT_TRUE(audio::ComputeWaveformEnvelope(good, 2000, 250.0f, 4000.0f, &cancelled).empty());
    EXPECT_TRUE(audio::ComputeWaveformEnvelope(enginetest::MakeCorrupt(dir, "bad.wav"), 2000, 250.0f, 4000.0f, nullptr)
                    .empty());
    EXPECT_TRUE(audio::ComputeWaveformEnvelope((dir / "missing.wav").string(), 2000, 250.0f, 4000.0f, nullptr).empty());
}

TEST(WaveformEnvelope, CondensingKeepsTheLoudestBlockOrRepeatsBlocks) {
    audio::BandPeakAccumulator raw(250.0f, 4000.0f, 48000.0f);
    std::vector<float> block(512);
    // Levels rise from 0 to 0.999, so a peak value tells which block it came from.
    for (int k = 0; k < 1000; ++k) {
        std::fill(block.begin(), block.end(), static_cast<float>(k) / 1000.0f);
        raw.AccumulateBandPeaks(block.data(), block.size());
    }
    ASSERT_EQ(raw.peak.size(), 1000u);
    const auto more = audio::CondenseBandPeaks(raw, 2000);
    ExpectWellFormed(more, 2000);
    // Twice as many points as blocks: points 6 and 7 both repeat block 3.
    for (size_t k = 0; k < 1000; ++k) {
        EXPECT_EQ(more.peak[2 * k], raw.peak[k]);
        EXPECT_EQ(more.peak[2 * k + 1], raw.peak[k]);
    }
    const auto fewer = audio::CondenseBandPeaks(raw, 10);
    ExpectWellFormed(fewer, 10);
    // Each point covers 100 blocks, and with rising levels the last is the loudest: point 3 spans
    // blocks 300 to 399 and must read 0.399, where an average would give about 0.35.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(fewer.peak[i], raw.peak[i * 100 + 99]);
}

} // namespace
