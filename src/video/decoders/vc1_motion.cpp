/*
 * Builds predicted blocks from reference pictures at quarter-sample motion vectors and writes them
 * into the output planes. Each prediction splits its vector into a whole-sample position and a
 * fraction, fetches the reference block with a margin around it, repeated from the border samples
 * where the plane ends, and runs a bilinear or bicubic filter over it. The filters depend on that
 * margin and check no bounds. Interpolated prediction puts the forward block into the output and
 * the backward one into a scratch picture of the thread, then averages the two. Vector and scalar
 * paths give the same samples.
 */
#include "video/decoders/vc1_motion.h"

#include "video/decoders/vc1_built_twice.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace video {

namespace {

inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Eight lanes of 16-bit and of 32-bit values (GCC/Clang vector extensions: plain SIMD on every target).
typedef int16_t Lanes16 __attribute__((vector_size(16)));
typedef int32_t Lanes32 __attribute__((vector_size(32)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

// Widens to signed 16 bits because the filters have negative weights. memcpy reads exactly 8 bytes
// and asks for no alignment.
inline Lanes16 Load8(const uint8_t* p) {
    Bytes8 b;
    std::memcpy(&b, p, 8);
    return __builtin_convertvector(b, Lanes16);
}

// The stores clamp to 0..255; where SSE2 is there, by saturating packs (narrowing element by element otherwise
// ends up as byte-by-byte scalar code).
inline void Store8Clamped(uint8_t* p, Lanes16 v) {
#if defined(__SSE2__)
    // The pack takes the lanes as signed, so -5 becomes 0 and 300 becomes 255. Both halves of its
    // result are equal, and the low one is stored.
    const __m128i x = reinterpret_cast<__m128i>(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(x, x));
#else
    const Lanes16 zero = {}, top = zero + 255;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    const Bytes8 b = __builtin_convertvector(v, Bytes8);
    std::memcpy(p, &b, 8);
#endif
}

inline void Store8Clamped(uint8_t* p, Lanes32 v) {
#if defined(__SSE2__)
    __m128i halves[2];
    std::memcpy(halves, &v, sizeof v);
    // Saturating to 16 bits first keeps every value's side of 0..255.
    const __m128i words = _mm_packs_epi32(halves[0], halves[1]);
    // Merely cutting to 16 bits would turn 65546 into 10; saturation gives 32767, from which this
    // pack makes 255.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
#else
    const Lanes32 zero = {}, top = zero + 255;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    const Bytes8 b = __builtin_convertvector(v, Bytes8);
    std::memcpy(p, &b, 8);
#endif
}

// Taps over p[-1], p[0], p[1], p[2] and the shift of each quarter-sample fraction.
constexpr int kShift[4] = {6, 6, 4, 6};
// In two-pass filtering the first shift is half the sum of two entries: 5 for fractions 1 or 3
// both ways, 3 when one of them is 2, and 1 when both are. The gain left is 128 each time, for
// instance (64 >> 5) * 64 or (16 >> 1) * 16, so the second shift is a fixed 7.
constexpr int kCombinedShift[4] = {0, 5, 1, 5};


} // namespace

// Returns a pointer to sample (x, y) around which one row and column before the block and two
// after it can be read, the reach of the four-tap filters. scratch needs (w + 3) * (h + 3) bytes
// and is used only when that area leaves the plane; the result may point into it and must not
// outlive it.
Vc1Fetch Vc1FetchReferenceBlock(const uint8_t* plane, int planeWidth, int planeHeight, int stride, int x, int y, int w,
                                int h, uint8_t* scratch) {
    if (x >= 1 && y >= 1 && x + w + 2 <= planeWidth && y + h + 2 <= planeHeight)
        return {plane + static_cast<std::ptrdiff_t>(y) * stride + x, stride};
    const int scratchStride = w + 3, x0 = x - 1;
    // Per row: the columns left of the plane repeat its first sample, those right of it its last one, the rest
    // are copied.
    const int left = std::clamp(-x0, 0, scratchStride), right = std::clamp(planeWidth - x0, 0, scratchStride);
    for (int row = 0; row < h + 3; ++row) {
        const int sy = std::clamp(y - 1 + row, 0, planeHeight - 1);
        const uint8_t* line = plane + static_cast<std::ptrdiff_t>(sy) * stride;
        uint8_t* out = scratch + row * scratchStride;
        std::memset(out, line[0], static_cast<size_t>(left));
        // When the block lies wholly beside the plane, left equals right and a single memset fills
        // the row.
        if (right > left) std::memcpy(out + left, line + x0 + left, static_cast<size_t>(right - left));
        std::memset(out + right, line[planeWidth - 1], static_cast<size_t>(scratchStride - right));
    }
    return {scratch + scratchStride + 1, scratchStride};
}

// Bit 0 of pattern is the half-sample flag across, bit 1 the one down. rndctrl = 1 lowers the
// rounding constant by one, so 10 and 11 average to 11 with 0 and to 10 with 1.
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

namespace {

// The bicubic filters of one quarter-sample fraction as compile-time taps.
template <int F> inline int TapT(const uint8_t* p, int step) {
    // step is 1 for filtering across and the stride for filtering down. The weights sum to 64 for
    // fractions 1 and 3, which mirror each other, and to 16 for fraction 2; kShift divides by
    // these sums.
    if constexpr (F == 1) return -4 * p[-step] + 53 * p[0] + 18 * p[step] - 3 * p[2 * step];
    else if constexpr (F == 2) return -p[-step] + 9 * p[0] + 9 * p[step] - p[2 * step];
    else return -3 * p[-step] + 18 * p[0] + 53 * p[step] - 4 * p[2 * step];
}
// The second pass of Both, over the 16-bit results of the first. The sum stays an int because it
// can exceed 16 bits.
template <int F> inline int TapT16(const int16_t* p) {
    if constexpr (F == 1) return -4 * p[-1] + 53 * p[0] + 18 * p[1] - 3 * p[2];
    else if constexpr (F == 2) return -p[-1] + 9 * p[0] + 9 * p[1] - p[2];
    else return -3 * p[-1] + 18 * p[0] + 53 * p[1] - 4 * p[2];
}

// The taps of one fraction over eight samples at once; every sum fits 16 bits (at most 71 * 255).
template <int F> inline Lanes16 TapLanes(const uint8_t* p, int step) {
    const Lanes16 a = Load8(p - step), b = Load8(p), c = Load8(p + step), d = Load8(p + 2 * step);
    if constexpr (F == 1) return -4 * a + 53 * b + 18 * c - 3 * d;
    else if constexpr (F == 2) return -a + 9 * b + 9 * c - d;
    else return -3 * a + 18 * b + 53 * c - 4 * d;
}

template <int FX>
inline __attribute__((always_inline)) void Horizontal(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                                                      int w, int h, int rndctrl) {
    // Half the divisor less rndctrl, while Vertical subtracts 1 - rndctrl. For fraction 1 and
    // rndctrl 0 that is 32 here and 31 there, and with rndctrl 1 the two swap.
    const int shift = kShift[FX], round = (1 << (shift - 1)) - rndctrl;
    // Other widths take the scalar loop, as a store of eight samples would write past the block's
    // right edge.
    if (w % 8 == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 8)
                Store8Clamped(dst + y * dstStride + x,
                              (TapLanes<FX>(src + y * srcStride + x, 1) + static_cast<int16_t>(round)) >> shift);
        return;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < w; ++x)
            d[x] = Clamp255((TapT<FX>(s + x, 1) + round) >> shift);
    }
}

template <int FY>
inline __attribute__((always_inline)) void Vertical(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                                                    int w, int h, int rndctrl) {
    const int shift = kShift[FY], round = (1 << (shift - 1)) - (1 - rndctrl);
    if (w % 8 == 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 8)
                Store8Clamped(dst + y * dstStride + x,
                              (TapLanes<FY>(src + y * srcStride + x, srcStride) + static_cast<int16_t>(round)) >>
                                  shift);
        return;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < w; ++x)
            d[x] = Clamp255((TapT<FY>(s + x, srcStride) + round) >> shift);
    }
}

