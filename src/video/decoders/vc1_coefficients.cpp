#include "video/decoders/vc1_coefficients.h"

namespace video {

namespace {

int Delta(const std::vector<uint8_t>& table, int index) {
    return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)] : 0;
}

} // namespace

void FillVc1QuickCoefficients(Vc1AcCodingSet& set) {
    constexpr int kBits = Vc1AcCodingSet::kQuickBits;
    set.quick.assign(size_t{1} << kBits, 0);
    if (set.table.firstLevel.size() != 4096) return;
    for (uint32_t bits = 0; bits < (1u << kBits); ++bits) {
        // The 12-bit entry of these bits followed by zeros: a code of at most kBits - 1 bits lies inside them.
        const int32_t entry = set.table.firstLevel[bits << (12 - kBits)];
        if (entry < 0) continue;
        const int length = entry & 31, symbol = entry >> 5;
        if (length + 1 > kBits || symbol >= set.escape()) continue;
        const int run = set.run[static_cast<size_t>(symbol)];
        if (run > 63) continue;
        const bool negative = ((bits >> (kBits - 1 - length)) & 1) != 0;
        const int level = negative ? -set.level[static_cast<size_t>(symbol)] : set.level[static_cast<size_t>(symbol)];
        const bool last = symbol >= set.firstLast;
        set.quick[bits] = static_cast<int32_t>((static_cast<uint32_t>(level) << 16) | (static_cast<uint32_t>(run) << 5) |
                                               (last ? 16u : 0u) | static_cast<uint32_t>(length + 1));
    }
}

bool Vc1DecodeAcCoefficientSlowly(Vc1BitReader& r, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                                  bool dquantFrame, Vc1AcSymbol& out) {
    return Vc1DecodeAcAfterSymbol(r, set, escape, pquant, dquantFrame, r.decodeVlc(set.table), out);
}

bool Vc1DecodeAcAfterSymbol(Vc1BitReader& r, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                            bool dquantFrame, int s, Vc1AcSymbol& out) {
    if (s < 0 || s > set.escape()) return false;
    if (s != set.escape()) {
        out.run = set.run[static_cast<size_t>(s)];
        out.level = set.level[static_cast<size_t>(s)];
        out.last = s >= set.firstLast || r.overrun;
        if (r.readBits(1)) out.level = -out.level;
        return !r.overrun;
    }
    const int mode = r.readBits(1) ? 1 : (r.readBits(1) ? 2 : 3);
    if (mode != 3) {
        const int m = r.decodeVlc(set.table);
        if (m < 0 || m >= set.escape()) return false;
        out.run = set.run[static_cast<size_t>(m)];
        out.level = set.level[static_cast<size_t>(m)];
        out.last = m >= set.firstLast;
        if (mode == 1)
            out.level += Delta(out.last ? set.levelDeltaLast : set.levelDelta, out.run);
        else
            out.run += Delta(out.last ? set.runDeltaLast : set.runDelta, out.level) + 1;
        if (r.readBits(1)) out.level = -out.level;
        return !r.overrun;
    }
    out.last = r.readBits(1);
    if (escape.levelSize == 0) {
        if (pquant <= 7 || dquantFrame) {
            escape.levelSize = static_cast<int>(r.readBits(3));
            if (escape.levelSize == 0) escape.levelSize = 8 + static_cast<int>(r.readBits(2));
        } else {
            escape.levelSize = r.countBitsUntil(1, 6) + 2;
        }
        escape.runSize = 3 + static_cast<int>(r.readBits(2));
    }
    out.run = static_cast<int>(r.readBits(escape.runSize));
    const bool negative = r.readBits(1);
    out.level = static_cast<int>(r.readBits(escape.levelSize));
    if (negative) out.level = -out.level;
    return !r.overrun;
}

} // namespace video
