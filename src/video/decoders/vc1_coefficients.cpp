/*
 * Decodes AC coefficients that the inline quick lookup does not cover, fills that lookup, and
 * diagnoses coefficients that cannot be read. A code-table symbol goes to Vc1DecodeAcAfterSymbol,
 * which reads the sign or follows one of three escape modes; the field sizes of mode 3 persist in
 * the caller's Vc1EscapeState. For a failure, Vc1ReportAcFailure decodes again on copies of the
 * reader and escape state, then ExplainAcFailure works out which step went wrong.
 */
#include "video/decoders/vc1_coefficients.h"

#include <cstdio>

namespace video {

namespace {

// An index outside the table gives 0, so the run or level gets no delta.
int Delta(const std::vector<uint8_t>& table, int index) {
    return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)] : 0;
}

} // namespace

// Every 10-bit pattern that starts with a code and its sign bit gets the same entry: a 4-bit code
// plus sign fills 2^5 = 32 slots. Patterns left at 0 send the decoder to the code table.
void FillVc1QuickCoefficients(Vc1AcCodingSet& set) {
    constexpr int kBits = Vc1AcCodingSet::kQuickBits;
    set.quick.assign(size_t{1} << kBits, 0);
    if (set.table.firstLevel.size() != 4096) return;
    for (uint32_t bits = 0; bits < (1u << kBits); ++bits) {
        // The 12-bit entry of these bits followed by zeros: a code of at most kBits - 1 bits lies inside them.
        const int32_t entry = set.table.firstLevel[bits << (12 - kBits)];
        // Negative entries are not complete codes of up to 12 bits; decodeVlc deals with them.
        if (entry < 0) continue;
        const int length = entry & 31, symbol = entry >> 5;
        // The sign must also lie within the 10 bits, so codes of 10 bits or more stay out,
        // including those matched only through the padding zeros. ESCAPE stays out because its
        // mode bits must be read next.
        if (length + 1 > kBits || symbol >= set.escape()) continue;
        const int run = set.run[static_cast<size_t>(symbol)];
        // The packed run has six bits, so 63 is the largest that fits.
        if (run > 63) continue;
        const bool negative = ((bits >> (kBits - 1 - length)) & 1) != 0;
        const int level = negative ? -set.level[static_cast<size_t>(symbol)] : set.level[static_cast<size_t>(symbol)];
        const bool last = symbol >= set.firstLast;
        // For run 2, level -3, not last and a 5-bit code this gives 0xFFFD0046; the decoder gets
        // the sign back with entry >> 16. The bit count is at least 1, so a filled entry is never
        // mistaken for an empty one.
        set.quick[bits] =
            static_cast<int32_t>((static_cast<uint32_t>(level) << 16) | (static_cast<uint32_t>(run) << 5) |
                                 (last ? 16u : 0u) | static_cast<uint32_t>(length + 1));
    }
}

bool Vc1DecodeAcCoefficientSlowly(Vc1BitReader& r, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                                  bool dquantFrame, Vc1AcSymbol& out) {
    return Vc1DecodeAcAfterSymbol(r, set, escape, pquant, dquantFrame, r.decodeVlc(set.table), out);
}

