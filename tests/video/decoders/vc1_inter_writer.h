/*
 * Writes random macroblock layers of P and B pictures, bit by bit in the order a decoder reads
 * them. PWriter and BWriter walk the macroblocks in raster order and share the free functions for
 * vectors, quantizers and inter blocks, all steered by one POptions that has to agree with the
 * picture header written elsewhere. PWriter also records each block's vector and intra flag as it
 * goes, because later blocks predict from them. That state is set up in the constructor and not
 * cleared by write, so a writer object is meant for one picture.
 */
#pragma once

// The P-picture side of the VC-1 test encoder: random but valid P macroblock layers (1-MV and 4-MV macroblocks,
// skipped macroblocks, intra macroblocks and intra blocks, MVDATA with escapes, every transform type and sub-block
// pattern) over raw MVTYPEMB and SKIPMB planes, so each macroblock's kind is chosen where it is written. Whether a
// HYBRIDPRED bit follows a vector is found by running the decoder's own vector prediction on the writer's side;
// libavcodec's decoding of the result is what the tests check.
#include "video/decoders/vc1_macroblock_writer.h"
#include "video/decoders/vc1_mv_prediction.h"

namespace vc1test {

// The percentages are independent draws, made only where the syntax leaves a choice. BWriter takes
// its macroblock mix from BMix but still uses the escape rate and the coefficient mix from here.
struct PMix {
    int skipPercent = 15;
    int fourMvPercent = 0; // mixed-MV pictures only
    int intraPercent = 5;  // 1-MV macroblocks; 4-MV blocks use half of it
    int coefPercent = 60;  // inter macroblocks and blocks with coefficients
    int mvEscapePercent = 5;
    int maxDiff = 6; // differential magnitude in coded units
    int hybridOnePercent = 50;
    int codedBlockPercent = 50;
    CoefficientMix mix;
};

// pqindex selects the coefficient sets while pquant selects the transform-type tables and the base
// quantizer, so the two must be a matching pair. The options are copied by the writers, but
// skipPlane stays a pointer, so the vector behind it must outlive the writer.
struct POptions {
    int pqindex = 6, pquant = 6;
    bool halfqp = false;
    int mvMode = video::kVc1Mv1; // the effective mode
    int mvrange = 0;
    int mvtab = 0, cbptab = 0;
    bool ttmbf = true;
    int ttfrm = 0;           // 0, 3, 6, 7 when TTMBF
    int transacfrm = 0, transdctab = 0;
    // Macroblock quantizers (DQUANT 1 with DQUANTFRM set): DQPROFILE 3 reads MQDIFF / ABSMQ or the bi-level bit,
    // the edge profiles none.
    bool dquantFrame = false;
    // edge is a position from 0 to 3. Profile 2 uses it for one picture edge, profile 1 for two
    // adjoining ones, and the other profiles ignore it.
    int dqprofile = 3, edge = 0;
    bool dqbilevel = false;
    int altpquant = 0;
    PMix mix;
    // SKIPMB as a coded bitplane of the picture layer (one byte per macroblock) instead of a bit per macroblock.
    const std::vector<uint8_t>* skipPlane = nullptr;
};

// The VOPDQUANT of a picture with DQUANT 1 (nothing when the options carry no macroblock quantizers).
inline void PutVopDquant(BitWriter& w, const POptions& o) {
    w.bit(o.dquantFrame);
    if (!o.dquantFrame) return;
    w.put(static_cast<uint32_t>(o.dqprofile), 2);
    if (o.dqprofile == 1 || o.dqprofile == 2) w.put(static_cast<uint32_t>(o.edge), 2);
    if (o.dqprofile == 3) w.bit(o.dqbilevel);
    // Only profile 3 without the bi-level bit has no alternative quantizer, since each macroblock
    // then codes its own.
    if (o.dqprofile != 3 || o.dqbilevel) {
        // PQDIFF holds ALTPQUANT - PQUANT - 1 when that lies in 0 to 6. With PQUANT 6, ALTPQUANT
        // 10 is written as 3, while 14 would need 7, which is the escape, and so goes out as 7
        // plus five absolute bits. An ALTPQUANT not above PQUANT takes the same escape.
        if (o.altpquant - o.pquant - 1 >= 0 && o.altpquant - o.pquant - 1 < 7) {
            w.put(static_cast<uint32_t>(o.altpquant - o.pquant - 1), 3);
        } else {
            w.put(7, 3);
            w.put(static_cast<uint32_t>(o.altpquant), 5);
        }
    }
}

// The macroblock quantizer syntax where the decoder reads it; returns MQUANT.
inline int PutMquant(BitWriter& w, Random& rng, const POptions& o, int mbX, int mbY, int mbCols, int mbRows) {
    if (!o.dquantFrame) return o.pquant;
    if (o.dqprofile == 3) {
        if (o.dqbilevel) {
            const bool alt = rng.chance(50);
            w.bit(alt);
            return alt ? o.altpquant : o.pquant;
        }
        // MQDIFF 0 to 6 is added to PQUANT; 7 announces a 5-bit absolute value from 1 to 31.
        const int mqdiff = rng.range(0, 7);
        w.put(static_cast<uint32_t>(mqdiff), 3);
        if (mqdiff == 7) {
            const int absmq = rng.range(1, 31);
            w.put(static_cast<uint32_t>(absmq), 5);
            return absmq;
        }
        // A sum above 31 is replaced by 1: PQUANT 28 with MQDIFF 6 makes 34, so MQUANT is 1.
        return o.pquant + mqdiff > 31 ? 1 : o.pquant + mqdiff;
    }
    // Mask bits 1, 2, 4 and 8 stand for the left, top, right and bottom edge. Profile 0 keeps all
    // four. These profiles write no bits, as the position alone decides the quantizer.
    int mask = 15;
    if (o.dqprofile == 1) {
        // Pairs of adjoining edges by index: left and top, top and right, right and bottom, bottom
        // and left.
        static constexpr int kDouble[4] = {1 | 2, 2 | 4, 4 | 8, 8 | 1};
        mask = kDouble[o.edge & 3];
    } else if (o.dqprofile == 2) {
        mask = 1 << (o.edge & 3);
    }
    const bool onEdge = ((mask & 1) && mbX == 0) || ((mask & 2) && mbY == 0) || ((mask & 4) && mbX == mbCols - 1) ||
                        ((mask & 8) && mbY == mbRows - 1);
    return onEdge ? o.altpquant : o.pquant;
}

// Returns the coefficient set for inter blocks, which the intra macroblocks also use for chroma.
// With TRANSACFRM 0 the set depends on PQINDEX: 6 gives set 7 and 9 gives set 3.
inline int PInterSet(const POptions& o) {
    return o.transacfrm == 1 ? 1 : o.transacfrm == 2 ? 5 : o.pqindex <= 8 ? 7 : 3;
}
// For each condition the result is one below that of PInterSet, so a change to the thresholds has
// to be made in both.
inline int PIntraSet(const POptions& o) {
    return o.transacfrm == 1 ? 0 : o.transacfrm == 2 ? 4 : o.pqindex <= 8 ? 6 : 2;
}

// MVDATA / BLKMVDATA. dx, dy in coded units (half samples in half-sample modes).
inline void PutMvData(BitWriter& w, Random& rng, const POptions& o, int dx, int dy, bool intra, bool more) {
    const std::string table = "mvdata_" + std::to_string(o.mvtab);
    const bool quarter = o.mvMode == video::kVc1Mv1 || o.mvMode == video::kVc1MvMixed;
    // Symbols 0 to 33 are size pairs without coefficients, 34 the escape and 35 intra; 36 to 70
    // are the pairs with coefficients, 71 their escape and 72 intra. An intra block carries no
    // vector bits.
    if (intra) {
        PutCode(w, table, more ? 72 : 35);
        return;
    }
    // Smallest magnitude of each size class: class 1 covers 1 to 2, class 2 covers 3 to 6, class 3
    // covers 7 to 14, class 4 covers 15 to 30, and class 5 starts at 31.
    static constexpr int kOffsets[6] = {0, 1, 3, 7, 15, 31};
    auto classOf = [&](int v, int& i, int& bits, int& code) {
        const int m = std::abs(v);
        if (m == 0) {
            i = 0;
            bits = 0;
            code = 0;
            return true;
        }
        for (i = 5; i > 0 && kOffsets[i] > m; --i) {
        }
        static constexpr int kSizes[6] = {0, 2, 3, 4, 5, 8};
        bits = kSizes[i] - (i == 5 && !quarter ? 1 : 0);
        // The sign sits in the lowest bit. For v = -5 the class is 2 with 3 bits, and the code is
        // (5 - 3) x 2 + 1 = 5.
        code = (m - kOffsets[i]) * 2 + (v < 0 ? 1 : 0);
        // False when the magnitude is too large for class 5, whose field is one bit shorter in
        // half-sample modes; the caller then uses the escape.
        return code < (1 << bits);
    };
    int ix, iy, bx, by, cx, cy;
    // If dx does not fit, classOf is not run for dy and iy, by and cy stay unset, so they may be
    // read only on the direct path. Two other cases have no direct symbol: both components in
    // class 5, and a zero vector without coefficients.
    const bool direct = classOf(dx, ix, bx, cx) && classOf(dy, iy, by, cy) && !(ix == 5 && iy == 5) &&
                        !(dx == 0 && dy == 0 && !more) && !rng.chance(o.mix.mvEscapePercent);
    if (!direct) {
        const video::Vc1MvRangeInfo range = video::Vc1MvRange(o.mvrange);
        const int h = quarter ? 0 : 1;
        PutCode(w, table, more ? 35 + 36 : 34);
        // The escape writes each component as a fixed-width two's complement number. The mask
        // keeps the low bits of a negative value, and half-sample modes use one bit less.
        w.put(static_cast<uint32_t>(dx) & ((1u << (range.kX - h)) - 1), range.kX - h);
        w.put(static_cast<uint32_t>(dy) & ((1u << (range.kY - h)) - 1), range.kY - h);
        return;
    }
    const int index = ix + 6 * iy;
    // Without coefficients the numbering starts at index 1, since the zero pair has no symbol;
    // hence the minus one.
    PutCode(w, table, more ? index + 36 : index - 1);
    if (bx) w.put(static_cast<uint32_t>(cx), bx);
    if (by) w.put(static_cast<uint32_t>(cy), by);
}

// One inter block's transform signalling and coefficients, following the decoder's TT rules. tt as the decoder
// holds it (-1: the block reads TTBLK).
inline void PutInterBlock(BitWriter& w, Random& rng, const POptions& o, int& tt, bool first, EscapeSizes& sizes,
                          bool simpleMain) {
    // Three table bands by PQUANT: 1 to 4, 5 to 12, and 13 upwards. The TTMB table in the
    // macroblock code is chosen with the same limits.
    const int ttIndex = o.pquant <= 4 ? 0 : o.pquant <= 12 ? 1 : 2;
    const bool fromBlock = tt < 0;
    int t;
    if (fromBlock) {
        t = rng.range(0, 7);
        PutCode(w, "ttblk_" + std::to_string(ttIndex), t);
    } else {
        // The low three bits are the transform type: 0 is 8x8, 1 to 3 are 8x4, 4 to 6 are 4x8 and
        // 7 is 4x4. Bit 3 marks a type that holds for the whole macroblock.
        t = tt & 7;
    }
    int pattern = 3;
    if (t == 7) {
        const int s = rng.range(0, 14);
        PutCode(w, "subblkpat_" + std::to_string(ttIndex), s);
        // Adding one keeps the pattern in 1 to 15, so at least one 4x4 sub-block has coefficients;
        // the highest of the four bits belongs to the first sub-block.
        pattern = s + 1;
    } else if (t != 0 && (o.ttmbf || (!fromBlock && (tt & 8) && !first))) {
        // Pattern 3, both halves coded, is the single bit 0; 2 is the first half only, written 11,
        // and 1 is the second half only, written 10.
        pattern = rng.range(1, 3);
        if (pattern == 3)
            w.bit(0);
        else
            w.put(pattern == 2 ? 0b11 : 0b10, 2);
        // Types that name one half become the plain two-half type, because the pattern just
        // written says which halves are coded.
        t = t <= 3 ? 3 : 6;
    } else if (t == 1 || t == 4) {
        // Here the type itself names the coded half: 1 and 4 mean the second, 2 and 5 the first.
        // No pattern bits are written.
        pattern = 1;
        t = t == 1 ? 3 : 6;
    } else if (t == 2 || t == 5) {
        pattern = 2;
        t = t == 2 ? 3 : 6;
    }
    // A TTMB value below 8 covers just the first coded block. Setting -1 through the reference
    // makes the next one write its own TTBLK; values from 8 up, and a frame-level type, stay in
    // force.
    if (!o.ttmbf && !(tt > 7)) tt = -1;
    (void)simpleMain;
    const int set = PInterSet(o);
    if (t == 0) {
        PutAcBlock(w, rng, set, o.mix.mix, sizes, o.pquant, o.dquantFrame, 0, 63);
    } else if (t == 3 || t == 6) {
        for (int u = 0; u < 2; ++u)
            if ((pattern >> (1 - u)) & 1) PutAcBlock(w, rng, set, o.mix.mix, sizes, o.pquant, o.dquantFrame, 0, 31);
    } else {
        for (int u = 0; u < 4; ++u)
            if ((pattern >> (3 - u)) & 1) PutAcBlock(w, rng, set, o.mix.mix, sizes, o.pquant, o.dquantFrame, 0, 15);
    }
}

// Writes the P macroblock layer; raw MVTYPEMB (mixed-MV pictures) and SKIPMB planes.
class PWriter {
public:
    // Sizes the prediction context and the chroma flags for one picture. Quarter-sample vectors
    // apply to the 1-MV and mixed-MV modes, and the same flag must reach both the prediction and
    // the MVDATA widths.
    PWriter(const POptions& o, int mbCols, int mbRows, bool simpleMain)
        : o_(o), mbCols_(mbCols), mbRows_(mbRows), simpleMain_(simpleMain) {
        ctx_.reset(static_cast<uint32_t>(mbCols), static_cast<uint32_t>(mbRows));
        chromaIntra_.assign(static_cast<size_t>(mbCols) * mbRows, 0);
        quarter_ = o.mvMode == video::kVc1Mv1 || o.mvMode == video::kVc1MvMixed;
        range_ = video::Vc1MvRange(o.mvrange);
    }

