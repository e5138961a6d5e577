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
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.length < b.length; });
    VlcTable table;
    table.firstLevel.assign(4096, -1);
    for (const Entry& e : entries) {
        table.longestLength = std::max(table.longestLength, e.length);
        if (e.length <= 12) {
            const uint32_t first = (e.code & ((1u << e.length) - 1)) << (12 - e.length);
            const uint32_t count = 1u << (12 - e.length);
            for (uint32_t i = 0; i < count; ++i)
                if (table.firstLevel[first + i] < 0) table.firstLevel[first + i] = (e.symbol << 5) | e.length;
        } else {
            const uint32_t mask = e.length == 32 ? 0xFFFFFFFFu : ((1u << e.length) - 1);
            table.longCodes.emplace(VlcTable::LongKey(e.length, e.code & mask), e.symbol);
        }
    }
    return table;
}

template <typename Code> std::vector<Entry> Collect(const Code* codes, size_t count) {
    std::vector<Entry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (codes[i].length > 0 && codes[i].length <= 32)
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
