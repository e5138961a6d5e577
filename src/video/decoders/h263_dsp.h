#pragma once

#include <cstdint>

// The sample work the H.263-family decoders (FLV1 and the MS-MPEG4 family) share: inverse transforms of 8 x 8
// coefficient blocks and half-sample motion compensation of 8 x 8 blocks. Pure functions on caller buffers; any
// thread (the cosine table is built once under thread-safe static initialisation).
namespace video {

// Integer inverse DCT in two passes: SimpleIdctRow on each of the 8 rows (in place), then one column pass per
// column that writes (Put) or adds (Add) the clamped samples into a destination column, stride bytes apart.
void SimpleIdctRow(int16_t* row);
void SimpleIdctColumnPut(const int16_t* column, uint8_t* destination, int stride);
void SimpleIdctColumnAdd(const int16_t* column, uint8_t* destination, int stride);
// The column pass over all 8 columns of a block after its row passes, in place, results shifted but not clamped.
void SimpleIdctColumns(int16_t* block);
// Both passes over a whole block (row-major coefficients, modified in place), writing or adding 8 x 8 samples.
void SimpleIdctPut(int16_t* block, uint8_t* destination, int stride);
void SimpleIdctAdd(int16_t* block, uint8_t* destination, int stride);

// Both passes with every result clamped into a sample and written (Put) or added (Add) into 8 x 8 samples: the
// samples of SimpleIdctRow on each row, SimpleIdctColumns and clamping, computed faster (rows of zeros passed over,
// the column pass in 32 bits on vector lanes when no sum can overflow them). The block is left changed.
void IdctPutClamped(int16_t* block, uint8_t* destination, int stride);
void IdctAddClamped(int16_t* block, uint8_t* destination, int stride);

// Sets the 64 coefficients of a block to zero.
void ClearBlock(int16_t* block);
// H.263 inverse quantisation of coefficients 1 to 63 in place: v * qmul + qadd for v > 0, v * qmul - qadd for
// v < 0, kept in 16 bits; zeros and the DC stay as they are.
void DequantiseBlock(int16_t* block, int qmul, int qadd);

// Floating-point inverse DCT of 64 row-major coefficients, in place; results rounded half away from zero and not
// clamped.
void FloatIdct8x8(int16_t* block);

// Predicts an 8 x 8 block at (x, y) of destination from source position (sourceX, sourceY) of a plane of
// width x height samples (row stride = width): half-sample flags bit 0 horizontal, bit 1 vertical; noRounding
// rounds halves down. Reads outside the plane repeat its edge samples.
void MotionCompensate8x8(uint8_t* destination, int stride, int x, int y, const uint8_t* source, int width, int height,
                         int sourceX, int sourceY, int halfFlags, bool noRounding);
// The same over a plane of sourceStride bytes per row whose edge lies at width x height (samples beyond it, such as
// the padding of partial macroblocks, are never read).
void MotionCompensate8x8Edge(uint8_t* destination, int stride, int x, int y, const uint8_t* source, int sourceStride,
                             int width, int height, int sourceX, int sourceY, int halfFlags, bool noRounding);
// The same for a 16 x 16 block: the samples of the four 8 x 8 blocks it covers, predicted with one vector.
void MotionCompensate16x16Edge(uint8_t* destination, int stride, int x, int y, const uint8_t* source,
                               int sourceStride, int width, int height, int sourceX, int sourceY, int halfFlags,
                               bool noRounding);

} // namespace video
