#pragma once

// Written by scripts/gen-code-tables.py from scripts/code-tables/msmpeg4.json; do not edit by hand.
// clang-format off
// Code sets, scans and DC scales of the WMV1 and MS-MPEG4 v3 decoders.

#include "video/decoders/vlc_table.h"

#include <cstdint>

namespace video::msmpeg4_tables {

// Macroblock type of intra pictures: the symbol is the six coded-block bits (bit 5 = block 0).
extern const VlcCode16 kIntraMbType[64];

// Macroblock type of inter pictures: bits 0-5 coded blocks, bit 6 set = inter macroblock.
extern const VlcCode32 kInterMbType[128];

// DC difference, table 0, luma: symbol = magnitude, 119 = escape.
extern const VlcCode32 kDcSet0Luma[120];

// DC difference, table 0, chroma: symbol = magnitude, 119 = escape.
extern const VlcCode32 kDcSet0Chroma[120];

// DC difference, table 1, luma: symbol = magnitude, 119 = escape.
extern const VlcCode32 kDcSet1Luma[120];

// DC difference, table 1, chroma: symbol = magnitude, 119 = escape.
extern const VlcCode32 kDcSet1Chroma[120];

// Motion-vector codes of table 0 (counted from the lengths in code order).
extern const VlcCode32 kMvList0Codes[1100];

// Their values: horizontal * 256 + vertical, each 0-63 with 32 = no change; 0 = escape.
extern const uint16_t kMvList0Values[1100];

// Motion-vector codes of table 1 (counted from the lengths in code order).
extern const VlcCode32 kMvList1Codes[1100];

// Their values: horizontal * 256 + vertical, each 0-63 with 32 = no change; 0 = escape.
extern const uint16_t kMvList1Values[1100];

// Run-level set 0: symbols 0..131 run/level codes, symbol 132 the escape.
extern const VlcCode16 kRunLevel0Codes[133];

// Run of each symbol of set 0.
extern const uint8_t kRunLevel0Run[132];

// Level magnitude of each symbol of set 0.
extern const uint8_t kRunLevel0Level[132];

// Run/level symbols of set 0 (the escape follows them).
inline constexpr int kRunLevel0Count = 132;

// First symbol of set 0 that ends its block.
inline constexpr int kRunLevel0LastStart = 85;

// Run-level set 1: symbols 0..184 run/level codes, symbol 185 the escape.
extern const VlcCode16 kRunLevel1Codes[186];

// Run of each symbol of set 1.
extern const uint8_t kRunLevel1Run[185];

// Level magnitude of each symbol of set 1.
extern const uint8_t kRunLevel1Level[185];

// Run/level symbols of set 1 (the escape follows them).
inline constexpr int kRunLevel1Count = 185;

// First symbol of set 1 that ends its block.
inline constexpr int kRunLevel1LastStart = 119;

// Run-level set 2: symbols 0..101 run/level codes, symbol 102 the escape.
extern const VlcCode16 kRunLevel2Codes[103];

// Run of each symbol of set 2.
extern const uint8_t kRunLevel2Run[102];

// Level magnitude of each symbol of set 2.
extern const uint8_t kRunLevel2Level[102];

// Run/level symbols of set 2 (the escape follows them).
inline constexpr int kRunLevel2Count = 102;

// First symbol of set 2 that ends its block.
inline constexpr int kRunLevel2LastStart = 67;

// Run-level set 3: symbols 0..147 run/level codes, symbol 148 the escape.
extern const VlcCode16 kRunLevel3Codes[149];

// Run of each symbol of set 3.
extern const uint8_t kRunLevel3Run[148];

// Level magnitude of each symbol of set 3.
extern const uint8_t kRunLevel3Level[148];

// Run/level symbols of set 3 (the escape follows them).
inline constexpr int kRunLevel3Count = 148;

// First symbol of set 3 that ends its block.
inline constexpr int kRunLevel3LastStart = 81;

// Run-level set 4: symbols 0..167 run/level codes, symbol 168 the escape.
extern const VlcCode16 kRunLevel4Codes[169];

// Run of each symbol of set 4.
extern const uint8_t kRunLevel4Run[168];

// Level magnitude of each symbol of set 4.
extern const uint8_t kRunLevel4Level[168];

// Run/level symbols of set 4 (the escape follows them).
inline constexpr int kRunLevel4Count = 168;

// First symbol of set 4 that ends its block.
inline constexpr int kRunLevel4LastStart = 99;

// Run-level set 5: symbols 0..101 run/level codes, symbol 102 the escape.
extern const VlcCode16 kRunLevel5Codes[103];

// Run of each symbol of set 5.
extern const uint8_t kRunLevel5Run[102];

// Level magnitude of each symbol of set 5.
extern const uint8_t kRunLevel5Level[102];

// Run/level symbols of set 5 (the escape follows them).
inline constexpr int kRunLevel5Count = 102;

// First symbol of set 5 that ends its block.
inline constexpr int kRunLevel5LastStart = 58;

// Scan: coding position -> row-major coefficient index.
extern const uint8_t kScanWmv10Inter[64];

// Scan: coding position -> row-major coefficient index.
extern const uint8_t kScanWmv11IntraNoPrediction[64];

// Scan: coding position -> row-major coefficient index.
extern const uint8_t kScanWmv12IntraFromAbove[64];

// Scan: coding position -> row-major coefficient index.
extern const uint8_t kScanWmv13IntraFromLeft[64];

// Scan: coding position -> row-major coefficient index.
extern const uint8_t kScanZigzag[64];

// Scan: coding position -> row-major coefficient index.
extern const uint8_t kScanAlternateHorizontal[64];

// Scan: coding position -> row-major coefficient index.
extern const uint8_t kScanAlternateVertical[64];

// DC scale by quantiser (index 0 unused).
extern const uint8_t kDcScaleWmv1Luma[32];

// DC scale by quantiser (index 0 unused).
extern const uint8_t kDcScaleChroma[32];

// DC scale by quantiser (index 0 unused).
extern const uint8_t kDcScaleMsmpeg4v3Luma[32];

} // namespace video::msmpeg4_tables