// Filters down first and across second, with 16-bit values in between. w and h may be at most 16,
// the size of the buffers; Vc1BicubicLuma splits larger blocks. The first pass rounds like
// Vertical, the second like Horizontal.
template <int FX, int FY>
inline __attribute__((always_inline)) void Both(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w,
                                                int h, int rndctrl) {
    constexpr int s = (kCombinedShift[FX] + kCombinedShift[FY]) / 2;
    const int roundV = (1 << (s - 1)) - 1 + rndctrl;
    if (w % 8 == 0) {
        // The vertical taps over the w + 3 columns from column -1 into 16-bit rows (eight columns at a time, the
        // last eight ending at column w + 1), then the horizontal taps in 32 bits.
        constexpr int kRow = 24;
        int16_t temp[16 * kRow];
        auto vertical = [&](int y, int c) {
            const Lanes16 v = (TapLanes<FY>(src + y * srcStride - 1 + c, srcStride) + static_cast<int16_t>(roundV)) >> s;
            std::memcpy(temp + y * kRow + c, &v, sizeof v);
        };
        for (int y = 0; y < h; ++y) {
            // For w = 8 this fills entries 0..7 and then 3..10, for w = 16 entries 0..7, 8..15 and
            // 11..18. Overlapping entries get the same value twice, and no load goes beyond column
            // w + 1, where the fetched margin ends.
            for (int c = 0; c + 8 <= w + 3; c += 8)
                vertical(y, c);
            vertical(y, w - 5);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 8) {
                // Entry 0 of a row is column -1, so the first tap at t - 1 stays inside the
                // buffer.
                const int16_t* t = temp + y * kRow + 1 + x;
#if defined(__SSE2__)
                // Products of neighbouring taps summed in pairs into 32 bits.
                constexpr int16_t k0 = FX == 1 ? -4 : FX == 2 ? -1 : -3, k1 = FX == 1 ? 53 : FX == 2 ? 9 : 18;
                constexpr int16_t k2 = FX == 1 ? 18 : FX == 2 ? 9 : 53, k3 = FX == 1 ? -3 : FX == 2 ? -1 : -4;
                // With a and b interleaved, _mm_madd_epi16 gives k0 * a + k1 * b as a 32-bit sum
                // for each sample, and likewise for c and d. 16 bits would not do: with fraction 1
                // both ways the first pass reaches about 565, and 71 * 565 = 40115.
                const __m128i first = _mm_setr_epi16(k0, k1, k0, k1, k0, k1, k0, k1);
                const __m128i second = _mm_setr_epi16(k2, k3, k2, k3, k2, k3, k2, k3);
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t - 1));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 1));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 2));
                const __m128i round = _mm_set1_epi32(64 - rndctrl);
                const __m128i low =
                    _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), first),
                                                               _mm_madd_epi16(_mm_unpacklo_epi16(c, d), second)),
                                                 round),
                                   7);
                const __m128i high =
                    _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), first),
                                                               _mm_madd_epi16(_mm_unpackhi_epi16(c, d), second)),
                                                 round),
                                   7);
                const __m128i words = _mm_packs_epi32(low, high);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride + x), _mm_packus_epi16(words, words));
