/*
 * Checks the weighting filters and the level meter against values worked out by hand. The filter
 * designs are evaluated directly from their coefficients, without passing any audio. The meter is
 * fed synthetic signals block by block through process() and then read with snapshot(), after
 * prepare() has set rate and channel count. Time exists for the meter only as samples processed,
 * so minutes of signal run without waiting.
 */
#include "audio/measure/spl_meter.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using audio::BiquadSection;
using audio::SplLevels;
using audio::SplMeter;

// Multiplies the transfer functions of the sections at one frequency and returns the magnitude in
// dB. z1 stands for a delay of one sample, and the leading 1.0 in each denominator means that the
// coefficients must be normalised to a0 = 1.
double CascadeDb(const BiquadSection* s, int count, double freq, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * freq / rate);
    std::complex<double> h = 1.0;
    for (int i = 0; i < count; ++i)
        h *= (s[i].b0 + s[i].b1 * z1 + s[i].b2 * z1 * z1) / (1.0 + s[i].a1 * z1 + s[i].a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}

// Weightings and class 1 limits of the sound-level-meter standard at its one-third-octave frequencies (exact base-10
// frequencies 1000·10^(n/10)).
struct WeightingRow {
    // Steps of a tenth of a decade from 1 kHz: -20 gives 10 Hz, 0 gives 1000 Hz and 13 gives about
    // 19953 Hz.
    int n;
    double a, c, plus, minus; // minus: infinity where the standard sets no lower limit
};
// Negated in the check, it becomes a lower bound that any finite deviation meets.
constexpr double kInf = std::numeric_limits<double>::infinity();
const WeightingRow kRows[] = {
    {-20, -70.4, -14.3, 3.5, kInf}, {-19, -63.4, -11.2, 3.0, kInf}, {-18, -56.7, -8.5, 2.5, 4.5},
    {-17, -50.5, -6.2, 2.5, 2.5},   {-16, -44.7, -4.4, 2.0, 2.0},   {-15, -39.4, -3.0, 1.5, 1.5},
    {-14, -34.6, -2.0, 1.0, 1.0},   {-13, -30.2, -1.3, 1.0, 1.0},   {-12, -26.2, -0.8, 1.0, 1.0},
    {-11, -22.5, -0.5, 1.0, 1.0},   {-10, -19.1, -0.3, 1.0, 1.0},   {-9, -16.1, -0.2, 1.0, 1.0},
    {-8, -13.4, -0.1, 1.0, 1.0},    {-7, -10.9, 0.0, 1.0, 1.0},     {-6, -8.6, 0.0, 1.0, 1.0},
    {-5, -6.6, 0.0, 1.0, 1.0},      {-4, -4.8, 0.0, 1.0, 1.0},      {-3, -3.2, 0.0, 1.0, 1.0},
    {-2, -1.9, 0.0, 1.0, 1.0},      {-1, -0.8, 0.0, 1.0, 1.0},      {0, 0.0, 0.0, 0.7, 0.7},
    {1, 0.6, 0.0, 1.0, 1.0},        {2, 1.0, -0.1, 1.0, 1.0},       {3, 1.2, -0.2, 1.0, 1.0},
    {4, 1.3, -0.3, 1.0, 1.0},       {5, 1.2, -0.5, 1.0, 1.0},       {6, 1.0, -0.8, 1.0, 1.0},
    {7, 0.5, -1.3, 1.5, 1.5},       {8, -0.1, -2.0, 1.5, 2.0},      {9, -1.1, -3.0, 1.5, 2.5},
    {10, -2.5, -4.4, 2.0, 3.0},     {11, -4.3, -6.2, 2.0, 5.0},     {12, -6.6, -8.5, 2.5, 16.0},
    {13, -9.3, -11.2, 3.0, kInf},
};

TEST(SplWeightingTest, ResponsesWithinClassOneLimits) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        BiquadSection a[3], c[2];
        audio::DesignAWeighting(a, rate);
        audio::DesignCWeighting(c, rate);
        for (const WeightingRow& row : kRows) {
            const double f = 1000.0 * std::pow(10.0, row.n / 10.0);
            // A digital filter has no response of its own from half the sample rate up. The top
            // row at about 19953 Hz lies below 22050 Hz, so even 44.1 kHz covers the whole table.
            if (f >= rate / 2.0) continue;
            // The deviation from the table value must lie between -minus and +plus. At n = 12 the
            // A value is -6.6 dB, so -22.6 to -4.1 dB passes.
            const double da = CascadeDb(a, 3, f, rate) - row.a;
            const double dc = CascadeDb(c, 2, f, rate) - row.c;
            EXPECT_LE(da, row.plus) << "A at " << f << " Hz, rate " << rate;
            EXPECT_GE(da, -row.minus) << "A at " << f << " Hz, rate " << rate;
            EXPECT_LE(dc, row.plus) << "C at " << f << " Hz, rate " << rate;
            EXPECT_GE(dc, -row.minus) << "C at " << f << " Hz, rate " << rate;
        }
    }
}