// On false, out may be partly written and the reader may have moved, so a caller that wants to
// retry needs its own copy of the reader.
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
    // Prefix 1 selects mode 1, 01 mode 2 and 00 mode 3.
    const int mode = r.readBits(1) ? 1 : (r.readBits(1) ? 2 : 3);
    if (mode != 3) {
        const int m = r.decodeVlc(set.table);
        if (m < 0 || m >= set.escape()) return false;
        out.run = set.run[static_cast<size_t>(m)];
        out.level = set.level[static_cast<size_t>(m)];
        out.last = m >= set.firstLast;
        // Deltas are looked up by unsigned run or level, so the sign is read afterwards. In mode
        // 2, run 2 with a delta of 10 becomes 2 + 10 + 1 = 13.
        if (mode == 1)
            out.level += Delta(out.last ? set.levelDeltaLast : set.levelDelta, out.run);
        else
            out.run += Delta(out.last ? set.runDeltaLast : set.runDelta, out.level) + 1;
        if (r.readBits(1)) out.level = -out.level;
        return !r.overrun;
    }
    out.last = r.readBits(1);
    // The sizes sit between the last flag and the run, and only in the first mode-3 escape. Both
    // branches give a nonzero levelSize, so 0 can mean "not read yet".
    if (escape.levelSize == 0) {
        if (pquant <= 7 || dquantFrame) {
            // Three bits give 1 to 7; 000 is followed by two more bits for 8 to 11, so 000 10
            // means 10.
            escape.levelSize = static_cast<int>(r.readBits(3));
            if (escape.levelSize == 0) escape.levelSize = 8 + static_cast<int>(r.readBits(2));
        } else {
            // Zeros before the first 1 are counted, up to six, giving 2 to 8: 001 means 2 + 2 = 4.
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

namespace {

// Why a coefficient could not be read, and what the reader had reached then.
struct AcFailure {
    enum Kind {
        kFirstCode,         // the first code is invalid
        kEscapeCode,        // escape mode 1 or 2: the second code is invalid or ESCAPE
        kEscape3Overrun,    // the data ended inside a mode-3 escape
        kEscapeSignOverrun, // the data ended at the sign of a mode-1/2 symbol
        kSignOverrun,       // the data ended at the sign of a plain symbol
    };
    Kind kind = kFirstCode;
    int symbol = -1;    // the first code's symbol, or the second one's in escape modes 1 and 2
    int escapeMode = 0; // 1 or 2
    // Stays 0 for kSignOverrun and kEscape3Overrun, whose messages do not print it.
    uint64_t bitPosition = 0;
    int levelSize = 0, runSize = 0; // mode 3
};

// Why the coefficient at the reader failed: its steps taken one by one.
[[gnu::cold]] AcFailure ExplainAcFailure(Vc1BitReader r, const Vc1AcCodingSet& set, Vc1EscapeState escape, int pquant,
                                         bool dquantFrame) {
    // Expects a coefficient that is known to fail: once the codes prove valid, the missing sign
    // bit is the only cause left.
    AcFailure why;
    const int s = r.decodeVlc(set.table);
    if (s < 0 || s > set.escape()) {
        why.bitPosition = r.bitPosition;
        return why;
    }
    why.symbol = s;
    if (s != set.escape()) {
        why.kind = AcFailure::kSignOverrun;
        return why;
    }
    // The mode is read on a copy because Vc1DecodeAcAfterSymbol has to start with the mode bits
    // still unread.
    Vc1BitReader modeBits = r;
    const int mode = modeBits.readBits(1) ? 1 : (modeBits.readBits(1) ? 2 : 3);
    if (mode == 3) {
        Vc1AcSymbol ignored;
        // Run only to fill the sizes in the local escape state; its result is already known.
        Vc1DecodeAcAfterSymbol(r, set, escape, pquant, dquantFrame, s, ignored);
        why.kind = AcFailure::kEscape3Overrun;
        why.levelSize = escape.levelSize;
        why.runSize = escape.runSize;
        return why;
    }
    const int m = modeBits.decodeVlc(set.table);
    why.escapeMode = mode;
    why.symbol = m;
    why.bitPosition = modeBits.bitPosition;
    why.kind = m < 0 || m >= set.escape() ? AcFailure::kEscapeCode : AcFailure::kEscapeSignOverrun;
    return why;
}

} // namespace

[[gnu::cold]] int Vc1ReportAcFailure(Vc1BitReader r, const Vc1AcCodingSet& set, int setIndex, Vc1EscapeState escape,
                                     int pquant, bool dquantFrame, int firstPosition) {
    // The coefficients before the failing one read as they did the first time.
    int position = firstPosition;
    for (;;) {
        // A failed attempt may have moved the reader and set the escape sizes, so both are saved
        // and put back for ExplainAcFailure.
        const Vc1BitReader before = r;
        const Vc1EscapeState escapeBefore = escape;
        Vc1AcSymbol symbol;
        if (!Vc1DecodeAcCoefficient(r, set, escape, pquant, dquantFrame, symbol)) {
            r = before;
            escape = escapeBefore;
            break;
        }
        if (symbol.last) return position; // not a failure after all
        // Skips the zeros and the coefficient itself: from position 1, a run of 2 leads to 4.
        position += symbol.run + 1;
    }
    const AcFailure why = ExplainAcFailure(r, set, escape, pquant, dquantFrame);
    const unsigned codes = static_cast<unsigned>(set.escape() + 1);
    // The message numbers the escape modes from 0, so mode 2 prints as 1.
    const unsigned mode = why.escapeMode == 2 ? 1u : 0u;
    switch (why.kind) {
    case AcFailure::kFirstCode:
        std::fprintf(stderr, "    AC FAIL initVlc codingset=%d acSize=%u bitpos=%zu\n", setIndex, codes,
                     static_cast<size_t>(why.bitPosition));
        break;
    case AcFailure::kEscapeCode:
        std::fprintf(stderr, "    AC FAIL escVlc esc=%u index=%d acSize=%u bitpos=%zu\n", mode, why.symbol, codes,
                     static_cast<size_t>(why.bitPosition));
        break;
    case AcFailure::kEscape3Overrun:
        std::fprintf(stderr, "    AC FAIL badEsc3 lvlLen=%u runLen=%u\n", static_cast<unsigned>(why.levelSize),
                     static_cast<unsigned>(why.runSize));
        break;
    case AcFailure::kEscapeSignOverrun:
        std::fprintf(stderr, "    AC FAIL badAfterSign2 codingset=%d index=%d esc=%u\n", setIndex, why.symbol, mode);
        break;
    case AcFailure::kSignOverrun:
        std::fprintf(stderr, "    AC FAIL badAfterSign1 codingset=%d index=%d\n", setIndex, why.symbol);
        break;
    }
    return position;
}

} // namespace video
