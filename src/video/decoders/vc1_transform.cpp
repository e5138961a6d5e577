#include "video/decoders/vc1_transform.h"

#include "video/decoders/vc1_built_twice.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace video {

namespace {

inline uint8_t TransformClamp255(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// 8-point transform of s[0..7] at stride `in` into out[0..7] at stride `outStride`; `rounding` is added to every
// sum, `extra` to outputs 4..7, before the shift.
template <typename In, typename Out>
inline void Transform8(const In* s, int in, Out* out, int outStride, int rounding, int extra, int shift) {
    const int s0 = s[0], s1 = s[in], s2 = s[2 * in], s3 = s[3 * in], s4 = s[4 * in], s5 = s[5 * in], s6 = s[6 * in],
              s7 = s[7 * in];
    const int e0 = 12 * (s0 + s4) + rounding, e1 = 12 * (s0 - s4) + rounding;
    const int e2 = 16 * s2 + 6 * s6, e3 = 6 * s2 - 16 * s6;
    const int t0 = e0 + e2, t1 = e1 + e3, t2 = e1 - e3, t3 = e0 - e2;
    const int o0 = 16 * s1 + 15 * s3 + 9 * s5 + 4 * s7;
    const int o1 = 15 * s1 - 4 * s3 - 16 * s5 - 9 * s7;
    const int o2 = 9 * s1 - 16 * s3 + 4 * s5 + 15 * s7;
    const int o3 = 4 * s1 - 9 * s3 + 15 * s5 - 16 * s7;
    out[0] = static_cast<Out>((t0 + o0) >> shift);
    out[outStride] = static_cast<Out>((t1 + o1) >> shift);
    out[2 * outStride] = static_cast<Out>((t2 + o2) >> shift);
    out[3 * outStride] = static_cast<Out>((t3 + o3) >> shift);
    out[4 * outStride] = static_cast<Out>((t3 - o3 + extra) >> shift);
    out[5 * outStride] = static_cast<Out>((t2 - o2 + extra) >> shift);
    out[6 * outStride] = static_cast<Out>((t1 - o1 + extra) >> shift);
    out[7 * outStride] = static_cast<Out>((t0 - o0 + extra) >> shift);
}

template <typename In, typename Out>
inline void Transform4(const In* s, int in, Out* out, int outStride, int rounding, int shift) {
    const int s0 = s[0], s1 = s[in], s2 = s[2 * in], s3 = s[3 * in];
    const int e0 = 17 * (s0 + s2) + rounding, e1 = 17 * (s0 - s2) + rounding;
    const int o0 = 22 * s1 + 10 * s3, o1 = 22 * s3 - 10 * s1;
    out[0] = static_cast<Out>((e0 + o0) >> shift);
    out[outStride] = static_cast<Out>((e1 - o1) >> shift);
    out[2 * outStride] = static_cast<Out>((e1 + o1) >> shift);
    out[3 * outStride] = static_cast<Out>((e0 - o0) >> shift);
}

#if defined(__SSE2__)
// Eight residuals (16 bits, saturated) added to eight samples at p, clamped to 0..255. Saturating the residual
// and the sum to 16 bits keeps every result on the side of 0..255 where the exact sum lies.
inline __m128i AddEight(__m128i residual, const uint8_t* p) {
    const __m128i samples =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    const __m128i sum = _mm_adds_epi16(samples, residual);
    return _mm_packus_epi16(sum, sum);
}
#endif

inline int Sign(int v) {
    return (v > 0) - (v < 0);
}

// One pair; returns whether it counts as filtered.
inline __attribute__((always_inline)) bool FilterPair(uint8_t* p5, int across, int pquant) {
    const int P1 = p5[-4 * across], P2 = p5[-3 * across], P3 = p5[-2 * across], P4 = p5[-across];
    const int P5 = p5[0], P6 = p5[across], P7 = p5[2 * across], P8 = p5[3 * across];
    const int a0 = (2 * (P3 - P6) - 5 * (P4 - P5) + 4) >> 3;
    if (std::abs(a0) >= pquant) return false;
    const int a1 = (2 * (P1 - P4) - 5 * (P2 - P3) + 4) >> 3;
    const int a2 = (2 * (P5 - P8) - 5 * (P6 - P7) + 4) >> 3;
    const int a3 = std::min(std::abs(a1), std::abs(a2));
    if (a3 >= std::abs(a0)) return false;
    const int clip = std::abs(P4 - P5) >> 1;
    if (clip == 0) return false;
    const int magnitude = std::min(clip, (5 * (std::abs(a0) - a3)) >> 3);
    const int d = Sign(P4 - P5) * magnitude;
    if (Sign(a0) != Sign(P4 - P5)) {
        p5[-across] = TransformClamp255(P4 - d);
        p5[0] = TransformClamp255(P5 + d);
    }
    return true;
}

} // namespace

#if defined(__SSE2__)
namespace {

// Four 32-bit lanes: the transforms run on four rows or four columns at once, in the same 32-bit arithmetic as
// one at a time.
typedef int32_t Quad __attribute__((vector_size(16)));

// Four 16-bit values, sign-extended.
inline Quad LoadQuad(const int16_t* p) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return reinterpret_cast<Quad>(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
}

// The low 16 bits of every lane, as the scalar code's conversion to int16_t keeps them.
inline void StoreQuad(int16_t* p, Quad v) {
    const __m128i x = _mm_srai_epi32(_mm_slli_epi32(reinterpret_cast<__m128i>(v), 16), 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(x, x));
}

inline void Transpose(Quad& a, Quad& b, Quad& c, Quad& d) {
    const __m128i t0 = _mm_unpacklo_epi32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b));
    const __m128i t1 = _mm_unpackhi_epi32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b));
    const __m128i t2 = _mm_unpacklo_epi32(reinterpret_cast<__m128i>(c), reinterpret_cast<__m128i>(d));
    const __m128i t3 = _mm_unpackhi_epi32(reinterpret_cast<__m128i>(c), reinterpret_cast<__m128i>(d));
    a = reinterpret_cast<Quad>(_mm_unpacklo_epi64(t0, t2));
    b = reinterpret_cast<Quad>(_mm_unpackhi_epi64(t0, t2));
    c = reinterpret_cast<Quad>(_mm_unpacklo_epi64(t1, t3));
    d = reinterpret_cast<Quad>(_mm_unpackhi_epi64(t1, t3));
}

