#pragma once

#include "video/decoders/vc1_picture.h"

#include <cstdint>

// The prediction side of VC-1 P and B macroblocks: reference fetches with edge replication, luma interpolation
// (bilinear in the half-sample bilinear mode, bicubic otherwise), the chroma vector with FASTUVMC, bilinear chroma,
// rounding control, and the average of the two predictions of an interpolated B macroblock. Vectors are in quarter
// samples (of luma, or of chroma for chroma vectors). Predictions are written into the output picture; residuals are
// added afterwards. Reference and output must have the same size in macroblocks (the callers check). Any thread; the
// B scratch is per thread.
namespace video {

struct Vc1Fetch {
    const uint8_t* sample; // the sample at (x, y)
    int stride;
};

// (x, y) with one sample of margin before and two after, w x h. Inside the plane: the plane itself. Otherwise the
// area is copied into scratch ((w + 3) x (h + 3) bytes, stride w + 3) with every coordinate clamped into the plane.
Vc1Fetch Vc1FetchReferenceBlock(const uint8_t* plane, int planeWidth, int planeHeight, int stride, int x, int y, int w,
                                int h, uint8_t* scratch);

// pattern: bit 0 horizontal half, bit 1 vertical half.
void Vc1BilinearLuma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int pattern,
                     int rndctrl);
// fx, fy: quarter-sample fractions 0..3.
void Vc1BicubicLuma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int fx, int fy,
                    int rndctrl);
// fx8, fy8: eighth-sample fractions 0..7 (even for VC-1 chroma).
void Vc1BilinearChroma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int fx8, int fy8,
                       int rndctrl);

// One component of the chroma vector of a luma vector.
int Vc1ChromaVectorComponent(int lumaComponent, bool fastUvmc);

// 16x16 luma and both 8x8 chroma blocks from the source macroblock (moved by the vector) into the destination
// macroblock. mvMode: the P-picture MVMODE values (0 = half-sample bilinear; others bicubic).
void Vc1MotionCompensateMb(const Vc1Picture& reference, Vc1Picture& output, int srcMbX, int srcMbY, int vx, int vy,
                           int mvMode, int rndctrl, bool fastUvmc, int dstMbX, int dstMbY);
// One 8x8 luma block b (0..3, raster order) of a 4MV macroblock.
void Vc1MotionCompensateBlock(const Vc1Picture& reference, Vc1Picture& output, int mbX, int mbY, int block, int vx,
                              int vy, int mvMode, int rndctrl);
// Both chroma blocks of a 4MV macroblock with the macroblock's luma vector.
void Vc1MotionCompensateChroma(const Vc1Picture& reference, Vc1Picture& output, int mbX, int mbY, int vx, int vy,
                               int rndctrl, bool fastUvmc);
// Forward prediction averaged with the backward one: (a + b + 1) >> 1. With FASTUVMC the backward chroma vector
// rounds its odd components away from zero (the forward one, like every other chroma vector, towards zero), as the
// reference decoder does.
void Vc1MotionCompensateInterpolated(const Vc1Picture& forward, const Vc1Picture& backward, Vc1Picture& output, int mbX,
                                     int mbY, int forwardX, int forwardY, int backwardX, int backwardY, int mvMode,
                                     int rndctrl, bool fastUvmc);

} // namespace video
