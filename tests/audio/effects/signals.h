#include <algorithm>
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

// Test signals and measurements shared by the effect tests.
namespace testsig {

inline std::vector<float> Sine(double freq, double rate, size_t frames, int channels, double amplitude,
                               double phase = 0.0) {
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * i / rate + phase));
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = v;
    }
    return out;
}

// Amplitude of a sine of known frequency in one channel of an interleaved
// buffer over [start, end), by a least-squares fit of sine and cosine.
inline double SineAmplitude(const std::vector<float>& x, int channels, int channel, double freq, double rate,
                            size_t start, size_t end) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = start; i < end; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * i / rate;
        const double s = std::sin(w), c = std::cos(w), y = x[i * channels + channel];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::sqrt(a * a + b * b);
}

inline double Db(double x) {
    return 20.0 * std::log10(x);
}

// Programme-like noise: low-passed Gaussian noise with a level in dBFS RMS.
inline std::vector<float> Noise(double rate, double seconds, int channels, double rmsDb, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<float> out(frames * channels);
    std::vector<double> lp(channels, 0.0);
    // One-pole low pass at a = 0.7 has an RMS gain of sqrt((1-a)^2/(1-a^2)).
    const double a = 0.7;
    const double norm = std::sqrt((1 - a * a) / ((1 - a) * (1 - a)));
    const double gain = std::pow(10.0, rmsDb / 20.0) * norm;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            lp[c] = a * lp[c] + (1 - a) * n(rng);
            out[i * channels + c] = static_cast<float>(gain * lp[c]);
        }
    return out;
}

} // namespace testsig