// Transform8 and Transform4 on four lanes: s[k] the k-th input of every lane, out[j] the j-th output.
inline void Transform8Quad(const Quad* s, Quad* out, int rounding, int extra, int shift) {
    const Quad e0 = 12 * (s[0] + s[4]) + rounding, e1 = 12 * (s[0] - s[4]) + rounding;
    const Quad e2 = 16 * s[2] + 6 * s[6], e3 = 6 * s[2] - 16 * s[6];
    const Quad t0 = e0 + e2, t1 = e1 + e3, t2 = e1 - e3, t3 = e0 - e2;
    const Quad o0 = 16 * s[1] + 15 * s[3] + 9 * s[5] + 4 * s[7];
    const Quad o1 = 15 * s[1] - 4 * s[3] - 16 * s[5] - 9 * s[7];
    const Quad o2 = 9 * s[1] - 16 * s[3] + 4 * s[5] + 15 * s[7];
    const Quad o3 = 4 * s[1] - 9 * s[3] + 15 * s[5] - 16 * s[7];
    out[0] = (t0 + o0) >> shift;
    out[1] = (t1 + o1) >> shift;
    out[2] = (t2 + o2) >> shift;
    out[3] = (t3 + o3) >> shift;
    out[4] = (t3 - o3 + extra) >> shift;
    out[5] = (t2 - o2 + extra) >> shift;
    out[6] = (t1 - o1 + extra) >> shift;
    out[7] = (t0 - o0 + extra) >> shift;
}

inline void Transform4Quad(const Quad* s, Quad* out, int rounding, int shift) {
    const Quad e0 = 17 * (s[0] + s[2]) + rounding, e1 = 17 * (s[0] - s[2]) + rounding;
    const Quad o0 = 22 * s[1] + 10 * s[3], o1 = 22 * s[3] - 10 * s[1];
    out[0] = (e0 + o0) >> shift;
    out[1] = (e1 - o1) >> shift;
    out[2] = (e1 + o1) >> shift;
    out[3] = (e0 - o0) >> shift;
}

// n rows of residuals added to the destination: row i is left[i] (four wide), or left[i] then right[i] (eight).
inline void AddQuads(const Quad* left, const Quad* right, int n, uint8_t* destination, int stride) {
    for (int i = 0; i < n; ++i) {
        uint8_t* row = destination + i * stride;
        if (right) {
            const __m128i words =
                _mm_packs_epi32(reinterpret_cast<__m128i>(left[i]), reinterpret_cast<__m128i>(right[i]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), AddEight(words, row));
        } else {
            const __m128i words =
                _mm_packs_epi32(reinterpret_cast<__m128i>(left[i]), reinterpret_cast<__m128i>(left[i]));
            uint32_t four;
            std::memcpy(&four, row, 4);
            const __m128i samples = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), _mm_setzero_si128());
            const __m128i sum = _mm_adds_epi16(samples, words);
            four = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
            std::memcpy(row, &four, 4);
        }
    }
}

} // namespace

