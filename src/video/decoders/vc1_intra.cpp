#include "video/decoders/vc1_intra.h"

#include "video/decoders/vc1_code_sets.h"
#include "video/decoders/vc1_coefficients.h"
#include "video/decoders/vc1_dc_sweep.h"
#include "video/decoders/vc1_macroblock.h"
#include "video/decoders/vc1_transform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace video {

// The extra row and column form the border read by blocks at the picture's top and left; at()
// cannot reach it, so it keeps quantizer 0 and DC 0. With mbCols = 2 a luma row holds 5 entries,
// the first being the border. Everything an earlier picture left is wiped.
void Vc1IntraState::reset(uint32_t mbCols, uint32_t mbRows) {
    lumaStride_ = size_t{2} * mbCols + 1;
    chromaStride_ = size_t{mbCols} + 1;
    luma_.assign(lumaStride_ * (size_t{2} * mbRows + 1), Block{});
    cb_.assign(chromaStride_ * (size_t{mbRows} + 1), Block{});
    cr_.assign(chromaStride_ * (size_t{mbRows} + 1), Block{});
    coded_.assign(luma_.size(), 0);
}

Vc1IntraState::Block& Vc1IntraState::at(uint32_t mbX, uint32_t mbY, int k) {
    if (k < 4) return luma_[lumaIndex(2 * mbX + (k & 1), 2 * mbY + (k >> 1))];
    return (k == 4 ? cb_ : cr_)[chromaIndex(mbX, mbY)];
}

// The border row and column sit at index -1 of the grids: (x - 1) + 1 = x.
Vc1IntraState::Block& Vc1IntraState::top(uint32_t mbX, uint32_t mbY, int k) {
    // Storage rows are shifted down by one, so the block's own row number already names the row
    // above. For k = 2 and 3 that is the upper half of the same macroblock.
    if (k < 4) return luma_[(size_t{2} * mbY + (k >> 1)) * lumaStride_ + 2 * mbX + (k & 1) + 1];
    return (k == 4 ? cb_ : cr_)[size_t{mbY} * chromaStride_ + mbX + 1];
}

Vc1IntraState::Block& Vc1IntraState::left(uint32_t mbX, uint32_t mbY, int k) {
    if (k < 4) return luma_[(size_t{2} * mbY + (k >> 1) + 1) * lumaStride_ + 2 * mbX + (k & 1)];
    return (k == 4 ? cb_ : cr_)[(size_t{mbY} + 1) * chromaStride_ + mbX];
}

Vc1IntraState::Block& Vc1IntraState::topLeft(uint32_t mbX, uint32_t mbY, int k) {
    if (k < 4) return luma_[(size_t{2} * mbY + (k >> 1)) * lumaStride_ + 2 * mbX + (k & 1)];
    return (k == 4 ? cb_ : cr_)[size_t{mbY} * chromaStride_ + mbX];
}

// DC and AC values are wiped together with the quantizer, because the top-left neighbour in P and
// B pictures is used without a quantizer test and has to read as DC 0.
void Vc1IntraState::clearMacroblock(uint32_t mbX, uint32_t mbY) {
    for (int k = 0; k < 6; ++k)
        at(mbX, mbY, k) = Block{};
}

// Takes k = 0..3 only; a chroma index would land on a flag of the macroblock below.
uint8_t& Vc1IntraState::coded(uint32_t mbX, uint32_t mbY, int k) {
    return coded_[lumaIndex(2 * mbX + (k & 1), 2 * mbY + (k >> 1))];
}

namespace {

// Converts a neighbour's DC level from its own step size to that of the current block. The product
// has 18 fractional bits and 0x20000 is half a unit, so the shift rounds to nearest. dcStep must
// be at least 1, as it indexes the table less one.
int ScaleDc(int value, int neighbourQ, int dcStep, const Vc1CodeSets& sets) {
    const int nq = std::abs(neighbourQ);
    // In 64 bits: damaged blocks carry values whose product leaves the range of int.
    return static_cast<int>((int64_t{value} * sets.dcStepSize[nq] * sets.dqScale[dcStep - 1] + 0x20000) >> 18);
}

} // namespace

