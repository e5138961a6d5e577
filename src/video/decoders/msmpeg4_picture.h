#pragma once

#include "video/decoders/planar_picture.h"

#include <cstddef>
#include <cstdint>

// Pictures of the MS-MPEG4 family: Windows Media Video 7 (WMV1) and MS-MPEG4 v3 (DivX 3, MP43). A packet holds one
// picture: a short header without start code, then 16 x 16 macroblocks of six 8 x 8 blocks with DC and AC
// prediction, one vector per inter macroblock with half-sample motion compensation. The two codecs share one
// decoder that follows each codec's rules where they differ (scans, DC prediction, escapes, headers).
//
// Pure functions on caller buffers; the code tables are built once per process under thread-safe static
// initialisation. A failed picture may leave the output partly written.
namespace video {

enum class MsMpeg4Codec { Wmv1, Msmpeg4v3 };

struct MsMpeg4PictureHeader {
    bool isInter = false;
    int quantiser = 0;                  // 1..31
    int sliceHeight = 1;                // macroblock rows per slice
    int lumaTable = 0, chromaTable = 0; // run-level table indices 0..2
    int dcTable = 0, mvTable = 0;       // 0..1
    bool useSkipCode = false;           // inter pictures code a skip bit per macroblock
    bool interIntra = false;            // WMV1: intra macroblocks of inter pictures code their prediction direction
    bool perMacroblockTables = false;   // WMV1: macroblocks carry table indices of their own (not decoded)
    bool noRounding = false;            // half-sample interpolation rounds halves down
    int bitRate = 0;                    // WMV1: bits per second, carried from the last intra picture
    bool flipFlopRounding = false;      // WMV1: rounding toggles from inter picture to inter picture
    uint64_t headerBits = 0;            // first macroblock bit
};

// Header state a WMV1 stream carries from picture to picture.
struct Wmv1CarriedState {
    int bitRate = 0;
    bool flipFlopRounding = false;
    bool noRounding = false;
    int sliceHeight = 1;
};

// False for a picture type other than intra or inter, quantiser 0, a bad slice code or a header past the end.
bool ParseWmv1PictureHeader(const uint8_t* bytes, size_t size, int width, int height, const Wmv1CarriedState& carried,
                            MsMpeg4PictureHeader& header);
bool ParseMsmpeg4v3PictureHeader(const uint8_t* bytes, size_t size, int height, int carriedSliceHeight,
                                 MsMpeg4PictureHeader& header);

// Decodes one picture of width x height (the factory's size) into out, sized here to whole macroblocks. Inter
// pictures predict from reference, which must have the same macroblock size. For an MS-MPEG4 v3 intra picture,
// flipFlopOut (when given) receives the rounding flag stored after the picture data (false when there is none).
// False on any bitstream error. False with unsupportedOut (when given) set for what this decoder does not decode:
// WMV1 macroblocks with table indices of their own, and WMV1 intra macroblocks in inter pictures that code an
// intra prediction direction (small pictures at low bit rates).
// sameInBoth (optional, one byte per macroblock of out, row by row): non-zero where out holds the same samples as
// reference, so that a macroblock this picture leaves as it was needs no copy. Kept true on return, also on
// failure: cleared for every macroblock written, set for every one copied.
bool DecodeMsMpeg4Picture(MsMpeg4Codec codec, const uint8_t* bytes, size_t size, const MsMpeg4PictureHeader& header,
                          int width, int height, const PlanarPicture* reference, PlanarPicture& out, bool* flipFlopOut,
                          bool* unsupportedOut = nullptr, uint8_t* sameInBoth = nullptr);

} // namespace video
