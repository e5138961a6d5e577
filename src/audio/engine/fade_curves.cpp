/*
 * Maps a progress value to a gain by closed formulas, after pinning input outside 0..1 to the
 * ends.
 */
#include "audio/engine/fade_curves.h"

#include <cmath>

namespace audio {

float FadeCurve(int shape, float t) {
    // The negated test also catches NaN, which gives 0.
    if (!(t > 0.0f)) return 0.0f;
    if (t >= 1.0f) return 1.0f;
    switch (shape) {
    case 1:
        return t * t;
    case 2:
        return 1.0f - (1.0f - t) * (1.0f - t);
    case 3:
        return t * t * (3.0f - 2.0f * t);
    case 4:
        return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
    case 5:
        return std::sin(t * 1.5707964f);
    default:
        return t;
    }
}

float CrossfadeOutGain(int curve, float t) {
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    switch (curve) {
    case 1:
        return 1.0f - t * t * (3.0f - 2.0f * t);
    case 2:
        return std::cos(t * 1.5707964f);
    case 3:
        // The ends are only approached: about 0.993 at t = 0, 0.5 at the middle, 0.007 at t = 1.
        return 1.0f / (1.0f + std::exp(10.0f * (t - 0.5f)));
    default:
        return 1.0f - t;
    }
}

} // namespace audio
