#pragma once

#include "io/bit_reader.h"

#include <cstdint>

namespace video {

// Most-significant-bit-first reader of video headers over the audio bit
// reader's range, plus the Exp-Golomb codes of H.264 and HEVC. Never reads past
// its range: a short read sets `overrun` and returns the bits it got as a
// smaller number (not shifted up). Not thread-safe.
struct BitReader : io::BitReader {
    using io::BitReader::BitReader;

    // n outside 1..32 returns 0 and reads nothing.
    uint32_t readBits(int n) {
        if (n < 1 || n > 32) return 0;
        if (bitsLeft() >= static_cast<uint64_t>(n)) return io::BitReader::readBits(n);
        uint32_t value = 0;
        while (bitsLeft() > 0)
            value = (value << 1) | io::BitReader::readBits(1);
        overrun = true;
        return value;
    }

    // False at the end (overrun set, position kept).
    bool readBit() { return readBits(1) != 0; }

    // ue(v): up to 31 leading zero bits; a 32nd zero sets overrun and gives 0.
    uint32_t readUe() {
        if (overrun) return 0;
        int zeros = 0;
        while (readBits(1) == 0) {
            if (overrun) return 0;
            if (++zeros == 32) {
                overrun = true;
                return 0;
            }
        }
        if (zeros == 0) return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + readBits(zeros));
    }

    int32_t readSe() {
        const uint32_t k = readUe();
        const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
        return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
    }
};

} // namespace video
