#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One decoded 4:2:0 picture of the H.263-family decoders in system memory: a luma plane of width x height samples
// (width is the row stride) and two chroma planes of half the size each. Both sizes are multiples of 16 (whole
// macroblocks); the visible picture is the top-left part. A plain value; not thread-safe.
namespace video {

struct PlanarPicture {
    uint32_t width = 0, height = 0;
    uint32_t mbCols = 0, mbRows = 0;
    std::vector<uint8_t> y, u, v;

    // Sizes the picture for whole macroblocks of the given luma size (rounded up to 16); new luma bytes take
    // lumaFill, new chroma bytes 128.
    void allocate(uint32_t lumaWidth, uint32_t lumaHeight, uint8_t lumaFill) {
        width = (lumaWidth + 15) & ~15u;
        height = (lumaHeight + 15) & ~15u;
        mbCols = width / 16;
        mbRows = height / 16;
        y.resize(static_cast<size_t>(width) * height, lumaFill);
        u.resize(static_cast<size_t>(width / 2) * (height / 2), 128);
        v.resize(static_cast<size_t>(width / 2) * (height / 2), 128);
    }
};

} // namespace video
