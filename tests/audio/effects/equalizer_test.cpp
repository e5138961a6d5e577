/*
 * Compares two equalisers with a separate formula for their design. PrototypeDb computes the
 * expected level of a band from its analog filter, MeasureGainDb sends a sine through the real
 * filter and measures what comes out, and the two must agree within small tolerances. Further
 * tests cover what a settled tone cannot show: glides of changed settings in 64-frame steps,
 * recovery from non-finite samples, limits of the setters, bands too high for the sample rate, and
 * blocks that must pass untouched.
 */
#include "audio/effects/graphic_eq31.h"
#include "audio/effects/parametric_eq6.h"
#include "signals.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using audio::GraphicEq31;
using audio::ParametricEq6;
using Cx = std::complex<double>;

// Analog prototypes of the band types, normalised to a centre of 1 rad/s; the
// digital filters are their bilinear transforms prewarped at the centre, so
// the digital response at f equals the prototype's at
// tan(pi f / fs) / tan(pi f0 / fs).
double PrototypeDb(int type, double gainDb, double q, double f, double f0, double fs) {
    const double omega = std::tan(std::numbers::pi * f / fs) / std::tan(std::numbers::pi * f0 / fs);
    const Cx s(0.0, omega);
    // For 12 dB a is 1.995; the bell and the shelves reach the full gain as a x a = 3.98.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double sa = std::sqrt(a);
    Cx h;
    switch (type) {
    case 0:
        // At the centre s x s + 1 vanishes, leaving (a / q) / (1 / (a q)) = a x a: the full gain,
        // whatever q is.
        h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
        break;
    case 1:
        // Low shelf: far below the centre the fraction tends to a, so h is a x a, the full gain;
        // far above it the fraction tends to 1 / a and h to 1. The next case mirrors this for the
        // high shelf.
        h = a * (s * s + s * (sa / q) + a) / (a * s * s + s * (sa / q) + 1.0);
        break;
    case 2:
        h = a * (a * s * s + s * (sa / q) + 1.0) / (s * s + s * (sa / q) + a);
        break;
    case 3:
        // At the centre |h| equals q, so a low or high pass with q 0.5 is 6 dB down there and one
        // with q 2 is 6 dB up.
        h = 1.0 / (s * s + s / q + 1.0);
        break;
    case 4:
        h = s * s / (s * s + s / q + 1.0);
        break;
    default:
        // The numerator is zero at the centre, which makes the level minus infinity; callers have
        // to treat that point apart.
        h = (s * s + 1.0) / (s * s + s / q + 1.0);
        break;
    }
    return 20.0 * std::log10(std::abs(h));
}

// Runs a single sine through `process` and returns the output level in dB
// relative to the input, measured after the filter has settled.
template <typename Process> double MeasureGainDb(Process process, double freq, double rate, int channels) {
    // One and a half seconds, of which the first third lets the filter settle: at 48 kHz 72000
    // frames, measured from 24000 on.
    const size_t frames = static_cast<size_t>(rate * 1.5);
    auto x = testsig::Sine(freq, rate, frames, channels, 0.25);
    process(x.data(), channels, frames);
    const double amp = testsig::SineAmplitude(x, channels, channels - 1, freq, rate, frames / 3, frames);
    return testsig::Db(amp / 0.25);
}

struct BandCase {
    int type;
    double freq;
    double gainDb;
    double q;
};

// GoogleTest finds this overload through the argument's type and uses it to show a failing case in
// words; without it the case would be printed as raw bytes.
void PrintTo(const BandCase& c, std::ostream* os) {
    *os << "type " << c.type << " at " << c.freq << " Hz, " << c.gainDb << " dB, Q " << c.q;
}

class ParametricResponse : public ::testing::TestWithParam<BandCase> {};