    // Raster order is required, because prediction and the ACPRED test look at macroblocks to the
    // left and above that must already be stored.
    void write(BitWriter& w, Random& rng) {
        for (int mbY = 0; mbY < mbRows_; ++mbY)
            for (int mbX = 0; mbX < mbCols_; ++mbX)
                macroblock(w, rng, mbX, mbY);
    }

private:
    // The vector the decoder will predict; writes the HYBRIDPRED bit when the decoder reads one.
    video::Vc1Mv predict(BitWriter& w, Random& rng, int mbX, int mbY, int b, bool whole, int dx, int dy, bool intra) {
        // The candidate bit is placed in a one-byte reader and offered to the prediction. If the
        // prediction consumes it, the decoder will read one at the same place, so the same value
        // goes into the stream; otherwise nothing is written.
        const uint8_t bit = rng.chance(o_.mix.hybridOnePercent) ? 0x80 : 0x00;
        video::Vc1BitReader r(&bit, 1);
        const video::Vc1Mv mv = video::PredictVc1Mv(r, ctx_, static_cast<uint32_t>(mbX), static_cast<uint32_t>(mbY),
                                                    b, whole, dx, dy, range_.rangeX, range_.rangeY, quarter_, intra,
                                                    true);
        if (r.bitPosition > 0) w.bit(bit >> 7);
        return mv;
    }

