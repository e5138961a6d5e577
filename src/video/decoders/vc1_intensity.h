#pragma once

#include "video/decoders/vc1_picture.h"

#include <cstdint>

// Intensity compensation of P pictures: a luma and a chroma mapping, built from LUMSCALE and LUMSHIFT, applied to a
// copy of the forward reference. The decoder keeps one state between pictures; one thread.
namespace video {

struct Vc1IntensityState {
    uint8_t lumaTable[256];
    uint8_t chromaTable[256];
    bool active = false;
};

// Both tables the identity, not active.
void ResetVc1Intensity(Vc1IntensityState& state);
// Before every I and P picture: the mapping lasts from its P picture to the next anchor (B and BI pictures keep it).
void AdvanceVc1Intensity(Vc1IntensityState& state);
// Composes the mapping of LUMSCALE, LUMSHIFT (6-bit values) onto the tables and makes them active.
void SetVc1Intensity(Vc1IntensityState& state, int lumscale, int lumshift);
// A new picture: the source's sizes and vectors, every sample mapped through the tables.
Vc1Picture RemapVc1Picture(const Vc1Picture& source, const Vc1IntensityState& state);

} // namespace video