// The steps build on each other: the DC predictor fixes the direction, the direction picks the
// scan and the AC neighbour, and the levels are stored after prediction but before the quantizer
// is applied. p.q must not be 0, since table indices are derived from it. A false return leaves
// this block's state entry as it was, though bits have been consumed.
bool Vc1DecodeIntraBlock(Vc1BitReader& r, Vc1IntraState& state, Vc1EscapeState& escape, const Vc1IntraBlockParams& p,
                         uint32_t mbX, uint32_t mbY, int k, bool coded, int16_t out[64]) {
    const Vc1CodeSets& sets = GetVc1CodeSets();
    const bool chroma = k >= 4;
    const int mq = std::abs(p.q);
    const int dcStep = sets.dcStepSize[mq];

    // DC differential.
    const int symbol = r.decodeVlc(sets.dc[p.dcTable * 2 + (chroma ? 1 : 0)]);
    if (symbol < 0 || r.overrun) return false;
    int diff = 0;
    // A zero differential has neither extra bits nor a sign. Small quantizers refine the symbol:
    // with mq 1, symbol 2 and two bits give 5..8; with mq 2, symbol 2 and one bit give 3 or 4.
    // Symbol 119 is the escape, whose magnitude is read as plain bits.
    if (symbol != 0) {
        if (symbol == 119)
            diff = static_cast<int>(r.readBits(mq == 1 ? 10 : mq == 2 ? 9 : 8));
        else if (mq == 1)
            diff = symbol * 4 + static_cast<int>(r.readBits(2)) - 3;
        else if (mq == 2)
            diff = symbol * 2 + static_cast<int>(r.readBits(1)) - 1;
        else
            diff = symbol;
        if (r.readBits(1)) diff = -diff;
        if (r.overrun) return false;
    }

    // Neighbours: inside this macroblock they are always there.
    Vc1IntraState::Block& a = state.top(mbX, mbY, k);
    Vc1IntraState::Block& c = state.left(mbX, mbY, k);
    Vc1IntraState::Block& b = state.topLeft(mbX, mbY, k);
    bool topAvail, leftAvail, topLeftAvail;
    if (p.interPicture) {
        // The border and blocks that are not intra hold quantizer 0 and DC 0.
        topAvail = a.q != 0;
        leftAvail = c.q != 0;
        topLeftAvail = true;
    } else {
        // In an intra picture position alone decides. The top-left neighbour of block 1 lies in
        // the macroblock above, that of block 2 in the one to the left, and that of block 3 is
        // block 0 of this macroblock.
        topAvail = chroma ? p.topMb : (k >= 2 || p.topMb);
        leftAvail = chroma ? p.leftMb : ((k & 1) || p.leftMb);
        topLeftAvail =
            chroma ? p.topLeftMb : (k == 3 || (k == 2 && p.leftMb) || (k == 1 && p.topMb) || (k == 0 && p.topLeftMb));
    }
    // True where the neighbour belongs to another macroblock and may have been coded with another
    // quantizer; only such neighbours are rescaled.
    const bool topOutside = chroma || k < 2;
    const bool leftOutside = chroma || (k & 1) == 0;
    const bool topLeftOutside = k != 3;

    int predictor = 0;
    bool fromTop = false;
    if (p.advanced || p.interPicture) {
        // Magnitudes are compared because the DC step size does not depend on the sign of a
        // quantizer. Quantizer 0 marks an entry without intra data, whose DC 0 needs no scaling.
        auto value = [&](const Vc1IntraState::Block& n, bool outside) {
            if (outside && n.q != 0 && std::abs(n.q) != mq) return ScaleDc(n.dc, n.q, dcStep, sets);
            return static_cast<int>(n.dc);
        };
        if (topAvail && leftAvail) {
            const int va = value(a, topOutside), vc = value(c, leftOutside);
            const int vb = topLeftAvail ? value(b, topLeftOutside) : 0;
            // The smaller change picks the direction. With b = 10, a = 30 and c = 12 the values
            // change by 2 going down and by 20 going across, so the block above predicts. A tie
            // goes to the left block.
            if (std::abs(vc - vb) < std::abs(vb - va)) {
                predictor = va;
                fromTop = true;
            } else {
                predictor = vc;
            }
        } else if (topAvail) {
            predictor = value(a, topOutside);
            fromTop = true;
        } else if (leftAvail) {
            predictor = value(c, leftOutside);
        }
    } else {
        // Here an absent neighbour joins the comparison with the default, (1024 + 4) / 8 = 128 for
        // a step of 8 when defaultPredictor is set. Without a top neighbour va and vb are equal,
        // so the strict comparison fails and the left value is taken. Neighbours are not rescaled
        // in this branch.
        const int def = p.defaultPredictor ? (1024 + dcStep / 2) / dcStep : 0;
        int va = topAvail ? a.dc : def;
        int vc = leftAvail ? c.dc : def;
        int vb = (topAvail && leftAvail && topLeftAvail) ? b.dc : def;
        if (std::abs(vc - vb) < std::abs(vb - va)) {
            predictor = va;
            fromTop = true;
        } else {
            predictor = vc;
        }
    }
    Vc1IntraState::Block& self = state.at(mbX, mbY, k);
    const int dc = predictor + diff;

    int coef[64] = {};
    // DC gets its own step size here and is left out of the AC scaling further down.
    coef[0] = dc * dcStep;
    const uint8_t* scan = p.interPicture ? sets.scanInter
                          : !p.acpred    ? sets.scanIntraNormal
                          : fromTop      ? sets.scanIntraHorizontal
                                         : sets.scanIntraVertical;
    if (coded) {
        const Vc1AcCodingSet& set = sets.ac[chroma ? p.chromaSet : p.lumaSet];
        // Blocks of P and B pictures write the failure line of a coefficient: the block is read again from here.
        const Vc1BitReader start = r;
        const Vc1EscapeState escapeAtStart = escape;
        // Position 0 is DC, so the scan starts at 1. A run of 2 from there puts the level at
        // scan[3] and continues at 4.
        int i = 1;
        for (;;) {
            Vc1AcSymbol s;
            if (!Vc1DecodeAcCoefficient(r, set, escape, p.pquant, p.dquantFrame, s)) [[unlikely]] {
                if (p.interPicture)
                    Vc1ReportAcFailure(start, set, chroma ? p.chromaSet : p.lumaSet, escapeAtStart, p.pquant,
                                       p.dquantFrame, 1);
                return false;
            }
            i += s.run;
            // A run that leads past the last position ends the block without an error, and its
            // level is dropped.
            if (i > 63) break;
            coef[scan[i]] = s.level;
            ++i;
            if (s.last) break;
        }
    }

    // Twice the quantizer, plus one for the half step that only a positive quantizer takes: with
    // HALFQP, q = 5 gives 11 and q = -5 gives 10.
    const int dq = 2 * mq + ((p.q > 0 && p.halfqp) ? 1 : 0);
    // Prediction adds quantised levels, so it has to come before the multiplication by dq. It also
    // runs for a block without coded coefficients.
    if (p.acpred) {
        const bool avail = fromTop ? topAvail : leftAvail;
        if (avail) {
            const Vc1IntraState::Block& n = fromTop ? a : c;
            const bool outside = fromTop ? topOutside : leftOutside;
            const int16_t* values = fromTop ? n.row : n.col;
            bool scale = false;
            int pn = 0;
            // pn is the neighbour's counterpart of dq - 1. For a neighbour quantizer of 8 and a
            // current one of 4, without half steps, pn is 15 against 7 and the levels are
            // converted, rounding as in ScaleDc; equal values are added as they are. Simple/Main
            // intra pictures add the levels unscaled.
            if ((p.advanced || p.interPicture) && outside && n.q != 0) {
                pn = 2 * std::abs(n.q) - 1 + ((n.q > 0 && p.halfqp) ? 1 : 0);
                scale = pn != dq - 1;
            }
            for (int j = 1; j < 8; ++j) {
                int v = values[j - 1];
                if (scale) v = static_cast<int>((int64_t{pn} * v * sets.dqScale[dq - 2] + 0x20000) >> 18);
                // Row 0, column j sits at 8j; row j, column 0 at j.
                coef[fromTop ? 8 * j : j] += v;
            }
        }
    }
    // Stored after prediction, so later blocks predict from complete levels, and stored even with
    // acpred off, because the next macroblock may have it on.
    for (int j = 1; j < 8; ++j) {
        self.row[j - 1] = static_cast<int16_t>(std::clamp(coef[8 * j], -32768, 32767));
        self.col[j - 1] = static_cast<int16_t>(std::clamp(coef[j], -32768, 32767));
    }
    self.dc = static_cast<int16_t>(std::clamp(dc, -32768, 32767));
    self.q = static_cast<int8_t>(p.q);

    int16_t block[64];
    block[0] = static_cast<int16_t>(std::clamp(coef[0], -32768, 32767));
    for (int j = 1; j < 64; ++j) {
        int v = coef[j];
        // Level -3 with mq = 5 and no half step becomes -30 with the uniform quantizer and -35
        // without it, one mq further from zero. Zero levels stay zero.
        if (v != 0) {
            v *= dq;
            if (!p.uniform) v += v < 0 ? -mq : mq;
        }
        block[j] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
    // Has to happen before the transform, which works in place and replaces the coefficients.
    if (p.trace) [[unlikely]] {
        Vc1IntraBlockTrace& t = *p.trace;
        t.topAvailable = topAvail;
        t.leftAvailable = leftAvail;
        t.dcDifferential = diff;
        t.dcPredictor = predictor;
        t.dc = dc;
        t.fromLeft = !fromTop;
        t.dcStepSize = dcStep;
        std::memcpy(t.coefficients, block, sizeof block);
    }
    Vc1InverseTransform8x8(block);
    std::memcpy(out, block, sizeof block);
    return true;
}

namespace {

// x0 x1 | x2 x3 across the edge; rounding pairs alternate along it.
inline void Overlap4(int16_t* s, int step, int r0, int r1) {
    // All four samples are read before the first write, since each result needs the old values.
    // Each set of weights sums to 8, so a flat area is unchanged, while the step 0 0 | 8 8 with r0
    // = 4 and r1 = 3 becomes 1 2 | 6 7.
    const int x0 = s[-2 * step], x1 = s[-step], x2 = s[0], x3 = s[step];
    s[-2 * step] = static_cast<int16_t>((7 * x0 + x3 + r0) >> 3);
    s[-step] = static_cast<int16_t>((-x0 + 7 * x1 + x2 + x3 + r1) >> 3);
    s[0] = static_cast<int16_t>((x0 + x1 + 7 * x2 - x3 + r0) >> 3);
    s[step] = static_cast<int16_t>((x0 + 7 * x3 + r1) >> 3);
}

} // namespace

void Vc1OverlapVerticalEdge(int16_t* first, int stride) {
    for (int i = 0; i < 8; ++i)
        Overlap4(first + i * stride, 1, (i & 1) ? 3 : 4, (i & 1) ? 4 : 3);
}

// The same filter turned by 90 degrees: the step across the edge is the stride, and the eight
// positions along it are neighbours in one row.
void Vc1OverlapHorizontalEdge(int16_t* first, int stride) {
    for (int i = 0; i < 8; ++i)
        Overlap4(first + i, stride, (i & 1) ? 3 : 4, (i & 1) ? 4 : 3);
}

namespace {

// Coding-set indices of an intra picture (luma from TRANSACFRM2, chroma from TRANSACFRM).
int IntraLumaSet(int transacfrm2, int pqindex) {
    if (transacfrm2 == 1) return 0;
    if (transacfrm2 == 2) return 4;
    // Other values leave the choice to the quantizer index. Luma sets have even numbers and the
    // matching chroma sets are one higher, so both functions index the same table.
    return pqindex <= 8 ? 6 : 2;
}

int IntraChromaSet(int transacfrm, int pqindex) {
    if (transacfrm == 1) return 1;
    if (transacfrm == 2) return 5;
    return pqindex <= 8 ? 7 : 3;
}

// VC1_DC_DEBUG and VC1_DC_SWEEP, for Simple/Main intra pictures (looked up once per picture): DC prediction of
// the first macroblocks, and for one chosen block the predictors that would have matched a reference block best.
// Their lines go to standard output.
class DcDiagnostics {
public:
    explicit DcDiagnostics(bool simpleMain)
        : debug_(simpleMain && Vc1SwitchSet("VC1_DC_DEBUG")), sweep_(simpleMain && Vc1SwitchSet("VC1_DC_SWEEP")) {}
    bool active() const { return debug_ || sweep_; }

    struct Macroblock {
        uint32_t mbX, mbY;
        int cbp;
        bool acpred;
        int q;
        int dcTable;
    };
    // After block k; only reports, whatever the switches hold.
    void block(const Macroblock& mb, int k, bool coded, const Vc1IntraBlockTrace& t) const {
        if (debug_ && mb.mbY <= 1 && mb.mbX <= 2) print(mb, k, coded, t);
        if (!sweep_) return;
        // Looked up anew for each block while the sweep is on. Unset numbers read as 0, which
        // selects luma block 0 of the first macroblock.
        if (Vc1SwitchNumber("VC1_DC_SWEEP_MBX") != mb.mbX || Vc1SwitchNumber("VC1_DC_SWEEP_MBY") != mb.mbY ||
            Vc1SwitchNumber("VC1_DC_SWEEP_K") != k)
            return;
        const char* path = std::getenv("VC1_DC_SWEEP_REF");
        uint8_t reference[64];
        bool loaded = false;
        if (path) {
            if (std::FILE* file = std::fopen(path, "rb")) {
                // A file with fewer than 64 bytes counts as not loaded; bytes after the first 64
                // are ignored.
                loaded = std::fread(reference, 1, sizeof reference, file) == sizeof reference;
                std::fclose(file);
            }
        }
        if (!loaded) {
            std::printf("SWEEP: FAIL nacteni VC1_DC_SWEEP_REF (%s)\n", path ? path : "nenastaveno");
            return;
        }
        Vc1DcSweepBlock block;
        block.mbX = static_cast<int>(mb.mbX);
        block.mbY = static_cast<int>(mb.mbY);
        block.k = k;
        block.coefficients = t.coefficients;
        block.dcDifferential = t.dcDifferential;
        block.dcStepSize = t.dcStepSize;
        block.currentPredictor = t.dcPredictor;
        Vc1DcSweep(block, reference, Vc1SwitchNumber("VC1_DC_SWEEP_RANGE", 400), stdout);
    }

private:
    static void print(const Macroblock& mb, int k, bool coded, const Vc1IntraBlockTrace& t) {
        // Starts at 1 to leave out DC. Predicted values are counted as well, so a block printed
        // with coded=0 can show a count above 0.
        int nonZero = 0;
        for (int i = 1; i < 64; ++i)
            nonZero += t.coefficients[i] != 0;
        std::printf("MB(%u,%u) k=%d cbpSym=%d acPredMb=%d coded=%d aAvail=%d cAvail=%d mquant=%d quantAbs=%u "
                    "yDcScale=%u dcTableIdx=%u dcDiff=%d dcPred=%d dirLeft=%d dcFinal=%d block0=%d acNonZero=%d\n",
                    mb.mbX, mb.mbY, k, mb.cbp, mb.acpred ? 1 : 0, coded ? 1 : 0, t.topAvailable ? 1 : 0,
                    t.leftAvailable ? 1 : 0, mb.q, static_cast<unsigned>(std::abs(mb.q)),
                    static_cast<unsigned>(t.dcStepSize), static_cast<unsigned>(mb.dcTable), t.dcDifferential,
                    t.dcPredictor, t.fromLeft ? 1 : 0, t.dc, t.coefficients[0], nonZero);
        if (mb.mbX == 0 && mb.mbY == 0 && k == 0) {
            std::printf("BLOCK64:");
            for (int i = 0; i < 64; ++i)
                std::printf(" %d", t.coefficients[i]);
            std::printf("\n");
        }
    }

    bool debug_, sweep_;
};

// The reader must stand on the first macroblock bit. A false return can leave out with its sizes
// set and only part of its samples written, so the return value tells whether the picture is
// usable.
bool DecodeIntraMacroblocks(Vc1BitReader& r, bool advanced, const Vc1EntryPoint& entryPoint,
                            const Vc1PictureHeader& header, const Vc1PictureLayer& layer, Vc1Picture& out) {
    uint32_t mbCols = 0, mbRows = 0;
    if (!Vc1MacroblockSize(entryPoint, mbCols, mbRows)) return false;
    Vc1AllocatePicture(out, mbCols, mbRows);
    const uint32_t w = out.width, h = out.height, cw = w / 2;
    std::vector<uint8_t> overflags(size_t{mbCols} * mbRows, 0);

    Vc1IntraState state;
    state.reset(mbCols, mbRows);
    Vc1EscapeState escape;
    const Vc1CodeSets& sets = GetVc1CodeSets();

    Vc1IntraBlockParams p;
    p.advanced = advanced;
    p.defaultPredictor = !advanced && (header.PQUANT < 9 || !entryPoint.OVERLAP);
    // Samples are held signed around 0, or (Simple/Main without overlap) already around 128.
    const int offset = (!advanced && p.defaultPredictor) ? 0 : 128;
    p.halfqp = header.HALFQP;
    p.uniform = header.uniformQuantizer;
    p.pquant = header.PQUANT;
    p.dquantFrame = layer.DQUANTFRM;
    p.dcTable = layer.TRANSDCTAB;
    p.lumaSet = IntraLumaSet(layer.TRANSACFRM2, header.PQINDEX);
    p.chromaSet = IntraChromaSet(layer.TRANSACFRM, header.PQINDEX);

    int overlapMode = 0; // 0 none, 1 every edge, 2 by the macroblock flags
    // For Simple/Main this condition is the exact opposite of defaultPredictor, so a smoothed
    // picture has an offset of 128 in every profile.
    if (entryPoint.OVERLAP && header.PQUANT >= 9)
        overlapMode = 1;
    else if (advanced)
        overlapMode = layer.CONDOVER;
    // Smoothed pictures keep their signed samples until every block is there; the others store each block at once.
    std::vector<int16_t> ys, us, vs;
    if (overlapMode != 0) {
        ys.resize(size_t{w} * h);
        us.resize(size_t{cw} * (h / 2));
        vs.resize(size_t{cw} * (h / 2));
    }

    const DcDiagnostics diagnostics(!advanced);
    Vc1IntraBlockTrace trace;
    if (diagnostics.active()) p.trace = &trace;

    int16_t block[64];
    for (uint32_t mbY = 0; mbY < mbRows; ++mbY) {
        for (uint32_t mbX = 0; mbX < mbCols; ++mbX) {
            if (r.overrun) return false;
            const size_t mb = size_t{mbY} * mbCols + mbX;
            // The stream order is CBPCY, ACPRED, overlap flag, quantizer, blocks. A field that the
            // picture layer already holds as a plane takes no bits here.
            const int cbp = r.decodeVlc(sets.cbpcyI);
            if (cbp < 0) return false;
            if (advanced) {
                p.acpred = layer.ACPRED.raw ? r.readBits(1) != 0 : layer.ACPRED.plane[mb] != 0;
                if (layer.CONDOVER == 2)
                    overflags[mb] =
                        layer.OVERFLAGS.raw ? static_cast<uint8_t>(r.readBits(1)) : layer.OVERFLAGS.plane[mb];
            } else {
                p.acpred = r.readBits(1) != 0;
            }
            p.q = Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
            if (r.overrun) return false;
            p.topMb = mbY > 0;
            p.leftMb = mbX > 0;
            p.topLeftMb = mbX > 0 && mbY > 0;
            for (int k = 0; k < 6; ++k) {
                // Bit 5 belongs to block 0 and bit 0 to block 5. For luma the bit only says
                // whether the predicted flag is wrong; for chroma it is the flag itself.
                bool coded = ((cbp >> (5 - k)) & 1) != 0;
                if (k < 4) {
                    // Neighbour flags: top (A), top-left (B), left (C); the border reads 0.
                    const int bx = static_cast<int>(2 * mbX) + (k & 1), by = static_cast<int>(2 * mbY) + (k >> 1);
                    auto flag = [&](int x, int y) -> int {
                        if (x < 0 || y < 0) return 0;
                        return state.coded(static_cast<uint32_t>(x) / 2, static_cast<uint32_t>(y) / 2,
                                           (x & 1) + 2 * (y & 1));
                    };
                    const int fa = flag(bx, by - 1), fb = flag(bx - 1, by - 1), fc = flag(bx - 1, by);
                    // If top and top-left agree, the left flag predicts, otherwise the top one.
                    // With A = 1, B = 0 and C = 0 the prediction is 1, and a stream bit of 1 then
                    // means not coded. The corrected flag is stored, since later blocks predict
                    // from it.
                    const int predicted = fa == fb ? fc : fa;
                    coded = (predicted ^ (coded ? 1 : 0)) != 0;
                    state.coded(mbX, mbY, k) = coded ? 1 : 0;
                }
                if (!Vc1DecodeIntraBlock(r, state, escape, p, mbX, mbY, k, coded, block)) return false;
                if (p.trace) diagnostics.block({mbX, mbY, cbp, p.acpred, p.q, p.dcTable}, k, coded, trace);
                // For block 3 of macroblock (1, 0) in a plane 32 wide this is 8 * 32 + 16 + 8 =
                // 280.
                const size_t at = k < 4 ? (size_t{16} * mbY + 8 * (k >> 1)) * w + 16 * mbX + 8 * (k & 1)
                                        : size_t{8} * mbY * cw + 8 * mbX;
                const size_t stride = k < 4 ? w : cw;
                if (overlapMode == 0) {
                    uint8_t* dst = (k < 4 ? out.y : k == 4 ? out.u : out.v).data() + at;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            dst[y * stride + x] = static_cast<uint8_t>(std::clamp(block[8 * y + x] + offset, 0, 255));
                    continue;
                }
                int16_t* dst = (k < 4 ? ys : k == 4 ? us : vs).data() + at;
                for (int y = 0; y < 8; ++y)
                    std::memcpy(dst + y * stride, block + 8 * y, 16);
            }
        }
    }

    if (overlapMode != 0) {
        // Both sides of an edge must have smoothing on. An edge inside a macroblock tests the same
        // flag twice: bx = 3 gives 3 / 2 = 1 and 2 / 2 = 1.
        auto on = [&](uint32_t mbX, uint32_t mbY) { return overlapMode == 1 || overflags[size_t{mbY} * mbCols + mbX]; };
        // Vertical edges of the whole picture first, then horizontal ones.
        for (uint32_t by = 0; by < 2 * mbRows; ++by)
            for (uint32_t bx = 1; bx < 2 * mbCols; ++bx)
                if (on(bx / 2, by / 2) && on((bx - 1) / 2, by / 2))
                    Vc1OverlapVerticalEdge(ys.data() + size_t{8} * by * w + 8 * bx, static_cast<int>(w));
        // Chroma has one block per macroblock in each plane, so its edges lie between macroblocks
        // only.
        for (uint32_t mbY = 0; mbY < mbRows; ++mbY)
            for (uint32_t mbX = 1; mbX < mbCols; ++mbX)
                if (on(mbX, mbY) && on(mbX - 1, mbY))
                    for (std::vector<int16_t>* plane : {&us, &vs})
                        Vc1OverlapVerticalEdge(plane->data() + size_t{8} * mbY * cw + 8 * mbX, static_cast<int>(cw));
        // The order shows near block corners, where samples pass through both filters and this
        // pass reads what the vertical edges left.
        for (uint32_t by = 1; by < 2 * mbRows; ++by)
            for (uint32_t bx = 0; bx < 2 * mbCols; ++bx)
                if (on(bx / 2, by / 2) && on(bx / 2, (by - 1) / 2))
                    Vc1OverlapHorizontalEdge(ys.data() + size_t{8} * by * w + 8 * bx, static_cast<int>(w));
        for (uint32_t mbY = 1; mbY < mbRows; ++mbY)
            for (uint32_t mbX = 0; mbX < mbCols; ++mbX)
                if (on(mbX, mbY) && on(mbX, mbY - 1))
                    for (std::vector<int16_t>* plane : {&us, &vs})
                        Vc1OverlapHorizontalEdge(plane->data() + size_t{8} * mbY * cw + 8 * mbX, static_cast<int>(cw));
        auto store = [offset](const std::vector<int16_t>& from, std::vector<uint8_t>& to) {
            for (size_t i = 0; i < from.size(); ++i)
                to[i] = static_cast<uint8_t>(std::clamp(from[i] + offset, 0, 255));
        };
        store(ys, out.y);
        store(us, out.u);
        store(vs, out.v);
    }
    if (entryPoint.LOOPFILTER) Vc1LoopFilterPicture(out, header.PQUANT);
    // The test at the top of the loop cannot see an overrun inside the last macroblock.
    return !r.overrun;
}

} // namespace

// The sizes are cleared first, so a picture refused for its type or its header leaves out empty.
// The packet is read as it stands, from bit headerEnd on.
bool DecodeWmv3IntraPicture(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                            const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1Picture& out) {
    Vc1EmptyPicture(out);
    if (header.type != kVc1PictureI && header.type != kVc1PictureBI) return false;
    Vc1PictureLayer layer;
    if (!ParseWmv3PictureLayer(packet, size, sequence, entryPoint, header, layer)) return false;
    Vc1BitReader r(packet, size);
    r.skipBits(layer.headerEnd);
    return DecodeIntraMacroblocks(r, false, entryPoint, header, layer, out);
}

bool DecodeVc1IntraPicture(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                           const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, Vc1Picture& out) {
    Vc1EmptyPicture(out);
    if (header.type != kVc1PictureI && header.type != kVc1PictureBI) return false;
    Vc1PictureLayer layer;
    if (!ParseVc1PictureLayer(payload, size, sequence, entryPoint, header, layer, true)) return false;
    std::vector<uint8_t> bytes;
    // The reader runs over the unescaped bytes, so headerEnd has to count bits of these and not of
    // payload.
    Vc1UnescapeBdu(payload, size, bytes);
    Vc1BitReader r(bytes.data(), bytes.size());
    r.skipBits(layer.headerEnd);
    if (!DecodeIntraMacroblocks(r, true, entryPoint, header, layer, out)) return false;
    // Motion compensation repeats border samples from these sizes instead of the
    // macroblock-rounded ones. The Simple/Main path leaves them 0, which stands for the full
    // planes.
    out.edgeWidth = entryPoint.codedWidth;
    out.edgeHeight = entryPoint.codedHeight;
    return true;
}

} // namespace video