TEST_P(ParametricResponse, MatchesDesignAtCentreAndEdges) {
    const BandCase bc = GetParam();
    const double rate = 48000.0;
    ParametricEq6 eq;
    for (int b = 1; b < 6; ++b)
        eq.setBandOn(b, false);
    eq.setBandType(0, bc.type);
    eq.setBandFreq(0, static_cast<float>(bc.freq));
    eq.setBandGainDb(0, static_cast<float>(bc.gainDb));
    eq.setBandQ(0, static_cast<float>(bc.q));
    eq.prepare(rate, 2);
    for (double ratio : {0.5, 1.0 / std::sqrt(2.0), 1.0, std::sqrt(2.0), 2.0}) {
        const double f = bc.freq * ratio;
        // Clears what the previous tone left in the filter, so the measurements do not depend on
        // their order.
        eq.reset();
        const double measured = MeasureGainDb([&](float* x, int ch, size_t n) { eq.process(x, ch, n); }, f, rate, 2);
        const double expected = PrototypeDb(bc.type, bc.gainDb, bc.q, f, bc.freq, rate);
        // The exact comparison works because the ratio is the literal 1.0 from the list. The
        // prototype gives minus infinity at this point, so no tolerance can be applied and -40 dB
        // serves as the bound.
        if (bc.type == 5 && ratio == 1.0) {
            EXPECT_LT(measured, -40.0) << "notch centre";
        } else {
            EXPECT_NEAR(measured, expected, 0.05) << "at " << f << " Hz";
            // The editor's curve agrees with what the filter does.
            EXPECT_NEAR(eq.responseDb(f), expected, 0.01) << "curve at " << f << " Hz";
        }
    }
}

// Two cases for each of the six types. The types that take no gain carry 0 dB, and the highest
// tone is 8000 x 2 = 16000 Hz, below the design limit of 0.49 x 48000 = 23520 Hz.
INSTANTIATE_TEST_SUITE_P(BandTypes, ParametricResponse,
                         ::testing::Values(BandCase{0, 1000.0, 9.0, 1.0}, BandCase{0, 250.0, -12.0, 4.0},
                                           BandCase{1, 200.0, 6.0, 0.7}, BandCase{1, 500.0, -10.0, 1.2},
                                           BandCase{2, 4000.0, 8.0, 0.7}, BandCase{2, 8000.0, -6.0, 0.9},
                                           BandCase{3, 2000.0, 0.0, 0.707}, BandCase{3, 500.0, 0.0, 3.0},
                                           BandCase{4, 100.0, 0.0, 0.707}, BandCase{4, 1000.0, 0.0, 2.0},
                                           BandCase{5, 1000.0, 0.0, 2.0}, BandCase{5, 50.0, 0.0, 8.0}));

// Known values of the design at the centre: bell = full gain, shelves = half
// the gain, low and high pass = Q, notch = zero.
TEST(ParametricEq6, CentreValuesOfEachBandType) {
    const double rate = 48000.0;
    struct Known {
        int type;
        double gainDb;
        double q;
        double atCentreDb;
    };
    for (Known k : {Known{0, 10.0, 2.0, 10.0}, Known{1, 10.0, 0.7, 5.0}, Known{2, -8.0, 0.7, -4.0},
                    Known{3, 0.0, 2.0, 20.0 * std::log10(2.0)}, Known{4, 0.0, 0.5, 20.0 * std::log10(0.5)}}) {
        double c[5];
        ASSERT_TRUE(audio::DesignBiquad(k.type, 1000.0, k.gainDb, k.q, rate, c));
        // Checks PrototypeDb itself, the yardstick of the response tests, against values that can
        // be worked out by hand: a low pass with q 2 gives 20 log10 2 = 6.02 dB.
        EXPECT_NEAR(PrototypeDb(k.type, k.gainDb, k.q, 1000.0, 1000.0, rate), k.atCentreDb, 1e-9);
    }
    double c[5];
    // 23520 is 0.49 x 48000, so the limit itself is already refused. A centre or a rate of zero is
    // refused too.
    EXPECT_FALSE(audio::DesignBiquad(0, 23520.0, 0.0, 1.0, 48000.0, c));
    EXPECT_FALSE(audio::DesignBiquad(0, 0.0, 0.0, 1.0, 48000.0, c));
    EXPECT_FALSE(audio::DesignBiquad(0, 100.0, 0.0, 1.0, 0.0, c));
    // An unknown type is not refused: the call succeeds, with b0 at 1 and the other coefficients
    // checked here at 0.
    ASSERT_TRUE(audio::DesignBiquad(9, 100.0, 6.0, 1.0, 48000.0, c));
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[4], 0.0);
}

