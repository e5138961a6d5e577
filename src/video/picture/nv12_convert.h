#pragma once

#include <cstddef>
#include <cstdint>

// NV12 pictures in system memory turned into the payload of a VideoFrame.
//
// Source layout of both functions: a luma plane of allocHeight rows, rowPitch bytes apart, followed at
// allocHeight × rowPitch by the interleaved U, V plane of (allocHeight + 1) / 2 rows, rowPitch bytes apart, where
// rowPitch = max(stride, allocWidth). Only the top-left width × height area is visible; chroma is subsampled 2 × 2.
//
// The conversions are pure functions; any thread. Failures (missing buffers, sizes that do not fit) are false
// results with nothing written.
namespace video {

struct ColourFlags {
    bool bt709 = true;      // false: BT.601
    bool fullRange = false; // false: limited (16-235)
};

enum class ChromaLayout {
    Nv12,     // (allocHeight + 1) / 2 rows of rowPitch bytes, a U, V pair for each 2 x 2 pixels
    PerRow,   // allocHeight rows of rowPitch bytes, a U, V pair for each two pixels of a row (NV16)
    PerPixel, // allocHeight rows of 2 x rowPitch bytes, a U, V pair for every pixel (NV24)
};

// A tight NV12 copy of the visible area (height rows of width luma bytes, then height / 2 rows of width bytes of
// U, V) for windows that convert on the graphics card. Refuses odd sizes.
bool CopyNv12Cropped(const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight, size_t stride,
                     uint32_t width, uint32_t height, uint8_t* dst, size_t dstSize);

// RGBA (alpha 255, width × 4 bytes per row) of the visible area, fixed-point 16.16 with the coefficients of the
// colour flags. Odd sizes are fine, as long as a row has room for the U, V pair of the last column (a row pitch of
// at least the width rounded up to even). threads 0 = automatic: one thread, or for pictures of 524 288 pixels or more
// the processors the process may run on (at most 8). chromaLayout: how the U, V plane after the luma is laid out. The extra
// threads are a fixed set started on first need and kept until the program ends; a conversion that finds them busy
// waits for its turn, and all of its rows are done when the call returns.
bool Nv12ToRgba(const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight, size_t stride,
                uint32_t width, uint32_t height, ColourFlags colours, uint8_t* dst, size_t dstSize, int threads,
                ChromaLayout chromaLayout = ChromaLayout::Nv12);

// The same conversion of a picture whose chroma lies in planes of its own (I420): luma rows lumaPitch bytes apart,
// U and V planes of (height + 1) / 2 rows chromaPitch bytes apart, a sample per two pixels of a row (the last one
// of an odd width included). Byte for byte what Nv12ToRgba gives for the same samples interleaved, without
// interleaving them first. lumaSize and chromaSize (each plane) are checked against what the rows reach; threads as
// for Nv12ToRgba.
bool I420ToRgba(const uint8_t* luma, size_t lumaSize, size_t lumaPitch, const uint8_t* planeU, const uint8_t* planeV,
                size_t chromaSize, size_t chromaPitch, uint32_t width, uint32_t height, ColourFlags colours,
                uint8_t* dst, size_t dstSize, int threads);

// Nv12ToRgba on one thread with plain code, a pixel at a time: the reference the vectorised rows must equal byte for
// byte. Nv12ToRgba takes the vectorised rows when the processor has them (AVX2, asked once), the plain ones otherwise.
bool Nv12ToRgbaPlain(const uint8_t* src, size_t srcSize, uint32_t allocWidth, uint32_t allocHeight, size_t stride,
                     uint32_t width, uint32_t height, ColourFlags colours, uint8_t* dst, size_t dstSize,
                     ChromaLayout chromaLayout = ChromaLayout::Nv12);
bool Nv12VectorRowsAvailable();

// How many threads Nv12ToRgba uses for a picture (threads as given to it).
int Nv12ConversionThreads(uint32_t width, uint32_t height, int threads);

// The most threads an automatic conversion (threads 0) uses from now on; 0 (the default) leaves it to the processors
// the process may run on. A program asked to decode on one thread converts on one thread too. Any thread.
void SetNv12ConversionThreadLimit(int threads);

// How many helper threads the conversion has started since the program began (they are started once).
uint64_t Nv12ConversionThreadsStarted();

// GPU NV12 conversion: set by a video window whose conversion pass works; decoders then hand over nv12 pictures,
// otherwise rgba. Plain flag, any thread; starts cleared.
void SetGpuConvertsNv12(bool enabled);
bool GpuConvertsNv12();

} // namespace video
