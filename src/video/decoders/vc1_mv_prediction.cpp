/*
 * Turns a motion-vector code symbol into a differential, predicts the vector from neighbouring 8x8
 * blocks, and wraps their sum into the picture's range. Prediction reads the context but never
 * writes it, so the vectors and intra flags of earlier blocks must already be stored there,
 * including blocks 0 to 2 of the same macroblock when block 3 is predicted. The bit reader is
 * shared by both stages, so the differential has to be read before the prediction, which may
 * consume one more bit.
 */
#include "video/decoders/vc1_mv_prediction.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace video {

Vc1MvRangeInfo Vc1MvRange(int mvrange) {
    mvrange = std::clamp(mvrange, 0, 3);
    Vc1MvRangeInfo r;
    // For mvrange 2 this gives kX = 2 + 1 + 9 = 12 and kY = 10, hence rangeX = 2048 and rangeY =
    // 512.
    r.kX = mvrange + mvrange / 2 + 9;
    r.kY = mvrange + 8;
    r.rangeX = 1 << (r.kX - 1);
    r.rangeY = 1 << (r.kY - 1);
    return r;
}

void Vc1MvPredContext::reset(uint32_t columns, uint32_t rows) {
    mbCols = columns;
    mbRows = rows;
    stride = 2 * columns + 1;
    // The extra row and column form the zero border, so reading above or to the left of the first
    // block stays inside the arrays.
    const size_t count = size_t{stride} * (2 * rows + 1);
    mvX.assign(count, 0);
    mvY.assign(count, 0);
    intra.assign(count, 0);
    lookUpSwitches = std::getenv("VC1_PRED_VAR") != nullptr || std::getenv("VC1_NO_HYBRID") != nullptr;
}

