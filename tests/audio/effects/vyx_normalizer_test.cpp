#include "audio/effects/builtin_effects.h"
#include "audio/effects/vyx_normalizer_core.h"
#include "audio/effects/vyx_normalizer_effect.h"
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using audio::VyxNormalizerCore;
using audio::VyxNormalizerEffect;
using audio::VyxParams;

constexpr double kRate = 48000.0;

float Load(const std::atomic<float>& v) {
    return v.load(std::memory_order_relaxed);
}

// Stereo 1 kHz sine in segments of (level dBFS peak, seconds), as the EBU
// loudness test signals are made; the phase runs on across segments.
std::vector<float> SineSegments(const std::vector<std::pair<double, double>>& segments, double freq = 1000.0) {
    std::vector<float> out;
    size_t t = 0;
    for (auto [dB, seconds] : segments) {
        const double a = std::pow(10.0, dB / 20.0);
        const size_t frames = static_cast<size_t>(std::llround(seconds * kRate));
        for (size_t i = 0; i < frames; ++i, ++t) {
            const float v = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * freq * t / kRate));
            out.push_back(v);
            out.push_back(v);
        }
    }
    return out;
}

std::unique_ptr<VyxNormalizerEffect> MakeEffect(const VyxParams& p, double rate = kRate, int channels = 2) {
    auto effect = VyxNormalizerEffect::create();
    effect->setParams(p);
    effect->prepare(rate, channels);
    return effect;
}

VyxParams Measuring(int mode = 2) {
    VyxParams p;
    p.normalize = false;
    p.mode = mode;
    return p;
}

// Runs interleaved stereo through the effect in blocks; after each block the
// callback sees the frames done so far.
template <typename After>
void Feed(VyxNormalizerEffect& effect, std::vector<float>& x, size_t block, After after, int channels = 2) {
    const size_t frames = x.size() / channels;
    for (size_t pos = 0; pos < frames; pos += block) {
        const size_t n = std::min(block, frames - pos);
        effect.process(x.data() + pos * channels, channels, n);
        after(pos + n);
    }
}

void Feed(VyxNormalizerEffect& effect, std::vector<float>& x, size_t block = 1024) {
    Feed(effect, x, block, [](size_t) {});
}

struct Ebur128 {
    ebur128_state* st;
    explicit Ebur128(int mode) : st(ebur128_init(2, static_cast<unsigned long>(kRate), mode)) {}
    ~Ebur128() { ebur128_destroy(&st); }
    double integrated() {
        double v = 0;
        ebur128_loudness_global(st, &v);
        return v;
    }
    double truePeakDb() {
        double l = 0, r = 0;
        ebur128_true_peak(st, 0, &l);
        ebur128_true_peak(st, 1, &r);
        return testsig::Db(std::max(l, r));
    }
};

// EBU Tech 3341 test signals 1-5 and 9 (stereo sines): momentary, short-term
// and integrated loudness within 0.1 LU of the expected values.
TEST(VyxMeasurement, EbuLoudnessTestSignals) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> segments;
        double integrated;
        bool steady; // momentary and short-term read at the end too
    };
    const Case cases[] = {
        {"1: -23 dBFS 20 s", {{-23, 20}}, -23.0, true},
        {"2: -33 dBFS 20 s", {{-33, 20}}, -33.0, true},
        {"3: -36/-23/-36", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0, false},
        {"4: -72/-36/-23/-36/-72", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0, false},
        {"5: -26/-20/-26", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0, false},
    };
    for (const Case& c : cases) {
        auto effect = MakeEffect(Measuring());
        auto x = SineSegments(c.segments);
        Feed(*effect, x, 4096);
        EXPECT_NEAR(Load(effect->meters().integrated), c.integrated, 0.1) << c.name;
        if (c.steady) {
            EXPECT_NEAR(Load(effect->meters().momentary), c.integrated, 0.1) << c.name;
            EXPECT_NEAR(Load(effect->meters().shortTerm), c.integrated, 0.1) << c.name;
        }
    }

    // 9: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS in turn; the short-term
    // loudness stays at -23 once the first 3 s are in.
    std::vector<std::pair<double, double>> bursts;
    for (int i = 0; i < 5; ++i) {
        bursts.push_back({-20, 1.34});
        bursts.push_back({-30, 1.66});
    }
    auto effect = MakeEffect(Measuring());
    auto x = SineSegments(bursts);
    double lowest = 0, highest = -100;
    Feed(*effect, x, 512, [&](size_t done) {
        if (done < 3.5 * kRate) return;
        lowest = std::min<double>(lowest, Load(effect->meters().shortTerm));
        highest = std::max<double>(highest, Load(effect->meters().shortTerm));
    });
    EXPECT_NEAR(lowest, -23.0, 0.1);
    EXPECT_NEAR(highest, -23.0, 0.1);
}

