/*
 * Rebuilds one block once per candidate predictor, scores each result against the reference
 * samples and prints the closest ones. Vc1DcSweepRange first narrows the requested range, so the
 * loop length and the list size depend on the block's step and differential. The block's own
 * coefficients are only read.
 */
#include "video/decoders/vc1_dc_sweep.h"

#include "video/decoders/vc1_transform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace video {

long long Vc1DcSweepRange(const Vc1DcSweepBlock& block, long long requested) {
    // Past |p| = 32768 / step + |differential| the coefficient is clamped to the same 16-bit bound for every p.
    const long long step = std::max(block.dcStepSize, 1);
    // Step 8 and differential -3 give 4096 + 3 + 1 = 4100: at p = 4100 the product is 4097 * 8 =
    // 32776, already past 32767.
    const long long widest = 32768 / step + std::llabs(block.dcDifferential) + 1;
    return std::clamp(requested, 0LL, widest);
}

void Vc1DcSweep(const Vc1DcSweepBlock& block, const uint8_t reference[64], long long range, std::FILE* out) {
    if (!block.coefficients || !reference) return;
    range = Vc1DcSweepRange(block, range);
    std::vector<std::pair<int, int>> candidates; // (SAD, predictor)
    candidates.reserve(static_cast<size_t>(2 * range + 1));
    for (long long p = -range; p <= range; ++p) {
        // The transform overwrites its input, so each candidate needs a fresh copy.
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
    // A stable sort keeps equal SADs in ascending predictor order.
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
}

} // namespace video
