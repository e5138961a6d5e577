#include "audio/measure/loudness_meter.h"

#include <cmath>
#include <cstdint>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace {

using audio::LoudnessMeter;

// Planar test programme built segment by segment.
struct Programme {
    double rate;
    int channels;
    std::vector<std::vector<float>> data;

    Programme(double r, int ch) : rate(r), channels(ch), data(ch) {}

    // A 1 kHz sine of `seconds` with a level (dBFS peak) per channel; a level
    // below -200 leaves that channel silent.
    void addSine(double seconds, const std::vector<double>& levelsDb, double freq = 1000.0) {
        const size_t n = static_cast<size_t>(std::llround(seconds * rate));
        for (int c = 0; c < channels; ++c) {
            const size_t start = data[c].size();
            const double amp = levelsDb[c] < -200 ? 0.0 : std::pow(10.0, levelsDb[c] / 20.0);
            for (size_t i = 0; i < n; ++i)
                data[c].push_back(
                    static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * double(start + i) / rate)));
        }
    }

    void addSineAll(double seconds, double levelDb) { addSine(seconds, std::vector<double>(channels, levelDb)); }

    size_t frames() const { return data[0].size(); }
};

// Feeds the programme in chunks of `chunk` frames, calling `after` with the
// number of frames fed so far after each chunk.
template <typename F> void Feed(LoudnessMeter& meter, const Programme& p, size_t chunk, F after) {
    std::vector<const float*> ptrs(p.channels);
    for (size_t pos = 0; pos < p.frames(); pos += chunk) {
        const size_t n = std::min(chunk, p.frames() - pos);
        for (int c = 0; c < p.channels; ++c)
            ptrs[c] = p.data[c].data() + pos;
        meter.process(ptrs.data(), p.channels, static_cast<int>(n));
        after(pos + n);
    }
}

void Feed(LoudnessMeter& meter, const Programme& p) {
    Feed(meter, p, 1000, [](size_t) {});
}

// Test signals of EBU Tech 3341 that are 1 kHz sines: each gives -23 LUFS
// integrated (or -33 for the second), and the steady ones the same momentary
// and short-term value.
struct Tech3341Case {
    const char* name;
    int channels;
    // (seconds, level dBFS on every channel) segments; for the 5.1 case the
    // levels are per channel instead.
    std::vector<std::pair<double, double>> segments;
    std::vector<double> perChannel; // non-empty: one 20 s segment with these levels
    double expected;
    bool steady; // momentary and short-term are checked at the end as well
};

void PrintTo(const Tech3341Case& c, std::ostream* os) {
    *os << c.name;
}

class Tech3341 : public ::testing::TestWithParam<Tech3341Case> {};