    // Must run for skipped and intra blocks as well, since later predictions consult their entries
    // too.
    void store(int mbX, int mbY, int b, video::Vc1Mv mv, bool intra) {
        const size_t at = ctx_.position(static_cast<uint32_t>(mbX), static_cast<uint32_t>(mbY), b);
        ctx_.mvX[at] = mv.x;
        ctx_.mvY[at] = mv.y;
        ctx_.intra[at] = intra ? 1 : 0;
    }

    int diff(Random& rng) { return rng.range(-o_.mix.maxDiff, o_.mix.maxDiff); }

    void intraBlock(BitWriter& w, Random& rng, int k, bool coded, int mq) {
        // The DC differential is written for each intra block, coded or not. Coefficients
        // therefore start at index 1, and chroma blocks take the inter set.
        const int dc = rng.range(-6, 6);
        PutDcDifferential(w, o_.transdctab * 2 + (k >= 4 ? 1 : 0), mq, dc, dc != 0 && rng.chance(5));
        if (coded)
            PutAcBlock(w, rng, k < 4 ? PIntraSet(o_) : PInterSet(o_), o_.mix.mix, sizes_, o_.pquant, o_.dquantFrame,
                       1, 63);
    }
    int mquant(BitWriter& w, Random& rng, int mbX, int mbY) { return PutMquant(w, rng, o_, mbX, mbY, mbCols_, mbRows_); }

