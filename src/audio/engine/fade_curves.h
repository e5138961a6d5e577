#pragma once

namespace audio {

// Fade shapes of a master level t in 0..1: 0 linear, 1 quadratic, 2 inverse quadratic, 3 smoothstep,
// 4 smootherstep, 5 sine; any other shape is linear. Returns 0 for t <= 0 and 1 for t >= 1. Pure, any thread.
float FadeCurve(int shape, float t);

// Gain of the outgoing side of a crossfade at progress t (clamped to 0..1): curve 1 smoothstep, 2 cosine,
// 3 logistic; 0 and any other value linear. The incoming side uses 1 - t. Pure, any thread.
float CrossfadeOutGain(int curve, float t);

} // namespace audio