TEST_P(Tech3341, ReadsExpectedLoudnessWithinOneTenthLu) {
    const Tech3341Case& tc = GetParam();
    for (double rate : {48000.0, 44100.0}) {
        Programme p(rate, tc.channels);
        if (!tc.perChannel.empty()) p.addSine(20.0, tc.perChannel);
        for (auto [seconds, level] : tc.segments)
            p.addSineAll(seconds, level);
        LoudnessMeter meter;
        meter.prepare(rate, tc.channels);
        Feed(meter, p);
        EXPECT_NEAR(meter.integrated(), tc.expected, 0.1) << tc.name << " at " << rate;
        if (tc.steady) {
            EXPECT_NEAR(meter.momentary(), tc.expected, 0.1) << tc.name << " at " << rate;
            EXPECT_NEAR(meter.shortTerm(), tc.expected, 0.1) << tc.name << " at " << rate;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Tech3341,
    ::testing::Values(
        Tech3341Case{"case1", 2, {{20.0, -23.0}}, {}, -23.0, true},
        Tech3341Case{"case2", 2, {{20.0, -33.0}}, {}, -33.0, true},
        Tech3341Case{"case3", 2, {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, {}, -23.0, false},
        Tech3341Case{
            "case4", 2, {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}}, {}, -23.0, false},
        Tech3341Case{"case5", 2, {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, {}, -23.0, false},
        // 5.1 with the surrounds on channels 4 and 5, which weigh 1.41: L R C Ls Rs LFE, LFE silent.
        Tech3341Case{"case6", 6, {}, {-28.0, -28.0, -24.0, -30.0, -30.0, -999.0}, -23.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Tech 3341 case 9: alternating 1.34 s at -20 dBFS and 1.66 s at -30 dBFS;
// the short-term loudness stays at -23 LUFS once 3 s have passed.
TEST(LoudnessMeter, ShortTermIsSteadyOnAlternatingLevels) {
    const double rate = 48000.0;
    Programme p(rate, 2);
    for (int i = 0; i < 8; ++i) {
        p.addSineAll(1.34, -20.0);
        p.addSineAll(1.66, -30.0);
    }
    LoudnessMeter meter;
    meter.prepare(rate, 2);
    int checked = 0;
    Feed(meter, p, 4800, [&](size_t fed) {
        if (fed >= 3 * 48000) {
            EXPECT_NEAR(meter.shortTerm(), -23.0, 0.1) << "after " << fed << " frames";
            ++checked;
        }
    });
    EXPECT_GT(checked, 100);
}

TEST(LoudnessMeter, ValuesAppearOnlyOnceEnoughBlocksExist) {
    LoudnessMeter meter;
    meter.prepare(48000.0, 2);
    Programme p(48000.0, 2);
    p.addSineAll(3.0, -20.0);
    Feed(meter, p, 4800, [&](size_t fed) {
        if (fed < 4 * 4800) {
            EXPECT_EQ(meter.momentary(), LoudnessMeter::kNoValue);
            EXPECT_EQ(meter.integrated(), LoudnessMeter::kNoValue);
        } else {
            EXPECT_NE(meter.momentary(), LoudnessMeter::kNoValue);
        }
        if (fed < 30 * 4800)
            EXPECT_EQ(meter.shortTerm(), LoudnessMeter::kNoValue) << fed;
        else
            EXPECT_NE(meter.shortTerm(), LoudnessMeter::kNoValue);
    });

    meter.reset();
    EXPECT_EQ(meter.momentary(), LoudnessMeter::kNoValue);
    EXPECT_EQ(meter.shortTerm(), LoudnessMeter::kNoValue);
    EXPECT_EQ(meter.integrated(), LoudnessMeter::kNoValue);
}

TEST(LoudnessMeter, OneChannelSineAtReferenceFrequency) {
    // A -20 dBFS 997 Hz sine on one channel of two reads -23.0 LUFS.
    LoudnessMeter meter;
    meter.prepare(48000.0, 2);
    Programme p(48000.0, 2);
    p.addSine(2.0, {-20.0, -999.0}, 997.0);
    Feed(meter, p);
    EXPECT_NEAR(meter.momentary(), -23.0, 0.05);
}

TEST(LoudnessMeter, SilenceAfterProgrammeKeepsIntegratedValue) {
    LoudnessMeter meter;
    meter.prepare(48000.0, 2);
    Programme p(48000.0, 2);
    p.addSineAll(5.0, -23.0);
    // The first 400 ms of silence still overlap the programme in momentary
    // blocks, which count; pure silence afterwards must not.
    p.addSineAll(0.5, -999.0);
    Feed(meter, p);
    const float before = meter.integrated();
    Programme silence(48000.0, 2);
    silence.addSineAll(10.0, -999.0);
    Feed(meter, silence);
    EXPECT_EQ(meter.integrated(), before);
    EXPECT_LT(meter.momentary(), -200.0f);
}

// Channels 4 and 5 weigh 1.41 whatever the channel count; every other channel,
// the sixth of a 5.1 feed included, counts 1.0.
TEST(LoudnessMeter, ChannelsFourAndFiveWeighMore) {
    struct Row {
        int channels;
        std::vector<double> weights;
    };
    const Row rows[] = {
        {2, {1.0, 1.0}},
        {4, {1.0, 1.0, 1.0, 1.41}},
        {5, {1.0, 1.0, 1.0, 1.41, 1.41}},
        {6, {1.0, 1.0, 1.0, 1.41, 1.41, 1.0}},
        {8, {1.0, 1.0, 1.0, 1.41, 1.41, 1.0, 1.0, 1.0}},
    };
    for (const Row& row : rows) {
        LoudnessMeter meter;
        meter.prepare(48000.0, row.channels);
        for (int c = 0; c < row.channels; ++c)
            EXPECT_EQ(meter.channelWeight(c), row.weights[c]) << row.channels << " channels, " << c;
    }

    auto measureOne = [](int channel) {
        LoudnessMeter m;
        m.prepare(48000.0, 6);
        Programme p(48000.0, 6);
        std::vector<double> levels(6, -999.0);
        levels[channel] = -20.0;
        p.addSine(2.0, levels);
        Feed(m, p);
        return m.momentary();
    };
    const float front = measureOne(0);
    EXPECT_NEAR(front, -23.0f, 0.1f);
    EXPECT_NEAR(measureOne(3) - front, 10.0 * std::log10(1.41), 0.01);
    EXPECT_NEAR(measureOne(4) - front, 10.0 * std::log10(1.41), 0.01);
    EXPECT_NEAR(measureOne(5) - front, 0.0, 0.01);
}

TEST(LoudnessMeter, ExtraOrMissingChannelsAndLoudBlocks) {
    // More channels fed than prepared: the extra ones are ignored.
    LoudnessMeter a;
    a.prepare(48000.0, 1);
    Programme p(48000.0, 2);
    p.addSine(1.0, {-20.0, 0.0});
    Feed(a, p);
    EXPECT_NEAR(a.momentary(), -23.0, 0.1);

    // Fewer fed than prepared: the missing ones contribute nothing.
    LoudnessMeter b;
    b.prepare(48000.0, 2);
    Programme q(48000.0, 1);
    q.addSine(1.0, {-20.0});
    Feed(b, q);
    EXPECT_NEAR(b.momentary(), -23.0, 0.1);

    // A block above +30 LUFS lands in the last bin instead of overflowing.
    LoudnessMeter c;
    c.prepare(48000.0, 6);
    Programme loud(48000.0, 1);
    for (int i = 0; i < 48000; ++i)
        loud.data[0].push_back(2000.0f);
    std::vector<const float*> ptrs(6, loud.data[0].data());
    c.process(ptrs.data(), 6, 48000);
    EXPECT_NEAR(c.integrated(), 29.95, 0.01);
}

// Cross-check against libebur128 on noise whose level moves every 0.7 s.
TEST(LoudnessMeter, AgreesWithLibebur128OnProgrammeMaterial) {
    struct Setup {
        double rate;
        int channels;
    };
    for (Setup s : {Setup{48000.0, 2}, Setup{44100.0, 6}, Setup{96000.0, 1}, Setup{48000.0, 5}, Setup{48000.0, 4}}) {
        Programme p(s.rate, s.channels);
        std::mt19937 rng(1234);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::uniform_real_distribution<double> level(-50.0, -10.0);
        const size_t total = static_cast<size_t>(25.0 * s.rate);
        const size_t segment = static_cast<size_t>(0.7 * s.rate);
        double gain = 0.1;
        double lowpass[8] = {};
        for (size_t i = 0; i < total; ++i) {
            if (i % segment == 0) gain = std::pow(10.0, level(rng) / 20.0);
            for (int c = 0; c < s.channels; ++c) {
                // Gently low-passed noise: more energy low down, like music.
                lowpass[c] = 0.8 * lowpass[c] + 0.2 * noise(rng);
                p.data[c].push_back(static_cast<float>(gain * (c + 1) * 0.5 * lowpass[c]));
            }
        }

        ebur128_state* st = ebur128_init(s.channels, static_cast<unsigned long>(s.rate),
                                         EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
        ASSERT_NE(st, nullptr);
        // Channels 4 and 5 weigh 1.41 and none is left out, whatever libebur128 would guess for the count.
        for (int c = 0; c < s.channels; ++c)
            ebur128_set_channel(st, static_cast<unsigned>(c),
                                c == 3   ? EBUR128_LEFT_SURROUND
                                : c == 4 ? EBUR128_RIGHT_SURROUND
                                         : EBUR128_CENTER);
        LoudnessMeter meter;
        meter.prepare(s.rate, s.channels);
        const size_t block = static_cast<size_t>(std::lround(s.rate * 0.1));
        std::vector<float> interleaved(block * s.channels);
        int compared = 0;
        Feed(meter, p, block, [&](size_t fed) {
            const size_t start = fed - block;
            for (size_t i = 0; i < block; ++i)
                for (int c = 0; c < s.channels; ++c)
                    interleaved[i * s.channels + c] = p.data[c][start + i];
            ebur128_add_frames_float(st, interleaved.data(), block);
            double m = 0, st3 = 0, integ = 0;
            ebur128_loudness_momentary(st, &m);
            ebur128_loudness_shortterm(st, &st3);
            ebur128_loudness_global(st, &integ);
            if (fed >= 4 * block && m > -70.0) {
                EXPECT_NEAR(meter.momentary(), m, 0.05) << "rate " << s.rate << " at " << fed;
                ++compared;
            }
            if (fed >= 30 * block && st3 > -70.0) {
                EXPECT_NEAR(meter.shortTerm(), st3, 0.05) << "rate " << s.rate << " at " << fed;
            }
        });
        // Our integrated value is gated on 0.1 LU bin centres; over a whole
        // programme it agrees within the meter tolerance.
        double integ = 0;
        ebur128_loudness_global(st, &integ);
        EXPECT_NEAR(meter.integrated(), integ, 0.1) << "rate " << s.rate;
        ebur128_destroy(&st);
        EXPECT_GT(compared, 200);
    }
}

} // namespace
