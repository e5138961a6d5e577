#pragma once

#include <cstdint>
#include <cstdio>

// A diagnostic of the intra decoder: for one chosen block, which DC predictor would have matched a reference 8x8
// block best. Every candidate predictor from -range to range is tried (coefficient 0 = (predictor + differential) x
// DC step size, inverse transform, + 128, clamped) and the ten with the smallest sum of absolute differences are
// printed. The candidate list is sized by the range, so the range is bounded by the picture: at most one candidate
// per luma sample. A range outside that bound (or negative) is refused and the caller fails the picture. Any
// thread; writes only to the given stream.
namespace video {

struct Vc1DcSweepBlock {
    int mbX = 0, mbY = 0, k = 0;
    const int16_t* coefficients = nullptr; // 64, held transposed as the inverse transform takes them
    int dcDifferential = 0;
    int dcStepSize = 1;
    int currentPredictor = 0;
};

// True when the range fits the picture (pictureSamples luma samples); the report then went to `out`.
bool Vc1DcSweep(const Vc1DcSweepBlock& block, const uint8_t reference[64], long long range, uint64_t pictureSamples,
                std::FILE* out);

// The largest range a picture of this many luma samples accepts.
long long Vc1DcSweepRangeLimit(uint64_t pictureSamples);

} // namespace video
