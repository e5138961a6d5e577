#pragma once

#include "video/decoders/vc1_bitstream.h"

#include <cstdint>
#include <vector>

// VC-1 bitplanes: the one-bit-per-macroblock maps of the picture layer (ACPRED, OVERFLAGS, MVTYPEMB, SKIPMB,
// DIRECTMB) in their seven coding modes. Used by the picture-layer parsers of the software decoder and of the
// graphics-card parameter building. The lookup tables are shared, built once on first use, read-only afterwards.
namespace video {

enum Vc1BitplaneMode : int {
    kVc1BitplaneRaw = 0,
    kVc1BitplaneNorm2 = 1,
    kVc1BitplaneDiff2 = 2,
    kVc1BitplaneNorm6 = 3,
    kVc1BitplaneDiff6 = 4,
    kVc1BitplaneRowSkip = 5,
    kVc1BitplaneColumnSkip = 6,
};

struct Vc1Bitplane {
    int mode = kVc1BitplaneRaw;
    bool INVERT = false;
    // Raw mode: the bits are in the macroblock layer and the plane is all zero.
    bool raw = false;
    // One byte (0 or 1) per macroblock, row after row.
    std::vector<uint8_t> plane;
};

// Lookup tables indexed by the next k bits; each entry holds a symbol (bits 0-15, signed) and a code length
// (bits 16-23). Length 0 or a negative symbol marks an invalid code.
struct Vc1BitplaneTables {
    std::vector<uint32_t> imode; // k = 4
    std::vector<uint32_t> norm2; // k = 3
    std::vector<uint32_t> norm6; // k = 13
};

const Vc1BitplaneTables& GetVc1BitplaneTables();

// Decodes one bitplane of columns x rows macroblocks from the reader's position. On success the reader stands after
// the bitplane. Fails on an invalid code or when the reader overran; the plane is then partly filled.
bool DecodeVc1Bitplane(Vc1BitReader& reader, uint32_t columns, uint32_t rows, std::vector<uint8_t>& plane,
                       Vc1Bitplane& info);

} // namespace video
