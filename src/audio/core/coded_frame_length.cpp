/*
 * Each parser rejects a sync mismatch from the first byte on, waits for the bytes holding the
 * length, then decodes it, so a caller can retry with more data.
 */
#include "audio/core/coded_frame_length.h"

#include "audio/core/mpeg_audio_header.h"

namespace audio::core {

int AdtsFrameLengthAt(const uint8_t* p, size_t n) {
    if (n < 2) return n == 1 && p[0] != 0xFF ? -1 : 0;
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return -1;
    if (n < 6) return 0;
    int length = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    return length > 7 ? length : -1;
}

int LatmFrameLengthAt(const uint8_t* p, size_t n) {
    if (n < 2) return n == 1 && p[0] != 0x56 ? -1 : 0;
    if (p[0] != 0x56 || (p[1] & 0xE0) != 0xE0) return -1;
    if (n < 3) return 0;
    int length = ((p[1] & 0x1F) << 8) | p[2];
    // The 13-bit field leaves out the three header bytes.
    return length > 0 ? length + 3 : -1;
}

int Ac3FrameLengthAt(const uint8_t* p, size_t n) {
    if (n < 2) return n == 1 && p[0] != 0x0B ? -1 : 0;
    if (p[0] != 0x0B || p[1] != 0x77) return -1;
    if (n < 6) return 0;
    const int bsid = p[5] >> 3;
    // The field counts 16-bit words minus one, so 0 means 2 bytes.
    if (bsid > 10) return (((p[2] & 7) << 8) | p[3]) * 2 + 2;
    const int fscod = p[4] >> 6, code = p[4] & 0x3F;
    // Code 37 halves to 18, the table's last index.
    if (fscod == 3 || code > 37) return -1;
    const int kbps = kAc3BitRatesKbps[code / 2];
    if (fscod == 0) return kbps * 4;
    if (fscod == 2) return kbps * 6;
    // At 44.1 kHz the division rounds down and odd codes add a word: 32 kbit/s gives 69 words, 138
    // bytes, or 140 when odd.
    return (kbps * 1000 * 1536 / 44100 / 16 + (code & 1)) * 2;
}

int MpegAudioFrameLengthAt(const uint8_t* p, size_t n) {
    if (n < 2) return n == 1 && p[0] != 0xFF ? -1 : 0;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return -1;
    if (n < 3) return 0;
    const uint32_t length = MpegAudioFrameLength(p);
    return length > 0 ? static_cast<int>(length) : -1;
}

} // namespace audio::core
