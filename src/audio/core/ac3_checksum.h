#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of AC-3 and E-AC-3 syncframes: CRC-16 with the polynomial x^16 + x^15 + x^2 + 1, most significant bit
// first, starting from 0. Over the words after the sync word of an intact syncframe (its CRC words included) it comes
// out as 0. Stateless and thread-safe (the tables are built once, on first use).
namespace audio::core {

uint16_t Ac3Crc(const uint8_t* bytes, size_t count);

// Whether every syncframe of a coded packet passes its checksum (over all of the frame after its sync word). The
// frames are walked from the packet's start while whole frames follow one another; what does not walk as frames (a
// header that is no syncframe, a frame cut short, padding after the last frame) is left to the decoder, which refuses
// what it cannot decode. False only for a whole frame whose checksum fails.
bool Ac3PacketChecksumsHold(const uint8_t* packet, size_t size);

} // namespace audio::core