    void macroblock(BitWriter& w, Random& rng, int mbX, int mbY) {
        const size_t pos = static_cast<size_t>(mbY) * mbCols_ + mbX;
        const bool fourMv = o_.mvMode == video::kVc1MvMixed && rng.chance(o_.mix.fourMvPercent);
        const bool skipped = o_.skipPlane ? (*o_.skipPlane)[pos] != 0 : rng.chance(o_.mix.skipPercent);
        // In raw mode the two plane bits come first in the macroblock, vector type before skip.
        // With a coded skip plane its bit is left out here, as the picture layer already carries
        // it.
        if (o_.mvMode == video::kVc1MvMixed) w.bit(fourMv);
        if (!o_.skipPlane) w.bit(skipped);
        const std::string cbpTable = "cbpcy_p_picture_" + std::to_string(o_.cbptab);
        const std::string ttmbTable = "ttmb_" + std::to_string(o_.pquant <= 4 ? 0 : o_.pquant <= 12 ? 1 : 2);
        int tt = o_.ttfrm;
        if (!fourMv) {
            const bool intra = !skipped && rng.chance(o_.mix.intraPercent);
            const bool more = !skipped && rng.chance(o_.mix.coefPercent);
            int dx = 0, dy = 0;
            if (!skipped && !intra) {
                dx = diff(rng);
                dy = diff(rng);
                // A zero differential without coefficients has no direct MVDATA symbol, so a small
                // vector replaces it.
                if (!more && dx == 0 && dy == 0) dx = 1;
            }
            if (!skipped) PutMvData(w, rng, o_, dx, dy, intra, more);
            // Called for skipped macroblocks too, with a zero differential: their vector is still
            // predicted and may still need a HYBRIDPRED bit.
            const video::Vc1Mv mv = predict(w, rng, mbX, mbY, 0, true, dx, dy, intra);
            // One vector serves the whole macroblock, yet it is stored four times because
            // neighbours look it up per 8x8 block.
            for (int b = 0; b < 4; ++b)
                store(mbX, mbY, b, mv, intra);
            chromaIntra_[pos] = intra ? 1 : 0;
            if (skipped) return;
            if (intra) {
                int cbp = 0, mq;
                // The order depends on the coefficient flag: without coefficients the quantizer
                // precedes ACPRED, with them ACPRED and the block pattern come before the
                // quantizer.
                if (!more) {
                    mq = mquant(w, rng, mbX, mbY);
                    w.bit(rng.chance(50)); // ACPRED
                } else {
                    w.bit(rng.chance(50));
                    cbp = rng.range(1, 63);
                    PutCode(w, cbpTable, cbp);
                    mq = mquant(w, rng, mbX, mbY);
                }
                for (int k = 0; k < 6; ++k)
                    intraBlock(w, rng, k, (cbp >> (5 - k)) & 1, mq);
                return;
            }
            if (!more) return;
            // Zero is left out since the flag in MVDATA has already promised coefficients. Bit 5
            // is block 0, so 36 = 100100 codes luma blocks 0 and 3.
            const int cbp = rng.range(1, 63);
            PutCode(w, cbpTable, cbp);
            mquant(w, rng, mbX, mbY);
            if (!o_.ttmbf) {
                tt = rng.range(0, 15);
                PutCode(w, ttmbTable, tt);
            }
            bool first = true;
            for (int k = 0; k < 6; ++k)
                if ((cbp >> (5 - k)) & 1) {
                    PutInterBlock(w, rng, o_, tt, first, sizes_, simpleMain_);
                    first = false;
                }
            return;
        }
        // 4-MV.
        video::Vc1Mv mvs[4];
        bool intra[4] = {}, coded[4] = {};
        int cbp = 0;
        // In a 4-MV macroblock the luma pattern bits say that MVDATA follows, not that
        // coefficients do. A block that is intra or coded needs one; for the rest it is an even
        // draw.
        int present[4] = {};
        if (!skipped) {
            for (int b = 0; b < 4; ++b) {
                // Integer half plus one: 5 percent becomes 3, and a setting of 0 still leaves 1.
                intra[b] = rng.chance(o_.mix.intraPercent / 2 + 1);
                coded[b] = rng.chance(o_.mix.codedBlockPercent);
                present[b] = intra[b] || coded[b] || rng.chance(50);
            }
            cbp = (present[0] << 5) | (present[1] << 4) | (present[2] << 3) | (present[3] << 2) |
                  (rng.chance(o_.mix.codedBlockPercent) << 1) | rng.chance(o_.mix.codedBlockPercent);
            PutCode(w, cbpTable, cbp);
        }
        // Runs for skipped macroblocks as well; nothing is present then, but each block's vector
        // is still predicted.
        for (int b = 0; b < 4; ++b) {
            int dx = 0, dy = 0;
            if (present[b]) {
                if (!intra[b]) {
                    dx = diff(rng);
                    dy = diff(rng);
                    if (!coded[b] && dx == 0 && dy == 0) dy = -1;
                }
                PutMvData(w, rng, o_, dx, dy, intra[b], coded[b]);
            }
            mvs[b] = predict(w, rng, mbX, mbY, b, false, dx, dy, intra[b]);
            // Stored inside the loop, because blocks 1 to 3 predict from earlier blocks of the
            // same macroblock.
            store(mbX, mbY, b, mvs[b], intra[b]);
        }
        int used = 0;
        video::Vc1MacroblockMvFrom4(mvs, intra, used);
        // With fewer than two vectors to derive a chroma vector from, both chroma blocks are
        // intra.
        const bool chromaIsIntra = used < 2;
        chromaIntra_[pos] = chromaIsIntra ? 1 : 0;
        if (skipped) return;
        bool anyIntra = chromaIsIntra, anyInterCoded = !chromaIsIntra && (cbp & 3) != 0;
        for (int b = 0; b < 4; ++b) {
            anyIntra = anyIntra || intra[b];
            anyInterCoded = anyInterCoded || (!intra[b] && coded[b]);
        }
        // Vectors alone end the macroblock here; a quantizer written now would be read as the
        // start of the next one.
        if (!anyIntra && !anyInterCoded) return;
        const int mq = mquant(w, rng, mbX, mbY);
        // ACPRED is present only if some intra block has an intra block above or to its left. The
        // stored flags already include this macroblock, so its own blocks count as neighbours.
        bool neighbour = false;
        for (int b = 0; b < 4 && !neighbour; ++b) {
            if (!intra[b]) continue;
            const size_t at = ctx_.position(static_cast<uint32_t>(mbX), static_cast<uint32_t>(mbY), b);
            neighbour = ctx_.intra[at - ctx_.stride] || ctx_.intra[at - 1];
        }
        if (chromaIsIntra && !neighbour)
            neighbour = (mbY > 0 && chromaIntra_[pos - mbCols_]) || (mbX > 0 && chromaIntra_[pos - 1]);
        if (neighbour) w.bit(rng.chance(50));
        if (!o_.ttmbf && anyInterCoded) {
            tt = rng.range(0, 15);
            PutCode(w, ttmbTable, tt);
        }
        bool first = true;
        for (int k = 0; k < 6; ++k) {
            const bool isIntra = k < 4 ? intra[k] : chromaIsIntra;
            // Luma takes the flag sent with its MVDATA, while chroma has no vector of its own and
            // uses the two low pattern bits.
            const bool isCoded = k < 4 ? coded[k] : ((cbp >> (5 - k)) & 1) != 0;
            if (isIntra) {
                intraBlock(w, rng, k, isCoded, mq);
            } else if (isCoded) {
                PutInterBlock(w, rng, o_, tt, first, sizes_, simpleMain_);
                first = false;
            }
        }
    }

