/*
 * Decodes P and B pictures: macroblock by macroblock it reads vectors, writes the
 * motion-compensated prediction into the output picture and adds the transformed residuals on top,
 * then filters the block edges. The four entry points parse the picture layer, place a bit reader
 * behind the header, remap the forward reference when intensity compensation is active and hand
 * over to one macroblock loop for P or one for B. Both loops share the residual decoder and the
 * block settings. The P loop leaves its vectors in the picture, where a later B picture needs them
 * for its direct mode.
 */
#include "video/decoders/vc1_inter.h"

#include "video/decoders/vc1_code_sets.h"
#include "video/decoders/vc1_intra.h"
#include "video/decoders/vc1_macroblock.h"
#include "video/decoders/vc1_motion.h"
#include "video/decoders/vc1_mv_prediction.h"
#include "video/decoders/vc1_transform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace video {

namespace {

// VC1_TT_DUMP: transform type of every inter block, and every coefficient of a sub-block, on standard error. Looked
// up once per process (at its start), for each of the two outputs on its own.
const bool dumpBlockTypes = std::getenv("VC1_TT_DUMP") != nullptr;
const bool dumpSubblockCoefficients = std::getenv("VC1_TT_DUMP") != nullptr;

// Writes a residual block's failure line; false.
[[gnu::cold, gnu::noinline]] bool ResidualFailed(const char* what, const char* name = nullptr, int value = 0) {
    if (name)
        std::fprintf(stderr, "  RES FAIL %s %s=%d\n", what, name, value);
    else
        std::fprintf(stderr, "  RES FAIL %s\n", what);
    return false;
}

// Called before the type is narrowed to 3 or 6, so the line shows the raw value and not the one
// handed back to the caller.
[[gnu::cold, gnu::noinline]] void DumpBlockType(int type, bool fromStream) {
    std::fprintf(stderr, "TTBLK tt=%d zBitstreamu=%d subpatBude=%d\n", type, fromStream ? 1 : 0, type == 7 ? 1 : 0);
}

// Coefficients of one block or sub-block: position from 0 to lastPosition through the scan. Dump: write each
// coefficient's line. -1 when read; on failure the scan position reached, the coefficient's line written.
template <bool Dump>
[[gnu::noinline]] int ReadCoefficients(Vc1BitReader& r, Vc1EscapeState& escape, const Vc1InterBlockParams& p,
                                       const uint8_t* scan, int lastPosition, int offset, int16_t* buffer) {
    const Vc1AcCodingSet& set = GetVc1CodeSets().ac[p.codingSet];
    const int q = std::abs(p.q);
    // The quantiser's sign is a flag: a negative one keeps the half step out, and only its size
    // scales. With q 5, the half step on and a non-uniform quantiser, level -3 gives -3 * 11 = -33
    // and then -38.
    const int dq = 2 * q + ((p.q > 0 && p.halfqp) ? 1 : 0);
    // What the failure line needs: the block is read again from here.
    const Vc1BitReader start = r;
    const Vc1EscapeState escapeAtStart = escape;
    int i = 0;
    // A block ends in one of two ways: at the symbol marked last, or at a position beyond
    // lastPosition. The second also counts as success and writes nothing for that symbol, so a
    // stream that fills the block without a last mark costs one more symbol.
    for (;;) {
        Vc1AcSymbol s;
        if (!Vc1DecodeAcCoefficient(r, set, escape, p.pquant, p.dquantFrame, s)) [[unlikely]]
            return Vc1ReportAcFailure(start, set, p.codingSet, escapeAtStart, p.pquant, p.dquantFrame);
        i += s.run;
        if (i > lastPosition) break;
        int v = s.level * dq;
        if (!p.uniform) v += v < 0 ? -q : q;
        // Clamped before the narrowing, as a level times the step may not fit into 16 bits.
        buffer[offset + scan[i]] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        if constexpr (Dump)
            std::fprintf(stderr, "COEF i=%u zz=%u off=%u val=%d\n", static_cast<unsigned>(i),
                         static_cast<unsigned>(scan[i]), static_cast<unsigned>(offset), buffer[offset + scan[i]]);
        ++i;
        if (s.last) break;
    }
    return -1;
}

// Vc1DecodeInterBlock, with the VC1_TT_DUMP lines (Dump) or without.
template <bool Dump>
bool DecodeInterBlock(Vc1BitReader& r, Vc1EscapeState& escape, const Vc1InterBlockParams& p, int& tt, bool first,
                      uint8_t* dst, int stride, uint32_t& mask, int& type) {
    const Vc1CodeSets& sets = GetVc1CodeSets();
    // tt carries the transform choice through the blocks of one macroblock: negative means that
    // this block brings its own type, 0 to 7 is a type for the first coded block only, and from 8
    // on it holds for all of them, with the type itself in the low three bits. With ttmbf the
    // picture's type holds throughout.
    const bool fromBlock = tt < 0;
    int t;
    if (fromBlock) {
        t = r.decodeVlc(sets.ttblk[p.ttIndex]);
        if (t < 0) return ResidualFailed("ttblkVlc");
    } else {
        t = tt & 7;
    }
    if constexpr (Dump)
        if (dumpBlockTypes) DumpBlockType(t, fromBlock);
    // Halves: bit 1 the first (top or left), bit 0 the second. Quarters: bit 3 - u.
    int pattern = 3;
    // Types 1 to 3 are the 8x4 splits and 4 to 6 the 4x8 splits, in the order second half only,
    // first half only, both. They are narrowed to 3 or 6 here, and pattern then tells which halves
    // are coded.
    if (t == 7) {
        const int s = r.decodeVlc(sets.subblkpat[p.ttIndex]);
        if (s < 0) return ResidualFailed("subblkpatVlc");
        // Symbols count from 0 but at least one quarter is coded, so symbol 0 is pattern 1 (bottom
        // right only) and symbol 14 is pattern 15.
        pattern = s + 1;
    } else if (t != 0 && (p.ttmbf || (!fromBlock && (tt & 8) && !first))) {
        // A type shared by several blocks gives only the direction of the split, so the halves
        // come from the stream: 0 is both, 10 the second, 11 the first. The first block under a
        // macroblock type does not get here, since its symbol already names the halves.
        if (r.readBits(1)) pattern = r.readBits(1) ? 2 : 1;
        t = t <= 3 ? 3 : 6;
    } else if (t == 1 || t == 4) {
        pattern = 1;
        t = t == 1 ? 3 : 6;
    } else if (t == 2 || t == 5) {
        pattern = 2;
        t = t == 2 ? 3 : 6;
    }
    // A type up to 7 was meant for this block alone; -1 makes the next coded block read its own.
    // This has to follow the tests above, which still need the old value.
    if (!p.ttmbf && !(tt > 7)) tt = -1;
    if (r.overrun) return ResidualFailed("badAfterTt", "ttblk", t);

    // Zeroed because the scan writes only the coded coefficients, while the transforms work on the
    // whole block.
    int16_t buffer[64] = {};
    // Only split blocks go through here; the 8x8 case reads its coefficients directly and writes
    // no coefficient lines.
    auto readSubblock = [&](const uint8_t* scan, int lastPosition, int offset) {
        if constexpr (Dump)
            if (dumpSubblockCoefficients)
                return ReadCoefficients<true>(r, escape, p, scan, lastPosition, offset, buffer) < 0;
        return ReadCoefficients<false>(r, escape, p, scan, lastPosition, offset, buffer) < 0;
    };
    // The caller gets the narrowed type. mask has one bit per 4x4 quarter, bit 3 - u for quarter u
    // in reading order, so the 8x8 transform sets all four.
    type = t;
    switch (t) {
    case 0:
        mask = 15;
        if (const int reached = ReadCoefficients<false>(r, escape, p, sets.scanInter, 63, 0, buffer); reached >= 0)
            [[unlikely]]
            return ResidualFailed("AcCoeff8x8", "i", reached);
        Vc1InverseTransform8x8(buffer);
        Vc1AddResidual8x8(buffer, dst, stride);
        break;
    case 3: {
        mask = 0;
        const uint8_t* scan = p.simpleMain ? sets.scan8x4Simple : sets.scan8x4Advanced;
        for (int u = 0; u < 2; ++u) {
            if (!((pattern >> (1 - u)) & 1)) continue;
            // The top half covers quarters 0 and 1, which are bits 3 and 2, hence 0xC; the bottom
            // half takes the other two.
            mask |= u == 0 ? 0xC : 0x3;
            if (!readSubblock(scan, 31, 32 * u)) return ResidualFailed("8x4", "j", u);
            Vc1InverseTransform8x4Add(buffer + 32 * u, dst + 4 * u * stride, stride);
        }
        break;
    }
    case 6: {
        mask = 0;
        const uint8_t* scan = p.simpleMain ? sets.scan4x8Simple : sets.scan4x8Advanced;
        for (int u = 0; u < 2; ++u) {
            if (!((pattern >> (1 - u)) & 1)) continue;
            // The left half covers quarters 0 and 2, which are bits 3 and 1, hence 0xA; the right
            // half is 0x5.
            mask |= u == 0 ? 0xA : 0x5;
            if (!readSubblock(scan, 31, 4 * u)) return ResidualFailed("4x8", "j", u);
            Vc1InverseTransform4x8Add(buffer + 4 * u, dst + 4 * u, stride);
        }
        break;
    }
    default: {
        mask = static_cast<uint32_t>(pattern);
        for (int u = 0; u < 4; ++u) {
            if (!((pattern >> (3 - u)) & 1)) continue;
            // The buffer is eight coefficients wide, so quarter 3 starts at 4 + 32 = 36, which is
            // row 4, column 4. The same two terms place the quarter in dst, there with the plane's
            // stride.
            const int offset = 4 * (u & 1) + 32 * (u >> 1);
            if (!readSubblock(sets.scan4x4, 15, offset)) return ResidualFailed("4x4", "j", u);
            Vc1InverseTransform4x4Add(buffer + offset, dst + 4 * (u >> 1) * stride + 4 * (u & 1), stride);
        }
        break;
    }
    }
    // An overrun shows in the reader's flag, not at the read that caused it. By now the residual
    // has been added to dst, so a caller that gets false is left with a partly decoded picture.
    return !r.overrun;
}

} // namespace

