#pragma once

#include <complex>

namespace audio {

// In-place complex FFT (forward, e^(-2 pi j k / n)) of n points, n a power of
// two: bit-reversal permutation, then butterflies whose twiddles advance by
// recurrence. Does nothing for n < 2 or n not a power of two. Allocates
// nothing; any thread.
void FftRadix2(std::complex<float>* data, int n);

} // namespace audio