#else
                Lanes16 a, b, c, d;
                std::memcpy(&a, t - 1, sizeof a);
                std::memcpy(&b, t, sizeof b);
                std::memcpy(&c, t + 1, sizeof c);
                std::memcpy(&d, t + 2, sizeof d);
                const Lanes32 A = __builtin_convertvector(a, Lanes32), B = __builtin_convertvector(b, Lanes32),
                              C = __builtin_convertvector(c, Lanes32), D = __builtin_convertvector(d, Lanes32);
                Lanes32 sum;
                if constexpr (FX == 1) sum = -4 * A + 53 * B + 18 * C - 3 * D;
                else if constexpr (FX == 2) sum = -A + 9 * B + 9 * C - D;
                else sum = -3 * A + 18 * B + 53 * C - 4 * D;
                Store8Clamped(dst + y * dstStride + x, (sum + (64 - rndctrl)) >> 7);
#endif
            }
        return;
    }
    const int columns = w + 3;
    int16_t temp[16 * 19];
    for (int y = 0; y < h; ++y) {
        // Starts one column to the left, so that the second pass has its tap at -1.
        const uint8_t* row = src + y * srcStride - 1;
        int16_t* t = temp + y * columns;
        for (int c = 0; c < columns; ++c)
            t[c] = static_cast<int16_t>((TapT<FY>(row + c, srcStride) + roundV) >> s);
    }
    for (int y = 0; y < h; ++y) {
        const int16_t* t = temp + y * columns + 1;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < w; ++x)
            d[x] = Clamp255((TapT16<FX>(t + x) + 64 - rndctrl) >> 7);
    }
}

