#pragma once

// The macroblock side of the VC-1 test encoder: random but valid intra macroblocks (CBPCY with coded-block
// prediction, ACPRED, DC differentials with and without escapes, AC coefficients in every escape mode) written with
// the program's generated code tables. The pictures are noise, not images: the tests choose what each stream
// exercises and compare the decoders' results.
#include "video/decoders/vc1_stream_writer.h"
#include "video/decoders/vc1_tables.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vc1test {

struct Random {
    uint32_t state = 1;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // lo..hi inclusive.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

inline void PutCode(BitWriter& w, const std::string& table, int symbol) {
    const video::Vc1CodeTableData* t = video::FindVc1CodeTable(table.c_str());
    w.put(t->codes[symbol].code, t->codes[symbol].length);
}

inline const char* AcSetName(int set) {
    static const char* const kNames[8] = {"ac_high_motion_intra", "ac_high_motion_inter", "ac_low_motion_intra",
                                          "ac_low_motion_inter",  "ac_mid_rate_intra",    "ac_mid_rate_inter",
                                          "ac_high_rate_intra",   "ac_high_rate_inter"};
    return kNames[set];
}

inline const char* DcTableName(int index) {
    static const char* const kNames[4] = {"dc_low_motion_luma", "dc_low_motion_chroma", "dc_high_motion_luma",
                                          "dc_high_motion_chroma"};
    return kNames[index];
}

// What kinds of coefficient codes a stream uses (percentages of coefficients).
struct CoefficientMix {
    int escape1 = 10, escape2 = 10, escape3 = 10;
    int maxCoefficients = 6;  // per coded block
    int maxEscape3Level = 40; // keeps the sums inside 16 bits
};

// Escape-mode-3 sizes: chosen at the picture's first mode-3 escape and written there.
struct EscapeSizes {
    int levelSize = 0, runSize = 0;
};

// One block's AC coefficients (at least one, the last one flagged), at coding positions firstPosition to
// lastPosition (intra blocks 1..63, inter blocks 0..63, 0..31 or 0..15).
inline void PutAcBlock(BitWriter& w, Random& rng, int setIndex, const CoefficientMix& mix, EscapeSizes& sizes,
                       int pquant, bool dquantFrame, int firstPosition = 1, int lastPosition = 63) {
    const std::string name = AcSetName(setIndex);
    const video::Vc1CodeTableData* t = video::FindVc1CodeTable(name.c_str());
    const int escape = t->escapeSymbol;
    auto values = [](const std::string& n) { return video::FindVc1ValueTable(n.c_str()); };
    const int n = rng.range(1, mix.maxCoefficients);
    int position = firstPosition;
    for (int c = 0; c < n; ++c) {
        // A coefficient that is not the last must leave room for one more.
        bool last = c == n - 1 || position >= lastPosition;
        const int budget = lastPosition - position - (last ? 0 : 1); // run may be at most this
        // A symbol of the wanted LAST kind whose run fits.
        auto pick = [&](bool wantLast, int maxRun) {
            for (int tries = 0; tries < 200; ++tries) {
                const int s = wantLast ? rng.range(t->firstLast, escape - 1) : rng.range(0, t->firstLast - 1);
                if (t->run[s] <= maxRun) return s;
            }
            return -1;
        };
        const int kind = rng.range(0, 99);
        if (kind < mix.escape3) {
            if (sizes.levelSize == 0) {
                // The first mode-3 escape of the picture carries the sizes.
                PutCode(w, name, escape);
                w.put(0, 2);
                w.put(last, 1);
                if (pquant <= 7 || dquantFrame) {
                    sizes.levelSize = rng.range(1, 11);
                    if (sizes.levelSize < 8)
                        w.put(static_cast<uint32_t>(sizes.levelSize), 3);
                    else {
                        w.put(0, 3);
                        w.put(static_cast<uint32_t>(sizes.levelSize - 8), 2);
                    }
                } else {
                    sizes.levelSize = rng.range(2, 8);
                    for (int i = 0; i < sizes.levelSize - 2; ++i)
                        w.bit(0);
                    if (sizes.levelSize < 8) w.bit(1);
                }
                sizes.runSize = rng.range(3, 6);
                w.put(static_cast<uint32_t>(sizes.runSize - 3), 2);
            } else {
                PutCode(w, name, escape);
                w.put(0, 2);
                w.put(last, 1);
            }
            const int run = std::min(budget, rng.range(0, (1 << sizes.runSize) - 1));
            const int level = rng.range(1, std::min((1 << sizes.levelSize) - 1, mix.maxEscape3Level));
            w.put(static_cast<uint32_t>(run), sizes.runSize);
            w.put(rng.range(0, 1), 1);
            w.put(static_cast<uint32_t>(level), sizes.levelSize);
            position += run + 1;
        } else if (kind < mix.escape3 + mix.escape2) {
            // Mode 2: run grows by the run delta of the level, plus one.
            const video::Vc1ValueTableData* delta =
                values(name + (last ? "_delta_run_last" : "_delta_run_not_last"));
            int s = -1;
            for (int tries = 0; tries < 200 && s < 0; ++tries) {
                const int candidate = pick(last, budget);
                if (candidate < 0) break;
                const int level = t->level[candidate];
                const int extra = level < static_cast<int>(delta->count) ? delta->values[level] + 1 : 1;
                if (t->run[candidate] + extra <= budget) s = candidate;
            }
            if (s < 0) {
                last = true;
                s = pick(true, 0);
                PutCode(w, name, s);
                w.put(rng.range(0, 1), 1);
                break;
            }
            const int level = t->level[s];
            PutCode(w, name, escape);
            w.put(0b01, 2);
            PutCode(w, name, s);
            w.put(rng.range(0, 1), 1);
            position += t->run[s] + (level < static_cast<int>(delta->count) ? delta->values[level] + 1 : 1) + 1;
        } else {
            const int s = pick(last, budget);
            if (s < 0) {
                // No symbol fits: close the block with a LAST symbol of run 0.
                PutCode(w, name, pick(true, 0));
                w.put(rng.range(0, 1), 1);
                break;
            }
            if (kind < mix.escape3 + mix.escape2 + mix.escape1) {
                PutCode(w, name, escape);
                w.put(1, 1);
            }
            PutCode(w, name, s);
            w.put(rng.range(0, 1), 1);
            position += t->run[s] + 1;
        }
        if (last) break;
    }
}

// A DC differential of the given value for the macroblock quantizer mq; forceEscape writes the escape code.
inline void PutDcDifferential(BitWriter& w, int dcTable, int mq, int value, bool forceEscape) {
    const std::string name = DcTableName(dcTable);
    const int m = std::abs(value);
    if (m == 0) {
        PutCode(w, name, 0);
        return;
    }
    int symbol = m, extra = 0, extraBits = 0;
    if (mq == 1) {
        symbol = (m + 3) >> 2;
        extra = (m + 3) & 3;
        extraBits = 2;
    } else if (mq == 2) {
        symbol = (m + 1) >> 1;
        extra = (m + 1) & 1;
        extraBits = 1;
    }
    if (forceEscape || symbol >= 119) {
        PutCode(w, name, 119);
        w.put(static_cast<uint32_t>(m), mq == 1 ? 10 : mq == 2 ? 9 : 8);
    } else {
        PutCode(w, name, symbol);
        if (extraBits) w.put(static_cast<uint32_t>(extra), extraBits);
    }
    w.put(value < 0, 1);
}

// Coded-block flags of the luma blocks of a picture, for CBPCY prediction: 2 x 2 per macroblock.
struct CodedFlags {
    int columns = 0;
    std::vector<uint8_t> flags;
    void reset(int mbCols, int mbRows) {
        columns = 2 * mbCols;
        flags.assign(static_cast<size_t>(columns) * 2 * mbRows, 0);
    }
    int at(int x, int y) const { return x < 0 || y < 0 ? 0 : flags[static_cast<size_t>(y) * columns + x]; }
    // The CBPCY symbol that codes these six blocks at macroblock (mbX, mbY); records the flags.
    int symbolFor(int mbX, int mbY, const bool coded[6]) {
        int symbol = 0;
        for (int k = 0; k < 6; ++k) {
            int bit = coded[k] ? 1 : 0;
            if (k < 4) {
                const int x = 2 * mbX + (k & 1), y = 2 * mbY + (k >> 1);
                const int a = at(x, y - 1), b = at(x - 1, y - 1), c = at(x - 1, y);
                const int predicted = a == b ? c : a;
                bit ^= predicted;
                flags[static_cast<size_t>(y) * columns + x] = coded[k] ? 1 : 0;
            }
            symbol |= bit << (5 - k);
        }
        return symbol;
    }
};

// The intra picture's choices.
struct IntraOptions {
    int pqindex = 6;
    int pquant = 6;
    bool halfqp = false;
    int transacfrm = 0, transacfrm2 = 0, transdctab = 0;
    int codedPercent = 60;
    int acpredPercent = 50;
    int dcEscapePercent = 5;
    int maxDcDifferential = 6;
    CoefficientMix mix;
};

inline int IntraLumaSet(const IntraOptions& o) {
    return o.transacfrm2 == 1 ? 0 : o.transacfrm2 == 2 ? 4 : o.pqindex <= 8 ? 6 : 2;
}
inline int IntraChromaSet(const IntraOptions& o) {
    return o.transacfrm == 1 ? 1 : o.transacfrm == 2 ? 5 : o.pqindex <= 8 ? 7 : 3;
}

inline void PutTransAcFrm(BitWriter& w, int value) {
    if (value == 0)
        w.bit(0);
    else
        w.put(value == 1 ? 0b10 : 0b11, 2);
}

// The macroblock layer of an intra picture. afterCbpcy, when given, writes what follows CBPCY (Advanced: raw
// ACPRED and OVERFLAGS bits, the macroblock quantizer) and returns the macroblock's MQUANT; without it the writer
// puts the Simple/Main ACPRED bit and uses the picture quantizer.
using AfterCbpcy = std::function<int(BitWriter&, Random&, int mbX, int mbY)>;

inline void PutIntraMacroblocks(BitWriter& w, Random& rng, const IntraOptions& o, int mbCols, int mbRows,
                                const AfterCbpcy& afterCbpcy = nullptr, bool dquantFrame = false) {
    CodedFlags flags;
    flags.reset(mbCols, mbRows);
    EscapeSizes sizes;
    for (int mbY = 0; mbY < mbRows; ++mbY) {
        for (int mbX = 0; mbX < mbCols; ++mbX) {
            bool coded[6];
            for (bool& c : coded)
                c = rng.chance(o.codedPercent);
            PutCode(w, "cbpcy_i_picture", flags.symbolFor(mbX, mbY, coded));
            int mq = o.pquant;
            if (afterCbpcy)
                mq = afterCbpcy(w, rng, mbX, mbY);
            else
                w.put(rng.chance(o.acpredPercent), 1);
            for (int k = 0; k < 6; ++k) {
                const int dc = rng.range(-o.maxDcDifferential, o.maxDcDifferential);
                PutDcDifferential(w, o.transdctab * 2 + (k >= 4 ? 1 : 0), mq, dc,
                                  dc != 0 && rng.chance(o.dcEscapePercent));
                if (coded[k])
                    PutAcBlock(w, rng, k < 4 ? IntraLumaSet(o) : IntraChromaSet(o), o.mix, sizes, o.pquant,
                               dquantFrame);
            }
        }
    }
}

} // namespace vc1test
