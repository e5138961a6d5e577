#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace io {

// Reads a byte range most significant bit first, as the AC-3, E-AC-3 and DTS
// bit streams are laid out. Never reads outside the range: a read that runs
// past the end sets `overrun`, leaves the position at the end and returns the
// bits it got with zeros in place of the missing low bits.
// Not thread-safe; one parser owns one reader.
struct BitReader {
    const uint8_t* data = nullptr;
    size_t size = 0;       // bytes
    uint64_t position = 0; // bits from the first byte
    bool overrun = false;

    BitReader() = default;
    BitReader(const uint8_t* bytes, size_t count) : data(bytes), size(bytes ? count : 0) {}

    uint64_t bitsLeft() const {
        uint64_t total = static_cast<uint64_t>(size) * 8;
        return position < total ? total - position : 0;
    }

    // n outside 1..32 returns 0 and reads nothing.
    uint32_t readBits(int n) {
        if (n < 1 || n > 32) return 0;
        const uint64_t total = static_cast<uint64_t>(size) * 8;
        if (position + static_cast<uint64_t>(n) <= total) {
            // Up to 39 bits are needed (7 of offset + 32); gather them in a 64-bit word.
            const size_t byte = static_cast<size_t>(position >> 3);
            uint64_t word = 0;
            if (size - byte >= 8) {
                std::memcpy(&word, data + byte, 8);
                word = __builtin_bswap64(word);
            } else {
                for (size_t i = 0; byte + i < size; ++i)
                    word |= static_cast<uint64_t>(data[byte + i]) << (56 - 8 * i);
            }
            word <<= (position & 7);
            position += static_cast<uint64_t>(n);
            return static_cast<uint32_t>(word >> (64 - n));
        }
        // Past the end: the bits that exist, then zeros.
        uint32_t value = 0;
        while (position < total) {
            value = (value << 1) | ((data[position >> 3] >> (7 - (position & 7))) & 1u);
            ++position;
            --n;
        }
        overrun = true;
        return n >= 32 ? 0 : value << n;
    }

    // Two's-complement read for n in 1..31; other n give the unsigned value.
    int32_t readSigned(int n) {
        uint32_t v = readBits(n);
        if (n < 1 || n > 31) return static_cast<int32_t>(v);
        return static_cast<int32_t>(v << (32 - n)) >> (32 - n);
    }

    void skipBits(int64_t n) {
        if (n <= 0) return;
        uint64_t total = static_cast<uint64_t>(size) * 8;
        position += static_cast<uint64_t>(n);
        if (position > total) {
            overrun = true;
            position = total;
        }
    }
};

} // namespace io