TEST(GraphicEq31, BandResponseMatchesDesign) {
    struct Case {
        int band;
        float gainDb;
        double rate;
    };
    for (Case gc : {Case{17, 12.0f, 48000.0}, Case{5, -12.0f, 48000.0}, Case{26, 7.5f, 44100.0},
                    Case{30, 6.0f, 48000.0}, Case{0, 12.0f, 48000.0}}) {
        GraphicEq31 eq;
        eq.setBandGainDb(gc.band, gc.gainDb);
        eq.prepare(gc.rate, 2);
        const double f0 = GraphicEq31::bandCentreHz(gc.band);
        // Centre and the third-octave edges.
        for (double ratio : {std::pow(2.0, -1.0 / 6.0), 1.0, std::pow(2.0, 1.0 / 6.0)}) {
            const double f = f0 * ratio;
            if (f >= 0.49 * gc.rate) continue;
            eq.reset();
            const double measured =
                MeasureGainDb([&](float* x, int ch, size_t n) { eq.process(x, ch, n); }, f, gc.rate, 2);
            // Every other band is flat, so only this band shapes the result.
            const double expected = PrototypeDb(0, gc.gainDb, GraphicEq31::kBandQ, f, f0, gc.rate);
            EXPECT_NEAR(measured, expected, 0.05) << "band " << gc.band << " at " << f << " Hz";
        }
    }
}

TEST(GraphicEq31, FlatSettingsPassAudioBitExact) {
    GraphicEq31 eq;
    eq.prepare(48000.0, 2);
    auto x = testsig::Noise(48000.0, 0.5, 2, -12.0);
    auto y = x;
    eq.process(y.data(), 2, y.size() / 2);
    EXPECT_EQ(x, y);
}

TEST(ParametricEq6, FlatSettingsPassAudioWithinOneMillionth) {
    ParametricEq6 eq;
    eq.prepare(48000.0, 2);
    auto x = testsig::Noise(48000.0, 0.5, 2, -6.0);
    auto y = x;
    eq.process(y.data(), 2, y.size() / 2);
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::abs(double(x[i]) - y[i]));
    EXPECT_LE(worst, 1e-6);
}

// Level of the output per 64-frame block while a gain glides; the steps from
// block to block stay small (no zipper) and the glide still arrives.
std::vector<double> BlockLevelsDb(const std::vector<float>& y, int channels, size_t block) {
    std::vector<double> levels;
    for (size_t start = 0; start + block <= y.size() / channels; start += block) {
        double sum = 0.0;
        for (size_t i = start; i < start + block; ++i)
            sum += double(y[i * channels]) * y[i * channels];
        levels.push_back(10.0 * std::log10(sum / block));
    }
    return levels;
}

double LargestStep(const std::vector<double>& levels, size_t from) {
    double worst = 0.0;
    for (size_t i = from + 1; i < levels.size(); ++i)
        worst = std::max(worst, std::abs(levels[i] - levels[i - 1]));
    return worst;
}

