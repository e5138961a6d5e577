#include "video/decoders/vc1_coefficients.h"

namespace video {

namespace {

int Delta(const std::vector<uint8_t>& table, int index) {
    return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)] : 0;
}

} // namespace

bool Vc1DecodeAcCoefficient(Vc1BitReader& r, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                            bool dquantFrame, Vc1AcSymbol& out) {
    const int s = r.decodeVlc(set.table);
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