VC1_BUILT_TWICE void Vc1InverseTransform8x8(int16_t* block) {
    // Row stage, four rows at a time: input k of row r is held at 8k + r. Output j of rows 0-3 in low[j], of rows
    // 4-7 in high[j].
    Quad in[8], low[8], high[8];
    for (int k = 0; k < 8; ++k)
        in[k] = LoadQuad(block + 8 * k);
    Transform8Quad(in, low, 4, 0, 3);
    for (int k = 0; k < 8; ++k)
        in[k] = LoadQuad(block + 8 * k + 4);
    Transform8Quad(in, high, 4, 0, 3);
    // Column stage, four columns at a time: input i of column c is output c of row i.
    for (int half = 0; half < 2; ++half) {
        Quad* rows = low + 4 * half;
        Quad* more = high + 4 * half;
        Quad s[8] = {rows[0], rows[1], rows[2], rows[3], more[0], more[1], more[2], more[3]};
        Transpose(s[0], s[1], s[2], s[3]);
        Transpose(s[4], s[5], s[6], s[7]);
        Quad out[8];
        Transform8Quad(s, out, 64, 1, 7);
        for (int i = 0; i < 8; ++i)
            StoreQuad(block + 8 * i + 4 * half, out[i]);
    }
}

VC1_BUILT_TWICE void Vc1InverseTransform8x4Add(const int16_t* coefficients, uint8_t* destination, int stride) {
    // Row stage over the four rows at once: inputs are columns of the coefficients.
    Quad s[8];
    for (int r = 0; r < 4; ++r) {
        s[r] = LoadQuad(coefficients + 8 * r);
        s[4 + r] = LoadQuad(coefficients + 8 * r + 4);
    }
    Transpose(s[0], s[1], s[2], s[3]);
    Transpose(s[4], s[5], s[6], s[7]);
    Quad rows[8];
    Transform8Quad(s, rows, 4, 0, 3);
    // Column stage: columns 0-3 and 4-7, the rows' outputs turned into per-column inputs.
    Quad left[4], right[4];
    Transpose(rows[0], rows[1], rows[2], rows[3]);
    Transpose(rows[4], rows[5], rows[6], rows[7]);
    Transform4Quad(rows, left, 64, 7);
    Transform4Quad(rows + 4, right, 64, 7);
    AddQuads(left, right, 4, destination, stride);
}

VC1_BUILT_TWICE void Vc1InverseTransform4x8Add(const int16_t* coefficients, uint8_t* destination, int stride) {
    // Row stage over rows 0-3 and 4-7.
    Quad s[8];
    for (int r = 0; r < 8; ++r)
        s[r] = LoadQuad(coefficients + 8 * r);
    Transpose(s[0], s[1], s[2], s[3]);
    Transpose(s[4], s[5], s[6], s[7]);
    Quad low[4], high[4];
    Transform4Quad(s, low, 4, 3);
    Transform4Quad(s + 4, high, 4, 3);
    // Column stage over the four columns: input i of column c is output c of row i.
    Transpose(low[0], low[1], low[2], low[3]);
    Transpose(high[0], high[1], high[2], high[3]);
    const Quad in[8] = {low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3]};
    Quad out[8];
    Transform8Quad(in, out, 64, 1, 7);
    AddQuads(out, nullptr, 8, destination, stride);
}

VC1_BUILT_TWICE void Vc1InverseTransform4x4Add(const int16_t* coefficients, uint8_t* destination, int stride) {
    Quad s[4];
    for (int r = 0; r < 4; ++r)
        s[r] = LoadQuad(coefficients + 8 * r);
    Transpose(s[0], s[1], s[2], s[3]);
    Quad rows[4], out[4];
    Transform4Quad(s, rows, 4, 3);
    Transpose(rows[0], rows[1], rows[2], rows[3]);
    Transform4Quad(rows, out, 64, 7);
    AddQuads(out, nullptr, 4, destination, stride);
}

#else
namespace {

// Adds w x h residuals (stride w) to the destination.
void AddClamped(const int* residual, int w, int h, uint8_t* destination, int stride) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            destination[y * stride + x] = TransformClamp255(destination[y * stride + x] + residual[y * w + x]);
}

} // namespace

void Vc1InverseTransform8x8(int16_t* block) {
    // Row stage: standard row r is held at indices r, r + 8, ...; results go to a picture-order temporary.
    int temp[64];
    for (int r = 0; r < 8; ++r)
        Transform8(block + r, 8, temp + 8 * r, 1, 4, 0, 3);
    for (int c = 0; c < 8; ++c)
        Transform8(temp + c, 8, block + c, 8, 64, 1, 7);
}

