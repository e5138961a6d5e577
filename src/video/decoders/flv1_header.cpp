/*
 * Reads a packet's leading fields strictly in stream order, since the size code decides how many
 * bits follow it, and leaves the bit position from which DecodeFlv1Picture goes on.
 */
#include "video/decoders/flv1_header.h"

#include "video/decoders/video_bit_reader.h"

namespace video {

// Fields are stored as they are read, so a false return can leave header partly overwritten.
bool ParseFlv1PictureHeader(const uint8_t* bytes, size_t size, Flv1PictureHeader& header) {
    // Four bytes end one bit short of the size code, so longer truncated packets are left to the
    // overrun test at the end.
    if (!bytes || size < 4) return false;
    BitReader r(bytes, size);
    if (r.readBits(17) != 1) return false;
    header.version = static_cast<int32_t>(r.readBits(5));
    if (header.version > 1) return false;
    header.temporalReference = static_cast<int32_t>(r.readBits(8));
    static const int32_t kSizes[][2] = {{352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};
    const uint32_t code = r.readBits(3);
    if (code == 0) {
        header.width = static_cast<int32_t>(r.readBits(8));
        header.height = static_cast<int32_t>(r.readBits(8));
    } else if (code == 1) {
        header.width = static_cast<int32_t>(r.readBits(16));
        header.height = static_cast<int32_t>(r.readBits(16));
    } else if (code <= 6) {
        // Codes 2 to 6 index the table from 0: code 3 gives 176 x 144.
        header.width = kSizes[code - 2][0];
        header.height = kSizes[code - 2][1];
    } else {
        return false;
    }
    if (header.width == 0 || header.height == 0) return false;
    header.pictureType = static_cast<int32_t>(r.readBits(2));
    header.disposable = header.pictureType >= 2;
    header.deblocking = r.readBit();
    header.quantiser = static_cast<int32_t>(r.readBits(5));
    // Extra information: bytes announced by a 1 bit each, ended by a 0 bit.
    while (!r.overrun && r.readBit())
        r.skipBits(8);
    // With a table size and no extra bytes this is 17 + 5 + 8 + 3 + 2 + 1 + 5 + 1 = 42.
    header.headerBits = r.position;
    return !r.overrun;
}

} // namespace video
