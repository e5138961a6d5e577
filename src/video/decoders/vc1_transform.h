#pragma once

#include "video/decoders/vc1_picture.h"

#include <cstdint>
#include <vector>

// Sample-domain tools of the VC-1 decoder: the inverse transforms (8x8, and the 8x4, 4x8 and 4x4 transforms of
// inter residuals) and the in-loop deblocking filter of progressive pictures. Pure functions on the caller's
// buffers; any thread.
namespace video {

// In place. Input: the 64 coefficients held transposed (the coefficient of row r, column c at index 8c + r).
// Output: 64 residual samples in picture order (index 8 * row + column), signed 16-bit.
void Vc1InverseTransform8x8(int16_t* block);

// The smaller transforms read their coefficients in picture order from an 8-wide buffer (row r, column c at
// index 8r + c, starting at the sub-block's own corner) and add the result, clamped to 0..255, to the destination
// samples (8 wide x 4 high, 4 x 8, 4 x 4).
void Vc1InverseTransform8x4Add(const int16_t* coefficients, uint8_t* destination, int stride);
void Vc1InverseTransform4x8Add(const int16_t* coefficients, uint8_t* destination, int stride);
void Vc1InverseTransform4x4Add(const int16_t* coefficients, uint8_t* destination, int stride);

// Adds an 8x8 residual (picture order) to the destination, clamping to 0..255.
void Vc1AddResidual8x8(const int16_t* residual, uint8_t* destination, int stride);

// Filters `length` (4, 8 or 16) sample pairs across one edge. `first` is the first sample behind the edge (P5 of
// the first pair); P4 is at first[-across], P1 at first[-4 * across], P8 at first[3 * across]; the next pair is
// `along` further. Groups of four pairs are decided by their third pair.
void Vc1FilterEdgeSegment(uint8_t* first, int along, int across, int length, int pquant);

// Every 8x8 block edge inside the picture (borders excluded), in the order: horizontal edges macroblock by
// macroblock, then vertical edges. I and B pictures, and P pictures without block information.
void Vc1LoopFilterPicture(Vc1Picture& picture, int pquant);

// What the P-picture loop filter needs of one macroblock (filled by the P macroblock layer).
struct Vc1MbFilterInfo {
    // Block k (0-3 luma, 4 Cb, 5 Cr) at bits 4k..4k+3: bit 3 top-left, 2 top-right, 1 bottom-left, 0 bottom-right
    // 4x4 quarter carries coefficients.
    uint32_t codedMask = 0;
    // Block k's transform type at bits 4k..4k+3: 0 8x8, 3 8x4, 6 4x8, 7 4x4.
    uint32_t transformTypes = 0;
    // Bits 0-3: luma block k intra; bits 4 and 5: Cb and Cr intra.
    uint8_t intraFlags = 0;
    int16_t chromaMvX = 0, chromaMvY = 0;
};

// The luma-block arrays of the P picture: one entry per 8x8 block with a border row on top and a border column on
// the left; block b of macroblock (x, y) at row 2y + (b >> 1) + 1, column 2x + (b & 1) + 1.
struct Vc1BlockArrays {
    const int16_t* mvX = nullptr;
    const int16_t* mvY = nullptr;
    const uint8_t* intra = nullptr;
    uint32_t stride = 0;
};

// The P-picture filter: an edge is filtered where a block is intra, the vectors differ or coefficients were coded
// next to it; transform-internal edges where the transform type has them. Falls back to Vc1LoopFilterPicture when
// the records are not one per macroblock or an array is missing. With VC1_LF_STATS set, one statistics line per
// picture goes to standard error.
void Vc1LoopFilterInter(Vc1Picture& picture, int pquant, const std::vector<Vc1MbFilterInfo>& records,
                        const Vc1BlockArrays& blocks);

} // namespace video