void Feed(SplMeter& m, double rate, double seconds, double amp, double freq = 1000.0) {
    const size_t n = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<float> buf(4096);
    // Kept across calls, so that a change of amplitude between two calls continues the sine
    // without a jump in phase.
    static double phase = 0.0;
    for (size_t done = 0; done < n;) {
        // The last block is usually shorter: 2 s at 8000 Hz are 16000 samples, three blocks of
        // 4096 and one of 3712.
        const size_t k = std::min<size_t>(buf.size(), n - done);
        for (size_t i = 0; i < k; ++i) {
            buf[i] = static_cast<float>(amp * std::sin(phase));
            phase += 2.0 * std::numbers::pi * freq / rate;
        }
        const float* ch[1] = {buf.data()};
        m.process(ch, 1, static_cast<int>(k));
        done += k;
    }
}

TEST(SplMeterTest, SilenceReadsNoLevelAndNoDose) {
    SplMeter m;
    // A request for no channels is raised to one, which matches the single channel that Feed
    // supplies.
    m.prepare(8000.0, 0);
    EXPECT_EQ(m.channels(), 1);
    Feed(m, 8000.0, 2.0, 0.0);
    const SplLevels l = m.snapshot();
    // Silence has no finite level in dB, so the levels rest on a floor of -120.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(l.v[i], -120.0f) << i;
    EXPECT_EQ(l.v[SplLevels::DoseO], 0.0f);
    EXPECT_EQ(l.v[SplLevels::DoseN], 0.0f);
}

TEST(SplMeterTest, FullScaleSineAtOneKilohertz) {
    SplMeter m;
    m.prepare(48000.0, 1);
    // Six seconds are six Slow time constants; the remaining e^-6 costs only about 0.01 dB.
    Feed(m, 48000.0, 6.0, 1.0);
    const SplLevels l = m.snapshot();
    EXPECT_NEAR(l.v[SplLevels::FsPeak], 0.0, 0.01);
    // A full-scale sine has a mean power of 0.5, or -3.01 dB, and the weightings are practically 0
    // dB at 1 kHz. The one-minute value agrees after 6 s because it averages only the time elapsed
    // so far.
    for (int i : {SplLevels::ZFast, SplLevels::ZSlow, SplLevels::AFast, SplLevels::ASlow, SplLevels::CFast,
                  SplLevels::CSlow, SplLevels::ZLeq1, SplLevels::ALeq1})
        EXPECT_NEAR(l.v[i], -3.01, 0.1) << i;
}

// Ten seconds at amplitude 1 and ten at 0.1 give the energy mean of both; after 700 s the 10-minute value has
// forgotten the first 100 s.
TEST(SplMeterTest, EquivalentLevelsAverageEnergyOverTheirWindows) {
    // The low rate keeps the 700 s of signal down to 1.4 million samples.
    const double rate = 2000.0;
    SplMeter m;
    m.prepare(rate, 1);
    Feed(m, rate, 10.0, 1.0, 100.0);
    Feed(m, rate, 10.0, 0.1, 100.0);
    SplLevels l = m.snapshot();
    EXPECT_NEAR(l.v[SplLevels::ZLeq1], 10.0 * std::log10((0.5 + 0.005) / 2.0), 0.05);
    // After 20 s neither window is full, so both average the same signal, about -5.98 dB.
    EXPECT_NEAR(l.v[SplLevels::ZLeq10], l.v[SplLevels::ZLeq1], 1e-4);

    Feed(m, rate, 80.0, 1.0, 100.0); // 100 s loud in all
    Feed(m, rate, 600.0, 0.1, 100.0);
    l = m.snapshot();
    // The quiet part fills the ten minutes exactly. A single loud second left in the window would
    // raise the result by about 0.7 dB, far beyond the tolerance.
    EXPECT_NEAR(l.v[SplLevels::ZLeq10], 10.0 * std::log10(0.005), 0.05);
    EXPECT_NEAR(l.v[SplLevels::ZLeq1], 10.0 * std::log10(0.005), 0.05);
}

