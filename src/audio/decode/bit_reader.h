#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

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
        uint64_t total = static_cast<uint64_t>(size) * 8;
        uint32_t value = 0;
        int got = 0;
        while (got < n) {
            if (position >= total) {
                overrun = true;
                position = total;
                return n - got >= 32 ? 0 : value << (n - got);
            }
            uint32_t byte = data[position >> 3];
            int bitInByte = static_cast<int>(position & 7);
            int available = 8 - bitInByte;
            int take = n - got < available ? n - got : available;
            uint32_t bits = (byte >> (available - take)) & ((1u << take) - 1u);
            value = take == 32 ? bits : (value << take) | bits;
            got += take;
            position += static_cast<uint64_t>(take);
        }
        return value;
    }

    // Two's-complement read for n in 1..31; other n give the unsigned value.
    int32_t readSigned(int n) {
        uint32_t v = readBits(n);
        if (n < 1 || n > 31) return static_cast<int32_t>(v);
        if (v & (1u << (n - 1))) return static_cast<int32_t>(v) - static_cast<int32_t>(1u << n);
        return static_cast<int32_t>(v);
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

} // namespace audio