// Turns the run-time fy into a template argument, so that the taps and shifts are constants in
// each version of Both. fy must be 1..3, as the last branch takes whatever is neither 1 nor 2.
template <int FX>
inline __attribute__((always_inline)) void BothRow(int fy, uint8_t* dst, int dstStride, const uint8_t* src,
                                                   int srcStride, int w, int h, int rndctrl) {
    if (fy == 1) Both<FX, 1>(dst, dstStride, src, srcStride, w, h, rndctrl);
    else if (fy == 2) Both<FX, 2>(dst, dstStride, src, srcStride, w, h, rndctrl);
    else Both<FX, 3>(dst, dstStride, src, srcStride, w, h, rndctrl);
}

} // namespace

// Only the low two bits of fx and fy count. A direction without a fraction gets no pass, so such a
// block uses the shift and rounding of a single filter, not those of Both.
VC1_BUILT_TWICE void Vc1BicubicLuma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h,
                                    int fx, int fy, int rndctrl) {
    fx &= 3;
    fy &= 3;
    if (fx == 0 && fy == 0) {
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + y * dstStride, src + y * srcStride, static_cast<size_t>(w));
        return;
    }
    if (fy == 0) {
        if (fx == 1) Horizontal<1>(dst, dstStride, src, srcStride, w, h, rndctrl);
        else if (fx == 2) Horizontal<2>(dst, dstStride, src, srcStride, w, h, rndctrl);
        else Horizontal<3>(dst, dstStride, src, srcStride, w, h, rndctrl);
        return;
    }
    if (fx == 0) {
        if (fy == 1) Vertical<1>(dst, dstStride, src, srcStride, w, h, rndctrl);
        else if (fy == 2) Vertical<2>(dst, dstStride, src, srcStride, w, h, rndctrl);
        else Vertical<3>(dst, dstStride, src, srcStride, w, h, rndctrl);
        return;
    }
    // Blocks are at most 16 x 16 here; larger ones go row band by row band.
    if (w > 16 || h > 16) {
        // A 24 x 16 block becomes one of 16 x 16 and one of 8 x 16. Splitting changes no sample,
        // since each depends only on the source around it, and the inner calls are small enough
        // not to split again.
        for (int y0 = 0; y0 < h; y0 += 16)
            for (int x0 = 0; x0 < w; x0 += 16)
                Vc1BicubicLuma(dst + y0 * dstStride + x0, dstStride, src + y0 * srcStride + x0, srcStride,
                               std::min(16, w - x0), std::min(16, h - y0), fx, fy, rndctrl);
        return;
    }
    if (fx == 1) BothRow<1>(fy, dst, dstStride, src, srcStride, w, h, rndctrl);
    else if (fx == 2) BothRow<2>(fy, dst, dstStride, src, srcStride, w, h, rndctrl);
    else BothRow<3>(fy, dst, dstStride, src, srcStride, w, h, rndctrl);
}

