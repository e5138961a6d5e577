#include "audio/effects/builtin_effects.h"
#include "audio/effects/loudness_normalizer.h"
#include "audio/measure/loudness_meter.h"
#include "signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using audio::LoudnessNormalizer;

// Loudness (LUFS) of interleaved audio between two times, by the BS.1770
// meter's integrated value over that stretch.
double LoudnessOf(const std::vector<float>& x, int channels, double rate, double fromSeconds, double toSeconds) {
    audio::LoudnessMeter meter;
    meter.prepare(rate, channels);
    const size_t from = static_cast<size_t>(fromSeconds * rate), to = static_cast<size_t>(toSeconds * rate);
    std::vector<std::vector<float>> planar(channels, std::vector<float>(to - from));
    std::vector<const float*> ptrs(channels);
    for (int c = 0; c < channels; ++c) {
        for (size_t i = from; i < to; ++i)
            planar[c][i - from] = x[i * channels + c];
        ptrs[c] = planar[c].data();
    }
    meter.process(ptrs.data(), channels, static_cast<int>(to - from));
    return meter.integrated();
}

void RunInBlocks(audio::BuiltinEffect& effect, std::vector<float>& x, int channels, size_t block) {
    for (size_t pos = 0; pos < x.size() / channels; pos += block)
        effect.process(x.data() + pos * channels, channels, std::min(block, x.size() / channels - pos));
}

// A programme 10 dB under the target is brought to the target: within 1 LU
// from 3 s on, in every reference mode, through the whole effect (limiter on).
TEST(LoudnessNormalizer, QuietProgrammeReachesTargetWithinThreeSeconds) {
    const double rate = 48000.0;
    const auto input = testsig::Noise(rate, 10.0, 2, -29.0);
    const double inputLufs = LoudnessOf(input, 2, rate, 0.0, 10.0);
    ASSERT_NEAR(inputLufs, -24.0, 2.0); // about 10 dB under the -14 LUFS target
    for (int mode : {0, 1, 2, 3}) {
        auto effect = audio::NormalizerEffect::create();
        effect->normalizer().setTargetLufs(static_cast<float>(inputLufs + 10.0));
        effect->normalizer().setRefMode(mode);
        effect->prepare(rate, 2);
        auto x = input;
        RunInBlocks(*effect, x, 2, 512);
        EXPECT_NEAR(LoudnessOf(x, 2, rate, 3.0, 10.0), inputLufs + 10.0, 1.0) << "mode " << mode;
        EXPECT_NEAR(LoudnessOf(x, 2, rate, 8.0, 10.0), inputLufs + 10.0, 1.0) << "mode " << mode;
        EXPECT_NEAR(effect->normalizer().gainDb(), 10.0, 1.5) << "mode " << mode;
    }
}

TEST(LoudnessNormalizer, LoudProgrammeIsCutAndSilenceHoldsTheCut) {
    const double rate = 48000.0;
    LoudnessNormalizer n;
    n.setTargetLufs(-23.0f);
    n.prepare(rate, 2);
    auto loud = testsig::Noise(rate, 4.0, 2, -10.0);
    n.process(loud.data(), 2, loud.size() / 2);
    const float cut = n.gainDb();
    EXPECT_LT(cut, -8.0f);
    // Silence keeps a cut.
    std::vector<float> silence(2 * 4800, 0.0f);
    for (int i = 0; i < 20; ++i)
        n.process(silence.data(), 2, 4800);
    EXPECT_NEAR(n.gainDb(), cut, 0.01);

    // A boost returns to unity in silence.
    LoudnessNormalizer q;
    q.setTargetLufs(-10.0f);
    q.prepare(rate, 2);
    auto quiet = testsig::Noise(rate, 4.0, 2, -30.0);
    q.process(quiet.data(), 2, quiet.size() / 2);
    EXPECT_GT(q.gainDb(), 3.0f);
    for (int i = 0; i < 100; ++i)
        q.process(silence.data(), 2, 4800);
    EXPECT_NEAR(q.gainDb(), 0.0f, 0.01);
    // More than 200 ms of silence restarted the measurement.
    EXPECT_EQ(q.meter().integrated(), audio::LoudnessMeter::kNoValue);
}

