#pragma once

#include <cstdint>
#include <cstdio>

// A diagnostic of the intra decoder: for one chosen block, which DC predictor would have matched a reference 8x8
// block best. Every candidate predictor from -range to range is tried (coefficient 0 = (predictor + differential) x
// DC step size, inverse transform, + 128, clamped) and the ten with the smallest sum of absolute differences are
// printed. It only reports: it never changes or fails the decoded picture. A negative range counts as 0, and a range
// past the last predictor whose DC coefficient still fits 16 bits is cut there (every candidate beyond it gives the
// same clamped block), so the candidate list stays small whatever the environment says. Any thread; writes only to
// the given stream.
namespace video {

struct Vc1DcSweepBlock {
    int mbX = 0, mbY = 0, k = 0;
    const int16_t* coefficients = nullptr; // 64, held transposed as the inverse transform takes them
    int dcDifferential = 0;
    int dcStepSize = 1;
    int currentPredictor = 0;
};

// The range actually swept for this block.
long long Vc1DcSweepRange(const Vc1DcSweepBlock& block, long long requested);

// Sweeps the block and prints the report to `out` (nothing when null).
void Vc1DcSweep(const Vc1DcSweepBlock& block, const uint8_t reference[64], long long range, std::FILE* out);

} // namespace video
