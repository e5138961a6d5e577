/*
 * Reads one bitplane in three steps: the INVERT bit, a short code for the mode, and the plane's
 * bits in the way that mode lays them out. Pairs and tiles are found through lookup tables that
 * share one builder, while the skip modes and the leftover edges of the tile modes share RowSkip
 * and ColumnSkip. The differential modes first store residuals in the plane, and a final pass
 * turns them into the real bits in place. Raw mode ends after the mode code and leaves the plane
 * zero.
 */
#include "video/decoders/vc1_bitplane.h"

#include "video/decoders/vc1_tables.h"

#include <mutex>

namespace video {

namespace {

struct Code {
    uint16_t code;
    uint8_t length;
};

// The index is the next k bits with the first bit highest, so a code of n bits owns 2^(k - n)
// neighbouring entries. With k = 3, code 11 (length 2, symbol 3) fills entries 6 and 7 with
// 0x20003. CodeT needs only the members code and length.
template <typename CodeT> std::vector<uint32_t> BuildLookup(int k, const CodeT* codes, int count) {
    std::vector<uint32_t> table(size_t{1} << k, static_cast<uint32_t>(0xFFFF)); // symbol -1, length 0
    for (int symbol = 0; symbol < count; ++symbol) {
        const int n = codes[symbol].length;
        // Skips unused codes and those too long for the index, for which the shift below would be
        // negative.
        if (n == 0 || n > k) continue;
        const uint32_t first = static_cast<uint32_t>(codes[symbol].code) << (k - n);
        for (uint32_t i = 0; i < (1u << (k - n)); ++i)
            table[first + i] = static_cast<uint32_t>(symbol) | (static_cast<uint32_t>(n) << 16);
    }
    return table;
}

// Symbols in mode order: raw, Norm-2, Diff-2, Norm-6, Diff-6, row-skip, column-skip.
constexpr Code kImodeCodes[7] = {{0b0000, 4}, {0b10, 2}, {0b001, 3}, {0b11, 2}, {0b0001, 4}, {0b010, 3}, {0b011, 3}};
// Pairs: bit 0 the first element, bit 1 the second.
constexpr Code kNorm2Codes[4] = {{0b0, 1}, {0b100, 3}, {0b101, 3}, {0b11, 2}};

// Returns the symbol, or -1 for an invalid code (nothing consumed).
int Lookup(Vc1BitReader& r, const std::vector<uint32_t>& table, int k) {
    const uint32_t entry = table[r.peekBits(k)];
    // The cast through int16_t turns the filler 0xFFFF back into -1.
    const int symbol = static_cast<int16_t>(entry & 0xFFFF);
    const int length = static_cast<int>((entry >> 16) & 0xFF);
    if (length == 0 || symbol < 0) return -1;
    // May set the reader's overrun flag when the code runs past the end, which is why callers test
    // overrun as well as the symbol.
    r.skipBits(static_cast<uint64_t>(length));
    return symbol;
}

// One flag bit per row: 0 leaves the row as it is, relying on the plane having been cleared, and 1
// is followed by a bit for every column in the range. columns and rows are end bounds, not counts.
void RowSkip(Vc1BitReader& r, uint8_t* plane, uint32_t stride, uint32_t columnFrom, uint32_t columns, uint32_t rowFrom,
             uint32_t rows) {
    for (uint32_t y = rowFrom; y < rows; ++y) {
        if (!r.readBits(1)) continue;
        for (uint32_t x = columnFrom; x < columns; ++x)
            plane[y * stride + x] = static_cast<uint8_t>(r.readBits(1));
    }
}

// The same with the axes swapped. An empty range, such as no leftover columns, reads no bits at
// all.
void ColumnSkip(Vc1BitReader& r, uint8_t* plane, uint32_t stride, uint32_t columnFrom, uint32_t columns,
                uint32_t rowFrom, uint32_t rows) {
    for (uint32_t x = columnFrom; x < columns; ++x) {
        if (!r.readBits(1)) continue;
        for (uint32_t y = rowFrom; y < rows; ++y)
            plane[y * stride + x] = static_cast<uint8_t>(r.readBits(1));
    }
}

} // namespace

const Vc1BitplaneTables& GetVc1BitplaneTables() {
    static const Vc1BitplaneTables tables = [] {
        Vc1BitplaneTables t;
        t.imode = BuildLookup(4, kImodeCodes, 7);
        t.norm2 = BuildLookup(3, kNorm2Codes, 4);
        // The 64 codes of the 2x3/3x2 tiles (symbol = the six tile bits), from the shared code tables.
        const Vc1CodeTableData* tiles = FindVc1CodeTable("norm6_diff6");
        // Without the shared table the lookup is still full size but holds only invalid entries,
        // so the tile modes fail cleanly instead of indexing an empty vector.
        t.norm6 =
            tiles ? BuildLookup(13, tiles->codes, static_cast<int>(tiles->count)) : BuildLookup<Code>(13, nullptr, 0);
        return t;
    }();
    return tables;
}

// The bits go to plane; of info only mode, INVERT and raw are set, and its own plane member is not
// touched here.
bool DecodeVc1Bitplane(Vc1BitReader& r, uint32_t columns, uint32_t rows, std::vector<uint8_t>& plane,
                       Vc1Bitplane& info) {
    const Vc1BitplaneTables& tables = GetVc1BitplaneTables();
    const uint32_t count = columns * rows;
    plane.assign(count, 0);
    info.mode = kVc1BitplaneRaw;
    info.INVERT = false;
    info.raw = false;

    info.INVERT = r.readBits(1);
    const int mode = Lookup(r, tables.imode, 4);
    if (mode < 0 || r.overrun) return false;
    info.mode = mode;
    // INVERT is only reported in this mode; nothing has been read yet that it could be applied to.
    if (mode == kVc1BitplaneRaw) {
        info.raw = true;
        return true;
    }
    uint8_t* p = plane.data();
    const uint32_t C = columns, R = rows;
    switch (mode) {
    case kVc1BitplaneNorm2:
    case kVc1BitplaneDiff2: {
        uint32_t i = 0;
        // An odd count sends its first element alone, so that the rest divides into pairs: 15
        // elements are 1 bit and 7 pairs.
        if (count & 1) p[i++] = static_cast<uint8_t>(r.readBits(1));
        while (i < count) {
            const int symbol = Lookup(r, tables.norm2, 3);
            if (symbol < 0 || r.overrun) return false;
            p[i++] = static_cast<uint8_t>(symbol & 1);
            if (i < count) p[i++] = static_cast<uint8_t>((symbol >> 1) & 1);
        }
        break;
    }
    case kVc1BitplaneNorm6:
    case kVc1BitplaneDiff6: {
        // Vertical tiles are used only if the height alone is a multiple of 3. A 5 x 9 plane has 6
        // of them from column 1 on, plus column 0; a 7 x 5 plane has 4 horizontal ones from column
        // 1 and row 1 on, plus column 0 and the top row.
        if (R % 3 == 0 && C % 3 != 0) {
            // Vertical tiles, 2 wide and 3 high; an odd first column is column-skip coded.
            for (uint32_t y = 0; y + 3 <= R; y += 3)
                for (uint32_t x = C & 1; x + 2 <= C; x += 2) {
                    const int s = Lookup(r, tables.norm6, 13);
                    if (s < 0 || r.overrun) return false;
                    // Tile bits run left to right, then down: bit 3 is the right element of the
                    // middle row.
                    for (int b = 0; b < 6; ++b)
                        p[(y + b / 2) * C + x + (b & 1)] = static_cast<uint8_t>((s >> b) & 1);
                }
            if (C & 1) ColumnSkip(r, p, C, 0, 1, 0, R);
        } else {
            // Horizontal tiles, 3 wide and 2 high; leftover columns, then a leftover top row, are skip coded.
            for (uint32_t y = R & 1; y + 2 <= R; y += 2)
                for (uint32_t x = C % 3; x + 3 <= C; x += 3) {
                    const int s = Lookup(r, tables.norm6, 13);
                    if (s < 0 || r.overrun) return false;
                    for (int b = 0; b < 6; ++b)
                        p[(y + b / 3) * C + x + b % 3] = static_cast<uint8_t>((s >> b) & 1);
                }
            // The leftover columns cover the full height, top row included, so the row that
            // follows starts at C % 3 and does not read the corner twice.
            ColumnSkip(r, p, C, 0, C % 3, 0, R);
            if (R & 1) RowSkip(r, p, C, C % 3, C, 0, 1);
        }
        break;
    }
    case kVc1BitplaneRowSkip:
        RowSkip(r, p, C, 0, C, 0, R);
        break;
    case kVc1BitplaneColumnSkip:
        ColumnSkip(r, p, C, 0, C, 0, R);
        break;
    default:
        return false;
    }
    // The skip modes do not test for overrun on their own, so a plane cut short is caught here.
    if (r.overrun) return false;

    // Each residual is XORed with a prediction from the elements to its left and above. Those must
    // already be final, so the pass runs in place, left to right and top to bottom.
    if (mode == kVc1BitplaneDiff2 || mode == kVc1BitplaneDiff6) {
        const uint8_t invert = info.INVERT ? 1 : 0;
        for (uint32_t y = 0; y < R; ++y)
            for (uint32_t x = 0; x < C; ++x) {
                uint8_t& e = p[y * C + x];
                if (y == 0 && x == 0)
                    e ^= invert;
                else if (y == 0)
                    e ^= p[x - 1];
                else if (x == 0)
                    e ^= p[(y - 1) * C];
                else
                    e ^= (p[y * C + x - 1] == p[(y - 1) * C + x]) ? p[y * C + x - 1] : invert;
            }
    } else if (info.INVERT) {
        for (uint8_t& e : plane)
            e ^= 1;
    }
    return true;
}

} // namespace video
