#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

// The picture header of a Sorenson H.263 (FLV1) packet: the picture size and type, and where the macroblock data
// starts. Used by the FLV source to learn a film's size and by the FLV1 decoder before every picture. Pure
// function; false when the picture start code or the version is wrong, the size code is reserved, a size is zero,
// or the packet ends inside the header.
struct Flv1PictureHeader {
    int32_t version = 0; // 0 or 1: the form of escaped coefficients
    int32_t temporalReference = 0;
    int32_t width = 0, height = 0;
    int32_t pictureType = 0; // 0 intra, 1 inter, 2 and 3 disposable inter
    bool disposable = false;
    bool deblocking = false; // the stream's flag; no deblocking filter is applied
    int32_t quantiser = 0;   // 5-bit initial quantiser
    uint64_t headerBits = 0; // macroblock data starts at this bit
};

bool ParseFlv1PictureHeader(const uint8_t* bytes, size_t size, Flv1PictureHeader& header);

} // namespace video
