#pragma once

#include "video/decoders/vc1_bitplane.h"
#include "video/decoders/vc1_bitstream.h"

#include <cstddef>
#include <cstdint>

// VC-1 picture headers of progressive frame pictures, parsed in two stages. The first stage reads the picture type,
// the B fraction and the picture quantizer (enough to dispatch a picture); the second continues at the bit where
// the first stopped and reads the rest of the picture layer, bitplanes included. Advanced-profile parsers take the
// bytes after the frame start code and unescape them into a private buffer (bit positions count bits of the
// unescaped bytes); Simple/Main parsers read the packet as it is. All return false on bad syntax or running out
// of bits and leave a partly filled record. Plain functions; any thread.
namespace video {

enum Vc1PictureType : int { kVc1PictureI = 0, kVc1PictureP = 1, kVc1PictureB = 2, kVc1PictureBI = 3 };

// MVMODE / MVMODE2 values of P pictures.
enum Vc1MvMode : int {
    kVc1MvHalfBilinear = 0,
    kVc1Mv1 = 1,
    kVc1MvHalf = 2,
    kVc1MvMixed = 3,
    kVc1MvIntensity = 4,
};

struct Vc1PictureHeader {
    bool skipped = false;
    int type = kVc1PictureI;
    int bfractionScale = 0; // 1/256 units; 0 for the BI code
    int bfractionIndex = 0; // 0..22 in code order
    int RPTFRM = 0;
    bool TFF = true;
    bool RNDCTRL = false;
    bool INTERPFRM = false;
    int PQINDEX = 0;
    int PQUANT = 0;
    bool HALFQP = false;
    bool uniformQuantizer = false;
    int POSTPROC = 0;
    uint64_t headerEnd = 0; // bit where the second stage starts
};

struct Vc1PictureLayer {
    Vc1Bitplane ACPRED;
    int CONDOVER = 0; // 0 none, 1 all macroblocks, 2 by OVERFLAGS
    Vc1Bitplane OVERFLAGS;
    int MVRANGE = 0;
    int MVMODE = kVc1Mv1, MVMODE2 = kVc1Mv1;
    int LUMSCALE = 32, LUMSHIFT = 0;
    int LUMSCALE2 = 32, LUMSHIFT2 = 0;
    Vc1Bitplane MVTYPEMB, SKIPMB;
    int MVTAB = 0, CBPTAB = 0;
    Vc1Bitplane DIRECTMB;
    bool DQUANTFRM = false;
    int DQPROFILE = 0;
    int edge = 0; // DQSBEDGE or DQDBEDGE
    bool DQBILEVEL = false;
    int ALTPQUANT = 0;
    bool TTMBF = true;
    int TTFRM = 0; // 0 8x8, 3 8x4, 6 4x8, 7 4x4
    int TRANSACFRM = 0, TRANSACFRM2 = 0, TRANSDCTAB = 0;
    bool BI = false;
    uint64_t headerEnd = 0; // bit where the macroblock layer starts
};

// The B fraction of a BFRACTION code index as numerator and denominator (0/0 for the invalid and the BI code).
struct Vc1Fraction {
    int numerator;
    int denominator;
};
Vc1Fraction Vc1BFraction(int index);

bool ParseVc1PictureHeader(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                           const Vc1EntryPoint& entryPoint, Vc1PictureHeader& out);
// roundingState: the rounding control carried from picture to picture; out.RNDCTRL is the new state.
bool ParseWmv3PictureHeader(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                            const Vc1EntryPoint& entryPoint, bool roundingState, Vc1PictureHeader& out);
// rawBitplanesAllowed: the graphics-card path reads raw-coded planes from the macroblock layer itself; the software
// decoder refuses raw ACPRED, OVERFLAGS, MVTYPEMB and SKIPMB planes of I, BI and P pictures.
bool ParseVc1PictureLayer(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                          const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1PictureLayer& out,
                          bool rawBitplanesAllowed);
bool ParseWmv3PictureLayer(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                           const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1PictureLayer& out);

} // namespace video
