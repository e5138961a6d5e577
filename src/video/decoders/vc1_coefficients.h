#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vlc_table.h"

#include <cstdint>
#include <vector>

// One AC coefficient symbol of VC-1 (last, run, level) with the three escape modes. A coding set holds the code
// table, the (run, level) of every symbol, the first symbol that ends a block, and the escape-mode delta tables.
// Sets are plain read-only values once built; several decoders may read one at a time.
namespace video {

struct Vc1AcSymbol {
    bool last = false;
    int run = 0;
    int level = 0; // signed
};

struct Vc1AcCodingSet {
    VlcTable table;             // the last symbol is ESCAPE
    std::vector<uint8_t> run;   // per non-escape symbol
    std::vector<uint8_t> level; // per non-escape symbol, magnitude
    int firstLast = 0;          // this symbol and every later one ends the block
    // Escape mode 1: level deltas indexed by run; escape mode 2: run deltas indexed by level (not-last / last).
    std::vector<uint8_t> levelDelta, levelDeltaLast, runDelta, runDeltaLast;
    // The symbols whose code and sign bit fit in the next kQuickBits bits, indexed by those bits, read in one step:
    // bit count in bits 0-3 (0: not there, take the code table), last in bit 4, run in bits 5-10, the signed level
    // in bits 16-31. Filled by FillVc1QuickCoefficients; a set without it decodes through the code table alone.
    static constexpr int kQuickBits = 10;
    std::vector<int32_t> quick;
    int escape() const { return static_cast<int>(run.size()); }
};

// Fills set.quick from the set's code table, runs and levels.
void FillVc1QuickCoefficients(Vc1AcCodingSet& set);

// Sizes of escape mode 3, found at the picture's first mode-3 escape and kept for the whole picture; both 0 at the
// start of every picture.
struct Vc1EscapeState {
    int levelSize = 0;
    int runSize = 0;
};

// Vc1DecodeAcCoefficient without the quick table.
bool Vc1DecodeAcCoefficientSlowly(Vc1BitReader& reader, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                                  bool dquantFrame, Vc1AcSymbol& out);
// The rest of a coefficient whose code-table symbol s (-1: invalid code) has just been read.
bool Vc1DecodeAcAfterSymbol(Vc1BitReader& reader, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                            bool dquantFrame, int s, Vc1AcSymbol& out);

// False on an invalid code, an ESCAPE inside escape modes 1 and 2, or a reader overrun.
inline bool Vc1DecodeAcCoefficient(Vc1BitReader& reader, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                                   bool dquantFrame, Vc1AcSymbol& out) {
    constexpr int kBits = Vc1AcCodingSet::kQuickBits;
    if (!set.quick.empty() && reader.bitsLeft() >= kBits) {
        const int32_t entry = set.quick[reader.peekBits(kBits)];
        if (entry != 0) {
            reader.bitPosition += static_cast<uint64_t>(entry & 15);
            out.last = (entry >> 4) & 1;
            out.run = (entry >> 5) & 63;
            out.level = entry >> 16;
            return true;
        }
        // A longer code: through the code table, escapes out of line.
        const int s = reader.decodeVlc(set.table);
        if (s >= 0 && s < set.escape()) {
            out.run = set.run[static_cast<size_t>(s)];
            out.level = set.level[static_cast<size_t>(s)];
            out.last = s >= set.firstLast || reader.overrun;
            if (reader.readBits(1)) out.level = -out.level;
            return !reader.overrun;
        }
        return Vc1DecodeAcAfterSymbol(reader, set, escape, pquant, dquantFrame, s, out);
    }
    return Vc1DecodeAcCoefficientSlowly(reader, set, escape, pquant, dquantFrame, out);
}

// Reads the coefficients of a block again from where they started (reader position and escape state as they were
// then) up to the one that could not be read, and writes that one's "AC FAIL" line to standard error. Returns the
// scan position the block had reached, counting from firstPosition. setIndex: the coding set's number, for the line.
int Vc1ReportAcFailure(Vc1BitReader reader, const Vc1AcCodingSet& set, int setIndex, Vc1EscapeState escape, int pquant,
                       bool dquantFrame, int firstPosition = 0);

// Vc1DecodeAcCoefficient for the blocks of P and B pictures: a failure also writes its line to standard error.
inline bool Vc1DecodeInterAcCoefficient(Vc1BitReader& reader, const Vc1AcCodingSet& set, int setIndex,
                                        Vc1EscapeState& escape, int pquant, bool dquantFrame, Vc1AcSymbol& out) {
    const Vc1BitReader start = reader;
    const Vc1EscapeState escapeBefore = escape;
    if (Vc1DecodeAcCoefficient(reader, set, escape, pquant, dquantFrame, out)) return true;
    Vc1ReportAcFailure(start, set, setIndex, escapeBefore, pquant, dquantFrame);
    return false;
}

} // namespace video
