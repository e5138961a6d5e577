#pragma once

#include <cmath>

namespace audio {

// Coefficient of a one-pole glide of an effect parameter toward its target, applied once per `block` frames, for a
// 15 ms time constant at the rate (Hz). 1 (jump at once) when the constant is shorter than a frame.
inline double GlideCoefficient(double rate, int block) {
    const double tau = 0.015 * rate;
    return tau > 1.0 ? 1.0 - std::exp(-block / tau) : 1.0;
}

} // namespace audio