// After a pause the first 400 ms may only cut, judged on each block.
TEST(LoudnessNormalizer, WarmUpAfterSilenceOnlyCuts) {
    const double rate = 48000.0;
    LoudnessNormalizer n;
    n.setTargetLufs(-10.0f);
    n.prepare(rate, 1);
    auto quiet = testsig::Noise(rate, 0.35, 1, -40.0);
    n.process(quiet.data(), 1, quiet.size());
    EXPECT_LE(n.gainDb(), 0.0f);
}

TEST(LoudnessNormalizer, BoostIsBoundedByIntegratedLoudness) {
    const double rate = 48000.0;
    LoudnessNormalizer n;
    n.setTargetLufs(0.0f);
    n.setUpMs(10.0f);
    n.setRefMode(LoudnessNormalizer::kMomentary);
    n.prepare(rate, 1);
    // -50 dBFS noise: 50 dB under the target, but at most +24 dB is given.
    auto x = testsig::Noise(rate, 6.0, 1, -50.0);
    n.process(x.data(), 1, x.size());
    EXPECT_LE(n.gainDb(), 24.0f + 1e-3f);
    EXPECT_GT(n.gainDb(), 23.0f);
}

TEST(LoudnessNormalizer, LevelerNarrowsSwingsButGivesBackTheAverage) {
    const double rate = 48000.0;
    LoudnessNormalizer n;
    n.setEnabled(false);
    n.setLevelerOn(true);
    n.setLevThreshDb(-20.0f);
    n.setLevRatio(4.0f);
    n.prepare(rate, 1);
    auto x = testsig::Sine(1000.0, rate, static_cast<size_t>(rate * 4), 1, 0.5); // -6 dBFS peak
    n.process(x.data(), 1, x.size());
    // A steady level above the threshold: the reduction is shown, but none
    // is applied once the average has caught up.
    EXPECT_LT(n.levelerDb(), -5.0f);
    const double out = testsig::SineAmplitude(x, 1, 0, 1000.0, rate, x.size() - 4800, x.size());
    EXPECT_NEAR(testsig::Db(out / 0.5), 0.0, 0.1);

    // Swings of 20 dB every 100 ms come out narrower.
    LoudnessNormalizer s;
    s.setEnabled(false);
    s.setLevelerOn(true);
    s.setLevRatio(4.0f);
    s.prepare(rate, 1);
    auto swing = testsig::Sine(1000.0, rate, static_cast<size_t>(rate * 4), 1, 1.0);
    for (size_t i = 0; i < swing.size(); ++i)
        swing[i] *= (i / 4800) % 2 == 0 ? 0.5f : 0.05f;
    s.process(swing.data(), 1, swing.size());
    const size_t loud = 36 * 4800, quiet = 37 * 4800;
    const double loudAmp = testsig::SineAmplitude(swing, 1, 0, 1000.0, rate, loud + 2400, loud + 4800);
    const double quietAmp = testsig::SineAmplitude(swing, 1, 0, 1000.0, rate, quiet + 2400, quiet + 4800);
    EXPECT_LT(testsig::Db(loudAmp / quietAmp), 15.0);
    EXPECT_GT(testsig::Db(loudAmp / quietAmp), 3.0);
}

TEST(LoudnessNormalizer, DisabledGainLeavesAudioButTheMeterFollows) {
    const double rate = 48000.0;
    LoudnessNormalizer n;
    n.setEnabled(false);
    n.prepare(rate, 2);
    auto x = testsig::Noise(rate, 2.0, 2, -30.0);
    const auto original = x;
    n.process(x.data(), 2, x.size() / 2);
    EXPECT_EQ(x, original);
    EXPECT_NEAR(n.gainDb(), 0.0f, 1e-4);
    EXPECT_GT(n.meter().momentary(), -40.0f); // the measurement ran
}

