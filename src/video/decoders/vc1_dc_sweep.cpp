#include "video/decoders/vc1_dc_sweep.h"

#include "video/decoders/vc1_transform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace video {

long long Vc1DcSweepRangeLimit(uint64_t pictureSamples) {
    if (pictureSamples == 0) return -1;
    return static_cast<long long>((pictureSamples - 1) / 2);
}

bool Vc1DcSweep(const Vc1DcSweepBlock& block, const uint8_t reference[64], long long range, uint64_t pictureSamples,
                std::FILE* out) {
    if (range < 0 || range > Vc1DcSweepRangeLimit(pictureSamples) || !block.coefficients || !reference) return false;
    std::vector<std::pair<int, int>> candidates; // (SAD, predictor)
    candidates.reserve(static_cast<size_t>(2 * range + 1));
    for (long long p = -range; p <= range; ++p) {
        int16_t copy[64];
        std::memcpy(copy, block.coefficients, sizeof copy);
        copy[0] =
            static_cast<int16_t>(std::clamp<long long>((p + block.dcDifferential) * block.dcStepSize, -32768, 32767));
        Vc1InverseTransform8x8(copy);
        int sad = 0;
        for (int i = 0; i < 64; ++i)
            sad += std::abs(std::clamp(copy[i] + 128, 0, 255) - reference[i]);
        candidates.emplace_back(sad, static_cast<int>(p));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (out) {
        std::fprintf(out,
                     "SWEEP MB(%d,%d) k=%d dcDiff=%d yDcScale=%u currentDcPred=%d -- top candidates (dcPred:SAD):\n",
                     block.mbX, block.mbY, block.k, block.dcDifferential, static_cast<unsigned>(block.dcStepSize),
                     block.currentPredictor);
        for (size_t i = 0; i < candidates.size() && i < 10; ++i)
            std::fprintf(out, "  dcPred=%d SAD=%d\n", candidates[i].second, candidates[i].first);
    }
    return true;
}

} // namespace video