// Adds the residual of one inter block onto the prediction, which must already be in dst. Callers
// keep one tt for the macroblock and pass first as true until a block has been decoded, because
// both steer how the next type is read. The dumping and the plain version are separate
// instantiations, so the usual path tests the switches once, here.
bool Vc1DecodeInterBlock(Vc1BitReader& r, Vc1EscapeState& escape, const Vc1InterBlockParams& p, int& tt, bool first,
                         uint8_t* dst, int stride, uint32_t& mask, int& type) {
    if (dumpBlockTypes || dumpSubblockCoefficients) [[unlikely]]
        return DecodeInterBlock<true>(r, escape, p, tt, first, dst, stride, mask, type);
    return DecodeInterBlock<false>(r, escape, p, tt, first, dst, stride, mask, type);
}

namespace {

// Intra samples come out centred on zero, so the offset turns -128..127 into 0..255; what lies
// outside is clamped.
void StoreIntra(const int16_t* block, uint8_t* dst, int stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * stride + x] = static_cast<uint8_t>(std::clamp(block[8 * y + x] + 128, 0, 255));
}

// Like StoreIntra, but the source is a signed plane with the same stride as the destination
// instead of a packed 8x8 block.
void StoreIntraRows(const int16_t* from, uint8_t* to, size_t stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            to[y * stride + x] = static_cast<uint8_t>(std::clamp(from[y * stride + x] + 128, 0, 255));
}

// Where a block's samples start in a plane and the step to its next row. The memory belongs to the
// picture, so a place is good only until its planes are resized.
struct BlockPlace {
    uint8_t* dst;
    int stride;
};

// Blocks 0 to 3 are the luma quarters in reading order, 4 is U and 5 is V. The plane width doubles
// as the stride. In a picture 64 wide, block 3 of macroblock (2, 1) starts at row 24, column 40:
// 24 * 64 + 40 = 1576.
BlockPlace Place(Vc1Picture& out, uint32_t mbX, uint32_t mbY, int k) {
    const int w = static_cast<int>(out.width);
    if (k < 4) return {out.y.data() + (size_t{16} * mbY + 8 * (k >> 1)) * out.width + 16 * mbX + 8 * (k & 1), w};
    std::vector<uint8_t>& plane = k == 4 ? out.u : out.v;
    return {plane.data() + size_t{8} * mbY * (out.width / 2) + 8 * mbX, w / 2};
}

// Halves a vector for the chroma entries of the loop filter records, with three quarters rounded
// up first: 3 gives 2 and -1 gives 0. The shift rounds the other odd values down, so 1 gives 0 and
// 5 gives 2.
int ChromaFilterVector(int v) {
    return (v + ((v & 3) == 3 ? 1 : 0)) >> 1;
}

// The coefficient sets, quantiser and transform settings the blocks of an inter picture (P or B) start from.
void BlockParamsForPicture(bool simpleMain, const Vc1PictureHeader& header, const Vc1PictureLayer& layer,
                           Vc1InterBlockParams& ip, Vc1IntraBlockParams& bp) {
    // TRANSACFRM 1 and 2 name a fixed pair of coefficient sets; any other value takes the pair by
    // PQINDEX, so index 8 gives sets 7 and 6, and index 9 gives 3 and 2.
    int interSet, intraSet;
    if (layer.TRANSACFRM == 1) {
        interSet = 1;
        intraSet = 0;
    } else if (layer.TRANSACFRM == 2) {
        interSet = 5;
        intraSet = 4;
    } else {
        interSet = header.PQINDEX <= 8 ? 7 : 3;
        intraSet = header.PQINDEX <= 8 ? 6 : 2;
    }

    // The block quantiser q and, for intra blocks, acpred are not filled in here: they change with
    // the macroblock, and the loops set them before decoding its blocks.
    ip.halfqp = header.HALFQP;
    ip.uniform = header.uniformQuantizer;
    ip.pquant = header.PQUANT;
    ip.dquantFrame = layer.DQUANTFRM;
    ip.codingSet = interSet;
    // PQUANT up to 4, from 5 to 12 and above 12 choose among three groups of tables. The same
    // index serves the macroblock type, the block type and the quarter pattern.
    ip.ttIndex = header.PQUANT <= 4 ? 0 : header.PQUANT <= 12 ? 1 : 2;
    ip.ttmbf = layer.TTMBF;
    ip.simpleMain = simpleMain;

    bp.advanced = !simpleMain;
    bp.interPicture = true;
    bp.halfqp = header.HALFQP;
    bp.uniform = header.uniformQuantizer;
    bp.pquant = header.PQUANT;
    bp.dquantFrame = layer.DQUANTFRM;
    bp.dcTable = layer.TRANSDCTAB;
    bp.lumaSet = intraSet;
    // Chroma intra blocks of an inter picture read with the inter set; the intra set is for luma
    // only.
    bp.chromaSet = interSet;
}

// The P pictures that reached the macroblock layer in this process, and the PSTATS lines written: they number the
// dumps and the statistics.
std::atomic<unsigned> pPicturesSoFar{0};
// The counters only hand out distinct numbers and order no other memory, so relaxed increments are
// enough even with several decoders running.
std::atomic<unsigned> pStatsLinesSoFar{0};

// VC1_LF_UNGATED: P pictures take the filter of every edge. Looked up once per process.
bool LoopFilterUngated() {
    static const bool set = std::getenv("VC1_LF_UNGATED") != nullptr;
    return set;
}

