#pragma once

#include "video/decoders/vc1_coefficients.h"
#include "video/decoders/vlc_table.h"

#include <cstdint>

// The VC-1 code tables built for decoding, once per process on first use (thread-safe), read-only afterwards.
// Coding-set indices: 0 High Motion Intra, 1 High Motion Inter, 2 Low Motion Intra, 3 Low Motion Inter, 4 Mid Rate
// Intra, 5 Mid Rate Inter, 6 High Rate Intra, 7 High Rate Inter. DC tables: TRANSDCTAB * 2 + chroma.
namespace video {

struct Vc1CodeSets {
    Vc1AcCodingSet ac[8];
    VlcTable dc[4];
    VlcTable cbpcyI;
    VlcTable cbpcyP[4];
    VlcTable mvdata[4];
    VlcTable ttmb[3], ttblk[3], subblkpat[3];
    // Coding position -> index into the transposed 8x8 block (row r, column c at 8c + r).
    uint8_t scanInter[64], scanIntraNormal[64], scanIntraHorizontal[64], scanIntraVertical[64];
    // Coding position -> 8 * row + column inside an 8-wide sub-block buffer (not transposed).
    uint8_t scan8x4Simple[32], scan4x8Simple[32], scan8x4Advanced[32], scan4x8Advanced[32], scan4x4[16];
    int dcStepSize[32];  // by MQUANT, index 0 unused
    int dqScale[63];     // round(2^18 / (n + 1))
};

const Vc1CodeSets& GetVc1CodeSets();

} // namespace video
