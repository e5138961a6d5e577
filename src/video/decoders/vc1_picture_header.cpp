/*
 * Turns the bits at the start of a progressive VC-1 picture into plain records, in two passes per
 * picture. The first pass finds the type, rounding control and quantizer and stores where it
 * stopped; the second builds a new reader over the same bytes, skips to that bit and decodes the
 * rest up to the macroblock data. Both passes must therefore get the same payload, sequence header
 * and entry point. The bitstream has no field markers, so each read depends on the ones before it,
 * and the order of the reads is the syntax itself. The Advanced and Simple/Main parsers share the
 * helpers for the B fraction, quantizer, motion modes and transform types, but place some fields
 * differently.
 */
#include "video/decoders/vc1_picture_header.h"

#include "video/decoders/vc1_tables.h"

#include <vector>

namespace video {

namespace {

// BFRACTION codes in index order: seven 3-bit codes, then 111 followed by four bits.
constexpr Vc1Fraction kBFractions[23] = {
    {1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 4}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {1, 6}, {5, 6}, {1, 7},
    {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {1, 8}, {3, 8}, {5, 8}, {7, 8}, {0, 0}, {0, 0},
};
// Reached by the bits 111 1110: 7 + 14 = 21.
constexpr int kBFractionInvalid = 21;
// Reached by the bits 111 1111: 7 + 15 = 22.
constexpr int kBFractionBI = 22;

// PQUANT of PQINDEX 0..31 under the implicit quantizer.
constexpr int kImplicitPquant[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  6,  7,  8,  9,  10, 11, 12,
                                     13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 29, 31};

// Unary MVMODE / MVMODE2 codes (1, 01, 001, ...) to modes, for PQUANT up to 12 and above.
constexpr int kMvModeLow[5] = {kVc1Mv1, kVc1MvMixed, kVc1MvHalf, kVc1MvIntensity, kVc1MvHalfBilinear};
// The same code means different modes on the two sides of the limit: a lone 1 bit is kVc1Mv1 at
// PQUANT 12 but kVc1MvHalfBilinear at 13.
constexpr int kMvModeHigh[5] = {kVc1MvHalfBilinear, kVc1Mv1, kVc1MvHalf, kVc1MvIntensity, kVc1MvMixed};
// The MVMODE2 tables have no intensity entry, so the mode chosen after intensity compensation is
// one that describes the vectors.
constexpr int kMvMode2Low[4] = {kVc1Mv1, kVc1MvMixed, kVc1MvHalf, kVc1MvHalfBilinear};
constexpr int kMvMode2High[4] = {kVc1MvHalfBilinear, kVc1Mv1, kVc1MvHalf, kVc1MvMixed};

constexpr int kTtfrmCodes[4] = {0, 3, 6, 7};

// Reads BFRACTION into the header; false for the invalid code. The BI code turns the picture into BI.
bool ReadBFraction(Vc1BitReader& r, Vc1PictureHeader& out) {
    // Codes 0 to 6 are complete after three bits; 7 is the escape to four more. The bits 111 0011
    // give 7 + 3 = 10, which is 5/6 in kBFractions.
    int index = static_cast<int>(r.readBits(3));
    if (index == 7) index = 7 + static_cast<int>(r.readBits(4));
    out.bfractionIndex = index;
    if (index == kBFractionInvalid) return false;
    // The scale factors as the standard tabulates them (5/6 is 215, the sevenths are multiples of 37), not the
    // fractions rounded: direct-mode motion vectors of B pictures are scaled by them.
    static const Vc1ValueTableData* const kScales = FindVc1ValueTable("bfraction_scale");
    // The scale falls back to 0 if the table is not found or is too short for the index.
    out.bfractionScale = kScales && static_cast<size_t>(index) < kScales->count ? kScales->values[index] : 0;
    if (index == kBFractionBI) out.type = kVc1PictureBI;
    return true;
}

// Reads the fields from PQINDEX to POSTPROC, with which the first pass ends in both formats.
// PQUANT must be final here, because the second pass picks its mode tables and optional fields by
// it.
bool ReadQuantizer(Vc1BitReader& r, const Vc1SequenceHeader& sequence, const Vc1EntryPoint& entryPoint,
                   Vc1PictureHeader& out) {
    out.PQINDEX = static_cast<int>(r.readBits(5));
    // Index 0 is not a valid quantizer, and refusing it also keeps PQUANT at 1 or more.
    if (out.PQINDEX == 0) return false;
    // The implicit table drops back after index 8: index 9 gives PQUANT 6 with the non-uniform
    // quantizer, while index 6 gives the same PQUANT with the uniform one. With the other
    // QUANTIZER values the index is the step itself.
    out.PQUANT = entryPoint.QUANTIZER == 0 ? kImplicitPquant[out.PQINDEX] : out.PQINDEX;
    out.HALFQP = out.PQINDEX <= 8 ? r.readBits(1) != 0 : false;
    switch (entryPoint.QUANTIZER) {
    case 0:
        out.uniformQuantizer = out.PQINDEX <= 8;
        break;
    case 1:
        out.uniformQuantizer = r.readBits(1) != 0; // PQUANTIZER
        break;
    case 2:
        out.uniformQuantizer = false;
        break;
    default:
        out.uniformQuantizer = true;
        break;
    }
    if (sequence.POSTPROCFLAG) out.POSTPROC = static_cast<int>(r.readBits(2));
    // This position replaces any headerEnd the caller stored earlier, so the second pass starts
    // after the quantizer fields.
    out.headerEnd = r.bitPosition;
    return !r.overrun;
}

// Reads which macroblocks may use a second quantizer and what it is. With dquant 2 the frame flag
// and profile are not in the stream, so DQUANTFRM is set here and DQPROFILE stays 0.
void ReadVopDquant(Vc1BitReader& r, uint32_t dquant, int pquant, Vc1PictureLayer& out) {
    if (dquant == 2) {
        out.DQUANTFRM = true;
    } else {
        out.DQUANTFRM = r.readBits(1);
        if (!out.DQUANTFRM) return;
        out.DQPROFILE = static_cast<int>(r.readBits(2));
        if (out.DQPROFILE == 1 || out.DQPROFILE == 2) {
            out.edge = static_cast<int>(r.readBits(2));
        } else if (out.DQPROFILE == 3) {
            out.DQBILEVEL = r.readBits(1);
            // Without the bilevel flag, profile 3 carries no picture-wide alternative quantizer,
            // so PQDIFF must not be read and ALTPQUANT stays 0.
            if (!out.DQBILEVEL) return;
        }
    }
    // PQDIFF 0 to 6 is a step above PQUANT: PQUANT 6 with PQDIFF 2 gives 9. The value 7 is an
    // escape to an absolute five-bit quantizer.
    const int pqdiff = static_cast<int>(r.readBits(3));
    out.ALTPQUANT = pqdiff == 7 ? static_cast<int>(r.readBits(5)) : pquant + pqdiff + 1;
}

// Code 0 gives 0, 10 gives 1 and 11 gives 2.
int ReadTransAcFrm(Vc1BitReader& r) {
    if (!r.readBits(1)) return 0;
    return 1 + static_cast<int>(r.readBits(1));
}

void ReadTransformType(Vc1BitReader& r, const Vc1EntryPoint& entryPoint, Vc1PictureLayer& out) {
    if (entryPoint.VSTRANSFORM) {
        out.TTMBF = r.readBits(1);
        // A clear TTMBF leaves TTFRM at 0 and reads no further bits. When it is set, two bits
        // index the codes, so 10 gives 6, the 4x8 transform.
        out.TTFRM = out.TTMBF ? kTtfrmCodes[r.readBits(2)] : 0;
    } else {
        out.TTMBF = true;
        out.TTFRM = 0;
    }
}

// MVMODE, and under intensity compensation MVMODE2 with LUMSCALE and LUMSHIFT, then MVTYPEMB of a P picture.
bool ReadPMotionModes(Vc1BitReader& r, int pquant, uint32_t columns, uint32_t rows, Vc1PictureLayer& out) {
    const bool low = pquant <= 12;
    // The limit of four counted bits matches the five table entries, so the index stays in range
    // even for a run of zeros.
    out.MVMODE = (low ? kMvModeLow : kMvModeHigh)[r.countBitsUntil(1, 4)];
    if (out.MVMODE == kVc1MvIntensity) {
        out.MVMODE2 = (low ? kMvMode2Low : kMvMode2High)[r.countBitsUntil(1, 3)];
        out.LUMSCALE = out.LUMSCALE2 = static_cast<int>(r.readBits(6));
        out.LUMSHIFT = out.LUMSHIFT2 = static_cast<int>(r.readBits(6));
    }
    // Under intensity compensation the vectors follow MVMODE2, so the test for mixed mode has to
    // look through MVMODE.
    const int effective = out.MVMODE == kVc1MvIntensity ? out.MVMODE2 : out.MVMODE;
    if (effective == kVc1MvMixed) return DecodeVc1Bitplane(r, columns, rows, out.MVTYPEMB.plane, out.MVTYPEMB);
    out.MVTYPEMB = Vc1Bitplane{};
    // Other modes send no MVTYPEMB plane; a zero for each macroblock lets later code index the
    // plane without checking the mode.
    out.MVTYPEMB.plane.assign(static_cast<size_t>(columns) * rows, 0);
    return true;
}

// Rounds up to whole macroblocks: 1920 x 1080 gives 120 x 68, since 1095 / 16 is 68. Both
// second-pass parsers call this before decoding a bitplane, so a zero size is refused before it
// sizes a plane.
bool CodedSizeInMacroblocks(const Vc1EntryPoint& entryPoint, uint32_t& columns, uint32_t& rows) {
    columns = (entryPoint.codedWidth + 15) / 16;
    rows = (entryPoint.codedHeight + 15) / 16;
    // The coded size is at most 8192 samples wide and high (12-bit fields); a larger one comes from elsewhere and
    // would only make the planes huge.
    return columns > 0 && rows > 0 && columns <= 2048 && rows <= 2048;
}

} // namespace

// Out-of-range indexes give 0/0 as well, so the denominator must be tested before dividing.
Vc1Fraction Vc1BFraction(int index) {
    if (index < 0 || index > 22) return {0, 0};
    return kBFractions[index];
}

bool ParseVc1PictureHeader(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                           const Vc1EntryPoint& entryPoint, Vc1PictureHeader& out) {
    out = Vc1PictureHeader{};
    if (sequence.INTERLACE) return false;
    std::vector<uint8_t> bytes;
    Vc1UnescapeBdu(payload, size, bytes);
    Vc1BitReader r(bytes.data(), bytes.size());
    // Picture type: the count of leading 1 bits, at most four.
    int count = 0;
    // The codes are 0 for P, 10 for B, 110 for I, 1110 for BI and 1111 for a skipped picture. The
    // limit stops the loop at the fourth 1, which has no closing 0.
    while (count < 4 && r.readBits(1) == 1)
        ++count;
    static constexpr int kTypes[4] = {kVc1PictureP, kVc1PictureB, kVc1PictureI, kVc1PictureBI};
    if (count == 4) {
        out.skipped = true;
        out.type = kVc1PictureP;
    } else {
        out.type = kTypes[count];
    }
    if (sequence.TFCNTRFLAG) r.readBits(8);
    if (sequence.PULLDOWN) out.RPTFRM = static_cast<int>(r.readBits(2));
    if (entryPoint.PANSCAN_FLAG) return false;
    // A skipped picture has no quantizer, so PQUANT stays 0, and the second pass refuses it.
    if (out.skipped) {
        out.headerEnd = r.bitPosition;
        return !r.overrun;
    }
    out.RNDCTRL = r.readBits(1);
    if (sequence.FINTERPFLAG) out.INTERPFRM = r.readBits(1);
    if (out.type == kVc1PictureB && !ReadBFraction(r, out)) return false;
    return ReadQuantizer(r, sequence, entryPoint, out);
}

bool ParseWmv3PictureHeader(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                            const Vc1EntryPoint& entryPoint, bool roundingState, Vc1PictureHeader& out) {
    out = Vc1PictureHeader{};
    Vc1BitReader r(packet, size);
    if (sequence.FINTERPFLAG) out.INTERPFRM = r.readBits(1);
    r.readBits(2); // FRMCNT
    if (sequence.RANGERED) r.readBits(1); // RANGEREDFRM
    if (r.readBits(1)) {
        out.type = kVc1PictureP;
        out.RNDCTRL = !roundingState;
    } else if (sequence.MAXBFRAMES == 0 || r.readBits(1)) {
        out.type = kVc1PictureI;
    } else {
        out.type = kVc1PictureB;
        if (!ReadBFraction(r, out)) return false;
    }
    // Tested after ReadBFraction because that call can turn a B picture into BI, which then needs
    // the BF bits and rounding of an intra picture.
    if (out.type == kVc1PictureI || out.type == kVc1PictureBI) {
        r.readBits(7); // BF
        out.RNDCTRL = true;
    } else if (out.type == kVc1PictureB) {
        out.RNDCTRL = roundingState;
    }
    out.headerEnd = r.bitPosition;
    if (r.overrun) return false;
    return ReadQuantizer(r, sequence, entryPoint, out);
}

bool ParseVc1PictureLayer(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                          const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1PictureLayer& out,
                          bool rawBitplanesAllowed) {
    out = Vc1PictureLayer{};
    if (sequence.INTERLACE || header.skipped) return false;
    uint32_t columns = 0, rows = 0;
    if (!CodedSizeInMacroblocks(entryPoint, columns, rows)) return false;
    std::vector<uint8_t> bytes;
    Vc1UnescapeBdu(payload, size, bytes);
    Vc1BitReader r(bytes.data(), bytes.size());
    // headerEnd counts unescaped bits, so the skip is right only on a buffer unescaped in the same
    // way as in the first pass.
    r.skipBits(header.headerEnd);
    const bool intra = header.type == kVc1PictureI || header.type == kVc1PictureBI;
    if (intra) {
        if (!DecodeVc1Bitplane(r, columns, rows, out.ACPRED.plane, out.ACPRED)) return false;
        if (entryPoint.OVERLAP && header.PQUANT <= 8) {
            // Code 0 gives 0, 10 gives 1 and 11 gives 2; an OVERFLAGS plane follows just for the
            // last.
            out.CONDOVER = r.readBits(1) ? 1 + static_cast<int>(r.readBits(1)) : 0;
            if (out.CONDOVER == 2 && !DecodeVc1Bitplane(r, columns, rows, out.OVERFLAGS.plane, out.OVERFLAGS))
                return false;
        }
        if (!rawBitplanesAllowed && (out.ACPRED.raw || out.OVERFLAGS.raw)) return false;
    } else if (header.type == kVc1PictureP) {
        // Counts 1 bits up to a closing 0, at most three: 0, 10, 110 and 111 give 0 to 3.
        out.MVRANGE = entryPoint.EXTENDED_MV ? r.countBitsUntil(0, 3) : 0;
        if (!ReadPMotionModes(r, header.PQUANT, columns, rows, out)) return false;
        if (!DecodeVc1Bitplane(r, columns, rows, out.SKIPMB.plane, out.SKIPMB)) return false;
        out.MVTAB = static_cast<int>(r.readBits(2));
        out.CBPTAB = static_cast<int>(r.readBits(2));
        if (!rawBitplanesAllowed && (out.MVTYPEMB.raw || out.SKIPMB.raw)) return false;
    } else if (header.type == kVc1PictureB) {
        out.MVRANGE = entryPoint.EXTENDED_MV ? r.countBitsUntil(0, 3) : 0;
        // The single bit matches the enum values: 0 is kVc1MvHalfBilinear and 1 is kVc1Mv1.
        out.MVMODE = static_cast<int>(r.readBits(1));
        if (!DecodeVc1Bitplane(r, columns, rows, out.DIRECTMB.plane, out.DIRECTMB)) return false;
        if (!DecodeVc1Bitplane(r, columns, rows, out.SKIPMB.plane, out.SKIPMB)) return false;
        out.MVTAB = static_cast<int>(r.readBits(2));
        out.CBPTAB = static_cast<int>(r.readBits(2));
    } else {
        return false;
    }
    if (!intra) {
        if (entryPoint.DQUANT != 0) ReadVopDquant(r, entryPoint.DQUANT, header.PQUANT, out);
        ReadTransformType(r, entryPoint, out);
    }
    out.TRANSACFRM = ReadTransAcFrm(r);
    if (intra) out.TRANSACFRM2 = ReadTransAcFrm(r);
    out.TRANSDCTAB = static_cast<int>(r.readBits(1));
    // Intra pictures carry these fields after TRANSDCTAB, whereas P and B pictures have them
    // before the transform type.
    if (intra && entryPoint.DQUANT != 0) ReadVopDquant(r, entryPoint.DQUANT, header.PQUANT, out);
    out.BI = header.type == kVc1PictureBI;
    out.headerEnd = r.bitPosition;
    return !r.overrun;
}

bool ParseWmv3PictureLayer(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                           const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1PictureLayer& out) {
    out = Vc1PictureLayer{};
    if (header.skipped) return false;
    uint32_t columns = 0, rows = 0;
    if (!CodedSizeInMacroblocks(entryPoint, columns, rows)) return false;
    Vc1BitReader r(packet, size);
    r.skipBits(header.headerEnd);
    // Comes first here and for every picture type, unlike in the Advanced layer, where P and B
    // pictures alone carry it.
    if (entryPoint.EXTENDED_MV) out.MVRANGE = r.countBitsUntil(0, 3);
    const bool intra = header.type == kVc1PictureI || header.type == kVc1PictureBI;
    if (sequence.MULTIRES && header.type != kVc1PictureB) r.readBits(2); // RESPIC
    // A set bit selects an intra coding this parser does not read, so the picture is refused.
    if (sequence.intraX8 && intra && r.readBits(1)) return false;
    if (header.type == kVc1PictureP) {
        if (!ReadPMotionModes(r, header.PQUANT, columns, rows, out)) return false;
        if (!DecodeVc1Bitplane(r, columns, rows, out.SKIPMB.plane, out.SKIPMB)) return false;
        out.MVTAB = static_cast<int>(r.readBits(2));
        out.CBPTAB = static_cast<int>(r.readBits(2));
    } else if (header.type == kVc1PictureB) {
        out.MVMODE = static_cast<int>(r.readBits(1));
        if (!DecodeVc1Bitplane(r, columns, rows, out.DIRECTMB.plane, out.DIRECTMB)) return false;
        if (!DecodeVc1Bitplane(r, columns, rows, out.SKIPMB.plane, out.SKIPMB)) return false;
        out.MVTAB = static_cast<int>(r.readBits(2));
        out.CBPTAB = static_cast<int>(r.readBits(2));
    }
    if (!intra) {
        if (entryPoint.DQUANT != 0) ReadVopDquant(r, entryPoint.DQUANT, header.PQUANT, out);
        ReadTransformType(r, entryPoint, out);
    }
    out.TRANSACFRM = ReadTransAcFrm(r);
    // Intra pictures have no bitplanes or quantizer fields in this layer, so ACPRED, CONDOVER and
    // DQUANTFRM keep their defaults.
    if (intra) out.TRANSACFRM2 = ReadTransAcFrm(r);
    out.TRANSDCTAB = static_cast<int>(r.readBits(1));
    out.BI = header.type == kVc1PictureBI;
    out.headerEnd = r.bitPosition;
    return !r.overrun;
}

} // namespace video