void Vc1InverseTransform8x4Add(const int16_t* coefficients, uint8_t* destination, int stride) {
    int temp[32], out[32];
    for (int r = 0; r < 4; ++r)
        Transform8(coefficients + 8 * r, 1, temp + 8 * r, 1, 4, 0, 3);
    for (int c = 0; c < 8; ++c)
        Transform4(temp + c, 8, out + c, 8, 64, 7);
    AddClamped(out, 8, 4, destination, stride);
}

void Vc1InverseTransform4x8Add(const int16_t* coefficients, uint8_t* destination, int stride) {
    int temp[32], out[32];
    for (int r = 0; r < 8; ++r)
        Transform4(coefficients + 8 * r, 1, temp + 4 * r, 1, 4, 3);
    for (int c = 0; c < 4; ++c)
        Transform8(temp + c, 4, out + c, 4, 64, 1, 7);
    AddClamped(out, 4, 8, destination, stride);
}

void Vc1InverseTransform4x4Add(const int16_t* coefficients, uint8_t* destination, int stride) {
    int temp[16], out[16];
    for (int r = 0; r < 4; ++r)
        Transform4(coefficients + 8 * r, 1, temp + 4 * r, 1, 4, 3);
    for (int c = 0; c < 4; ++c)
        Transform4(temp + c, 4, out + c, 4, 64, 7);
    AddClamped(out, 4, 4, destination, stride);
}

#endif

void Vc1AddResidual8x8(const int16_t* residual, uint8_t* destination, int stride) {
#if defined(__SSE2__)
    for (int y = 0; y < 8; ++y) {
        uint8_t* row = destination + y * stride;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row),
                         AddEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * y)), row));
    }
    return;
#endif
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            destination[y * stride + x] = TransformClamp255(destination[y * stride + x] + residual[8 * y + x]);
}

void Vc1FilterEdgeSegment(uint8_t* first, int along, int across, int length, int pquant) {
    for (int group = 0; group + 4 <= length; group += 4) {
        uint8_t* p = first + group * along;
        if (!FilterPair(p + 2 * along, across, pquant)) continue;
        FilterPair(p, across, pquant);
        FilterPair(p + along, across, pquant);
        FilterPair(p + 3 * along, across, pquant);
    }
}

