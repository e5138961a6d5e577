#pragma once

#include <cstdint>
#include <vector>

namespace video {

// One decoded 4:2:0 VC-1 picture in system memory. Sizes are the luma size rounded up to whole macroblocks; the luma
// row stride is `width`, the chroma stride `width / 2`. mvX/mvY hold one vector per macroblock (quarter samples),
// zero in intra pictures. Pictures are moved, never copied, by the decoder; one thread owns a picture.
struct Vc1Picture {
    uint32_t width = 0, height = 0;
    uint32_t mbCols = 0, mbRows = 0;
    std::vector<uint8_t> y, u, v;
    std::vector<int16_t> mvX, mvY;
    // Where motion compensation replicates the reference's edge samples, in luma samples: 0 = the full size. The
    // Advanced profile replicates beyond the coded size.
    uint32_t edgeWidth = 0, edgeHeight = 0;
};

} // namespace video