    POptions o_;
    int mbCols_, mbRows_;
    bool simpleMain_;
    bool quarter_ = true;
    video::Vc1MvRangeInfo range_{};
    video::Vc1MvPredContext ctx_;
    // One flag per macroblock, kept apart from the context, whose intra flags cover luma blocks
    // only.
    std::vector<uint8_t> chromaIntra_;
    EscapeSizes sizes_;
};

struct BMix {
    int directPercent = 25, skipPercent = 15, intraPercent = 5, coefPercent = 50;
    int maxDiff = 6;
};

// The B macroblock layer over raw DIRECTMB and SKIPMB planes. B vectors never need the writer to predict: no
// syntax depends on them.
class BWriter {
public:
    BWriter(const POptions& o, const BMix& mix, int mbCols, int mbRows) : o_(o), mix_(mix), mbCols_(mbCols), mbRows_(mbRows) {}

    void write(BitWriter& w, Random& rng) {
        for (int mbY = 0; mbY < mbRows_; ++mbY)
            for (int mbX = 0; mbX < mbCols_; ++mbX)
                macroblock(w, rng, mbX, mbY);
    }

private:
    // Nudges a zero differential without coefficients to 2, for the same reason as in PWriter:
    // MVDATA has no direct symbol for it.
    void mv(BitWriter& w, Random& rng, bool intra, bool more) {
        int dx = rng.range(-mix_.maxDiff, mix_.maxDiff), dy = rng.range(-mix_.maxDiff, mix_.maxDiff);
        if (!more && dx == 0 && dy == 0) dx = 2;
        PutMvData(w, rng, o_, dx, dy, intra, more);
    }

