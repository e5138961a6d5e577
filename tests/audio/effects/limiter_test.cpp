#include "audio/effects/builtin_effects.h"
#include "audio/effects/true_peak_limiter.h"
#include "signals.h"

#include <cmath>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

using audio::TruePeakLimiter;

TEST(TruePeakLimiter, LatencyEqualsReportedLookAhead) {
    struct Case {
        double rate;
        int lookAhead;
    };
    for (Case c : {Case{48000.0, 72}, Case{44100.0, 66}, Case{8000.0, 16}, Case{96000.0, 144}}) {
        audio::NormalizerEffect effect;
        effect.normalizer().setEnabled(false);
        EXPECT_EQ(effect.latencySamples(), 0) << "unprepared";
        effect.prepare(c.rate, 2);
        ASSERT_EQ(effect.latencySamples(), c.lookAhead) << c.rate;

        // An impulse below the ceiling comes out unchanged, exactly
        // latencySamples frames later.
        TruePeakLimiter& limiter = effect.limiter();
        std::vector<float> x(2 * 1000, 0.0f);
        x[2 * 100] = 0.5f;
        x[2 * 100 + 1] = -0.25f;
        limiter.process(x.data(), 2, 1000);
        size_t found = 0;
        for (size_t i = 0; i < 1000; ++i)
            if (x[2 * i] != 0.0f) found = i;
        EXPECT_EQ(found, 100u + static_cast<size_t>(effect.latencySamples()));
        EXPECT_FLOAT_EQ(x[2 * found], 0.5f);
        EXPECT_FLOAT_EQ(x[2 * found + 1], -0.25f);

        effect.setLimiterOn(false);
        EXPECT_EQ(effect.latencySamples(), 0);
    }
}

// Largest true peak of interleaved stereo measured by a fresh 4x
// oversampling meter.
double OwnTruePeak(const std::vector<float>& x) {
    audio::TruePeakMeter meter;
    meter.prepare(2);
    float peak = 0.0f;
    for (size_t i = 0; i < x.size() / 2; ++i)
        peak = std::max(peak, meter.process(&x[2 * i], 2));
    return peak;
}

// The BS.1770 true peak as libebur128 measures it (4x oversampled at 48 kHz).
double Ebur128TruePeak(const std::vector<float>& x) {
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, x.data(), x.size() / 2);
    double left = 0, right = 0;
    ebur128_true_peak(st, 0, &left);
    ebur128_true_peak(st, 1, &right);
    ebur128_destroy(&st);
    return std::max(left, right);
}

// Signals whose inter-sample peaks go over the ceiling; measured 4x oversampled after the limiter, the output
// never exceeds the ceiling, onsets included.
TEST(TruePeakLimiter, OutputTruePeakStaysUnderCeiling) {
    const double rate = 48000.0;
    struct Case {
        const char* name;
        std::vector<float> signal;
        float ceilingDb;
        bool bandLimited; // clipped material has content the 4x meters disagree on
    };
    std::vector<Case> cases;
    // A quarter-rate sine sampled 45 degrees off its peaks: samples at 0.71 of
    // the true peak.
    cases.push_back({"fs/4 sine", testsig::Sine(12000.0, rate, 24000, 2, 1.3, std::numbers::pi / 4), -0.3f, true});
    cases.push_back(
        {"fs/4 sine, -6 dB ceiling", testsig::Sine(12000.0, rate, 24000, 2, 0.9, std::numbers::pi / 4), -6.0f, true});
    // High sine bursts with silence between them: hard onsets for the
    // look-ahead, once with 1 ms raised-cosine edges and once switched on
    // abruptly.
    for (bool abrupt : {false, true}) {
        auto s = testsig::Sine(11025.0, rate, 48000, 2, 1.4, 0.3);
        for (size_t i = 0; i < 48000; ++i) {
            const size_t inBurst = i % 4800;
            double envelope = inBurst < 2400 ? 1.0 : 0.0;
            if (!abrupt && inBurst < 48)
                envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * inBurst / 48.0);
            else if (!abrupt && inBurst >= 2352 && inBurst < 2400)
                envelope = 0.5 + 0.5 * std::cos(std::numbers::pi * (inBurst - 2352) / 48.0);
            s[2 * i] *= static_cast<float>(envelope);
            s[2 * i + 1] *= static_cast<float>(envelope);
        }
        cases.push_back({abrupt ? "abrupt bursts" : "bursts", s, -1.0f, !abrupt});
    }
    // Loud programme noise clipped at the sample ceiling: many overs between
    // samples.
    {
        auto s = testsig::Noise(rate, 1.0, 2, -6.0);
        for (float& v : s)
            v = std::clamp(v, -0.95f, 0.95f);
        cases.push_back({"clipped noise", s, -0.3f, false});
    }
    cases.push_back({"programme noise", testsig::Noise(rate, 1.0, 2, -12.0, 3), -6.0f, true});
    for (Case& c : cases) {
        const double ceiling = std::pow(10.0, c.ceilingDb / 20.0);
        ASSERT_GT(OwnTruePeak(c.signal), ceiling) << c.name;

        TruePeakLimiter limiter;
        limiter.setCeilingDb(c.ceilingDb);
        limiter.prepare(rate, 2);
        limiter.process(c.signal.data(), 2, c.signal.size() / 2);
        EXPECT_LE(testsig::Db(OwnTruePeak(c.signal)), c.ceilingDb + 0.01) << c.name;
        // An independent BS.1770 meter agrees within its own tolerance.
        if (c.bandLimited) {
            EXPECT_LE(testsig::Db(Ebur128TruePeak(c.signal)), c.ceilingDb + 0.1) << c.name;
        }
        EXPECT_LT(limiter.gainReductionDb(), 0.0f) << c.name;
    }
}

