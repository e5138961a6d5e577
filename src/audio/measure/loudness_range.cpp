/*
 * Gates short-term loudness values twice, first at a fixed level and then relative to their energy
 * mean, sorts the rest and returns the distance between two percentiles.
 */
#include "audio/measure/loudness_range.h"

#include <algorithm>
#include <cmath>

namespace audio {

double LoudnessRange(const std::vector<float>& shortTerm) {
    std::vector<double> kept;
    double energy = 0.0;
    for (float v : shortTerm)
        if (std::isfinite(v) && v >= -70.0f) {
            kept.push_back(v);
            energy += std::pow(10.0, v / 10.0);
        }
    if (kept.empty()) return 0.0;
    const double relativeGate = 10.0 * std::log10(energy / static_cast<double>(kept.size())) - 20.0;
    std::vector<double> gated;
    for (double v : kept)
        if (v >= relativeGate) gated.push_back(v);
    if (gated.empty()) return 0.0;
    std::sort(gated.begin(), gated.end());
    auto percentile = [&gated](double p) {
        // Interpolates between neighbours: for 11 values, 0.95 gives position 9.5, halfway between
        // the last two, and 0.10 gives position 1.
        const double at = p * static_cast<double>(gated.size() - 1);
        const size_t lo = static_cast<size_t>(at);
        const size_t hi = std::min(lo + 1, gated.size() - 1);
        return gated[lo] + (gated[hi] - gated[lo]) * (at - static_cast<double>(lo));
    };
    return percentile(0.95) - percentile(0.10);
}

} // namespace audio