TEST(GraphicEq31, GainChangesGlideWithoutZipperSteps) {
    const double rate = 48000.0;
    GraphicEq31 eq;
    eq.prepare(rate, 2);
    // 750 Hz: exactly 64 samples per cycle, so every block holds one cycle and
    // only the gain moves the block level.
    const size_t frames = 24000;
    auto x = testsig::Sine(750.0, rate, frames, 2, 0.1);
    eq.process(x.data(), 2, 1920); // settle
    // The change starts at frame 1920, which is block 1920 / 64 = 30. So levels[29] below is the
    // last level before it, and the search for steps begins at 31, past the first block with the
    // new settings.
    eq.setBandGainDb(17, 12.0f);
    eq.setPreampDb(-6.0f);
    std::vector<double> steps;
    double previous = eq.currentBandGainDb(17);
    for (size_t pos = 1920; pos < frames; pos += 64) {
        eq.process(x.data() + pos * 2, 2, 64);
        steps.push_back(eq.currentBandGainDb(17) - previous);
        previous = eq.currentBandGainDb(17);
    }
    // Each 64-frame step covers 8.5 % of the remaining distance at 48 kHz.
    EXPECT_NEAR(steps.front(), 12.0 * (1.0 - std::exp(-64.0 / 720.0)), 1e-3);
    // The first step is the largest, 12 x 0.085 = 1.02 dB, because later ones start closer to the
    // target.
    for (double s : steps)
        EXPECT_LE(s, 1.03);
    // An exponential glide alone would not get here: after 345 steps about 6e-13 dB would still be
    // missing. Equality needs the glide to snap to its target at the end.
    EXPECT_EQ(eq.currentBandGainDb(17), 12.0);

    const auto levels = BlockLevelsDb(x, 2, 64);
    EXPECT_LE(LargestStep(levels, 31), 1.3);
    EXPECT_NEAR(levels.back() - levels[29],
                20.0 *
                    std::log10(std::pow(10.0, (PrototypeDb(0, 12, GraphicEq31::kBandQ, 750, 1000, rate) - 6.0) / 20.0)),
                0.1);
}

TEST(ParametricEq6, GainAndFrequencyGlideTypeSwitchesAtOnce) {
    const double rate = 48000.0;
    ParametricEq6 eq;
    eq.prepare(rate, 1);
    const size_t frames = 24000;
    auto x = testsig::Sine(750.0, rate, frames, 1, 0.1);
    eq.process(x.data(), 1, 1920);
    eq.setBandGainDb(2, 18.0f);
    eq.setBandFreq(2, 750.0f);
    eq.setOutputDb(-12.0f);
    // 22080 frames in one call: the glide has to advance inside the call, since a single jump per
    // call would break the step limit below.
    eq.process(x.data() + 1920, 1, frames - 1920);
    const auto levels = BlockLevelsDb(x, 1, 64);
    EXPECT_LE(LargestStep(levels, 31), 1.6);
    // At the new centre the bell gives its full 18 dB, and the output gain takes 12 away.
    EXPECT_NEAR(levels.back() - levels[29], 6.0, 0.1);
    EXPECT_DOUBLE_EQ(eq.currentBandFreq(2), 750.0);

    // A type switch is not glided: it applies at the next 64-frame block.
    eq.setBandType(2, audio::kBandNotch);
    std::vector<float> block(64, 0.1f);
    eq.process(block.data(), 1, 64);
    double c[5];
    ASSERT_TRUE(audio::DesignBiquad(audio::kBandNotch, 750.0, 18.0, 1.0, rate, c));
    // Equality to the last bit needs the band's frequency to have fully arrived at 750 Hz and the
    // coefficients to come from the same design.
    EXPECT_EQ(eq.section(0, 2)->b0, c[0]);
    EXPECT_EQ(eq.section(0, 2)->a2, c[4]);
}

