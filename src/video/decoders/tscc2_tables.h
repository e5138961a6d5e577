#pragma once

// Written by scripts/gen-code-tables.py from scripts/code-tables/tscc2.json; do not edit by hand.
// clang-format off
// Code lists, quantiser factors and scan of the TSCC2 decoder.

#include "video/decoders/vlc_table.h"

#include <cstdint>

namespace video::tscc2_tables {

// DC difference 0-255 (added modulo 256), 256 = escape (counted codes, most significant bit first).
extern const VlcCode16 kDcCodes[47];

// Their values.
extern const uint16_t kDcValues[47];

// Coefficient count of a 4x4 sub-block, quantiser table 2 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ2Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ2Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 3 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ3Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ3Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 4 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ4Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ4Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 5 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ5Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ5Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 6 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ6Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ6Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 7 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ7Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ7Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 8 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ8Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ8Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 9 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ9Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ9Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 10 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ10Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ10Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 11 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ11Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ11Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 12 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ12Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ12Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 13 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ13Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ13Values[16];

// Coefficient count of a 4x4 sub-block, quantiser table 14 (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientCountQ14Codes[16];

// Their values.
extern const uint16_t kCoefficientCountQ14Values[16];

// Coefficient of quantiser table 2: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ2Codes[172];

// Their values.
extern const uint16_t kCoefficientQ2Values[172];

// Coefficient of quantiser table 3: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ3Codes[169];

// Their values.
extern const uint16_t kCoefficientQ3Values[169];

// Coefficient of quantiser table 4: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ4Codes[165];

// Their values.
extern const uint16_t kCoefficientQ4Values[165];

// Coefficient of quantiser table 5: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ5Codes[162];

// Their values.
extern const uint16_t kCoefficientQ5Values[162];

// Coefficient of quantiser table 6: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ6Codes[131];

// Their values.
extern const uint16_t kCoefficientQ6Values[131];

// Coefficient of quantiser table 7: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ7Codes[132];

// Their values.
extern const uint16_t kCoefficientQ7Values[132];

// Coefficient of quantiser table 8: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ8Codes[130];

// Their values.
extern const uint16_t kCoefficientQ8Values[130];

// Coefficient of quantiser table 9: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ9Codes[125];

// Their values.
extern const uint16_t kCoefficientQ9Values[125];

// Coefficient of quantiser table 10: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ10Codes[121];

// Their values.
extern const uint16_t kCoefficientQ10Values[121];

// Coefficient of quantiser table 11: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ11Codes[114];

// Their values.
extern const uint16_t kCoefficientQ11Values[114];

// Coefficient of quantiser table 12: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ12Codes[110];

// Their values.
extern const uint16_t kCoefficientQ12Values[110];

// Coefficient of quantiser table 13: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ13Codes[101];

// Their values.
extern const uint16_t kCoefficientQ13Values[101];

// Coefficient of quantiser table 14: run in bits 0-3, signed level in bits 4-11, 4096 = escape (counted codes, most significant bit first).
extern const VlcCode16 kCoefficientQ14Codes[96];

// Their values.
extern const uint16_t kCoefficientQ14Values[96];

// Quantiser factors [qA, qT, qB] by quantiser - 2, three per row.
extern const uint16_t kQuantiser[39];

// Coding position -> raster position.
extern const uint8_t kZigzag4x4[16];

} // namespace video::tscc2_tables