size_t BitsIn(const Vc1BitReader& r) {
    return r.size * 8;
}

// intra counts one-vector intra macroblocks only, without the intra blocks inside four-vector
// ones. skipped covers both kinds, skipped1Mv those with a single vector, and fractional is a
// subset of skipped1Mv.
struct PCounts {
    unsigned fourMv, intra, skipped, skipped1Mv, fractional;
};

[[gnu::cold, gnu::noinline]] void WriteStats(unsigned macroblocks, PCounts c, int rnd, const Vc1BitReader& r) {
    // The rest is printed as a signed difference of these two, so a position past the end would
    // show as a negative number and not as a huge one.
    const unsigned long long read = r.bitPosition, total = BitsIn(r);
    std::fprintf(stderr,
                 "PSTATS n=%u mbTotal=%u fourmv=%u intra=%u skip=%u mv1=%u fracmv=%u rnd=%d bitu=%llu/%llu zbyva=%lld "
                 "bad=%d\n",
                 pStatsLinesSoFar.fetch_add(1, std::memory_order_relaxed), macroblocks, c.fourMv, c.intra, c.skipped,
                 c.skipped1Mv, c.fractional, rnd, read, total,
                 static_cast<long long>(total) - static_cast<long long>(read), r.overrun ? 1 : 0);
}

// The P picture's lines, out of the way of the decoding.
[[gnu::cold, gnu::noinline]] bool PFailed(const char* what, uint32_t mbX, uint32_t mbY) {
    std::fprintf(stderr, "P FAIL %s mb(%u,%u)\n", what, mbX, mbY);
    return false;
}

[[gnu::cold, gnu::noinline]] bool PFailedAtLoopTop(uint32_t mbX, uint32_t mbY, const Vc1BitReader& r) {
    std::fprintf(stderr, "P FAIL loop-top mb(%u,%u) bitpos=%zu total=%zu\n", mbX, mbY,
                 static_cast<size_t>(r.bitPosition), BitsIn(r));
    return false;
}

[[gnu::cold, gnu::noinline]] bool PFailedInIntraBlock(uint32_t mbX, uint32_t mbY, int k) {
    std::fprintf(stderr, "P FAIL IntraBlockAt mb(%u,%u) k=%d\n", mbX, mbY, k);
    return false;
}

[[gnu::cold, gnu::noinline]] bool PFailedInResidual(uint32_t mbX, uint32_t mbY, int k, const Vc1BitReader& r,
                                                    unsigned intraSoFar, unsigned skippedSoFar) {
    std::fprintf(stderr, "P FAIL PBlockResidual mb(%u,%u) k=%d bitpos=%zu total=%zu intraSoFar=%u skipSoFar=%u\n", mbX,
                 mbY, k, static_cast<size_t>(r.bitPosition), BitsIn(r), intraSoFar, skippedSoFar);
    return false;
}

[[gnu::cold, gnu::noinline]] void DumpGrid(uint32_t mbX, uint32_t mbY, const Vc1BitReader& r, bool skipped,
                                           bool fourMv) {
    std::fprintf(stderr, "MBGRID mbY=%u mbX=%u bit=%zu skip=%d fourmv=%d\n", mbY, mbX,
                 static_cast<size_t>(r.bitPosition), skipped ? 1 : 0, fourMv ? 1 : 0);
}

[[gnu::cold, gnu::noinline]] void DumpSkipped1Mv(uint32_t mbX, uint32_t mbY, Vc1Mv mv) {
    std::fprintf(stderr, "MBMV mbY=%u mbX=%u skip=1 mv=(%d,%d) qpel\n", mbY, mbX, mv.x, mv.y);
}

[[gnu::cold, gnu::noinline]] void Dump1Mv(uint32_t mbX, uint32_t mbY, const Vc1MvDiff& d, Vc1Mv mv, int mvDataBits) {
    std::fprintf(
        stderr, "MBMV mbY=%u mbX=%u skip=0 intra=%d coef=%d dmv=(%d,%d) mv=(%d,%d) mvdataBitu=%d vlc=%d idx=%d\n", mbY,
        mbX, d.intra ? 1 : 0, d.morePresent ? 1 : 0, d.dmvX, d.dmvY, mv.x, mv.y, mvDataBits, d.symbol, d.index);
}

[[gnu::cold, gnu::noinline]] void DumpCbp(uint32_t mbX, uint32_t mbY, int cbp, const Vc1BitReader& r) {
    std::fprintf(stderr, "MBCBP mbY=%u mbX=%u cbp=0x%02X bit=%zu\n", mbY, mbX, static_cast<unsigned>(cbp),
                 static_cast<size_t>(r.bitPosition));
}

[[gnu::cold, gnu::noinline]] void Dump4Mv(uint32_t mbX, uint32_t mbY, const Vc1Mv mvs[4], const bool intra[4],
                                          Vc1Mv mbMv) {
    // Bit b stands for luma block b: with blocks 0 and 3 intra the line shows mask 9 and count 2.
    int intraMask = 0, intraBlocks = 0;
    for (int b = 0; b < 4; ++b)
        if (intra[b]) {
            intraMask |= 1 << b;
            ++intraBlocks;
        }
    std::fprintf(stderr, "MB4MV mbY=%u mbX=%u intraMask=%x intraCount=%d mv=(%d,%d)(%d,%d)(%d,%d)(%d,%d) rep=(%d,%d)\n",
                 mbY, mbX, static_cast<unsigned>(intraMask), intraBlocks, mvs[0].x, mvs[0].y, mvs[1].x, mvs[1].y,
                 mvs[2].x, mvs[2].y, mvs[3].x, mvs[3].y, mbMv.x, mbMv.y);
}

