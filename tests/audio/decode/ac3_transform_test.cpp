// The inverse transform is checked for perfect reconstruction: a forward
// transform built as the transpose of our inverse (of each block type) and
// our inverse with overlap-add must give the signal back, for runs of long
// blocks, short blocks and switches between them. A wrong phase or window in
// either block type breaks the aliasing cancellation between neighbours.
#include "audio/decode/ac3_decoder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Column k of the transform: the 512 windowed samples one unit coefficient gives.
std::vector<std::vector<double>> InverseMatrix(const audio::Ac3TransformTables& tables, bool shortBlocks) {
    std::vector<std::vector<double>> m(256, std::vector<double>(512));
    for (int k = 0; k < 256; ++k) {
        float coefficients[256] = {};
        coefficients[k] = 1.0f;
        float delay[256] = {}, out[256];
        audio::Ac3InverseTransform(tables, coefficients, shortBlocks, delay, out);
        for (int n = 0; n < 256; ++n) {
            m[k][n] = out[n] / 2.0;
            m[k][256 + n] = delay[n];
        }
    }
    return m;
}

std::vector<float> Reconstruct(const std::vector<bool>& blockSwitch, const std::vector<double>& signal, double* gain) {
    static const audio::Ac3TransformTables tables;
    static const auto longMatrix = InverseMatrix(tables, false);
    static const auto shortMatrix = InverseMatrix(tables, true);
    std::vector<float> out;
    float delay[256] = {};
    for (size_t b = 0; b < blockSwitch.size(); ++b) {
        const auto& m = blockSwitch[b] ? shortMatrix : longMatrix;
        float coefficients[256];
        for (int k = 0; k < 256; ++k) {
            double sum = 0;
            for (int n = 0; n < 512; ++n)
                sum += m[k][n] * signal[b * 256 + n];
            // A short transform spans half the samples: the encoder's forward
            // transform gives it twice the weight of a long one.
            coefficients[k] = static_cast<float>(blockSwitch[b] ? 2.0 * sum : sum);
        }
        float samples[256];
        audio::Ac3InverseTransform(tables, coefficients, blockSwitch[b], delay, samples);
        if (b > 0) out.insert(out.end(), samples, samples + 256); // block b completes samples 256*b ..
    }
    // Gain of the transform pair, from the first completed sample span.
    double num = 0, den = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        num += out[i] * signal[256 + i];
        den += signal[256 + i] * signal[256 + i];
    }
    *gain = num / den;
    return out;
}

TEST(Ac3Transform, LongAndShortBlocksReconstructPerfectly) {
    const std::vector<std::vector<bool>> runs = {
        {false, false, false, false, false, false},
        {true, true, true, true, true, true},
        {false, true, false, false, true, true, false, true, false},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    double referenceGain = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        std::vector<double> signal(256 * (runs[r].size() + 1));
        for (double& v : signal)
            v = uniform(random);
        double gain = 0;
        std::vector<float> out = Reconstruct(runs[r], signal, &gain);
        if (r == 0) referenceGain = gain;
        EXPECT_NEAR(gain, referenceGain, 1e-4 * std::fabs(referenceGain));
        ASSERT_GT(std::fabs(gain), 1e-3);
        double worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::fabs(out[i] / gain - signal[256 + i]));
        EXPECT_LT(worst, 1e-3);
    }
}

} // namespace