// EBU Tech 3342 test signals 1-4: the input loudness range within 1 LU.
TEST(VyxMeasurement, EbuLoudnessRangeTestSignals) {
    struct Case {
        std::vector<std::pair<double, double>> segments;
        double range;
    };
    const Case cases[] = {
        {{{-20, 20}, {-30, 20}}, 10},
        {{{-20, 20}, {-15, 20}}, 5},
        {{{-40, 20}, {-20, 20}}, 20},
        {{{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
    };
    for (const Case& c : cases) {
        auto effect = MakeEffect(Measuring());
        auto x = SineSegments(c.segments);
        Feed(*effect, x, 4096);
        EXPECT_NEAR(Load(effect->meters().inputRange), c.range, 1.0) << c.range;
    }
}

// Programme material (noise in changing levels) measured by the effect and
// by libebur128 agrees: momentary and short-term at the end, integrated
// loudness and loudness range.
TEST(VyxMeasurement, AgreesWithLibebur128OnProgramme) {
    std::vector<float> x;
    const double levels[] = {-24, -16, -30, -20, -12, -26};
    for (int i = 0; i < 6; ++i) {
        auto part = testsig::Noise(kRate, 5.0, 2, levels[i], 11 + i);
        x.insert(x.end(), part.begin(), part.end());
    }
    Ebur128 reference(EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    ebur128_add_frames_float(reference.st, x.data(), x.size() / 2);
    double momentary = 0, shortTerm = 0, range = 0;
    ebur128_loudness_momentary(reference.st, &momentary);
    ebur128_loudness_shortterm(reference.st, &shortTerm);
    ebur128_loudness_range(reference.st, &range);

    auto effect = MakeEffect(Measuring());
    Feed(*effect, x, 512); // 30 s is a whole number of 512-frame publications
    EXPECT_NEAR(Load(effect->meters().momentary), momentary, 0.1);
    EXPECT_NEAR(Load(effect->meters().shortTerm), shortTerm, 0.1);
    EXPECT_NEAR(Load(effect->meters().integrated), reference.integrated(), 0.1);
    EXPECT_NEAR(Load(effect->meters().inputRange), range, 1.0);
}

// The C weighting of modes 4-7 follows the standard C curve (relative to
// 1 kHz) within 0.3 dB from 31.5 Hz to 4 kHz (above that the unwarped
// bilinear design falls off early: -3.6 dB at 8 kHz).
TEST(VyxMeasurement, CWeightingFollowsTheCurve) {
    const std::pair<double, double> curve[] = {{31.5, -3.0}, {63, -0.8},   {125, -0.2},
                                               {1000, 0.0},  {2000, -0.2}, {4000, -0.8}};
    auto level = [](double freq) {
        auto effect = MakeEffect(Measuring(4));
        auto x = SineSegments({{-20, 1.0}}, freq);
        Feed(*effect, x, 512);
        return Load(effect->meters().momentary);
    };
    const double at1k = level(1000.0);
    for (auto [freq, dB] : curve)
        EXPECT_NEAR(level(freq) - at1k, dB, 0.3) << freq << " Hz";
}

TEST(VyxMeasurement, HistogramStatistics) {
    VyxNormalizerCore::Histogram h{};
    VyxNormalizerCore::Count(h, -70.0);
    VyxNormalizerCore::Count(h, -70.01); // below the floor: not counted
    VyxNormalizerCore::Count(h, 12.0);   // above the top: the last bin
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[750], 1);
    EXPECT_EQ(std::count_if(h.begin(), h.end(), [](int64_t v) { return v != 0; }), 2);

    VyxNormalizerCore::Histogram steady{};
    for (int i = 0; i < 3; ++i)
        VyxNormalizerCore::Count(steady, -23.0);
    EXPECT_EQ(VyxNormalizerCore::GatedIntegrated(steady), -70.0); // fewer than 4 entries
    VyxNormalizerCore::Count(steady, -23.0);
    EXPECT_NEAR(VyxNormalizerCore::GatedIntegrated(steady), -23.0, 0.051);
    // Quiet entries under the relative gate do not pull the value down.
    for (int i = 0; i < 4; ++i)
        VyxNormalizerCore::Count(steady, -50.0);
    EXPECT_NEAR(VyxNormalizerCore::GatedIntegrated(steady), -23.0, 0.051);

    VyxNormalizerCore::Histogram spread{};
    for (int i = 0; i < 9; ++i)
        VyxNormalizerCore::Count(spread, i % 2 ? -20.0 : -30.0);
    EXPECT_EQ(VyxNormalizerCore::LoudnessRange(spread), 0.0); // fewer than 10 entries
    VyxNormalizerCore::Count(spread, -20.0);
    EXPECT_NEAR(VyxNormalizerCore::LoudnessRange(spread), 10.0, 0.11);
}

// Programme signals for the modes: syllable-like bursts of quiet noise, loud
// music-like noise with a beat, and a 15 dB step up in the middle.
std::vector<float> SpeechLike(double seconds) {
    auto x = testsig::Noise(kRate, seconds, 2, -30.0, 3);
    for (size_t i = 0; i < x.size() / 2; ++i) {
        const double t = i / kRate;
        const double envelope = 0.15 + 0.85 * std::pow(std::abs(std::sin(std::numbers::pi * 3.3 * t)), 2.0);
        x[2 * i] *= static_cast<float>(envelope);
        x[2 * i + 1] *= static_cast<float>(envelope);
    }
    return x;
}

std::vector<float> MusicLike(double seconds) {
    auto x = testsig::Noise(kRate, seconds, 2, -10.0, 5);
    for (size_t i = 0; i < x.size() / 2; ++i) {
        const double beat = std::fmod(i / kRate, 0.5);
        const double envelope = 0.6 + 0.8 * std::exp(-beat / 0.06);
        x[2 * i] *= static_cast<float>(envelope);
        x[2 * i + 1] *= static_cast<float>(envelope);
    }
    return x;
}

std::vector<float> Step(double seconds) {
    auto x = testsig::Noise(kRate, seconds, 2, -34.0, 9);
    for (size_t i = x.size() / 2; i < x.size(); ++i)
        x[i] *= static_cast<float>(std::pow(10.0, 15.0 / 20.0));
    return x;
}

// Loudness of the weighting of the mode over a stretch of interleaved
// stereo, by a measuring effect's displayed integrated value.
double Integrated(const std::vector<float>& x, size_t from, int mode) {
    auto meter = MakeEffect(Measuring(mode));
    std::vector<float> part(x.begin() + from * 2, x.end());
    Feed(*meter, part, 512);
    return Load(meter->meters().integrated);
}

// Every mode brings every programme to the target: the integrated loudness
// of the mode's weighting over the last 4 s of the output is within 1 LU of
// the target, and no true peak of the output passes the ceiling.
TEST(VyxModes, EachModeBringsProgrammesToTarget) {
    struct Programme {
        const char* name;
        std::vector<float> signal;
    };
    const double seconds = 14.0;
    const Programme programmes[] = {
        {"quiet speech", SpeechLike(seconds)}, {"loud music", MusicLike(seconds)}, {"step", Step(seconds)}};
    const float ceiling = -1.0f;
    for (int mode = 0; mode < 8; ++mode)
        for (const Programme& programme : programmes) {
            VyxParams p;
            p.mode = mode;
            p.targetLufs = -16.0f;
            p.ceilingDb = ceiling;
            auto effect = MakeEffect(p);
            auto x = programme.signal;
            Feed(*effect, x, 512);
            const size_t tail = static_cast<size_t>((seconds - 4.0) * kRate);
            EXPECT_NEAR(Integrated(x, tail, mode), -16.0, 1.0) << "mode " << mode << ", " << programme.name;
            Ebur128 peak(EBUR128_MODE_TRUE_PEAK);
            ebur128_add_frames_float(peak.st, x.data(), x.size() / 2);
            EXPECT_LE(peak.truePeakDb(), ceiling) << "mode " << mode << ", " << programme.name;
        }
}

// The gain never boosts beyond 24 dB, falls back to unity in silence, holds a
// cut, and follows only the input gain, compressor, limiter and output
// volume when normalising is off.
TEST(VyxModes, GainLimitsSilenceAndBypass) {
    const double rate = kRate;
    VyxParams p;
    p.mode = 0;
    p.targetLufs = -6.0f;
    auto effect = MakeEffect(p);
    auto quiet = SineSegments({{-60, 6.0}});
    Feed(*effect, quiet);
    EXPECT_NEAR(Load(effect->meters().gainDb), 24.0, 0.1);
    std::vector<float> silence(static_cast<size_t>(rate * 4) * 2, 0.0f);
    Feed(*effect, silence);
    EXPECT_NEAR(Load(effect->meters().gainDb), 0.0, 0.1); // a boost falls back

    p.targetLufs = -40.0f;
    effect->setParams(p);
    auto loud = SineSegments({{-10, 3.0}});
    Feed(*effect, loud);
    const float cut = Load(effect->meters().gainDb);
    EXPECT_NEAR(cut, -30.0, 0.5);
    Feed(*effect, silence);
    EXPECT_NEAR(Load(effect->meters().gainDb), cut, 0.01); // a cut is held

    // Normalising off: the gain glides to 0 dB; the output volume only
    // attenuates, within 0 to 1 (1.5 leaves the level, 0.5 halves it, -8
    // silences it rather than turning it over eight times louder).
    for (auto [volume, expectGain] : {std::pair{1.5f, 1.0}, std::pair{0.5f, 0.5}, std::pair{-8.0f, 0.0}}) {
        VyxParams off;
        off.normalize = false;
        off.outputVol = volume;
        auto plain = MakeEffect(off);
        auto x = SineSegments({{-20, 1.0}});
        Feed(*plain, x);
        EXPECT_EQ(Load(plain->meters().gainDb), 0.0f);
        const double amp = testsig::SineAmplitude(x, 2, 0, 1000.0, rate, x.size() / 4, x.size() / 2);
        EXPECT_NEAR(amp * 10.0, expectGain, 0.006) << volume;
        float peak = 0.0f;
        for (float v : x)
            peak = std::max(peak, std::abs(v));
        EXPECT_LE(peak, 0.1f * std::max(1.0, expectGain) + 0.01f) << volume;
    }
}

// A steady signal over the threshold: the meter shows the full reduction of
// the law while the applied gain change settles back to none.
TEST(VyxModes, GlueCompressorGivesBackItsAverage) {
    VyxParams p;
    p.normalize = false;
    p.compOn = true;
    p.compThresh = -30.0f;
    p.compRatio = 4.0f;
    auto effect = MakeEffect(p);
    // A constant level of -10 dBFS, 20 dB over: (1/4 - 1) x 20.
    std::vector<float> x(static_cast<size_t>(kRate * 4) * 2, std::pow(10.0f, -0.5f));
    Feed(*effect, x);
    EXPECT_NEAR(Load(effect->meters().compressorDb), -15.0, 0.01);
    EXPECT_NEAR(testsig::Db(x[x.size() - 1]), -10.0, 0.05);

    // A ratio below 1 compresses nothing instead of raising the level.
    p.compRatio = 0.0f;
    auto odd = MakeEffect(p);
    auto y = SineSegments({{-10, 1.0}});
    Feed(*odd, y);
    EXPECT_EQ(Load(odd->meters().compressorDb), 0.0f);
    EXPECT_NEAR(testsig::Db(testsig::SineAmplitude(y, 2, 0, 1000.0, kRate, 24000, 48000)), -10.0, 0.05);
}

// The 96 bands find single sines: the strongest band is the one that holds
// the frequency, at the sine's level.
TEST(VyxSpectrum, BandsLocateSines) {
    // From about 700 Hz up a band spans at least two analysis bins.
    for (int band : {50, 60, 70, 80, 90, 95}) {
        const double freq = 20.0 * std::pow(1000.0, (band + 0.5) / 96.0);
        auto effect = MakeEffect(Measuring());
        auto x = SineSegments({{-12, 1.0}}, freq);
        Feed(*effect, x, 512);
        const auto& bands = effect->meters().spectrum;
        int strongest = 0;
        for (int b = 1; b < 96; ++b)
            if (Load(bands[b]) > Load(bands[strongest])) strongest = b;
        EXPECT_EQ(strongest, band) << freq << " Hz";
        EXPECT_NEAR(Load(bands[band]), -12.0, 1.5) << freq << " Hz";
        EXPECT_LT(Load(bands[std::max(0, band - 20)]), -70.0) << freq << " Hz";
    }
}

// Parameter changes while audio runs (input gain, target, mode, output
// volume, compressor, ceiling, normalising off) make no step larger than the
// sine's own largest step between samples.
TEST(VyxEffect, ParameterChangesDoNotClick) {
    const double freq = 200.0, amplitude = 0.25;
    VyxParams p;
    p.targetLufs = -20.0f;
    auto effect = MakeEffect(p);
    auto x = SineSegments({{testsig::Db(amplitude), 12.0}}, freq);
    auto changes = [&](size_t done) {
        const size_t block = done / 1024;
        if (block % 40 != 0) return;
        switch (block / 40) {
        case 2:
            p.inputGainDb = -12.0f;
            break;
        case 3:
            p.targetLufs = -30.0f;
            break;
        case 4:
            p.mode = 0;
            break;
        case 5:
            p.outputVol = 0.3f;
            break;
        case 6:
            p.mode = 5;
            break;
        case 7:
            p.compOn = true, p.compThresh = -40.0f;
            break;
        case 8:
            p.ceilingDb = -12.0f;
            break;
        case 9:
            p.outputVol = 1.0f;
            break;
        case 10:
            p.normalize = false;
            break;
        case 11:
            p.inputGainDb = 6.0f;
            break;
        default:
            return;
        }
        effect->setParams(p);
    };
    Feed(*effect, x, 1024, changes);
    // A sine of amplitude A moves at most 2 pi f / rate x A between samples;
    // A is taken as the largest level within 10 ms on either side, so slow
    // gain changes pass and a jump of the level does not.
    const size_t frames = x.size() / 2, piece = 480, pieces = frames / piece;
    std::vector<float> level(pieces, 0.0f);
    for (size_t i = 0; i < pieces * piece; ++i)
        level[i / piece] = std::max(level[i / piece], std::abs(x[2 * i]));
    const double slope = 2.0 * std::numbers::pi * freq / kRate;
    double worst = 0;
    for (size_t i = 10 * piece; i + 1 < (pieces - 1) * piece; ++i) {
        const size_t k = i / piece;
        const double local = std::max({level[k - 1], level[k], level[k + 1]});
        worst = std::max(worst, std::abs(x[2 * i + 2] - x[2 * i]) / (slope * local));
    }
    EXPECT_LT(worst, 1.3);
}

// The reported latency is the delay the oversampling and the limiter's
// look-ahead give the audio, at several rates; unprepared or for more than
// two channels it is 0.
TEST(VyxEffect, ReportsItsLatency) {
    for (auto [rate, expected] : {std::pair{48000.0, 120}, std::pair{44100.0, 114}, std::pair{96000.0, 192}}) {
        VyxParams p;
        p.normalize = false;
        auto effect = MakeEffect(p, rate);
        EXPECT_EQ(effect->latencySamples(), expected) << rate;
        // A short band-limited pulse comes out delayed by the latency.
        std::vector<float> x(2 * 4096, 0.0f);
        for (int i = -40; i <= 40; ++i) {
            const double t = i * 0.25;
            const float v =
                static_cast<float>(0.5 * (i == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t)) *
                                   (0.5 + 0.5 * std::cos(std::numbers::pi * i / 41.0)));
            x[2 * (1000 + i)] = v;
            x[2 * (1000 + i) + 1] = v;
        }
        Feed(*effect, x, 512);
        size_t top = 0;
        for (size_t i = 0; i < x.size() / 2; ++i)
            if (std::abs(x[2 * i]) > std::abs(x[2 * top])) top = i;
        EXPECT_EQ(static_cast<int>(top) - 1000, expected) << rate;
    }
    EXPECT_EQ(VyxNormalizerEffect::create()->latencySamples(), 0);
    auto surround = MakeEffect(VyxParams{}, kRate, 6);
    EXPECT_EQ(surround->latencySamples(), 0);
}

// A call of 20000 frames is processed as 8192 + 8192 + 3616 with one
// parameter snapshot: the same as three separate calls.
TEST(VyxEffect, LongCallsRunInChunks) {
    auto x = testsig::Noise(kRate, 20000 / kRate, 2, -20.0);
    auto whole = MakeEffect(VyxParams{});
    auto parts = MakeEffect(VyxParams{});
    auto a = x, b = x;
    whole->process(a.data(), 2, 20000);
    parts->process(b.data(), 2, 8192);
    parts->process(b.data() + 2 * 8192, 2, 8192);
    parts->process(b.data() + 2 * 16384, 2, 3616);
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole->meters().calls.load(), 3);
}

// The editor's reset clears the integrated values (steering and displayed)
// but keeps the ranges; the chain's reset clears both. Five channels log once
// and pass unchanged; stereo after that processes again.
TEST(VyxEffect, ResetsAndChannelCounts) {
    auto effect = MakeEffect(Measuring());
    auto x = SineSegments({{-20, 6.0}, {-30, 6.0}});
    Feed(*effect, x);
    ASSERT_GT(Load(effect->meters().integrated), -30.0f);
    ASSERT_GT(Load(effect->meters().inputRange), 5.0f);
    effect->requestMeasurementReset();
    auto more = SineSegments({{-40, 0.01}});
    Feed(*effect, more);
    EXPECT_FALSE(effect->measurementResetPending());
    EXPECT_EQ(Load(effect->meters().integrated), -70.0f);
    EXPECT_EQ(effect->meters().activeFrames.load(), 480);
    EXPECT_GT(Load(effect->meters().inputRange), 5.0f);
    effect->reset();
    EXPECT_EQ(Load(effect->meters().inputRange), 0.0f);
    EXPECT_EQ(Load(effect->meters().outputRange), 0.0f);

    effect->prepare(kRate, 6);
    auto six = testsig::Sine(1000.0, kRate, 4800, 6, 1.5);
    const auto original = six;
    effect->process(six.data(), 6, 4800);
    EXPECT_EQ(six, original);
    effect->prepare(kRate, 2);
    auto loud = SineSegments({{0, 0.2}});
    Feed(*effect, loud);
    EXPECT_LE(*std::max_element(loud.begin(), loud.end()), std::pow(10.0f, -0.3f / 20.0f) * 1.01f);
}

// The editor's dials clear one loudness range each, carried out by the audio thread at its next call.
TEST(VyxEffect, RangeResetClearsOneSide) {
    auto effect = MakeEffect(Measuring());
    EXPECT_TRUE(effect->active());
    auto x = SineSegments({{-20, 6.0}, {-30, 6.0}});
    Feed(*effect, x);
    ASSERT_GT(Load(effect->meters().inputRange), 5.0f);
    ASSERT_GT(Load(effect->meters().outputRange), 5.0f);
    effect->requestRangeReset(0);
    auto more = SineSegments({{-40, 0.01}});
    Feed(*effect, more);
    EXPECT_EQ(Load(effect->meters().inputRange), 0.0f);
    EXPECT_GT(Load(effect->meters().outputRange), 5.0f);
    effect->requestRangeReset(1);
    Feed(*effect, more);
    EXPECT_EQ(Load(effect->meters().outputRange), 0.0f);
    effect->prepare(kRate, 6);
    EXPECT_FALSE(effect->active());
}

// The history advances at most 30 times a second of the UI clock; while no
// audio flows its peaks fall toward -70 and the loudness curves stand still.
TEST(VyxEffect, MeterHistory) {
    auto effect = MakeEffect(VyxParams{});
    auto x = SineSegments({{-6, 2.0}});
    Feed(*effect, x);
    EXPECT_TRUE(effect->updateHistory(10.0));
    EXPECT_NEAR(effect->history().peaks[0], -6.0, 0.3);
    EXPECT_FALSE(effect->updateHistory(10.02));
    EXPECT_TRUE(effect->updateHistory(10.04));
    EXPECT_TRUE(effect->updateHistory(5.0)); // the clock went back
    const auto& h = effect->history();
    EXPECT_EQ(h.updates, 3);
    EXPECT_EQ(h.fill, 3);
    const float curve = h.curves[1][h.writeIndex - 1];
    double t = 5.0;
    float last = h.peaks[2];
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(effect->updateHistory(t += 0.05));
        EXPECT_LT(h.peaks[2], last);
        last = h.peaks[2];
    }
    EXPECT_GT(last, -70.0f);
    EXPECT_LT(last, -65.0f);
    // Smoothed values keep moving toward the unchanged meters, so the curve
    // ends on the core's value.
    EXPECT_NEAR(h.curves[1][h.writeIndex - 1],
                std::clamp(Load(effect->meters().shortTerm) + Load(effect->meters().gainDb), -70.0f, 6.0f), 0.1);
    EXPECT_GE(h.curves[1][h.writeIndex - 1], curve);

    for (int i = 0; i < 1800; ++i)
        effect->updateHistory(t += 0.05);
    EXPECT_EQ(h.fill, 1800);
    EXPECT_EQ(h.writeIndex, (23 + 1800) % 1800);
}

} // namespace