// Decodes the macroblocks of a P picture from a reader already placed behind the picture header.
// The reads follow the stream, where the fields present depend on those before them, so their
// order cannot be changed. Overlap smoothing and the loop filter wait until all macroblocks are
// done, because they need the blocks on both sides of an edge. On false, out may hold the part
// decoded so far.
bool DecodePMacroblocks(Vc1BitReader& r, bool simpleMain, const Vc1EntryPoint& entryPoint,
                        const Vc1PictureHeader& header, const Vc1PictureLayer& layer, const Vc1Picture& reference,
                        Vc1Picture& out) {
    // VC1_MB_DUMP_N = n: the macroblocks of the n-th P picture of the process (from 0) are written to standard
    // error. Looked up once per picture, like VC1_P_STATS and VC1_NO_LOOPFILTER.
    const unsigned pictureNumber = pPicturesSoFar.fetch_add(1, std::memory_order_relaxed);
    // The number was taken before the checks below, so a picture refused there still uses one up.
    const bool dump = Vc1SwitchSet("VC1_MB_DUMP_N") && Vc1SwitchNumber("VC1_MB_DUMP_N") == pictureNumber;
    uint32_t mbCols = 0, mbRows = 0;
    if (!Vc1MacroblockSize(entryPoint, mbCols, mbRows)) return false;
    // Motion compensation uses the same macroblock grid in the reference, so one of another size
    // or without samples is refused before out is allocated.
    if (reference.mbCols != mbCols || reference.mbRows != mbRows || reference.y.empty()) return false;
    Vc1AllocatePicture(out, mbCols, mbRows);
    const Vc1CodeSets& sets = GetVc1CodeSets();

    // The intensity value only announces the remapping, which the caller has already done; the
    // vector mode proper then stands in MVMODE2.
    const int mvMode = layer.MVMODE == kVc1MvIntensity ? layer.MVMODE2 : layer.MVMODE;
    // These two modes have quarter-sample vectors. The mixed one also lets a macroblock carry four
    // of them.
    const bool quarter = mvMode == kVc1Mv1 || mvMode == kVc1MvMixed;
    const Vc1MvRangeInfo range = Vc1MvRange(layer.MVRANGE);
    const int rnd = header.RNDCTRL ? 1 : 0;
    const bool fastUvmc = entryPoint.FASTUVMC;

    Vc1InterBlockParams ip;
    Vc1IntraBlockParams bp;
    BlockParamsForPicture(simpleMain, header, layer, ip, bp);

    // ctx holds vectors and intra flags per 8x8 luma block and feeds the vector prediction, the
    // ACPRED test, the smoothing and the loop filter. chromaIntra and records have one entry per
    // macroblock. The escape state is declared out here because it carries over from block to
    // block through the picture.
    Vc1MvPredContext ctx;
    ctx.reset(mbCols, mbRows);
    Vc1IntraState intraState;
    intraState.reset(mbCols, mbRows);
    std::vector<uint8_t> chromaIntra(size_t{mbCols} * mbRows, 0);
    std::vector<Vc1MbFilterInfo> records(size_t{mbCols} * mbRows);
    Vc1EscapeState escape;
    int16_t block[64];
    // For VC1_P_STATS and the failure lines.
    unsigned fourMvCount = 0, intraCount = 0, skippedCount = 0, skipped1MvCount = 0, fractionalCount = 0;
    const int fractionMask = quarter ? 3 : 1;

    // A raw plane has its bits interleaved with the macroblock data, so a call consumes one: it
    // must be made once per macroblock and in stream order. Otherwise the plane is already
    // decoded, and a position outside it counts as 0.
    auto planeBit = [&r](const Vc1Bitplane& plane, size_t pos) -> bool {
        if (plane.raw) return r.readBits(1) != 0;
        return pos < plane.plane.size() && plane.plane[pos] != 0;
    };
    // Intra blocks are smoothed across their edges with intra neighbours before the +128 offset: their samples
    // are kept signed until the picture is done.
    const bool overlap = entryPoint.OVERLAP && header.PQUANT >= 9;
    const uint32_t w = out.width, h = out.height, cw = w / 2;
    std::vector<int16_t> signedY, signedU, signedV;
    // Smoothing needs PQUANT 9 or more; below that these planes stay empty and nothing later
    // touches them.
    if (overlap) {
        signedY.assign(size_t{w} * h, 0);
        signedU.assign(size_t{cw} * (h / 2), 0);
        signedV.assign(size_t{cw} * (h / 2), 0);
    }
    // Decodes one intra block and writes it to the picture at once. With overlap an unclamped copy
    // goes into the signed plane too, since smoothing works on values that the clamp to 0..255
    // would cut off; the picture's version is then replaced after the loop.
    auto intraBlock = [&](uint32_t mbX, uint32_t mbY, int k, bool coded) {
        if (!Vc1DecodeIntraBlock(r, intraState, escape, bp, mbX, mbY, k, coded, block)) return false;
        const BlockPlace place = Place(out, mbX, mbY, k);
        StoreIntra(block, place.dst, place.stride);
        if (overlap) {
            int16_t* dst = k < 4 ? signedY.data() + (size_t{16} * mbY + 8 * (k >> 1)) * w + 16 * mbX + 8 * (k & 1)
                                 : (k == 4 ? signedU : signedV).data() + size_t{8} * mbY * cw + 8 * mbX;
            const size_t stride = k < 4 ? w : cw;
            // Sixteen bytes are eight 16-bit samples, one row of the block.
            for (int y = 0; y < 8; ++y)
                std::memcpy(dst + y * stride, block + 8 * y, 16);
        }
        return true;
    };

    for (uint32_t mbY = 0; mbY < mbRows; ++mbY) {
        for (uint32_t mbX = 0; mbX < mbCols; ++mbX) {
            // The reader flags an overrun and goes on, so it is tested here before another
            // macroblock is made from data that is not there.
            if (r.overrun) return PFailedAtLoopTop(mbX, mbY, r);
            const size_t pos = size_t{mbY} * mbCols + mbX;
            Vc1MbFilterInfo& info = records[pos];
            // The type bit comes before the skip bit in the stream and exists only in mixed mode;
            // the short circuit keeps a raw plane from consuming a bit in the other modes.
            const bool fourMv = mvMode == kVc1MvMixed && planeBit(layer.MVTYPEMB, pos);
            const bool skipped = planeBit(layer.SKIPMB, pos);
            if (dump) [[unlikely]]
                DumpGrid(mbX, mbY, r, skipped, fourMv);
            if (skipped) ++skippedCount;
            // The picture's type stands until the macroblock reads one of its own, and both
            // variables start afresh for each macroblock.
            int tt = layer.TTFRM;
            bool firstCoded = true;
            // Adds one coded block's residual and notes for the loop filter what was coded, four
            // bits per block in either word. Block 1 with the 4x4 transform and all quarters coded
            // sets 0xF0 in codedMask and 0x70 in transformTypes.
            auto interBlock = [&](int k, int q) {
                const BlockPlace place = Place(out, mbX, mbY, k);
                ip.q = q;
                uint32_t mask = 0;
                int type = 0;
                if (!Vc1DecodeInterBlock(r, escape, ip, tt, firstCoded, place.dst, place.stride, mask, type))
                    return false;
                firstCoded = false;
                info.codedMask |= mask << (4 * k);
                info.transformTypes |= static_cast<uint32_t>(type) << (4 * k);
                return true;
            };

            if (!fourMv) {
                Vc1MvDiff d;
                const uint64_t mvDataStart = r.bitPosition;
                // A skipped macroblock has no vector data and keeps the default difference, but
                // its vector is still predicted from the neighbours. PredictVc1Mv is given the
                // reader as well, hence the overrun test right after it.
                if (!skipped && !DecodeVc1MvData(r, sets.mvdata[layer.MVTAB], range.kX, range.kY, quarter, d))
                    return PFailed("DecodeMvDiff", mbX, mbY);
                const int mvDataBits = static_cast<int>(r.bitPosition - mvDataStart);
                if (d.intra) ++intraCount;
                const Vc1Mv mv = PredictVc1Mv(r, ctx, mbX, mbY, 0, true, d.dmvX, d.dmvY, range.rangeX, range.rangeY,
                                              quarter, d.intra, true);
                if (r.overrun) return skipped ? false : PFailed("PredictMv1mv", mbX, mbY);
                if (skipped) {
                    ++skipped1MvCount;
                    if ((mv.x & fractionMask) != 0 || (mv.y & fractionMask) != 0) ++fractionalCount;
                    if (dump) [[unlikely]]
                        DumpSkipped1Mv(mbX, mbY, mv);
                } else if (dump) [[unlikely]] {
                    Dump1Mv(mbX, mbY, d, mv, mvDataBits);
                }
                // All four blocks take the macroblock's vector, because the context is kept per
                // 8x8 block and later macroblocks look up single blocks in it.
                for (int b = 0; b < 4; ++b) {
                    const size_t at = ctx.position(mbX, mbY, b);
                    ctx.mvX[at] = mv.x;
                    ctx.mvY[at] = mv.y;
                    ctx.intra[at] = d.intra ? 1 : 0;
                }
                chromaIntra[pos] = d.intra ? 1 : 0;
                auto readCbp = [&] {
                    const int cbp = r.decodeVlc(sets.cbpcyP[layer.CBPTAB]);
                    if (cbp < 0)
                        PFailed("cbpSym", mbX, mbY);
                    else if (dump) [[unlikely]]
                        DumpCbp(mbX, mbY, cbp, r);
                    return cbp;
                };
                if (d.intra) {
                    int cbp = 0;
                    // The field order depends on the coefficients: without them the quantiser
                    // comes before ACPRED, with them ACPRED and the coded pattern come before the
                    // quantiser. Swapping the reads would misalign all that follows.
                    if (!d.morePresent) {
                        bp.q =
                            Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
                        if (r.overrun) return PFailed("mquantIntra", mbX, mbY);
                        bp.acpred = r.readBits(1) != 0;
                    } else {
                        bp.acpred = r.readBits(1) != 0;
                        cbp = readCbp();
                        if (cbp < 0) return false;
                        bp.q =
                            Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
                        if (r.overrun) return PFailed("mquantHasCoeffs", mbX, mbY);
                    }
                    // All six blocks are decoded even with an empty pattern; the bit only tells
                    // the block decoder whether coefficients follow. Bit 5 is block 0 and bit 0 is
                    // block 5, so 0x21 marks the first luma block and V.
                    for (int k = 0; k < 6; ++k)
                        if (!intraBlock(mbX, mbY, k, ((cbp >> (5 - k)) & 1) != 0))
                            return PFailedInIntraBlock(mbX, mbY, k);
                    info.intraFlags = 0x3F;
                } else {
                    out.mvX[pos] = mv.x;
                    out.mvY[pos] = mv.y;
                    // The prediction has to be written before interBlock runs, as residuals are
                    // added to what out holds.
                    Vc1MotionCompensateMb(reference, out, static_cast<int>(mbX), static_cast<int>(mbY), mv.x, mv.y,
                                          mvMode, rnd, fastUvmc, static_cast<int>(mbX), static_cast<int>(mbY));
                    // Without coefficients the prediction is the result, and no pattern, quantiser
                    // or transform type is read.
                    if (!skipped && d.morePresent) {
                        const int cbp = readCbp();
                        if (cbp < 0) return false;
                        const int q =
                            Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
                        if (r.overrun) return PFailed("mquantHasCoeffs", mbX, mbY);
                        // Read once for the macroblock. interBlock hands tt on by reference, so
                        // the block decoder can turn it into -1 and let the blocks after the first
                        // read their own.
                        if (!layer.TTMBF) {
                            tt = r.decodeVlc(sets.ttmb[ip.ttIndex]);
                            if (tt < 0) return PFailed("ttSym", mbX, mbY);
                        }
                        for (int k = 0; k < 6; ++k)
                            if (((cbp >> (5 - k)) & 1) && !interBlock(k, q))
                                return PFailedInResidual(mbX, mbY, k, r, intraCount, skippedCount);
                    }
                }
            } else {
                ++fourMvCount;
                Vc1Mv mvs[4];
                bool intra[4] = {false, false, false, false};
                bool coded[4] = {false, false, false, false};
                // In a four-vector macroblock the upper four pattern bits say which luma blocks
                // carry a vector difference; whether such a block has coefficients comes with the
                // difference and is kept in coded. The lower two bits speak of coefficients in U
                // and V. A skipped macroblock leaves 0, so its four vectors are pure predictions.
                int cbp = 0;
                if (!skipped) {
                    cbp = r.decodeVlc(sets.cbpcyP[layer.CBPTAB]);
                    if (cbp < 0) return false;
                }
                for (int b = 0; b < 4; ++b) {
                    Vc1MvDiff d;
                    if (((cbp >> (5 - b)) & 1) &&
                        !DecodeVc1MvData(r, sets.mvdata[layer.MVTAB], range.kX, range.kY, quarter, d))
                        return false;
                    // The vector goes into the context before the next block is handled, because
                    // the later blocks of the same macroblock may predict from it.
                    mvs[b] = PredictVc1Mv(r, ctx, mbX, mbY, b, false, d.dmvX, d.dmvY, range.rangeX, range.rangeY,
                                          quarter, d.intra, true);
                    if (r.overrun) return false;
                    intra[b] = d.intra;
                    coded[b] = d.morePresent;
                    const size_t at = ctx.position(mbX, mbY, b);
                    ctx.mvX[at] = mvs[b].x;
                    ctx.mvY[at] = mvs[b].y;
                    ctx.intra[at] = d.intra ? 1 : 0;
                    // Luma is compensated block by block here; chroma follows once, with the
                    // single vector derived from all four.
                    if (!d.intra)
                        Vc1MotionCompensateBlock(reference, out, static_cast<int>(mbX), static_cast<int>(mbY), b,
                                                 mvs[b].x, mvs[b].y, mvMode, rnd);
                    else
                        info.intraFlags |= static_cast<uint8_t>(1u << b);
                }
                int used = 0;
                const Vc1Mv mbMv = Vc1MacroblockMvFrom4(mvs, intra, used);
                if (dump && !skipped) [[unlikely]]
                    Dump4Mv(mbX, mbY, mvs, intra, mbMv);
                // The macroblock vector is what B pictures take as the co-located vector.
                out.mvX[pos] = mbMv.x;
                out.mvY[pos] = mbMv.y;
                info.chromaMvX = static_cast<int16_t>(ChromaFilterVector(mbMv.x));
                info.chromaMvY = static_cast<int16_t>(ChromaFilterVector(mbMv.y));
                // Chroma follows the luma blocks: when used comes back below two, both chroma
                // blocks are intra (flags 0x30, bits 4 and 5) and get no motion compensation.
                const bool chromaIsIntra = used < 2;
                chromaIntra[pos] = chromaIsIntra ? 1 : 0;
                if (chromaIsIntra)
                    info.intraFlags |= 0x30;
                else
                    Vc1MotionCompensateChroma(reference, out, static_cast<int>(mbX), static_cast<int>(mbY), mbMv.x,
                                              mbMv.y, rnd, fastUvmc);
                if (!skipped) {
                    // A quantiser follows in the stream only if some block needs it: an intra
                    // block, coded or not, or an inter block with coefficients. cbp & 3 covers U
                    // and V together.
                    bool anyIntra = chromaIsIntra, anyInterCoded = !chromaIsIntra && (cbp & 3) != 0;
                    for (int b = 0; b < 4; ++b) {
                        anyIntra = anyIntra || intra[b];
                        anyInterCoded = anyInterCoded || (!intra[b] && coded[b]);
                    }
                    if (anyIntra || anyInterCoded) {
                        const int q =
                            Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
                        // ACPRED only when some intra block has an intra neighbour to predict from.
                        bool neighbour = false;
                        for (int b = 0; b < 4 && !neighbour; ++b) {
                            if (!intra[b]) continue;
                            // The context has a border row and column, so the entries above and to
                            // the left exist at the picture's edge too. The flags of this
                            // macroblock are already stored, so block 1 can find block 0 as its
                            // neighbour.
                            const size_t at = ctx.position(mbX, mbY, b);
                            neighbour = ctx.intra[at - ctx.stride] || ctx.intra[at - 1];
                        }
                        // chromaIntra has no border, hence the tests of mbY and mbX before looking
                        // up and to the left.
                        if (chromaIsIntra && !neighbour)
                            neighbour = (mbY > 0 && chromaIntra[pos - mbCols]) || (mbX > 0 && chromaIntra[pos - 1]);
                        // The short circuit matters: the bit is in the stream only when such a
                        // neighbour was found.
                        bp.acpred = neighbour && r.readBits(1) != 0;
                        bp.q = q;
                        // The transform type concerns inter residuals, so it is not read when only
                        // intra blocks are left to decode.
                        if (!layer.TTMBF && anyInterCoded) {
                            tt = r.decodeVlc(sets.ttmb[ip.ttIndex]);
                            if (tt < 0) return false;
                        }
                        // Intra and inter blocks come mixed, in block order. An intra block is
                        // decoded even when it has no coefficients, while an inter block without
                        // them keeps its prediction.
                        for (int k = 0; k < 6; ++k) {
                            const bool isIntra = k < 4 ? intra[k] : chromaIsIntra;
                            const bool isCoded = k < 4 ? coded[k] : ((cbp >> (5 - k)) & 1) != 0;
                            if (isIntra) {
                                if (!intraBlock(mbX, mbY, k, isCoded)) return false;
                            } else if (isCoded && !interBlock(k, q)) {
                                return false;
                            }
                        }
                    }
                }
            }
            // Four-vector macroblocks have set these above. The others take the vector stored in
            // the picture, for an inter macroblock its luma vector.
            if (!fourMv) {
                info.chromaMvX = static_cast<int16_t>(ChromaFilterVector(out.mvX[pos]));
                info.chromaMvY = static_cast<int16_t>(ChromaFilterVector(out.mvY[pos]));
            }
        }
    }
    // Smooths the edges between two intra blocks. All vertical edges of a plane come before its
    // horizontal ones, because the second pass works on the results of the first. Counting from 1
    // leaves out the picture's outer border. Luma goes by 8x8 block, chroma by macroblock, which
    // has a single 8x8 block in each chroma plane.
    if (overlap) {
        // The added ones step over the context's border row and column: block (0, 0) lies at
        // stride + 1.
        auto lumaIntra = [&](uint32_t bx, uint32_t by) {
            return ctx.intra[(size_t{by} + 1) * ctx.stride + bx + 1] != 0;
        };
        auto mbIntra = [&](uint32_t mbX, uint32_t mbY) { return chromaIntra[size_t{mbY} * mbCols + mbX] != 0; };
        for (uint32_t by = 0; by < 2 * mbRows; ++by)
            for (uint32_t bx = 1; bx < 2 * mbCols; ++bx)
                if (lumaIntra(bx, by) && lumaIntra(bx - 1, by))
                    Vc1OverlapVerticalEdge(signedY.data() + size_t{8} * by * w + 8 * bx, static_cast<int>(w));
        for (uint32_t mbY = 0; mbY < mbRows; ++mbY)
            for (uint32_t mbX = 1; mbX < mbCols; ++mbX)
                if (mbIntra(mbX, mbY) && mbIntra(mbX - 1, mbY))
                    for (std::vector<int16_t>* plane : {&signedU, &signedV})
                        Vc1OverlapVerticalEdge(plane->data() + size_t{8} * mbY * cw + 8 * mbX, static_cast<int>(cw));
        for (uint32_t by = 1; by < 2 * mbRows; ++by)
            for (uint32_t bx = 0; bx < 2 * mbCols; ++bx)
                if (lumaIntra(bx, by) && lumaIntra(bx, by - 1))
                    Vc1OverlapHorizontalEdge(signedY.data() + size_t{8} * by * w + 8 * bx, static_cast<int>(w));
        for (uint32_t mbY = 1; mbY < mbRows; ++mbY)
            for (uint32_t mbX = 0; mbX < mbCols; ++mbX)
                if (mbIntra(mbX, mbY) && mbIntra(mbX, mbY - 1))
                    for (std::vector<int16_t>* plane : {&signedU, &signedV})
                        Vc1OverlapHorizontalEdge(plane->data() + size_t{8} * mbY * cw + 8 * mbX, static_cast<int>(cw));
        // Back into the picture, intra blocks only.
        for (uint32_t by = 0; by < 2 * mbRows; ++by)
            for (uint32_t bx = 0; bx < 2 * mbCols; ++bx)
                if (lumaIntra(bx, by))
                    StoreIntraRows(signedY.data() + size_t{8} * by * w + 8 * bx,
                                   out.y.data() + size_t{8} * by * w + 8 * bx, w);
        // Inter blocks have to be passed over: their places in the signed planes are still zero
        // and would turn the predicted samples into 128.
        for (uint32_t mbY = 0; mbY < mbRows; ++mbY)
            for (uint32_t mbX = 0; mbX < mbCols; ++mbX)
                if (mbIntra(mbX, mbY)) {
                    const size_t at = size_t{8} * mbY * cw + 8 * mbX;
                    StoreIntraRows(signedU.data() + at, out.u.data() + at, cw);
                    StoreIntraRows(signedV.data() + at, out.v.data() + at, cw);
                }
    }
    // VC1_P_STATS: one line of counts per picture on standard error. Looked up once per picture.
    if (Vc1SwitchSet("VC1_P_STATS")) [[unlikely]]
        WriteStats(mbCols * mbRows, {fourMvCount, intraCount, skippedCount, skipped1MvCount, fractionalCount}, rnd, r);
    // VC1_NO_LOOPFILTER (looked up once per picture) leaves P pictures unfiltered.
    if (entryPoint.LOOPFILTER && !Vc1SwitchSet("VC1_NO_LOOPFILTER")) {
        // The plain filter gets only the picture and PQUANT. The other one also gets what the loop
        // recorded: coded quarters, transform types, intra flags and vectors. Both change out in
        // place and therefore come after the smoothing.
        if (LoopFilterUngated()) {
            Vc1LoopFilterPicture(out, header.PQUANT);
        } else {
            // These are pointers into ctx, so it must not be reset or resized before the filter is
            // done.
            Vc1BlockArrays blocks;
            blocks.mvX = ctx.mvX.data();
            blocks.mvY = ctx.mvY.data();
            blocks.intra = ctx.intra.data();
            blocks.stride = ctx.stride;
            Vc1LoopFilterInter(out, header.PQUANT, records, blocks);
        }
    }
    // The test at the top of the loop cannot see an overrun in the last macroblock; this one does.
    return !r.overrun;
}

} // namespace

