#pragma once

#include "video/decoders/flv1_header.h"
#include "video/decoders/planar_picture.h"

#include <cstddef>
#include <cstdint>

// Macroblock decoding of one Sorenson H.263 (FLV1) picture: H.263 baseline macroblocks without group-of-block
// headers, with the FLV escape form for version-1 streams and the H.263 escape form for version-0 streams. Pure
// function; any thread (the code tables are built once under thread-safe static initialisation).
namespace video {

// Decodes the macroblocks after the header into current, which must be allocated for the header's size (rounded
// up to 16). Inter pictures predict from reference, which must have the same padded size. False on any bitstream
// error (current may then hold a partly decoded picture).
// sameInBoth (optional, one byte per macroblock of current, row by row): non-zero where current holds the same
// samples as reference, so that a macroblock this picture leaves as it was needs no copy. Kept true on return, also
// on failure: cleared for every macroblock written, set for every one copied.
bool DecodeFlv1Picture(const uint8_t* bytes, size_t size, const Flv1PictureHeader& header,
                       const PlanarPicture* reference, PlanarPicture& current, uint8_t* sameInBoth = nullptr);

// The code tables as (code, length) lists, exposed for the tests that check they form prefix codes.
struct H263Code {
    uint16_t code;
    uint8_t length;
};
const H263Code* H263CodeList(int table, int* count); // 0 MCBPC intra, 1 MCBPC inter, 2 CBPY, 3 MVD, 4 TCOEF

} // namespace video