namespace {

constexpr int kOffsets[6] = {0, 1, 3, 7, 15, 31};
constexpr int kSizes[6] = {0, 2, 3, 4, 5, 8};

int Component(Vc1BitReader& r, int i, bool quarterSample) {
    int n = kSizes[i];
    // The largest class is one bit shorter in half-sample mode, so its magnitudes end at 31 + 63 =
    // 94 instead of 31 + 127 = 158.
    if (i == 5 && !quarterSample) --n;
    if (n == 0) return kOffsets[i];
    const int v = static_cast<int>(r.readBits(n));
    // The lowest bit is the sign and the rest adds to the offset: i = 2 with v = 5 gives 3 + 2 =
    // 5, returned as -5.
    const int magnitude = kOffsets[i] + v / 2;
    return (v & 1) ? -magnitude : magnitude;
}

int Median3(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// VC1_PRED_VAR: its first letter A, B or C makes that candidate the predictor when it is available.
[[gnu::cold, gnu::noinline]] void ChosenPredictor(const Vc1Mv candidates[3], const bool available[3], int& px,
                                                  int& py) {
    const char* choice = std::getenv("VC1_PRED_VAR");
    if (!choice || choice[0] < 'A' || choice[0] > 'C') return;
    const int which = choice[0] - 'A';
    if (!available[which]) return;
    px = candidates[which].x;
    py = candidates[which].y;
}

[[gnu::cold, gnu::noinline]] bool NoHybrid() {
    return std::getenv("VC1_NO_HYBRID") != nullptr;
}

int Wrap(int d, int p, int r) {
    // Masking works modulo 2r, which must be a power of two, and also folds negative sums
    // correctly. With d = 250, p = 20 and r = 256, 526 & 511 = 14 and the result is -242.
    return static_cast<int16_t>(((d + p + r) & (2 * r - 1)) - r);
}

} // namespace

bool Vc1MvDiffFromSymbol(Vc1BitReader& r, int symbol, int kX, int kY, bool quarterSample, Vc1MvDiff& out) {
    out = Vc1MvDiff{};
    if (symbol < 0 || symbol > 72) return false;
    out.symbol = symbol;
    int index = symbol + 1;
    // Symbols 36 to 72 repeat the index set with morePresent set: symbol 40 becomes 41, then index
    // 4.
    if (index > 36) {
        out.morePresent = true;
        index -= 37;
    }
    out.index = index;
    const int h = quarterSample ? 0 : 1;
    if (index == 35) {
        // The escape fields are read unsigned; the later wrap modulo 2^kX gives them their sign.
        // Half-sample fields are one bit shorter because prediction doubles them.
        out.dmvX = static_cast<int>(r.readBits(kX - h));
        out.dmvY = static_cast<int>(r.readBits(kY - h));
    } else if (index == 36) {
        out.intra = true;
    } else if (index != 0) {
        // The index packs two size classes in base 6, and X must be read before Y.
        out.dmvX = Component(r, index % 6, quarterSample);
        out.dmvY = Component(r, index / 6, quarterSample);
    }
    return !r.overrun;
}

bool DecodeVc1MvData(Vc1BitReader& r, const VlcTable& table, int kX, int kY, bool quarterSample, Vc1MvDiff& out) {
    const int symbol = r.decodeVlc(table);
    if (symbol < 0) {
        out = Vc1MvDiff{};
        return false;
    }
    return Vc1MvDiffFromSymbol(r, symbol, kX, kY, quarterSample, out);
}

namespace {

// The prediction, with the diagnostic switches looked up (Switches) or not.
template <bool Switches>
[[gnu::always_inline]] inline Vc1Mv Predict(Vc1BitReader& r, const Vc1MvPredContext& ctx, uint32_t mbX, uint32_t mbY,
                                            int block, bool wholeMacroblock, int dmvX, int dmvY, int rangeX, int rangeY,
                                            bool quarterSample, bool hybridAllowed) {
    const int b = wholeMacroblock ? 0 : block;
    const bool lastInRow = mbX + 1 == ctx.mbCols;
    const bool haveA = mbY > 0 || b == 2 || b == 3;
    const bool haveC = mbX > 0 || b == 1 || b == 3;
    // A picture one macroblock wide has no second macroblock above to supply B.
    const bool haveB = wholeMacroblock ? (haveA && ctx.mbCols > 1) : haveA;
    const size_t at = ctx.position(mbX, mbY, b);
    const size_t posA = at - ctx.stride, posC = at - 1;
    size_t posB = posA;
    if (wholeMacroblock) {
        // Normally B is the left block of the next macroblock above. In the last column that would
        // run past the row, as there is no right border, so the block above and to the left is
        // used.
        posB = lastInRow ? posA - 1 : posA + 2;
    } else {
        switch (b) {
        case 0:
            posB = mbX == 0 ? posA + 1 : posA - 1;
            break;
        case 1:
            posB = lastInRow ? posA - 1 : posA + 1;
            break;
        case 2:
            posB = posA + 1;
            break;
        default:
            posB = posA - 1;
            break;
        }
    }
    const int ax = haveA ? ctx.mvX[posA] : 0, ay = haveA ? ctx.mvY[posA] : 0;
    const int bx = haveB ? ctx.mvX[posB] : 0, by = haveB ? ctx.mvY[posB] : 0;
    const int cx = haveC ? ctx.mvX[posC] : 0, cy = haveC ? ctx.mvY[posC] : 0;
    const int available = haveA + haveB + haveC;
    int px = 0, py = 0;
    if (available < 2) {
        if (haveA) {
            px = ax, py = ay;
        } else if (haveC) {
            px = cx, py = cy;
        }
    } else {
        // With only two candidates, the missing one takes part as zero: 10, 6 and 0 give 6.
        px = Median3(ax, bx, cx);
        py = Median3(ay, by, cy);
    }
    if constexpr (Switches) {
        const Vc1Mv candidates[3] = {{static_cast<int16_t>(ax), static_cast<int16_t>(ay)},
                                     {static_cast<int16_t>(bx), static_cast<int16_t>(by)},
                                     {static_cast<int16_t>(cx), static_cast<int16_t>(cy)}};
        const bool available[3] = {haveA, haveB, haveC};
        ChosenPredictor(candidates, available, px, py);
    }

    const int qx = 64 * static_cast<int>(mbX) + ((b == 1 || b == 3) ? 32 : 0);
    const int qy = 64 * static_cast<int>(mbY) + ((b == 2 || b == 3) ? 32 : 0);
    // Positions are in quarter samples, 64 per macroblock. The limits keep one sample of the block
    // within the picture edge: at mbX = 1, px = -130 would reach -66, so it becomes -124.
    const int limit = wholeMacroblock ? -60 : -28;
    if (qx + px < limit) px = limit - qx;
    if (qy + py < limit) py = limit - qy;
    const int maxX = 64 * static_cast<int>(ctx.mbCols) - 4, maxY = 64 * static_cast<int>(ctx.mbRows) - 4;
    if (qx + px > maxX) px = maxX - qx;
    if (qy + py > maxY) py = maxY - qy;

    if (hybridAllowed && haveA && haveC && !(Switches && NoHybrid())) {
        // The distance is measured from the pulled-back predictor, so this must follow the
        // clamping; otherwise the bit could be read at the wrong time. An intra neighbour counts
        // as a zero vector.
        const int sumA = ctx.intra[posA] ? std::abs(px) + std::abs(py) : std::abs(ax - px) + std::abs(ay - py);
        int choice = -1;
        if (sumA > 32) {
            choice = static_cast<int>(r.readBits(1));
        } else {
            // C is tested only when A is close enough, so at most one bit is read. The chosen
            // neighbour is then used without pull-back.
            const int sumC = ctx.intra[posC] ? std::abs(px) + std::abs(py) : std::abs(cx - px) + std::abs(cy - py);
            if (sumC > 32) choice = static_cast<int>(r.readBits(1));
        }
        if (choice == 1) {
            px = ax, py = ay;
        } else if (choice == 0) {
            px = cx, py = cy;
        }
    }
    const int scale = quarterSample ? 1 : 2;
    return {static_cast<int16_t>(Wrap(dmvX * scale, px, rangeX)), static_cast<int16_t>(Wrap(dmvY * scale, py, rangeY))};
}

} // namespace

Vc1Mv PredictVc1Mv(Vc1BitReader& r, const Vc1MvPredContext& ctx, uint32_t mbX, uint32_t mbY, int block,
                   bool wholeMacroblock, int dmvX, int dmvY, int rangeX, int rangeY, bool quarterSample, bool intra,
                   bool hybridAllowed) {
    // An intra block gets a zero vector and consumes no hybrid bit.
    if (intra) return {};
    if (ctx.lookUpSwitches) [[unlikely]]
        return Predict<true>(r, ctx, mbX, mbY, block, wholeMacroblock, dmvX, dmvY, rangeX, rangeY, quarterSample,
                             hybridAllowed);
    return Predict<false>(r, ctx, mbX, mbY, block, wholeMacroblock, dmvX, dmvY, rangeX, rangeY, quarterSample,
                          hybridAllowed);
}

Vc1Mv Vc1MacroblockMvFrom4(const Vc1Mv blocks[4], const bool intra[4], int& used) {
    int xs[4], ys[4], n = 0;
    for (int i = 0; i < 4; ++i)
        if (!intra[i]) {
            xs[n] = blocks[i].x;
            ys[n] = blocks[i].y;
            ++n;
        }
    auto pick = [n](int* v) {
        for (int i = 1; i < n; ++i)
            for (int j = i; j > 0 && v[j - 1] > v[j]; --j)
                std::swap(v[j - 1], v[j]);
        // Each component is sorted separately, and four values average the middle two, truncating
        // towards zero: -3, -2, 8, 10 give 3.
        if (n == 4) return (v[1] + v[2]) / 2;
        if (n == 3) return v[1];
        return (v[0] + v[1]) / 2;
    };
    // Must precede pick, which reads v[1] even for the smallest count.
    if (n < 2) {
        used = 0;
        return {};
    }
    used = n;
    const int x = pick(xs), y = pick(ys);
    return {static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

} // namespace video
