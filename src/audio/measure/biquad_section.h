#pragma once

namespace audio {

// One second-order filter section in transposed direct form II, coefficients
// normalised so that a0 = 1. A default section is the identity. Used by the
// equalisers, the K weighting and the loudness normaliser. Not shared between
// threads: the thread that runs the filter owns the state.
struct BiquadSection {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void clearState() {
        z1 = 0.0;
        z2 = 0.0;
    }

    void setCoefficients(const double c[5]) {
        b0 = c[0];
        b1 = c[1];
        b2 = c[2];
        a1 = c[3];
        a2 = c[4];
    }
};

} // namespace audio
