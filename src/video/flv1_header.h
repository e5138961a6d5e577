#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

// The start of a Sorenson H.263 (FLV1) picture: enough to learn the picture
// size and type of a packet without decoding it. Pure function; false when
// the picture start code or the version is wrong, the size code is reserved,
// or the packet ends inside the header.
struct Flv1PictureHeader {
    int32_t version = 0;
    int32_t width = 0, height = 0;
    int32_t pictureType = 0; // 0 intra, 1 inter, 2 disposable inter
};

bool ParseFlv1PictureHeader(const uint8_t* bytes, size_t size, Flv1PictureHeader& header);

} // namespace video
