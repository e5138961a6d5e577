/*
 * Turns a list of codes into the lookup tables that decoders read. Both public overloads pass
 * through Collect, which widens the codes to one entry type and numbers them by position, and then
 * Build. Build fills the 12-bit table and the map of long codes first, because the second-level
 * tables may only take prefixes that no short code has claimed.
 */
#include "video/decoders/vlc_table.h"

#include <algorithm>

namespace video {

namespace {

struct Entry {
    uint32_t code;
    int length;
    int symbol;
};

VlcTable Build(std::vector<Entry> entries) {
    // Shortest first, with ties in table order. The fills below write only to slots that are still
    // negative, so this order decides which of two colliding codes wins.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.length < b.length; });
    VlcTable table;
    table.firstLevel.assign(4096, -1);
    for (const Entry& e : entries) {
        table.longestLength = std::max(table.longestLength, e.length);
        if (e.length <= 12) {
            // A short code owns every 12-bit value that starts with it: code 101 of length 3 gives
            // first = 5 << 9 = 2560 and count = 512, so slots 2560 to 3071.
            const uint32_t first = (e.code & ((1u << e.length) - 1)) << (12 - e.length);
            const uint32_t count = 1u << (12 - e.length);
            for (uint32_t i = 0; i < count; ++i)
                if (table.firstLevel[first + i] < 0)
                    table.firstLevel[first + i] = static_cast<int16_t>((e.symbol << 5) | e.length);
        } else {
            // Length 32 has its own mask because shifting a 32-bit value by 32 is undefined.
            // emplace keeps an existing key, so the earlier of two equal codes stays.
            const uint32_t mask = e.length == 32 ? 0xFFFFFFFFu : ((1u << e.length) - 1);
            table.longCodes.emplace(VlcTable::LongKey(e.length, e.code & mask), e.symbol);
        }
    }
    // Second-level tables for the 12-bit prefixes that only long codes start with.
    std::vector<int> deepest(4096, 0);
    for (const Entry& e : entries)
        if (e.length > 12) {
            const uint32_t prefix = (e.code >> (e.length - 12)) & 4095u;
            deepest[prefix] = std::max(deepest[prefix], e.length - 12);
        }
    for (uint32_t prefix = 0; prefix < 4096; ++prefix) {
        const int bits = deepest[prefix];
        // Prefixes with a tail of more than kMaxSecondBits, or already held by a short code, get
        // no second table; their codes are found only in longCodes.
        if (bits == 0 || bits > VlcTable::kMaxSecondBits || table.firstLevel[prefix] != -1) continue;
        const uint32_t offset = static_cast<uint32_t>(table.secondLevel.size());
        table.secondLevel.resize(offset + (size_t{1} << bits), -1);
        for (const Entry& e : entries) // shortest first, then in table order
            if (e.length > 12 && ((e.code >> (e.length - 12)) & 4095u) == prefix) {
                const int rest = e.length - 12;
                const uint32_t tail = e.code & ((1u << rest) - 1);
                // With bits = 4, a 14-bit code has rest = 2, so its tail moves up by 2 and fills 4
                // slots.
                const uint32_t first = tail << (bits - rest), count = 1u << (bits - rest);
                for (uint32_t i = 0; i < count; ++i)
                    if (table.secondLevel[offset + first + i] < 0)
                        table.secondLevel[offset + first + i] = static_cast<int16_t>((e.symbol << 6) | e.length);
            }
        // The index is taken before the push below, so the first table is stored as -2 and stays
        // distinct from the empty mark -1.
        table.firstLevel[prefix] = static_cast<int16_t>(-2 - static_cast<int>(table.secondTables.size()));
        table.secondTables.push_back({offset, bits});
    }
    return table;
}

template <typename Code> std::vector<Entry> Collect(const Code* codes, size_t count) {
    std::vector<Entry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (codes[i].length > 0 && codes[i].length <= 32 && i < static_cast<size_t>(VlcTable::kMaxSymbols))
            entries.push_back({static_cast<uint32_t>(codes[i].code), codes[i].length, static_cast<int>(i)});
    return entries;
}

} // namespace

VlcTable BuildVlcTable(const VlcCode16* codes, size_t count) {
    return Build(Collect(codes, count));
}

VlcTable BuildVlcTable(const VlcCode32* codes, size_t count) {
    return Build(Collect(codes, count));
}

} // namespace video