// A step to a constant power reaches 1 − 1/e of it after one time constant (125 ms Fast, 1 s Slow), and a level
// falls by 10·log10(e) dB per time constant after the signal stops.
TEST(SplMeterTest, FastAndSlowTimeConstants) {
    const double rate = 48000.0;
    // About -1.99 dB, since 1 - 1/e is 0.632.
    const double oneConstant = 10.0 * std::log10(1.0 - std::exp(-1.0));
    SplMeter m;
    m.prepare(rate, 1);
    std::vector<float> ones(6000, 1.0f);
    const float* ch[1] = {ones.data()};
    m.process(ch, 1, 6000); // 125 ms of DC at full scale
    EXPECT_NEAR(m.snapshot().v[SplLevels::ZFast], oneConstant, 0.02);
    // Seven more blocks bring the total to 8 * 125 ms = 1 s, one Slow time constant.
    for (int i = 0; i < 7; ++i)
        m.process(ch, 1, 6000);
    EXPECT_NEAR(m.snapshot().v[SplLevels::ZSlow], oneConstant, 0.02);

    for (int i = 0; i < 40; ++i)
        m.process(ch, 1, 6000); // settle at 0 dB
    const SplLevels before = m.snapshot();
    std::vector<float> zeros(6000, 0.0f);
    const float* z[1] = {zeros.data()};
    for (int i = 0; i < 8; ++i)
        m.process(z, 1, 6000); // one second of silence
    const SplLevels after = m.snapshot();
    // One second is eight Fast constants but one Slow constant, so the falls are about 34.7 dB and
    // 4.34 dB. Taking differences makes the exact starting level irrelevant.
    EXPECT_NEAR(after.v[SplLevels::ZFast] - before.v[SplLevels::ZFast], -8.0 * 10.0 * std::log10(std::exp(1.0)), 0.1);
    EXPECT_NEAR(after.v[SplLevels::ZSlow] - before.v[SplLevels::ZSlow], -10.0 * std::log10(std::exp(1.0)), 0.05);
}

TEST(SplMeterTest, ExposureDosesFollowTheCalibratedLevel) {
    const double amp = std::sqrt(2.0 * 0.1); // A level -10 dBFS at 1 kHz
    const struct {
        double calibration;
        // The calibration is added to -10 dB, so 100 gives 90 dB. DoseO then reaches 100 percent
        // in 8 h, or 28800 s, and 10 s make 10/288 = 0.035 percent. DoseN runs 2^(5/3) = 3.17
        // times as fast, doubling every 3 dB above 85 dB, which gives 0.11 percent.
        double doseO, doseN; // percent after 10 s
    } cases[] = {
        {100.0, 10.0 / 288.0, 10.0 * std::pow(2.0, 5.0 / 3.0) / 288.0},
        {89.5, 0.0, 0.0}, // 79.5 dB: below the threshold
    };
    for (const auto& c : cases) {
        SplMeter m;
        m.prepare(48000.0, 1);
        m.setCalibrationDb(c.calibration);
        Feed(m, 48000.0, 10.0, amp);
        const SplLevels l = m.snapshot();
        // The tolerance is 2 percent of the expected dose; the tiny constant leaves the zero cases
        // a margin for rounding only.
        EXPECT_NEAR(l.v[SplLevels::DoseO], c.doseO, c.doseO * 0.02 + 1e-9) << c.calibration;
        EXPECT_NEAR(l.v[SplLevels::DoseN], c.doseN, c.doseN * 0.02 + 1e-9) << c.calibration;
    }
}

TEST(SplMeterTest, ChannelsArePowerAveragedAndExtraOnesIgnored) {
    SplMeter m;
    m.prepare(8000.0, 2);
    std::vector<float> loud(8000), quiet(8000, 0.0f), third(8000, 1.0f);
    // Alternating between +1 and -1 gives every sample a power of 1 with no DC part.
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i % 2) ? 1.0f : -1.0f;
    const float* ch[3] = {loud.data(), quiet.data(), third.data()};
    m.process(ch, 3, 8000);
    // The mean over the two prepared channels is (1 + 0) / 2 = 0.5, or -3.01 dB. Counting the
    // third would give 2/3, or -1.76 dB.
    EXPECT_NEAR(m.snapshot().v[SplLevels::ZLeq1], 10.0 * std::log10(0.5), 0.01);
}

} // namespace