    // Everything after the vectors, in reading order: block pattern, macroblock quantizer, TTMB
    // unless the type is set for the frame, then the coded blocks. The pattern is nonzero, so call
    // it only when coefficients have been announced.
    void residual(BitWriter& w, Random& rng, int mbX, int mbY) {
        const int cbp = rng.range(1, 63);
        PutCode(w, "cbpcy_p_picture_" + std::to_string(o_.cbptab), cbp);
        PutMquant(w, rng, o_, mbX, mbY, mbCols_, mbRows_);
        int tt = o_.ttfrm;
        if (!o_.ttmbf) {
            tt = rng.range(0, 15);
            PutCode(w, "ttmb_" + std::to_string(o_.pquant <= 4 ? 0 : o_.pquant <= 12 ? 1 : 2), tt);
        }
        bool first = true;
        for (int k = 0; k < 6; ++k)
            if ((cbp >> (5 - k)) & 1) {
                PutInterBlock(w, rng, o_, tt, first, sizes_, true);
                first = false;
            }
    }

    void macroblock(BitWriter& w, Random& rng, int mbX, int mbY) {
        const bool direct = rng.chance(mix_.directPercent);
        const bool skipped = rng.chance(mix_.skipPercent);
        w.bit(direct);
        w.bit(skipped);
        // Direct macroblocks carry neither MVDATA nor a type code, so they go straight to the
        // residual or end.
        if (direct) {
            if (!skipped) residual(w, rng, mbX, mbY);
            return;
        }
        bool intra = false, more = false;
        if (!skipped) {
            intra = rng.chance(mix_.intraPercent);
            more = rng.chance(mix_.coefPercent);
            mv(w, rng, intra, more);
        }
        // Intra macroblocks finish before the prediction type, which exists only for inter ones.
        if (intra) {
            int cbp = 0, mq;
            if (more) {
                w.bit(rng.chance(50));
                cbp = rng.range(1, 63);
                PutCode(w, "cbpcy_p_picture_" + std::to_string(o_.cbptab), cbp);
                mq = PutMquant(w, rng, o_, mbX, mbY, mbCols_, mbRows_);
            } else {
                mq = PutMquant(w, rng, o_, mbX, mbY, mbCols_, mbRows_);
                w.bit(rng.chance(50));
            }
            for (int k = 0; k < 6; ++k) {
                const int dc = rng.range(-6, 6);
                PutDcDifferential(w, o_.transdctab * 2 + (k >= 4 ? 1 : 0), mq, dc, false);
                if ((cbp >> (5 - k)) & 1)
                    PutAcBlock(w, rng, k < 4 ? PIntraSet(o_) : PInterSet(o_), o_.mix.mix, sizes_, o_.pquant,
                               o_.dquantFrame, 1, 63);
            }
            return;
        }
        const int type = rng.range(0, 2); // 0: "0", 1: "10", 2: "11" interpolated
        if (type == 0)
            w.bit(0);
        else
            w.put(type == 1 ? 0b10 : 0b11, 2);
        // The type code is written even for a skipped macroblock, so the return has to come after
        // it.
        if (skipped) return;
        if (type == 2) {
            // The second vector of an interpolated macroblock is sent only if the first announced
            // coefficients; its own flag then decides whether a residual follows.
            if (!more) return;
            more = rng.chance(mix_.coefPercent);
            mv(w, rng, false, more);
        }
        if (more) residual(w, rng, mbX, mbY);
    }

    POptions o_;
    BMix mix_;
    int mbCols_, mbRows_;
    // Handed by reference to the coefficient writer, so whatever it records in one block is still
    // there for the next.
    EscapeSizes sizes_;
};

} // namespace vc1test