namespace {

// Eight lanes of 16-bit samples (GCC/Clang vector extensions: plain SIMD on every target).
typedef int16_t Lanes __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

inline Lanes LoadLanes(const uint8_t* p) {
    Bytes8 b;
    std::memcpy(&b, p, 8);
    return __builtin_convertvector(b, Lanes);
}

// v holds samples 0..255.
inline void StoreLanes(uint8_t* p, Lanes v) {
#if defined(__SSE2__)
    const __m128i x = reinterpret_cast<__m128i>(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(x, x));
#else
    const Bytes8 b = __builtin_convertvector(v, Bytes8);
    std::memcpy(p, &b, 8);
#endif
}

inline Lanes Select(Lanes mask, Lanes a, Lanes b) {
    return (a & mask) | (b & ~mask);
}

inline Lanes Abs(Lanes a) {
    const Lanes sign = a >> 15;
    return (a ^ sign) - sign;
}

inline Lanes Min(Lanes a, Lanes b) {
    return Select(a < b, a, b);
}

// Eight pairs (two groups of four) side by side, P[k] holding sample P(k + 1) of every pair. Every pair is computed
// at once; P4 and P5 take the filtered values where the pair itself and the third pair of its group pass and the
// group is enabled (`enabled` null, or enabled[0] / enabled[1] for the two groups). That is exactly what filtering
// the pairs one by one gives, since only P4 and P5 change and only their own pair reads them.
// Returns whether any pair changed (P4 and P5 are written either way).
inline __attribute__((always_inline)) bool FilterLanes(Lanes P[8], int pquant, const uint8_t* enabled) {
    const Lanes P1 = P[0], P2 = P[1], P3 = P[2], P4 = P[3], P5 = P[4], P6 = P[5], P7 = P[6], P8 = P[7];
    const Lanes a0 = (2 * (P3 - P6) - 5 * (P4 - P5) + 4) >> 3;
    const Lanes a1 = (2 * (P1 - P4) - 5 * (P2 - P3) + 4) >> 3;
    const Lanes a2 = (2 * (P5 - P8) - 5 * (P6 - P7) + 4) >> 3;
    const Lanes abs0 = Abs(a0);
    const Lanes a3 = Min(Abs(a1), Abs(a2));
    const Lanes diff = P4 - P5;
    const Lanes clip = Abs(diff) >> 1;
    const Lanes pass = (abs0 < static_cast<int16_t>(pquant)) & (a3 < abs0) & (clip != 0);
    // Where a pair passes, diff and a0 are not 0 and the move stays between P4 and P5 (no clamping).
    const Lanes magnitude = Min((5 * (abs0 - a3)) >> 3, clip);
    const Lanes d = Select(diff < 0, -magnitude, magnitude);
#if defined(__clang__)
    Lanes gate = __builtin_shufflevector(pass, pass, 2, 2, 2, 2, 6, 6, 6, 6);
#else
    Lanes gate = __builtin_shuffle(pass, Lanes{2, 2, 2, 2, 6, 6, 6, 6});
#endif
    if (enabled) {
        const int16_t first = static_cast<int16_t>(enabled[0] ? -1 : 0), second = static_cast<int16_t>(enabled[1] ? -1 : 0);
        gate &= Lanes{first, first, first, first, second, second, second, second};
    }
    const Lanes apply = pass & ((a0 ^ diff) < 0) & gate;
    typedef uint64_t Halves2 __attribute__((vector_size(16)));
    const Halves2 any = reinterpret_cast<Halves2>(apply);
    P[3] = Select(apply, P4 - d, P4);
    P[4] = Select(apply, P5 + d, P5);
    return (any[0] | any[1]) != 0;
}

// Eight pairs across a horizontal edge: pair i has P1..P8 at p1[i], p1[i + stride], ..., p1[i + 7 * stride].
VC1_BUILT_TWICE void FilterEight(uint8_t* p1, std::ptrdiff_t stride, int pquant, const uint8_t* enabled) {
    Lanes P[8];
    for (int k = 0; k < 8; ++k)
        P[k] = LoadLanes(p1 + k * stride);
    // Written back whether or not a pair changed: which pairs pass is unpredictable, a branch on it costs more.
    FilterLanes(P, pquant, enabled);
    StoreLanes(p1 + 3 * stride, P[3]);
    StoreLanes(p1 + 4 * stride, P[4]);
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Words8 __attribute__((vector_size(16)));
typedef uint32_t Dwords4 __attribute__((vector_size(16)));
typedef uint64_t Qwords2 __attribute__((vector_size(16)));

#if defined(__clang__)
#define VC1_SHUFFLE(T, a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define VC1_SHUFFLE(T, a, b, ...) __builtin_shuffle(a, b, T{__VA_ARGS__})
#endif

inline Lanes HalfLanes(Qwords2 v, int half) {
    Bytes8 b;
    const uint64_t q = v[half];
    std::memcpy(&b, &q, 8);
    return __builtin_convertvector(b, Lanes);
}

// Eight pairs across a vertical edge: pair i is row i, P1..P8 at rows[i * stride + 0..7]. The 8x8 samples are
// transposed in registers (bytes, then 16-bit and 32-bit units interleaved) and P4, P5 written back.
VC1_BUILT_TWICE void FilterEightAcross(uint8_t* rows, std::ptrdiff_t stride, int pquant, const uint8_t* enabled) {
    uint64_t r[8];
    for (int i = 0; i < 8; ++i)
        std::memcpy(&r[i], rows + i * stride, 8);
    Bytes16 t[4];
    for (int i = 0; i < 4; ++i) {
        const Bytes16 a = reinterpret_cast<Bytes16>(Qwords2{r[2 * i], 0});
        const Bytes16 b = reinterpret_cast<Bytes16>(Qwords2{r[2 * i + 1], 0});
        t[i] = VC1_SHUFFLE(Bytes16, a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    }
    const Words8 w0 = reinterpret_cast<Words8>(t[0]), w1 = reinterpret_cast<Words8>(t[1]),
                 w2 = reinterpret_cast<Words8>(t[2]), w3 = reinterpret_cast<Words8>(t[3]);
    const Dwords4 u0 = reinterpret_cast<Dwords4>(VC1_SHUFFLE(Words8, w0, w1, 0, 8, 1, 9, 2, 10, 3, 11));
    const Dwords4 u1 = reinterpret_cast<Dwords4>(VC1_SHUFFLE(Words8, w0, w1, 4, 12, 5, 13, 6, 14, 7, 15));
    const Dwords4 u2 = reinterpret_cast<Dwords4>(VC1_SHUFFLE(Words8, w2, w3, 0, 8, 1, 9, 2, 10, 3, 11));
    const Dwords4 u3 = reinterpret_cast<Dwords4>(VC1_SHUFFLE(Words8, w2, w3, 4, 12, 5, 13, 6, 14, 7, 15));
    const Qwords2 v[4] = {reinterpret_cast<Qwords2>(VC1_SHUFFLE(Dwords4, u0, u2, 0, 4, 1, 5)),
                          reinterpret_cast<Qwords2>(VC1_SHUFFLE(Dwords4, u0, u2, 2, 6, 3, 7)),
                          reinterpret_cast<Qwords2>(VC1_SHUFFLE(Dwords4, u1, u3, 0, 4, 1, 5)),
                          reinterpret_cast<Qwords2>(VC1_SHUFFLE(Dwords4, u1, u3, 2, 6, 3, 7))};
    Lanes P[8];
    for (int k = 0; k < 8; ++k)
        P[k] = HalfLanes(v[k >> 1], k & 1);
    FilterLanes(P, pquant, enabled); // written back either way, as across horizontal edges
    const Words8 pairs = reinterpret_cast<Words8>(P[3]) | (reinterpret_cast<Words8>(P[4]) << 8);
    for (int i = 0; i < 8; ++i) {
        const uint16_t pair = pairs[i];
        rows[i * stride + 3] = static_cast<uint8_t>(pair);
        rows[i * stride + 4] = static_cast<uint8_t>(pair >> 8);
    }
}

#undef VC1_SHUFFLE

bool AnyEnabled(const uint8_t* enabled, int groups) {
    if (!enabled) return true;
    for (int g = 0; g < groups; ++g)
        if (enabled[g]) return true;
    return false;
}

// A horizontal edge of n samples (a multiple of 8) starting at `first` (the first P5); enabled: one flag per group
// of four, or null for all.
void FilterRow(uint8_t* first, int stride, int n, int pquant, const uint8_t* enabled) {
    uint8_t* p1 = first - 4 * static_cast<std::ptrdiff_t>(stride);
    for (int base = 0; base < n; base += 8) {
        const uint8_t* e = enabled ? enabled + base / 4 : nullptr;
        if (AnyEnabled(e, 2)) FilterEight(p1 + base, stride, pquant, e);
    }
}

// A vertical edge of n rows (a multiple of 8) whose first P5 is `first`.
void FilterColumn(uint8_t* first, int stride, int n, int pquant, const uint8_t* enabled) {
    for (int base = 0; base < n; base += 8) {
        const uint8_t* e = enabled ? enabled + base / 4 : nullptr;
        if (AnyEnabled(e, 2)) FilterEightAcross(first + static_cast<std::ptrdiff_t>(base) * stride - 4, stride, pquant, e);
    }
}

bool PlanesFit(const Vc1Picture& picture) {
    return picture.mbCols != 0 && picture.mbRows != 0 && picture.width >= 16 * picture.mbCols &&
           picture.height >= 16 * picture.mbRows && picture.y.size() >= size_t{picture.width} * picture.height &&
           picture.u.size() >= size_t{picture.width / 2} * (picture.height / 2) && picture.v.size() >= picture.u.size();
}

} // namespace

void Vc1LoopFilterPicture(Vc1Picture& picture, int pquant) {
    if (!PlanesFit(picture)) return;
    const int W = static_cast<int>(picture.width), CW = W / 2;
    const int lumaW = 16 * static_cast<int>(picture.mbCols), lumaH = 16 * static_cast<int>(picture.mbRows);
    uint8_t* Y = picture.y.data();
    uint8_t* U = picture.u.data();
    uint8_t* V = picture.v.data();
    // Edges of one direction never touch each other's samples, so each direction goes line by line; all horizontal
    // edges come before the vertical ones.
    for (int y = 8; y < lumaH; y += 8)
        FilterRow(Y + static_cast<std::ptrdiff_t>(y) * W, W, lumaW, pquant, nullptr);
    for (int y = 8; y < lumaH / 2; y += 8) {
        FilterRow(U + static_cast<std::ptrdiff_t>(y) * CW, CW, lumaW / 2, pquant, nullptr);
        FilterRow(V + static_cast<std::ptrdiff_t>(y) * CW, CW, lumaW / 2, pquant, nullptr);
    }
    for (int x = 8; x < lumaW; x += 8)
        FilterColumn(Y + x, W, lumaH, pquant, nullptr);
    for (int x = 8; x < lumaW / 2; x += 8) {
        FilterColumn(U + x, CW, lumaH / 2, pquant, nullptr);
        FilterColumn(V + x, CW, lumaH / 2, pquant, nullptr);
    }
}

namespace {

inline uint32_t Nibble(uint32_t word, int k) {
    return (word >> (4 * k)) & 15u;
}

bool StatsEnabled() {
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] { enabled = std::getenv("VC1_LF_STATS") != nullptr; });
    return enabled;
}

// Which halves of an edge between an upper/left block (mask a) and a lower/right block (mask b) carry coded
// quarters next to the edge. Horizontal edges: first half = left, second = right; vertical: upper, lower.
struct Halves {
    bool first, second;
};

Halves BetweenBlocks(uint32_t a, uint32_t b, bool horizontal) {
    if (horizontal) return {(a & 2) || (b & 8), (a & 1) || (b & 4)};
    return {(a & 4) || (b & 8), (a & 1) || (b & 2)};
}

Halves InsideBlock(uint32_t m, bool horizontal) {
    if (horizontal) return {(m & 8) || (m & 2), (m & 4) || (m & 1)};
    return {(m & 8) || (m & 4), (m & 2) || (m & 1)};
}

inline bool HasInternal(uint32_t type, bool horizontal) {
    return horizontal ? (type == 3 || type == 7) : (type == 6 || type == 7);
}

} // namespace

