#pragma once

#include "audio/decode/bit_reader.h"

#include <cstdint>

namespace video {

// Most-significant-bit-first reader of video headers: the audio bit reader
// (never reads past its range; a short read sets `overrun`) plus the
// Exp-Golomb codes of H.264 and HEVC. Not thread-safe.
struct BitReader : audio::BitReader {
    using audio::BitReader::BitReader;

    uint32_t readBit() { return readBits(1); }

    // ue(v): up to 31 leading zero bits; a 32nd zero sets overrun and gives 0.
    uint32_t readUe() {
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
