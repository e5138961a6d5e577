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
    int escape() const { return static_cast<int>(run.size()); }
};

// Sizes of escape mode 3, found at the picture's first mode-3 escape and kept for the whole picture; both 0 at the
// start of every picture.
struct Vc1EscapeState {
    int levelSize = 0;
    int runSize = 0;
};

// False on an invalid code, an ESCAPE inside escape modes 1 and 2, or a reader overrun.
bool Vc1DecodeAcCoefficient(Vc1BitReader& reader, const Vc1AcCodingSet& set, Vc1EscapeState& escape, int pquant,
                            bool dquantFrame, Vc1AcSymbol& out);

} // namespace video