// fx8 and fy8 count eighths: 2 and 4 give the weights 24, 8, 24 and 8. rndctrl = 1 lowers the
// rounding constant from 32 to 28. Unless both fractions are 0, the column to the right and the
// row below are read even where their weight is 0.
VC1_BUILT_TWICE void Vc1BilinearChroma(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h,
                                       int fx8, int fy8, int rndctrl) {
    if (fx8 == 0 && fy8 == 0) {
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + y * dstStride, src + y * srcStride, static_cast<size_t>(w));
        return;
    }
    // The weights sum to 64, so the result never leaves 0..255.
    const int a = (8 - fx8) * (8 - fy8), b = fx8 * (8 - fy8), c = (8 - fx8) * fy8, d = fx8 * fy8;
    const int round = 32 - 4 * rndctrl;
    if (w == 8) {
        // At most 64 * 255 before the shift: 16 bits suffice.
        const int16_t A = static_cast<int16_t>(a), B = static_cast<int16_t>(b), C = static_cast<int16_t>(c),
                      D = static_cast<int16_t>(d), R = static_cast<int16_t>(round);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src + y * srcStride;
            const Lanes16 sum = A * Load8(s) + B * Load8(s + 1) + C * Load8(s + srcStride) + D * Load8(s + srcStride + 1) + R;
            Store8Clamped(dst + y * dstStride, sum >> 6);
        }
        return;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcStride;
        const uint8_t* t = s + srcStride;
        uint8_t* o = dst + y * dstStride;
        for (int x = 0; x < w; ++x)
            o[x] = static_cast<uint8_t>((a * s[x] + b * s[x + 1] + c * t[x] + d * t[x + 1] + round) >> 6);
    }
}

// Halves a luma component for the smaller chroma planes, still in quarter samples. Values of the
// form 4n + 3 round up and other odd ones down: 3 and 5 both give 2, 7 gives 4, -1 gives 0 and -3
// gives -2. fastUvmc then moves odd results towards zero, 3 to 2 and -3 to -2, which leaves whole
// and half samples.
int Vc1ChromaVectorComponent(int v, bool fastUvmc) {
    int c = (v + ((v & 3) == 3 ? 1 : 0)) >> 1;
    if (fastUvmc && (c & 1)) c += c < 0 ? 1 : -1;
    return c;
}

namespace {

void PredictLuma(const Vc1Picture& ref, uint8_t* dst, int dstStride, int x, int y, int size, int vx, int vy, int mvMode,
                 int rndctrl) {
    uint8_t scratch[19 * 19];
    // Where edge sizes are set, samples beyond them are replaced by repeats of the last one
    // inside. The distance between rows is still ref.width.
    const int w = static_cast<int>(ref.edgeWidth ? std::min(ref.edgeWidth, ref.width) : ref.width);
    const int h = static_cast<int>(ref.edgeHeight ? std::min(ref.edgeHeight, ref.height) : ref.height);
    // The shift rounds down and the mask gives the matching remainder: vx = -5 is position -2 and
    // fraction 3, and -8 + 3 = -5.
    const Vc1Fetch f = Vc1FetchReferenceBlock(ref.y.data(), w, h, static_cast<int>(ref.width), x + (vx >> 2),
                                              y + (vy >> 2), size, size, scratch);
    // Bilinear mode works in half samples: the lowest vector bit is dropped, so fraction 3 counts
    // as 2 and fraction 1 as 0.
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
        // Works because the calls above left the odd values alone in this case: 1 becomes 2 and -1
        // becomes -2, where rounding towards zero would give 0 for both.
        if (cx & 1) cx += cx < 0 ? -1 : 1;
        if (cy & 1) cy += cy < 0 ? -1 : 1;
    }
    const int cw = static_cast<int>(ref.width / 2), ch = static_cast<int>(ref.height / 2);
    // An odd luma size rounds up, so the last luma column still has its chroma sample.
    const int edgeW = ref.edgeWidth ? std::min(static_cast<int>((ref.edgeWidth + 1) / 2), cw) : cw;
    const int edgeH = ref.edgeHeight ? std::min(static_cast<int>((ref.edgeHeight + 1) / 2), ch) : ch;
    const int outStride = static_cast<int>(out.width / 2);
    for (int plane = 0; plane < 2; ++plane) {
        const std::vector<uint8_t>& src = plane == 0 ? ref.u : ref.v;
        std::vector<uint8_t>& dst = plane == 0 ? out.u : out.v;
        uint8_t scratch[11 * 11];
        const Vc1Fetch f = Vc1FetchReferenceBlock(src.data(), edgeW, edgeH, cw, 8 * srcMbX + (cx >> 2),
                                                  8 * srcMbY + (cy >> 2), 8, 8, scratch);
        // The filter counts in eighths, so the quarter fractions are doubled.
        Vc1BilinearChroma(dst.data() + 8 * dstMbY * outStride + 8 * dstMbX, outStride, f.sample, f.stride, 8, 8,
                          2 * (cx & 3), 2 * (cy & 3), rndctrl);
    }
}

} // namespace