// P picture of the Simple and Main profiles. The packet is read as it stands, without unescaping,
// and headerEnd tells where the macroblock data begins. out is emptied first, so a refusal before
// the macroblock loop leaves no earlier picture in it.
bool DecodeWmv3PPicture(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                        const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& reference,
                        Vc1IntensityState& intensity, Vc1Picture& out) {
    Vc1EmptyPicture(out);
    if (header.type != kVc1PictureP) return false;
    Vc1PictureLayer layer;
    if (!ParseWmv3PictureLayer(packet, size, sequence, entryPoint, header, layer)) return false;
    Vc1BitReader r(packet, size);
    r.skipBits(layer.headerEnd);
    // This changes the caller's state, which outlasts the picture: the B pictures that follow read
    // the same tables for their forward reference.
    if (layer.MVMODE == kVc1MvIntensity) SetVc1Intensity(intensity, layer.LUMSCALE, layer.LUMSHIFT);
    // The remapped copy is a temporary that lives until the macroblock loop returns; the stored
    // reference keeps its samples.
    if (intensity.active)
        return DecodePMacroblocks(r, true, entryPoint, header, layer, RemapVc1Picture(reference, intensity), out);
    return DecodePMacroblocks(r, true, entryPoint, header, layer, reference, out);
}

// P picture of the Advanced profile. In contrast to DecodeWmv3PPicture it handles pictures skipped
// as a whole, unescapes the payload before reading macroblocks and records the coded size in the
// result.
bool DecodeVc1PPicture(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                       const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& reference,
                       Vc1IntensityState& intensity, Vc1Picture& out) {
    Vc1EmptyPicture(out);
    if (header.type != kVc1PictureP) return false;
    // A skipped picture repeats the reference with its samples, sizes and vectors, so a later B
    // picture still finds co-located vectors. No picture layer is parsed for it.
    if (header.skipped) {
        if (reference.y.empty() || reference.mbCols == 0) return false;
        out = reference;
        return true;
    }
    Vc1PictureLayer layer;
    if (!ParseVc1PictureLayer(payload, size, sequence, entryPoint, header, layer, true)) return false;
    if (layer.MVMODE == kVc1MvIntensity) SetVc1Intensity(intensity, layer.LUMSCALE, layer.LUMSHIFT);
    // headerEnd is skipped in the unescaped bytes, so it has to count bits there and not in the
    // raw payload. The reader is given only a pointer and a size, so bytes must stay alive and
    // unchanged until the loop is done.
    std::vector<uint8_t> bytes;
    Vc1UnescapeBdu(payload, size, bytes);
    Vc1BitReader r(bytes.data(), bytes.size());
    r.skipBits(layer.headerEnd);
    const bool ok = intensity.active ? DecodePMacroblocks(r, false, entryPoint, header, layer,
                                                          RemapVc1Picture(reference, intensity), out)
                                     : DecodePMacroblocks(r, false, entryPoint, header, layer, reference, out);
    // Set after the loop because the loop allocates out; a failed picture gets these sizes too.
    out.edgeWidth = entryPoint.codedWidth;
    out.edgeHeight = entryPoint.codedHeight;
    return ok;
}

