#include "audio/effects/fft_radix2.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace audio {

void FftRadix2(std::complex<float>* data, int n) {
    if (n < 2 || (n & (n - 1)) != 0) return;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (int length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * std::numbers::pi / length;
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (int start = 0; start < n; start += length) {
            // The twiddle is advanced in double so that its error stays far
            // below the float data's over the 1024 steps of the last stage.
            std::complex<double> w(1.0, 0.0);
            for (int k = 0; k < length / 2; ++k) {
                const std::complex<float> wf(static_cast<float>(w.real()), static_cast<float>(w.imag()));
                const std::complex<float> u = data[start + k];
                const std::complex<float> v = data[start + k + length / 2] * wf;
                data[start + k] = u + v;
                data[start + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace audio