TEST(TruePeakLimiter, SingleOverIsCaughtAheadAndReleased) {
    const double rate = 48000.0;
    TruePeakLimiter limiter;
    limiter.prepare(rate, 1);
    const int lookAhead = limiter.lookAhead();
    std::vector<float> x(48000, 0.1f);
    x[1000] = 2.0f;
    limiter.process(x.data(), 1, x.size());
    const float ceiling = std::pow(10.0f, -0.3f / 20.0f);
    EXPECT_LE(x[1000 + lookAhead], ceiling);
    // The gain was already falling before the over arrived at the output.
    EXPECT_LT(x[1000 + lookAhead - 5], 0.1f);
    // And it recovers through the two 50 ms release stages.
    EXPECT_GT(x[1000 + lookAhead + 24000], 0.0999f);
    EXPECT_LT(x[1000 + lookAhead + 1200], 0.099f);
}

TEST(TruePeakLimiter, CeilingClampsAndMismatchedBlocksPass) {
    TruePeakLimiter limiter;
    limiter.setCeilingDb(1.0f);
    EXPECT_EQ(limiter.ceilingDb(), 0.0f);
    limiter.setCeilingDb(-30.0f);
    EXPECT_EQ(limiter.ceilingDb(), -24.0f);

    auto x = testsig::Sine(1000.0, 48000.0, 480, 6, 0.9);
    const auto original = x;
    limiter.process(x.data(), 6, 480); // unprepared
    limiter.prepare(48000.0, 2);
    limiter.process(x.data(), 6, 480);
    limiter.prepare(-1.0, 2);
    EXPECT_FALSE(limiter.prepared());
    limiter.process(x.data(), 2, 480);
    EXPECT_EQ(x, original);
}

TEST(TruePeakMeter, PhasesHaveUnityGainAndFollowTheSignal) {
    audio::TruePeakMeter meter;
    meter.prepare(1);
    EXPECT_EQ(meter.centreDelay(), 6);
    for (const auto& phase : meter.phases()) {
        float sum = 0.0f;
        for (float t : phase)
            sum += t;
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    // A DC level reads as itself; an fs/4 sine 45 degrees off reads its true
    // peak, not its sample peak.
    float dc = 0.0f;
    for (int i = 0; i < 40; ++i)
        dc = meter.process(std::vector<float>{0.5f}.data(), 1);
    EXPECT_NEAR(dc, 0.5f, 1e-5f);
    meter.reset();
    auto s = testsig::Sine(12000.0, 48000.0, 200, 1, 1.0, std::numbers::pi / 4);
    float peak = 0.0f;
    for (size_t i = 100; i < 200; ++i)
        peak = std::max(peak, meter.process(&s[i], 1));
    EXPECT_GT(peak, 0.95f);
    EXPECT_EQ(meter.process(&s[0], 2), 0.0f);
}

} // namespace