namespace {

// Which reference a macroblock is predicted from; the interpolated mode uses both and needs two
// vectors.
enum BMode { kForward = 0, kBackward = 1, kInterpolated = 2 };

// The co-located vector scaled by the B fraction into a forward and a backward vector, pulled back to the picture.
void DirectVectors(const Vc1Picture& backward, size_t pos, uint32_t mbX, uint32_t mbY, int scale, bool quarter,
                   Vc1Mv& forwardMv, Vc1Mv& backwardMv) {
    // scale is the picture's place between its references in 256ths. With scale 128 a co-located
    // 20 gives (2560 + 128) >> 8 = 10 forward and (-2560 + 128) >> 8 = -10 backward. In
    // half-sample mode the result is doubled and so stays even: 2 * ((2560 + 255) >> 9) = 10.
    const int vx = backward.mvX[pos], vy = backward.mvY[pos];
    auto forwardOf = [&](int v) { return quarter ? (v * scale + 128) >> 8 : 2 * ((v * scale + 255) >> 9); };
    auto backwardOf = [&](int v) {
        return quarter ? (v * (scale - 256) + 128) >> 8 : 2 * ((v * (scale - 256) + 255) >> 9);
    };
    // Counts in quarter samples, 64 to a macroblock. The block may start at most 15 samples before
    // the left or top edge and no later than the last column or row. Macroblock 1 of 10 may thus
    // move from -124 to 572.
    auto pull = [](int v, uint32_t mb, uint32_t count) {
        const int at = 64 * static_cast<int>(mb);
        v = std::max(v, -60 - at);
        return std::min(v, 64 * static_cast<int>(count) - 4 - at);
    };
    forwardMv.x = static_cast<int16_t>(pull(forwardOf(vx), mbX, backward.mbCols));
    forwardMv.y = static_cast<int16_t>(pull(forwardOf(vy), mbY, backward.mbRows));
    backwardMv.x = static_cast<int16_t>(pull(backwardOf(vx), mbX, backward.mbCols));
    backwardMv.y = static_cast<int16_t>(pull(backwardOf(vy), mbY, backward.mbRows));
}

// Decodes the macroblocks of a B picture. A macroblock is intra, direct (its vectors scaled from
// the backward picture's own) or predicted with its own vectors from one or both references.
// Vectors are predicted separately for the two directions, each with a context of its own. There
// is no four-vector case and no overlap smoothing here, and the references are only read.
bool DecodeBMacroblocks(Vc1BitReader& r, bool simpleMain, const Vc1EntryPoint& entryPoint,
                        const Vc1PictureHeader& header, const Vc1PictureLayer& layer, const Vc1Picture& forward,
                        const Vc1Picture& backward, Vc1Picture& out) {
    uint32_t mbCols = 0, mbRows = 0;
    if (!Vc1MacroblockSize(entryPoint, mbCols, mbRows)) return false;
    for (const Vc1Picture* ref : {&forward, &backward})
        if (ref->mbCols != mbCols || ref->mbRows != mbRows || ref->y.empty()) return false;
    // Direct mode looks up the co-located vector by macroblock position, so the backward picture
    // must bring exactly one per macroblock. The vectors are then scaled by the fraction, which
    // has to be positive.
    if (backward.mvX.size() != size_t{mbCols} * mbRows || backward.mvY.size() != backward.mvX.size()) return false;
    if (header.bfractionScale < 1) return false;
    Vc1AllocatePicture(out, mbCols, mbRows);
    const Vc1CodeSets& sets = GetVc1CodeSets();

    // Only two vector modes are told apart here: 1 means quarter samples, any other value half
    // samples with bilinear filtering.
    const bool quarter = layer.MVMODE == 1;
    const int mcMode = quarter ? kVc1Mv1 : kVc1MvHalfBilinear;
    const Vc1MvRangeInfo range = Vc1MvRange(layer.MVRANGE);
    const int rnd = header.RNDCTRL ? 1 : 0;
    const bool fastUvmc = entryPoint.FASTUVMC;
    const int scale = header.bfractionScale;

    Vc1InterBlockParams ip;
    Vc1IntraBlockParams bp;
    BlockParamsForPicture(simpleMain, header, layer, ip, bp);

    Vc1MvPredContext forwardCtx, backwardCtx;
    forwardCtx.reset(mbCols, mbRows);
    backwardCtx.reset(mbCols, mbRows);
    Vc1IntraState intraState;
    intraState.reset(mbCols, mbRows);
    Vc1EscapeState escape;
    int16_t block[64];

    // As in P pictures a raw plane costs a bit at the moment of the call, so the direct bit has to
    // be asked for before the skip bit.
    auto planeBit = [&r](const Vc1Bitplane& plane, size_t pos) -> bool {
        if (plane.raw) return r.readBits(1) != 0;
        return pos < plane.plane.size() && plane.plane[pos] != 0;
    };

    // Each failure writes its line to standard error.
    auto failed = [](const char* what, uint32_t mbX, uint32_t mbY) {
        std::fprintf(stderr, "B FAIL %s mb(%u,%u)\n", what, mbX, mbY);
        return false;
    };
    for (uint32_t mbY = 0; mbY < mbRows; ++mbY) {
        for (uint32_t mbX = 0; mbX < mbCols; ++mbX) {
            if (r.overrun) return failed("loop-top", mbX, mbY);
            const size_t pos = size_t{mbY} * mbCols + mbX;
            const bool direct = planeBit(layer.DIRECTMB, pos);
            const bool skipped = planeBit(layer.SKIPMB, pos);
            // The first vector difference precedes the mode bits, so it is read before its
            // direction is known. Direct and skipped macroblocks carry none and keep the defaults.
            Vc1MvDiff d1;
            if (!direct && !skipped && !DecodeVc1MvData(r, sets.mvdata[layer.MVTAB], range.kX, range.kY, quarter, d1))
                return failed("DecodeMvDiff#1", mbX, mbY);
            if (d1.intra) {
                int cbp = 0;
                // The order of the fields changes with the coefficients exactly as for intra
                // macroblocks of P pictures.
                if (d1.morePresent) {
                    bp.acpred = r.readBits(1) != 0;
                    cbp = r.decodeVlc(sets.cbpcyP[layer.CBPTAB]);
                    if (cbp < 0) return failed("intra-hascoef-cbp", mbX, mbY);
                    bp.q = Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
                    if (r.overrun) return failed("intra-hascoef-mquant", mbX, mbY);
                } else {
                    bp.q = Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
                    if (r.overrun) return failed("intra-mquant", mbX, mbY);
                    bp.acpred = r.readBits(1) != 0;
                }
                // Marked in both contexts, so that a later macroblock sees the intra neighbour
                // whichever direction it predicts.
                for (int b = 0; b < 4; ++b) {
                    forwardCtx.intra[forwardCtx.position(mbX, mbY, b)] = 1;
                    backwardCtx.intra[backwardCtx.position(mbX, mbY, b)] = 1;
                }
                for (int k = 0; k < 6; ++k) {
                    if (!Vc1DecodeIntraBlock(r, intraState, escape, bp, mbX, mbY, k, ((cbp >> (5 - k)) & 1) != 0,
                                             block)) {
                        std::fprintf(stderr, "B FAIL intra-block k=%d mb(%u,%u)\n", k, mbX, mbY);
                        return false;
                    }
                    const BlockPlace place = Place(out, mbX, mbY, k);
                    StoreIntra(block, place.dst, place.stride);
                }
                continue;
            }
            // The shortest code goes to the nearer reference: with scale 192 the picture is closer
            // to the backward one, so 0 means backward, 10 forward and 11 both. Direct macroblocks
            // have no mode bits and use both references; skipped ones that are not direct still
            // send them.
            int mode = kInterpolated;
            if (!direct) {
                if (!r.readBits(1))
                    mode = scale >= 128 ? kBackward : kForward;
                else if (!r.readBits(1))
                    mode = scale >= 128 ? kForward : kBackward;
            }
            Vc1Mv directForward, directBackward;
            // Computed for macroblocks that are not direct as well: a direction they do not use
            // keeps its direct vector, and that one goes into the context for the neighbours.
            DirectVectors(backward, pos, mbX, mbY, scale, quarter, directForward, directBackward);
            Vc1Mv mvF = directForward, mvB = directBackward;
            bool coefficients = direct && !skipped;
            if (!direct) {
                Vc1MvDiff dF, dB;
                if (!skipped) {
                    // With both references the first difference belongs to the backward vector.
                    // Its morePresent flag announces a forward difference here, and only that
                    // second one tells whether coefficients follow. If it is absent, the forward
                    // vector is predicted with the default difference and there is no residual.
                    if (mode == kInterpolated) {
                        dB = d1;
                        if (d1.morePresent) {
                            if (!DecodeVc1MvData(r, sets.mvdata[layer.MVTAB], range.kX, range.kY, quarter, dF))
                                return failed("DecodeMvDiff#2", mbX, mbY);
                            coefficients = dF.morePresent;
                        }
                    } else {
                        (mode == kForward ? dF : dB) = d1;
                        coefficients = d1.morePresent;
                    }
                }
                // A skipped macroblock arrives here with default differences, so its vectors are
                // plain predictions. The unused direction is left out, which keeps the reader from
                // being asked on its behalf.
                if (mode != kBackward)
                    mvF = PredictVc1Mv(r, forwardCtx, mbX, mbY, 0, true, dF.dmvX, dF.dmvY, range.rangeX, range.rangeY,
                                       quarter, false, false);
                if (mode != kForward)
                    mvB = PredictVc1Mv(r, backwardCtx, mbX, mbY, 0, true, dB.dmvX, dB.dmvY, range.rangeX, range.rangeY,
                                       quarter, false, false);
                if (r.overrun) return failed(skipped ? "skip-predict" : "inter-predict", mbX, mbY);
            }
            // Both contexts are filled whatever the mode is. Otherwise a neighbour predicting in
            // the other direction would find the entry left from the reset.
            for (int b = 0; b < 4; ++b) {
                const size_t at = forwardCtx.position(mbX, mbY, b);
                forwardCtx.mvX[at] = mvF.x;
                forwardCtx.mvY[at] = mvF.y;
                backwardCtx.mvX[at] = mvB.x;
                backwardCtx.mvY[at] = mvB.y;
            }
            const int x = static_cast<int>(mbX), y = static_cast<int>(mbY);
            if (mode == kForward)
                Vc1MotionCompensateMb(forward, out, x, y, mvF.x, mvF.y, mcMode, rnd, fastUvmc, x, y);
            else if (mode == kBackward)
                Vc1MotionCompensateMb(backward, out, x, y, mvB.x, mvB.y, mcMode, rnd, fastUvmc, x, y);
            else
                Vc1MotionCompensateInterpolated(forward, backward, out, x, y, mvF.x, mvF.y, mvB.x, mvB.y, mcMode, rnd,
                                                fastUvmc);
            // The prediction is the final result then, and the stream goes on with the next
            // macroblock.
            if (!coefficients) continue;
            const int cbp = r.decodeVlc(sets.cbpcyP[layer.CBPTAB]);
            if (cbp < 0) return failed(direct ? "direct-cbp" : "inter-cbp", mbX, mbY);
            const int q = Vc1ReadMacroblockQuantizer(r, entryPoint.DQUANT, header, layer, mbX, mbY, mbCols, mbRows);
            if (r.overrun) return failed(direct ? "direct-mquant" : "inter-mquant", mbX, mbY);
            // tt and first play the same part as in P pictures: they pass from block to block, and
            // first turns false once a block has been decoded.
            int tt = layer.TTFRM;
            if (!layer.TTMBF) {
                tt = r.decodeVlc(sets.ttmb[ip.ttIndex]);
                if (tt < 0) return failed(direct ? "direct-ttmb" : "inter-ttmb", mbX, mbY);
            }
            ip.q = q;
            bool first = true;
            for (int k = 0; k < 6; ++k) {
                if (!((cbp >> (5 - k)) & 1)) continue;
                const BlockPlace place = Place(out, mbX, mbY, k);
                // The call needs somewhere to put these two, but they are dropped: this loop keeps
                // no records for the loop filter.
                uint32_t mask = 0;
                int type = 0;
                if (!Vc1DecodeInterBlock(r, escape, ip, tt, first, place.dst, place.stride, mask, type)) {
                    std::fprintf(stderr, "B FAIL %s k=%d mb(%u,%u)\n", direct ? "direct-residual" : "inter-residual", k,
                                 mbX, mbY);
                    return false;
                }
                first = false;
            }
        }
    }
    // Without records the filter works from the picture and PQUANT alone. VC1_NO_LOOPFILTER is not
    // asked here, so it has no effect on B pictures.
    if (entryPoint.LOOPFILTER) Vc1LoopFilterPicture(out, header.PQUANT);
    return !r.overrun;
}

} // namespace