// One NaN or infinite input sample must not silence the channel: the output
// is zeroed for that sample and the poisoned band states are cleared.
TEST(ParametricEq6, NonFiniteInputClearsOnlyThePoisonedState) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const double rate = 48000.0;
        ParametricEq6 eq, reference;
        for (ParametricEq6* e : {&eq, &reference}) {
            e->setBandGainDb(1, 6.0f);
            e->setBandType(3, audio::kBandLowPass);
            e->prepare(rate, 2);
        }
        auto x = testsig::Sine(440.0, rate, 4800, 2, 0.3);
        auto before = x;
        x[1000 * 2] = bad; // channel 0 only
        eq.process(x.data(), 2, 4800);

        EXPECT_EQ(x[1000 * 2], 0.0f);
        for (float v : x)
            ASSERT_TRUE(std::isfinite(v));
        // After the bad sample channel 0 behaves like a fresh filter fed from
        // the next sample on.
        std::vector<float> tail(before.begin() + 1001 * 2, before.end());
        reference.process(tail.data(), 2, tail.size() / 2);
        for (size_t i = 0; i < tail.size() / 2; i += 97)
            EXPECT_NEAR(x[(1001 + i) * 2], tail[i * 2], 1e-4) << i;
        const double amp = testsig::SineAmplitude(x, 2, 0, 440.0, rate, 2400, 4800);
        EXPECT_GT(amp, 0.3);
        // Channel 1 never saw the bad sample.
        ParametricEq6 clean;
        clean.setBandGainDb(1, 6.0f);
        clean.setBandType(3, audio::kBandLowPass);
        clean.prepare(rate, 2);
        clean.process(before.data(), 2, 4800);
        // Equality, not a tolerance: clearing the states of channel 0 must leave those of channel
        // 1 alone.
        for (size_t i = 0; i < 4800; i += 101)
            EXPECT_EQ(x[i * 2 + 1], before[i * 2 + 1]);
    }
}

TEST(ParametricEq6, InfiniteResultIsWrittenAsZero) {
    ParametricEq6 eq;
    eq.setOutputDb(12.0f);
    eq.prepare(48000.0, 1);
    // The largest float, 3.4e38, times 3.98 for +12 dB is about 1.35e39. That is beyond the float
    // range, so the result overflows although the input is finite.
    std::vector<float> x(64, std::numeric_limits<float>::max());
    eq.process(x.data(), 1, 64);
    EXPECT_EQ(x[0], 0.0f);
}

TEST(ParametricEq6, SettersGettersAndHelpers) {
    ParametricEq6 eq;
    eq.setBandFreq(0, 5.0f);
    eq.setBandGainDb(1, 30.0f);
    eq.setBandQ(2, 40.0f);
    eq.setBandType(3, 6);
    eq.setBandType(9, 1);
    eq.setOutputDb(-20.0f);
    EXPECT_EQ(eq.bandFreq(0), 20.0f);
    EXPECT_EQ(eq.bandGainDb(1), 18.0f);
    EXPECT_EQ(eq.bandQ(2), 18.0f);
    EXPECT_EQ(eq.bandType(3), audio::kBandBell);
    EXPECT_EQ(eq.outputDb(), -12.0f);
    EXPECT_EQ(eq.bandFreq(6), 1000.0f);
    EXPECT_EQ(eq.bandQ(-1), 1.0f);
    EXPECT_FALSE(eq.bandOn(6));
    EXPECT_EQ(eq.bandType(0), audio::kBandLowShelf);
    eq.resetBand(0);
    EXPECT_EQ(eq.bandFreq(0), 80.0f);

    // One step from 1 gives 2^0.15 = 1.1096. At the top limit a step changes nothing, and a Q of 0
    // is lifted to the bottom limit of 0.2.
    EXPECT_NEAR(ParametricEq6::stepQ(1.0f, 1.0f, false), 1.1096f, 1e-4);
    EXPECT_EQ(ParametricEq6::stepQ(18.0f, 1.0f, false), 18.0f);
    EXPECT_EQ(ParametricEq6::stepQ(0.0f, 0.0f, false), 0.2f);
    EXPECT_EQ(ParametricEq6::bandTypeName(7), "Zvon");
    EXPECT_EQ(ParametricEq6::bandTypeName(5), "Pásmová zádrž");
    EXPECT_EQ(ParametricEq6::bandTypeHelp(7), "");
    EXPECT_TRUE(ParametricEq6::bandTypeUsesGain(2));
    EXPECT_FALSE(ParametricEq6::bandTypeUsesGain(3));
}

