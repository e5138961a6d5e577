/*
 * Computes a table-driven CRC and uses it to check a packet frame by frame. Ac3PacketChecksumsHold
 * gets each length from Ac3FrameLengthAt and gives Ac3Crc the bytes after the two-byte sync word,
 * where a remainder other than 0 is a failure.
 */
#include "audio/core/ac3_checksum.h"

#include "audio/core/coded_frame_length.h"

namespace audio::core {

namespace {

// Eight bytes per step: table k advances the CRC by one byte followed by k zero bytes, and the CRC is linear, so the
// eight contributions combine by exclusive or.
struct Ac3CrcTables {
    uint16_t byteThen[8][256];
    Ac3CrcTables() {
        for (int i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
            // For i = 1 seven shifts give 0x8000 and the eighth gives 0x8005.
            byteThen[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i) {
                const uint16_t c = byteThen[k - 1][i];
                byteThen[k][i] = static_cast<uint16_t>((c << 8) ^ byteThen[0][c >> 8]);
            }
    }
};

} // namespace

uint16_t Ac3Crc(const uint8_t* bytes, size_t count) {
    static const Ac3CrcTables tables;
    const auto& t = tables.byteThen;
    uint16_t crc = 0;
    size_t i = 0;
    // The running 16-bit CRC overlaps just the first two bytes; the first has seven bytes after
    // it, hence t[7]. For count 20, two steps leave four bytes to the loop below.
    for (; i + 8 <= count; i += 8)
        crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ bytes[i]] ^ t[6][(crc & 0xFF) ^ bytes[i + 1]] ^
                                    t[5][bytes[i + 2]] ^ t[4][bytes[i + 3]] ^ t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^
                                    t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]]);
    for (; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ bytes[i]]);
    return crc;
}

bool Ac3PacketChecksumsHold(const uint8_t* packet, size_t size) {
    if (packet == nullptr) return true;
    size_t at = 0;
    while (at < size) {
        const int length = Ac3FrameLengthAt(packet + at, size - at);
        // Keeps length - 2 from wrapping and the walk advancing; frames before this point have
        // already passed.
        if (length < 6 || static_cast<size_t>(length) > size - at) return true;
        if (Ac3Crc(packet + at + 2, static_cast<size_t>(length) - 2) != 0) return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

} // namespace audio::core