// B picture of the Simple and Main profiles. The intensity state is only read: an active mapping
// is applied to a copy of the forward reference, while the backward one is passed on as it is.
bool DecodeWmv3BPicture(const uint8_t* packet, size_t size, const Vc1SequenceHeader& sequence,
                        const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& forward,
                        const Vc1Picture& backward, const Vc1IntensityState& intensity, Vc1Picture& out) {
    Vc1EmptyPicture(out);
    if (header.type != kVc1PictureB) return false;
    Vc1PictureLayer layer;
    if (!ParseWmv3PictureLayer(packet, size, sequence, entryPoint, header, layer)) return false;
    Vc1BitReader r(packet, size);
    r.skipBits(layer.headerEnd);
    if (intensity.active)
        return DecodeBMacroblocks(r, true, entryPoint, header, layer, RemapVc1Picture(forward, intensity), backward,
                                  out);
    return DecodeBMacroblocks(r, true, entryPoint, header, layer, forward, backward, out);
}

// B picture of the Advanced profile. The picture layer is parsed from the raw payload but the
// macroblocks are read from the unescaped copy, so the header is skipped there by the bit count
// the parser returned.
bool DecodeVc1BPicture(const uint8_t* payload, size_t size, const Vc1SequenceHeader& sequence,
                       const Vc1EntryPoint& entryPoint, const Vc1PictureHeader& header, const Vc1Picture& forward,
                       const Vc1Picture& backward, const Vc1IntensityState& intensity, Vc1Picture& out) {
    Vc1EmptyPicture(out);
    if (header.type != kVc1PictureB) return false;
    Vc1PictureLayer layer;
    if (!ParseVc1PictureLayer(payload, size, sequence, entryPoint, header, layer, true)) return false;
    std::vector<uint8_t> bytes;
    Vc1UnescapeBdu(payload, size, bytes);
    Vc1BitReader r(bytes.data(), bytes.size());
    r.skipBits(layer.headerEnd);
    const bool ok = intensity.active ? DecodeBMacroblocks(r, false, entryPoint, header, layer,
                                                          RemapVc1Picture(forward, intensity), backward, out)
                                     : DecodeBMacroblocks(r, false, entryPoint, header, layer, forward, backward, out);
    // Written whether or not the loop succeeded, so the result has to be judged by the return
    // value and not by these sizes.
    out.edgeWidth = entryPoint.codedWidth;
    out.edgeHeight = entryPoint.codedHeight;
    return ok;
}

} // namespace video