void Vc1LoopFilterInter(Vc1Picture& picture, int pquant, const std::vector<Vc1MbFilterInfo>& records,
                        const Vc1BlockArrays& blocks) {
    const uint32_t cols = picture.mbCols, rows = picture.mbRows;
    if (records.size() != size_t{cols} * rows || !blocks.mvX || !blocks.mvY || !blocks.intra || blocks.stride == 0 ||
        blocks.stride < 2 * cols + 1) {
        Vc1LoopFilterPicture(picture, pquant);
        return;
    }
    if (!PlanesFit(picture)) return;
    const bool stats = StatsEnabled();
    unsigned whole = 0, half = 0, none = 0, sub = 0, ttNonZero = 0;
    const int W = static_cast<int>(picture.width), CW = W / 2;
    auto blockAt = [&](uint32_t mx, uint32_t my, int k) {
        return (size_t{2} * my + static_cast<uint32_t>(k >> 1) + 1) * blocks.stride + 2 * mx +
               static_cast<uint32_t>(k & 1) + 1;
    };
    auto differ = [&](size_t a, size_t b) {
        return blocks.intra[a] || blocks.intra[b] || blocks.mvX[a] != blocks.mvX[b] || blocks.mvY[a] != blocks.mvY[b];
    };
    auto chromaDiffer = [&](const Vc1MbFilterInfo& a, const Vc1MbFilterInfo& b, int plane) {
        const uint8_t bit = static_cast<uint8_t>(plane == 0 ? 0x10 : 0x20);
        return (a.intraFlags & bit) || (b.intraFlags & bit) || a.chromaMvX != b.chromaMvX || a.chromaMvY != b.chromaMvY;
    };
    // The edge below (horizontal) or right of (vertical) block k of macroblock (mx, my): which halves are filtered.
    auto outerHalves = [&](uint32_t mx, uint32_t my, int k, bool horizontal) {
        const Vc1MbFilterInfo& info = records[size_t{my} * cols + mx];
        uint32_t otherMx = mx, otherMy = my;
        int otherK;
        if (horizontal) {
            otherK = k < 2 ? k + 2 : k - 2;
            if (k >= 2) otherMy = my + 1;
        } else {
            otherK = (k & 1) == 0 ? k + 1 : k - 1;
            if (k & 1) otherMx = mx + 1;
        }
        const Vc1MbFilterInfo& other = records[size_t{otherMy} * cols + otherMx];
        Halves h;
        if (differ(blockAt(mx, my, k), blockAt(otherMx, otherMy, otherK)))
            h = {true, true};
        else
            h = BetweenBlocks(Nibble(info.codedMask, k), Nibble(other.codedMask, otherK), horizontal);
        if (stats && horizontal) {
            if (h.first && h.second)
                ++whole;
            else if (h.first || h.second)
                ++half;
            else
                ++none;
        }
        return h;
    };
    auto chromaOuterHalves = [&](uint32_t mx, uint32_t my, int plane, bool horizontal) {
        const Vc1MbFilterInfo& info = records[size_t{my} * cols + mx];
        const Vc1MbFilterInfo& other = records[size_t{horizontal ? my + 1 : my} * cols + (horizontal ? mx : mx + 1)];
        return chromaDiffer(info, other, plane)
                   ? Halves{true, true}
                   : BetweenBlocks(Nibble(info.codedMask, 4 + plane), Nibble(other.codedMask, 4 + plane), horizontal);
    };
    auto innerHalves = [&](uint32_t mx, uint32_t my, int k, bool horizontal) {
        const Vc1MbFilterInfo& info = records[size_t{my} * cols + mx];
        const uint32_t type = Nibble(info.transformTypes, k);
        if (stats && horizontal && k < 4) {
            if (type != 0) ++ttNonZero;
            if (HasInternal(type, true)) ++sub;
        }
        if (!HasInternal(type, horizontal)) return Halves{false, false};
        return InsideBlock(Nibble(info.codedMask, k), horizontal);
    };

    // Per line of edges, one flag per group of four samples. The order of the lines within a macroblock row (the
    // edge below the upper blocks, their inner edge, the edge below the lower blocks, their inner edge) keeps the
    // order in which a block's outer edge is filtered before its inner one; lines of one direction do not otherwise
    // touch each other's samples.
    std::vector<uint8_t> flags(size_t{4} * cols + 4);
    auto put = [&](size_t group, Halves h) {
        flags[group] = h.first;
        flags[group + 1] = h.second;
    };
    for (uint32_t my = 0; my < rows; ++my) {
        uint8_t* mbRow = picture.y.data() + size_t{16} * my * W;
        for (int upper = 0; upper < 2; ++upper) {
            const bool exists = upper == 0 || my + 1 < rows;
            if (exists) {
                for (uint32_t mx = 0; mx < cols; ++mx)
                    for (int c = 0; c < 2; ++c)
                        put(size_t{4} * mx + 2 * c, outerHalves(mx, my, 2 * upper + c, true));
                FilterRow(mbRow + static_cast<std::ptrdiff_t>(8 + 8 * upper) * W, W, 16 * static_cast<int>(cols),
                          pquant, flags.data());
            }
            bool any = false;
            for (uint32_t mx = 0; mx < cols; ++mx)
                for (int c = 0; c < 2; ++c) {
                    const Halves h = innerHalves(mx, my, 2 * upper + c, true);
                    any |= h.first || h.second;
                    put(size_t{4} * mx + 2 * c, h);
                }
            if (any)
                FilterRow(mbRow + static_cast<std::ptrdiff_t>(4 + 8 * upper) * W, W, 16 * static_cast<int>(cols),
                          pquant, flags.data());
        }
        for (int plane = 0; plane < 2; ++plane) {
            uint8_t* base = (plane == 0 ? picture.u.data() : picture.v.data()) + size_t{8} * my * CW;
            if (my + 1 < rows) {
                for (uint32_t mx = 0; mx < cols; ++mx)
                    put(size_t{2} * mx, chromaOuterHalves(mx, my, plane, true));
                FilterRow(base + static_cast<std::ptrdiff_t>(8) * CW, CW, 8 * static_cast<int>(cols), pquant,
                          flags.data());
            }
            bool any = false;
            for (uint32_t mx = 0; mx < cols; ++mx) {
                const Halves h = innerHalves(mx, my, 4 + plane, true);
                any |= h.first || h.second;
                put(size_t{2} * mx, h);
            }
            if (any) FilterRow(base + static_cast<std::ptrdiff_t>(4) * CW, CW, 8 * static_cast<int>(cols), pquant, flags.data());
        }
    }
    for (uint32_t my = 0; my < rows; ++my) {
        uint8_t* mbRow = picture.y.data() + size_t{16} * my * W;
        for (uint32_t mx = 0; mx < cols; ++mx) {
            for (int left = 0; left < 2; ++left) {
                // Block column `left` of the macroblock: blocks left and left + 2 above each other.
                const int x = 16 * static_cast<int>(mx) + 8 * left;
                if (left == 0 || mx + 1 < cols) {
                    put(0, outerHalves(mx, my, left, false));
                    put(2, outerHalves(mx, my, left + 2, false));
                    FilterColumn(mbRow + x + 8, W, 16, pquant, flags.data());
                }
                const Halves top = innerHalves(mx, my, left, false), bottom = innerHalves(mx, my, left + 2, false);
                if (top.first || top.second || bottom.first || bottom.second) {
                    put(0, top);
                    put(2, bottom);
                    FilterColumn(mbRow + x + 4, W, 16, pquant, flags.data());
                }
            }
            for (int plane = 0; plane < 2; ++plane) {
                uint8_t* base = (plane == 0 ? picture.u.data() : picture.v.data()) + size_t{8} * my * CW + 8 * mx;
                if (mx + 1 < cols) {
                    put(0, chromaOuterHalves(mx, my, plane, false));
                    FilterColumn(base + 8, CW, 8, pquant, flags.data());
                }
                const Halves h = innerHalves(mx, my, 4 + plane, false);
                if (h.first || h.second) {
                    put(0, h);
                    FilterColumn(base + 4, CW, 8, pquant, flags.data());
                }
            }
        }
    }
    if (stats)
        std::fprintf(stderr, "LFSTATS cele=%u pul=%u zadna=%u sub=%u ttNenul=%u\n", whole, half, none, sub, ttNonZero);
}

} // namespace video