TEST(ParametricEq6, BandsAboveTheDesignLimitAreInactive) {
    ParametricEq6 eq;
    eq.setBandFreq(2, 16000.0f);
    eq.prepare(32000.0, 1);
    // The limit at 32 kHz is 0.49 x 32000 = 15680 Hz, below this band's 16000 Hz.
    EXPECT_FALSE(eq.bandActive(2));
    EXPECT_TRUE(eq.bandActive(1));
    ParametricEq6 low;
    low.prepare(22050.0, 1);
    EXPECT_FALSE(low.bandActive(5)); // default 12 kHz high shelf

    ParametricEq6 curve;
    curve.setOutputDb(3.0f);
    curve.prepare(48000.0, 2);
    EXPECT_NEAR(curve.responseDb(1234.0), 3.0, 1e-9);
    // Half the sample rate and negative frequencies lie outside the curve and give 0, without even
    // the output gain of 3 dB.
    EXPECT_EQ(curve.responseDb(24000.0), 0.0);
    EXPECT_EQ(curve.responseDb(-5.0), 0.0);
}

TEST(GraphicEq31, BandsLabelsAndLimits) {
    EXPECT_EQ(GraphicEq31::bandLabel(2), "31");
    EXPECT_EQ(GraphicEq31::bandLabel(18), "1k2");
    EXPECT_EQ(GraphicEq31::bandLabel(31), "");
    GraphicEq31 eq;
    eq.setBandGainDb(3, 15.0f);
    eq.setBandGainDb(31, 5.0f);
    eq.setPreampDb(-30.0f);
    EXPECT_EQ(eq.bandGainDb(3), 12.0f);
    EXPECT_EQ(eq.bandGainDb(31), 0.0f);
    EXPECT_EQ(eq.preampDb(), -12.0f);

    eq.prepare(48000.0, 2);
    EXPECT_TRUE(eq.bandEnabled(30));
    // Each prepare decides anew which bands fit the rate, so the same object loses band 30 at 44.1
    // kHz and band 29 at 32 kHz.
    eq.prepare(44100.0, 2);
    EXPECT_FALSE(eq.bandEnabled(30));
    EXPECT_TRUE(eq.bandEnabled(29));
    eq.prepare(32000.0, 2);
    EXPECT_FALSE(eq.bandEnabled(29));
    EXPECT_TRUE(eq.bandEnabled(28));
}

TEST(Equalisers, PassAudioUntouchedWhenNotPreparedOrMismatched) {
    auto x = testsig::Sine(1000.0, 48000.0, 512, 6, 0.5);
    const auto original = x;
    GraphicEq31 geq;
    // The boost of 12 dB sits on the tone's own frequency, so a filter that ran by mistake would
    // change the samples.
    geq.setBandGainDb(17, 12.0f);
    geq.process(x.data(), 6, 512); // never prepared
    geq.prepare(48000.0, 2);
    geq.process(x.data(), 6, 512); // other channel count
    // An invalid rate must cancel the earlier valid prepare; otherwise the two-channel block below
    // would be filtered.
    geq.prepare(0.0, 2);
    geq.process(x.data(), 2, 512); // invalid prepare
    ParametricEq6 peq;
    peq.setBandGainDb(2, 12.0f);
    peq.prepare(48000.0, 2);
    peq.process(x.data(), 6, 512);
    peq.process(nullptr, 2, 512);
    EXPECT_EQ(x, original);
}

} // namespace
