#include "audio/measure/loudness_meter.h"
#include "audio/measure/loudness_range.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace {

// The broadcast loudness-range test signals: stereo 1 kHz sines of 20 s per level (LUFS), measured through the
// program's loudness meter with short-term values every 100 ms.
double MeasuredRange(const std::vector<double>& levels) {
    const double rate = 48000.0;
    audio::LoudnessMeter meter;
    meter.prepare(rate, 2);
    const int block = 4800;
    std::vector<float> buf(block);
    std::vector<float> shortTerm;
    double phase = 0.0;
    int blocks = 0;
    for (double lufs : levels) {
        const double amp = std::pow(10.0, lufs / 20.0);
        for (int b = 0; b < 200; ++b) {
            for (int i = 0; i < block; ++i) {
                buf[i] = static_cast<float>(amp * std::sin(phase));
                phase += 2.0 * std::numbers::pi * 1000.0 / rate;
            }
            const float* ch[2] = {buf.data(), buf.data()};
            meter.process(ch, 2, block);
            if (++blocks >= 30) shortTerm.push_back(meter.shortTerm());
        }
    }
    return audio::LoudnessRange(shortTerm);
}

TEST(LoudnessRange, ReferenceSignalsWithinOneLu) {
    const struct {
        std::vector<double> levels;
        double expected;
    } cases[] = {
        {{-20, -30}, 10.0},
        {{-20, -15}, 5.0},
        {{-40, -20}, 20.0},
        {{-50, -35, -20, -35, -50}, 15.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(MeasuredRange(c.levels), c.expected, 1.0) << c.expected;
}

TEST(LoudnessRange, GatesSilenceAndEmptyInput) {
    EXPECT_EQ(audio::LoudnessRange({}), 0.0);
    EXPECT_EQ(audio::LoudnessRange({-300.0f, -80.0f}), 0.0);
    // A quiet stretch more than 20 LU under the rest does not widen the range.
    std::vector<float> v(100, -20.0f);
    v.insert(v.end(), 100, -45.0f);
    EXPECT_NEAR(audio::LoudnessRange(v), 0.0, 1e-9);
}

} // namespace
