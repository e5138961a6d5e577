#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace video {

// A variable-length-code table of the program's own decoders: codes of up to 12 bits resolve through one
// 4096-entry lookup on the next 12 bits of the stream, longer codes (13 to 32 bits) through a map keyed by
// (length, code). The symbol of a code is its position in the list the table was built from. A table is a plain
// value, built once and then only read (several threads may read it at once).
struct VlcTable {
    // (symbol << 5) | length for a code of at most 12 bits starting with these 12 bits, else -1. Entries are 16 bits
    // wide so that the tables in use stay in the nearest cache: symbols are below kMaxSymbols.
    static constexpr int kMaxSymbols = 512;
    std::vector<int16_t> firstLevel;
    // Key: (length << 32) | code.
    std::unordered_map<uint64_t, int32_t> longCodes;
    int longestLength = 0;
    // Codes longer than 12 bits whose first 12 bits are p, when they are at most 12 + kMaxSecondBits long: the
    // firstLevel entry at p is -2 - i for second-level table i, which holds (symbol << 6) | length (or -1) for every
    // value of the next `bits` bits. The long codes stay in longCodes as well.
    static constexpr int kMaxSecondBits = 10;
    struct SecondLevel {
        uint32_t offset = 0;
        int bits = 0;
    };
    std::vector<SecondLevel> secondTables;
    std::vector<int16_t> secondLevel;

    static uint64_t LongKey(int length, uint32_t code) { return (static_cast<uint64_t>(length) << 32) | code; }
};

struct VlcCode16 {
    uint16_t code;
    uint8_t length;
};
struct VlcCode32 {
    uint32_t code;
    uint8_t length;
};

// Entries with length 0 or above 32, and those from position kMaxSymbols on, are left out (their symbol number stays
// taken). Among codes that collide the shorter one wins, then the earlier one.
VlcTable BuildVlcTable(const VlcCode16* codes, size_t count);
VlcTable BuildVlcTable(const VlcCode32* codes, size_t count);

} // namespace video
