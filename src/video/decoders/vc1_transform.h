#pragma once

#include "video/decoders/vc1_picture.h"

#include <cstdint>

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

} // namespace video