// Source and destination are separate macroblock positions, so a block can be fetched at one place
// and written at another. output must already have its sizes and planes.
void Vc1MotionCompensateMb(const Vc1Picture& reference, Vc1Picture& output, int srcMbX, int srcMbY, int vx, int vy,
                           int mvMode, int rndctrl, bool fastUvmc, int dstMbX, int dstMbY) {
    const int stride = static_cast<int>(output.width);
    PredictLuma(reference, output.y.data() + 16 * dstMbY * stride + 16 * dstMbX, stride, 16 * srcMbX, 16 * srcMbY, 16,
                vx, vy, mvMode, rndctrl);
    PredictChroma(reference, output, srcMbX, srcMbY, vx, vy, rndctrl, fastUvmc, dstMbX, dstMbY);
}

// Predicts one 8 x 8 luma block, numbered 0..3 left to right and top to bottom. Chroma takes its
// own call with a single vector for the whole macroblock.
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

// With fastUvmc the forward chroma vector rounds towards zero and the backward one away from it.
// The forward block must be in output before the averaging, which reads it and overwrites it in
// place.
void Vc1MotionCompensateInterpolated(const Vc1Picture& forward, const Vc1Picture& backward, Vc1Picture& output, int mbX,
                                     int mbY, int forwardX, int forwardY, int backwardX, int backwardY, int mvMode,
                                     int rndctrl, bool fastUvmc) {
    // Built once per thread, so threads do not write into each other's samples and the planes are
    // not allocated again for each macroblock. The width of 16 gives PredictChroma a stride of 8,
    // with the block at (0, 0).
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
    const std::ptrdiff_t stride = output.width, chromaStride = stride / 2;
    // (a + b + 1) >> 1, eight samples at a time.
    auto average = [](uint8_t* o, const uint8_t* s) {
        // The sum is at most 511 and fits the 16-bit lanes. Halves round up, so 10 and 11 give 11
        // whatever rndctrl is.
        Store8Clamped(o, (Load8(o) + Load8(s) + 1) >> 1);
    };
    uint8_t* luma = output.y.data() + 16 * mbY * stride + 16 * mbX;
    for (int y = 0; y < 16; ++y) {
        average(luma + y * stride, scratch.y.data() + 16 * y);
        average(luma + y * stride + 8, scratch.y.data() + 16 * y + 8);
    }
    uint8_t* u = output.u.data() + 8 * mbY * chromaStride + 8 * mbX;
    uint8_t* v = output.v.data() + 8 * mbY * chromaStride + 8 * mbX;
    for (int y = 0; y < 8; ++y) {
        average(u + y * chromaStride, scratch.u.data() + 8 * y);
        average(v + y * chromaStride, scratch.v.data() + 8 * y);
    }
}

} // namespace video
