#include "video/decoders/vc1_motion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace video {

namespace {

inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Taps over p[-1], p[0], p[1], p[2] and the shift of each quarter-sample fraction.
constexpr int kTaps[4][4] = {{0, 64, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
constexpr int kShift[4] = {6, 6, 4, 6};
constexpr int kCombinedShift[4] = {0, 5, 1, 5};

inline int Tap(const uint8_t* p, int step, int fraction) {
    const int* t = kTaps[fraction];
    return t[0] * p[-step] + t[1] * p[0] + t[2] * p[step] + t[3] * p[2 * step];
}

} // namespace

Vc1Fetch Vc1FetchReferenceBlock(const uint8_t* plane, int planeWidth, int planeHeight, int stride, int x, int y, int w,
                                int h, uint8_t* scratch) {
    if (x >= 1 && y >= 1 && x + w + 2 <= planeWidth && y + h + 2 <= planeHeight)
        return {plane + static_cast<std::ptrdiff_t>(y) * stride + x, stride};
    const int scratchStride = w + 3;
    for (int row = 0; row < h + 3; ++row) {
        const int sy = std::clamp(y - 1 + row, 0, planeHeight - 1);
        const uint8_t* line = plane + static_cast<std::ptrdiff_t>(sy) * stride;
        for (int col = 0; col < w + 3; ++col)
            scratch[row * scratchStride + col] = line[std::clamp(x - 1 + col, 0, planeWidth - 1)];
    }
    return {scratch + scratchStride + 1, scratchStride};
}

void Vc1BilinearLuma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int pattern,
                     int rndctrl) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < w; ++x) {
            switch (pattern & 3) {
            case 0:
                d[x] = s[x];
                break;
            case 1:
                d[x] = static_cast<uint8_t>((s[x] + s[x + 1] + 1 - rndctrl) >> 1);
                break;
            case 2:
                d[x] = static_cast<uint8_t>((s[x] + s[x + srcStride] + 1 - rndctrl) >> 1);
                break;
            default:
                d[x] = static_cast<uint8_t>((s[x] + s[x + 1] + s[x + srcStride] + s[x + srcStride + 1] + 2 - rndctrl) >>
                                            2);
                break;
            }
        }
    }
}

void Vc1BicubicLuma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int fx, int fy,
                    int rndctrl) {
    fx &= 3;
    fy &= 3;
    if (fx == 0 && fy == 0) {
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + y * dstStride, src + y * srcStride, static_cast<size_t>(w));
        return;
    }
    if (fy == 0) {
        const int shift = kShift[fx], round = (1 << (shift - 1)) - rndctrl;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[y * dstStride + x] = Clamp255((Tap(src + y * srcStride + x, 1, fx) + round) >> shift);
        return;
    }
    if (fx == 0) {
        const int shift = kShift[fy], round = (1 << (shift - 1)) - (1 - rndctrl);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                dst[y * dstStride + x] = Clamp255((Tap(src + y * srcStride + x, srcStride, fy) + round) >> shift);
        return;
    }
    const int s = (kCombinedShift[fx] + kCombinedShift[fy]) / 2;
    const int roundV = (1 << (s - 1)) - 1 + rndctrl;
    const int columns = w + 3;
    std::vector<int16_t> temp(static_cast<size_t>(columns) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < columns; ++c)
            temp[static_cast<size_t>(y * columns + c)] =
                static_cast<int16_t>((Tap(src + y * srcStride + c - 1, srcStride, fy) + roundV) >> s);
    const int* t = kTaps[fx];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int16_t* p = temp.data() + y * columns + x + 1;
            const int sum = t[0] * p[-1] + t[1] * p[0] + t[2] * p[1] + t[3] * p[2];
            dst[y * dstStride + x] = Clamp255((sum + 64 - rndctrl) >> 7);
        }
}

void Vc1BilinearChroma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int fx8, int fy8,
                       int rndctrl) {
    if (fx8 == 0 && fy8 == 0) {
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + y * dstStride, src + y * srcStride, static_cast<size_t>(w));
        return;
    }
    const int a = (8 - fx8) * (8 - fy8), b = fx8 * (8 - fy8), c = (8 - fx8) * fy8, d = fx8 * fy8;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcStride;
        for (int x = 0; x < w; ++x)
            dst[y * dstStride + x] = Clamp255(
                (a * s[x] + b * s[x + 1] + c * s[x + srcStride] + d * s[x + srcStride + 1] + 32 - 4 * rndctrl) >> 6);
    }
}

int Vc1ChromaVectorComponent(int v, bool fastUvmc) {
    int c = (v + ((v & 3) == 3 ? 1 : 0)) >> 1;
    if (fastUvmc && (c & 1)) c += c < 0 ? 1 : -1;
    return c;
}

