#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_coefficients.h"
#include "video/decoders/vc1_intensity.h"
#include "video/decoders/vc1_picture.h"
#include "video/decoders/vc1_picture_header.h"

#include <cstddef>
#include <cstdint>

// P pictures of VC-1 (progressive): 1-MV and 4-MV macroblocks, skipped macroblocks, intra macroblocks and blocks,
// residual blocks with every transform type and sub-block pattern, intensity compensation of the reference
// (every profile), and the P-picture loop filter. Per-picture working state only; any thread.
namespace video {

// What an inter residual block needs of its macroblock and picture.
struct Vc1InterBlockParams {
    int q = 1; // signed macroblock quantizer
    bool halfqp = false;
    bool uniform = true;
    int pquant = 1;
    bool dquantFrame = false;
    int codingSet = 0;
    int ttIndex = 0; // 0: PQUANT <= 4, 1: 5..12, 2: above 12
    bool ttmbf = true;
    bool simpleMain = false;
};

// Reads one inter block and adds its residual to the prediction at dst. tt: the transform type of the macroblock
// (0..7, + 8 when signalled for the whole macroblock) or -1 to read TTBLK; updated for the next coded block of the
// macroblock. first: this is the macroblock's first coded block. mask: coded 4x4 quarters (bit 3 top-left .. bit 0
// bottom-right); type: the final transform type (0, 3, 6, 7).
bool Vc1DecodeInterBlock(Vc1BitReader& reader, Vc1EscapeState& escape, const Vc1InterBlockParams& params, int& tt,
                         bool first, uint8_t* dst, int stride, uint32_t& mask, int& type);

// Simple/Main: the packet; Advanced: the bytes after the frame start code. intensity: the decoder's state, reset
// before every I and P picture; a picture with intensity compensation sets it, and while it is
// active the reference is remapped through it.
bool DecodeWmv3PPicture(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                        const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& reference,
                        Vc1IntensityState& intensity, Vc1Picture& out);
bool DecodeVc1PPicture(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                       const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& reference,
                       Vc1IntensityState& intensity, Vc1Picture& out);

// B pictures from the older (forward) and newer (backward) anchor. The intensity state left by the newer anchor
// remaps the forward reference, in every profile.
bool DecodeWmv3BPicture(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                        const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& forward,
                        const Vc1Picture& backward, const Vc1IntensityState& intensity, Vc1Picture& out);
bool DecodeVc1BPicture(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                       const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& forward,
                       const Vc1Picture& backward, const Vc1IntensityState& intensity, Vc1Picture& out);

} // namespace video
