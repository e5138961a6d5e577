#pragma once

#include <cstddef>
#include <cstdint>

// Frame lengths of framed compressed audio streams (ADTS and LATM AAC, AC-3
// and E-AC-3, MPEG audio), read from the frame header at the first byte of a
// buffer: pure byte parsing, used to cut a byte stream into whole frames
// before they go to a decoder. Stateless and thread-safe.
//
// Each returns > 0 for the length in bytes of the frame starting at p (header
// included), 0 when more than the n bytes at hand are needed to tell, and -1
// when no frame of that kind starts at p. None reads beyond p[n - 1].
namespace audio::core {

// A/52 (AC-3) nominal bit rates in kbit/s by frmsizecod / 2; shared with the AC-3 decoder's header parser.
inline constexpr int kAc3BitRatesKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                             192, 224, 256, 320, 384, 448, 512, 576, 640};

int AdtsFrameLengthAt(const uint8_t* p, size_t n);
int LatmFrameLengthAt(const uint8_t* p, size_t n);
// AC-3 (bsid up to 10) and E-AC-3 (bsid above 10) alike.
int Ac3FrameLengthAt(const uint8_t* p, size_t n);
int MpegAudioFrameLengthAt(const uint8_t* p, size_t n);

} // namespace audio::core