namespace {

void PredictLuma(const Vc1Picture& ref, uint8_t* dst, int dstStride, int x, int y, int size, int vx, int vy, int mvMode,
                 int rndctrl) {
    uint8_t scratch[19 * 19];
    const int w = static_cast<int>(ref.edgeWidth ? std::min(ref.edgeWidth, ref.width) : ref.width);
    const int h = static_cast<int>(ref.edgeHeight ? std::min(ref.edgeHeight, ref.height) : ref.height);
    const Vc1Fetch f = Vc1FetchReferenceBlock(ref.y.data(), w, h, static_cast<int>(ref.width), x + (vx >> 2),
                                              y + (vy >> 2), size, size, scratch);
    if (mvMode == 0)
        Vc1BilinearLuma(dst, dstStride, f.sample, f.stride, size, size, ((vx >> 1) & 1) | (((vy >> 1) & 1) << 1),
                        rndctrl);
    else
        Vc1BicubicLuma(dst, dstStride, f.sample, f.stride, size, size, vx & 3, vy & 3, rndctrl);
}

// awayFromZero: the odd chroma components of FASTUVMC move away from zero instead of towards it.
void PredictChroma(const Vc1Picture& ref, Vc1Picture& out, int srcMbX, int srcMbY, int vx, int vy, int rndctrl,
                   bool fastUvmc, int dstMbX, int dstMbY, bool awayFromZero = false) {
    int cx = Vc1ChromaVectorComponent(vx, fastUvmc && !awayFromZero);
    int cy = Vc1ChromaVectorComponent(vy, fastUvmc && !awayFromZero);
    if (fastUvmc && awayFromZero) {
        if (cx & 1) cx += cx < 0 ? -1 : 1;
        if (cy & 1) cy += cy < 0 ? -1 : 1;
    }
    const int cw = static_cast<int>(ref.width / 2), ch = static_cast<int>(ref.height / 2);
    const int edgeW = ref.edgeWidth ? std::min(static_cast<int>((ref.edgeWidth + 1) / 2), cw) : cw;
    const int edgeH = ref.edgeHeight ? std::min(static_cast<int>((ref.edgeHeight + 1) / 2), ch) : ch;
    const int outStride = static_cast<int>(out.width / 2);
    for (int plane = 0; plane < 2; ++plane) {
        const std::vector<uint8_t>& src = plane == 0 ? ref.u : ref.v;
        std::vector<uint8_t>& dst = plane == 0 ? out.u : out.v;
        uint8_t scratch[11 * 11];
        const Vc1Fetch f = Vc1FetchReferenceBlock(src.data(), edgeW, edgeH, cw, 8 * srcMbX + (cx >> 2),
                                                  8 * srcMbY + (cy >> 2), 8, 8, scratch);
        Vc1BilinearChroma(dst.data() + 8 * dstMbY * outStride + 8 * dstMbX, outStride, f.sample, f.stride, 8, 8,
                          2 * (cx & 3), 2 * (cy & 3), rndctrl);
    }
}

} // namespace

void Vc1MotionCompensateMb(const Vc1Picture& reference, Vc1Picture& output, int srcMbX, int srcMbY, int vx, int vy,
                           int mvMode, int rndctrl, bool fastUvmc, int dstMbX, int dstMbY) {
    const int stride = static_cast<int>(output.width);
    PredictLuma(reference, output.y.data() + 16 * dstMbY * stride + 16 * dstMbX, stride, 16 * srcMbX, 16 * srcMbY, 16,
                vx, vy, mvMode, rndctrl);
    PredictChroma(reference, output, srcMbX, srcMbY, vx, vy, rndctrl, fastUvmc, dstMbX, dstMbY);
}

void Vc1MotionCompensateBlock(const Vc1Picture& reference, Vc1Picture& output, int mbX, int mbY, int block, int vx,
                              int vy, int mvMode, int rndctrl) {
    const int stride = static_cast<int>(output.width);
    const int x = 16 * mbX + 8 * (block & 1), y = 16 * mbY + 8 * (block >> 1);
    PredictLuma(reference, output.y.data() + y * stride + x, stride, x, y, 8, vx, vy, mvMode, rndctrl);
}

void Vc1MotionCompensateChroma(const Vc1Picture& reference, Vc1Picture& output, int mbX, int mbY, int vx, int vy,
                               int rndctrl, bool fastUvmc) {
    PredictChroma(reference, output, mbX, mbY, vx, vy, rndctrl, fastUvmc, mbX, mbY);
}

void Vc1MotionCompensateInterpolated(const Vc1Picture& forward, const Vc1Picture& backward, Vc1Picture& output, int mbX,
                                     int mbY, int forwardX, int forwardY, int backwardX, int backwardY, int mvMode,
                                     int rndctrl, bool fastUvmc) {
    thread_local Vc1Picture scratch = [] {
        Vc1Picture p;
        p.width = p.height = 16;
        p.mbCols = p.mbRows = 1;
        p.y.resize(256);
        p.u.resize(64);
        p.v.resize(64);
        return p;
    }();
    Vc1MotionCompensateMb(forward, output, mbX, mbY, forwardX, forwardY, mvMode, rndctrl, fastUvmc, mbX, mbY);
    PredictLuma(backward, scratch.y.data(), 16, 16 * mbX, 16 * mbY, 16, backwardX, backwardY, mvMode, rndctrl);
    PredictChroma(backward, scratch, mbX, mbY, backwardX, backwardY, rndctrl, fastUvmc, 0, 0, true);
    const int stride = static_cast<int>(output.width), chromaStride = stride / 2;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t& o = output.y[static_cast<size_t>((16 * mbY + y) * stride + 16 * mbX + x)];
            o = static_cast<uint8_t>((o + scratch.y[static_cast<size_t>(16 * y + x)] + 1) >> 1);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const size_t at = static_cast<size_t>((8 * mbY + y) * chromaStride + 8 * mbX + x);
            const size_t s = static_cast<size_t>(8 * y + x);
            output.u[at] = static_cast<uint8_t>((output.u[at] + scratch.u[s] + 1) >> 1);
            output.v[at] = static_cast<uint8_t>((output.v[at] + scratch.v[s] + 1) >> 1);
        }
}

} // namespace video