// Long blocks are processed as pieces of 4096 frames: one 10000-frame call
// gives exactly what calls of 4096, 4096 and 1808 give.
TEST(LoudnessNormalizer, LongBlocksAreCutIntoPieces) {
    const double rate = 48000.0;
    auto x = testsig::Noise(rate, 10000.0 / rate, 2, -30.0);
    auto y = x;
    LoudnessNormalizer a, b;
    for (LoudnessNormalizer* n : {&a, &b}) {
        n->setTargetLufs(-14.0f);
        n->setLevelerOn(true);
        n->prepare(rate, 2);
    }
    a.process(x.data(), 2, 10000);
    b.process(y.data(), 2, 4096);
    b.process(y.data() + 2 * 4096, 2, 4096);
    b.process(y.data() + 2 * 8192, 2, 1808);
    EXPECT_EQ(x, y);
    EXPECT_EQ(a.gainDb(), b.gainDb());
}

// The own window follows the newest frames block by block, and a new window length takes its frames from the
// history at once: louder then quieter programme, read through a short, a long and again a short window.
TEST(LoudnessNormalizer, OwnWindowFollowsTheNewestFramesAtAnyLength) {
    LoudnessNormalizer n;
    n.setEnabled(false);
    n.prepare(48000.0, 2);
    n.setWindowMs(500.0f);
    auto feed = [&n](std::vector<float> x) {
        for (size_t pos = 0; pos < x.size() / 2; pos += 480)
            n.process(x.data() + pos * 2, 2, std::min<size_t>(480, x.size() / 2 - pos));
    };
    const auto loud = testsig::Sine(997.0, 48000.0, 48000 * 2, 2, 0.1);
    const auto quiet = testsig::Sine(997.0, 48000.0, 48000, 2, 0.01);
    feed(loud);
    EXPECT_NEAR(n.windowLoudness(), -20.0 + 10.0 * std::log10(2.0) - 3.01, 0.1);
    feed(quiet);
    EXPECT_NEAR(n.windowLoudness(), -40.0 + 10.0 * std::log10(2.0) - 3.01, 0.1);
    // Three seconds: two of the loud part and one of the quiet part.
    n.setWindowMs(3000.0f);
    feed(testsig::Sine(997.0, 48000.0, 48, 2, 0.0));
    EXPECT_NEAR(n.windowLoudness(), 10.0 * std::log10((2.0 * 0.01 + 0.0001) / 3.0) + 10.0 * std::log10(2.0) - 3.01,
                0.1);
    n.setWindowMs(500.0f);
    feed(quiet);
    EXPECT_NEAR(n.windowLoudness(), -40.0 + 10.0 * std::log10(2.0) - 3.01, 0.1);
}

TEST(LoudnessNormalizer, WindowModeAndLimits) {
    LoudnessNormalizer n;
    n.setWindowMs(20000.0f);
    n.setTargetLufs(5.0f);
    n.setUpMs(1.0f);
    n.setDownMs(9000.0f);
    n.setLevRatio(0.5f);
    n.setLevAttackMs(500.0f);
    n.setLevReleaseMs(1.0f);
    n.setLevThreshDb(-60.0f);
    EXPECT_EQ(n.windowMs(), 10000.0f);
    EXPECT_EQ(n.targetLufs(), 0.0f);
    EXPECT_EQ(n.upMs(), 10.0f);
    EXPECT_EQ(n.downMs(), 2000.0f);
    EXPECT_EQ(n.levRatio(), 1.0f);
    EXPECT_EQ(n.levAttackMs(), 100.0f);
    EXPECT_EQ(n.levReleaseMs(), 10.0f);
    EXPECT_EQ(n.levThreshDb(), -40.0f);

    n.prepare(48000.0, 2);
    EXPECT_EQ(n.ringLength(), 480001);
    // A steady -20 dBFS sine in the own 10 s window reads its loudness once
    // the window is full.
    n.setRefMode(LoudnessNormalizer::kWindow);
    auto x = testsig::Sine(997.0, 48000.0, 48000 * 11, 2, 0.1);
    n.process(x.data(), 2, x.size() / 2);
    EXPECT_NEAR(n.windowLoudness(), -20.0 + 10.0 * std::log10(2.0) - 3.01, 0.1);

    auto y = testsig::Sine(997.0, 48000.0, 100, 6, 0.1);
    const auto original = y;
    n.process(y.data(), 6, 100);
    LoudnessNormalizer unprepared;
    unprepared.prepare(0.0, 2);
    unprepared.process(y.data(), 6, 100);
    EXPECT_EQ(y, original);
}

} // namespace
