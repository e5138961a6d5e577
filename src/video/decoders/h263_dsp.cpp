/*
 * Turns 8 x 8 blocks of coefficients into samples and predicts blocks from a reference plane at
 * half-sample positions. A block runs through a row pass that shifts by 11 and then a column pass
 * that shifts by 20, so the column functions expect what SimpleIdctRow leaves behind and not raw
 * coefficients. IdctClamped chooses the cheapest column pass that still gives the exact result,
 * judging by which rows held coefficients and how large the row results are. Motion compensation
 * gathers row pointers, through an edge-repeating window when the block reaches outside the plane,
 * and hands them to PredictRows. SSE2 and plain versions sit side by side and have to give the
 * same samples. The cosine table of the floating-point transform is the only state kept between
 * calls.
 */
#include "video/decoders/h263_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace video {

namespace {

// Wk is 2^14 * sqrt(2) * cos(k * pi / 16) rounded, except that W4 is 16383 where the formula gives
// 16384. That difference shows in the output, so W4 cannot be replaced by a shift of 14. The
// 64-bit type keeps the products in Butterflies wide; the 32-bit passes convert the weights
// themselves.
constexpr int64_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;

// Takes 64 bits so that a wide column sum is compared before anything of it is cut off.
inline uint8_t Clamp255(int64_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The butterflies of one pass over x[0], x[stride], ..., x[7 * stride]; out gets the eight unshifted sums.
inline void Butterflies(const int16_t* x, int step, int64_t rounding, int64_t out[8]) {
    const int64_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int64_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
    // The a terms use the even inputs and the b terms the odd ones. The rounding goes into the a
    // terms alone, so each output contains it exactly once.
    const int64_t a0 = W4 * x0 + rounding + W2 * x2 + W6 * x6 + W4 * x4;
    const int64_t a1 = W4 * x0 + rounding + W6 * x2 - W2 * x6 - W4 * x4;
    const int64_t a2 = W4 * x0 + rounding - W6 * x2 + W2 * x6 - W4 * x4;
    const int64_t a3 = W4 * x0 + rounding - W2 * x2 - W6 * x6 + W4 * x4;
    const int64_t b0 = W1 * x1 + W3 * x3 + W5 * x5 + W7 * x7;
    const int64_t b1 = W3 * x1 - W7 * x3 - W1 * x5 - W5 * x7;
    const int64_t b2 = W5 * x1 - W1 * x3 + W7 * x5 + W3 * x7;
    const int64_t b3 = W7 * x1 - W5 * x3 + W3 * x5 - W1 * x7;
    // Outputs k and 7 - k share the same a and b and differ only in the sign of b, so four pairs
    // yield all eight sums.
    out[0] = a0 + b0;
    out[1] = a1 + b1;
    out[2] = a2 + b2;
    out[3] = a3 + b3;
    out[4] = a3 - b3;
    out[5] = a2 - b2;
    out[6] = a1 - b1;
    out[7] = a0 - b0;
}

// A column holding only x0 gives W4 * (x0 + 32) >> 20: 32 gives 1048512 >> 20 = 0, and 33 gives
// 1064895 >> 20 = 1. Rounding with 2^19 instead would change some samples.
constexpr int64_t kColumnRounding = 524256; // W4 * 32: half of the column pass's 2^20 in W4 units

// c[u][x] is the weight of coefficient u at sample x; scale holds the extra factor 1 / sqrt(2)
// that the transform gives coefficient 0.
struct CosineTable {
    float c[8][8];
    float scale[8];
    CosineTable() {
        for (int u = 0; u < 8; ++u) {
            scale[u] = u == 0 ? 0.70710677f : 1.0f;
            for (int x = 0; x < 8; ++x)
                c[u][x] = static_cast<float>(std::cos((2 * x + 1) * u * M_PI / 16.0));
        }
    }
};

const CosineTable& Cosines() {
    static const CosineTable table;
    return table;
}

} // namespace

// Results stay scaled up for the column pass to shift down: a lone DC of 800 makes every value of
// the row 6400, and the column pass turns that into (16383 * 6400 + 524256) >> 20 = 100.
void SimpleIdctRow(int16_t* row) {
    uint64_t low, high;
    std::memcpy(&low, row, 8);
    std::memcpy(&high, row + 4, 8);
    // The mask finds element 0 in the low bits only on a little-endian machine.
    if ((low & ~uint64_t{0xFFFF}) == 0 && high == 0) { // only the DC (element 0 is the low 16 bits)
        // This branch is part of the result, not just a short cut. For a DC of 1025 it gives 8200,
        // while the sums below would give (16383 * 1025 + 1024) >> 11 = 8199. The two agree only
        // for a DC from -1023 to 1024.
        const int16_t dc = static_cast<int16_t>(row[0] * 8);
        for (int i = 0; i < 8; ++i)
            row[i] = dc;
        return;
    }
    // The sums wrap in 32 bits: the row keeps bits 11 to 26 of each, which the wrap leaves as they are.
    const uint32_t x0 = static_cast<uint32_t>(row[0]), x1 = static_cast<uint32_t>(row[1]);
    const uint32_t x2 = static_cast<uint32_t>(row[2]), x3 = static_cast<uint32_t>(row[3]);
    const uint32_t x4 = static_cast<uint32_t>(row[4]), x5 = static_cast<uint32_t>(row[5]);
    const uint32_t x6 = static_cast<uint32_t>(row[6]), x7 = static_cast<uint32_t>(row[7]);
    constexpr uint32_t w1 = W1, w2 = W2, w3 = W3, w4 = W4, w5 = W5, w6 = W6, w7 = W7;
    // 1024 is half of 2^11, so the shift by 11 rounds to nearest. Unsigned arithmetic makes the
    // wrap well defined, which signed overflow would not be.
    const uint32_t e = w4 * x0 + 1024;
    const uint32_t a0 = e + w2 * x2 + w6 * x6 + w4 * x4, a1 = e + w6 * x2 - w2 * x6 - w4 * x4;
    const uint32_t a2 = e - w6 * x2 + w2 * x6 - w4 * x4, a3 = e - w2 * x2 - w6 * x6 + w4 * x4;
    const uint32_t b0 = w1 * x1 + w3 * x3 + w5 * x5 + w7 * x7, b1 = w3 * x1 - w7 * x3 - w1 * x5 - w5 * x7;
    const uint32_t b2 = w5 * x1 - w1 * x3 + w7 * x5 + w3 * x7, b3 = w7 * x1 - w5 * x3 + w3 * x5 - w1 * x7;
    // The cast to int32_t comes before the shift so that the sign bit is carried down; shifting
    // the unsigned sum would bring in zeros.
    row[0] = static_cast<int16_t>(static_cast<int32_t>(a0 + b0) >> 11);
    row[1] = static_cast<int16_t>(static_cast<int32_t>(a1 + b1) >> 11);
    row[2] = static_cast<int16_t>(static_cast<int32_t>(a2 + b2) >> 11);
    row[3] = static_cast<int16_t>(static_cast<int32_t>(a3 + b3) >> 11);
    row[4] = static_cast<int16_t>(static_cast<int32_t>(a3 - b3) >> 11);
    row[5] = static_cast<int16_t>(static_cast<int32_t>(a2 - b2) >> 11);
    row[6] = static_cast<int16_t>(static_cast<int32_t>(a1 - b1) >> 11);
    row[7] = static_cast<int16_t>(static_cast<int32_t>(a0 - b0) >> 11);
}

// Reads every eighth value, so column points at one of the first eight values of a row-major block
// whose row passes are all done. The block itself is not changed.
void SimpleIdctColumnPut(const int16_t* column, uint8_t* destination, int stride) {
    int64_t out[8];
    Butterflies(column, 8, kColumnRounding, out);
    for (int i = 0; i < 8; ++i)
        destination[i * stride] = Clamp255(out[i] >> 20);
}

// The destination must already hold the prediction. The shifted residual is added first and the
// total clamped once, so 250 + 10 ends at 255.
void SimpleIdctColumnAdd(const int16_t* column, uint8_t* destination, int stride) {
    int64_t out[8];
    Butterflies(column, 8, kColumnRounding, out);
    for (int i = 0; i < 8; ++i)
        destination[i * stride] = Clamp255(destination[i * stride] + (out[i] >> 20));
}

void SimpleIdctColumns(int16_t* block) {
    int16_t in[64];
    // Reading from a copy keeps the stores into block from touching any value still to be read.
    std::copy(block, block + 64, in);
    // Each product fits 32 bits; the sums are taken in 64. Written column-parallel so that the compiler can use
    // vector instructions across the 8 columns.
    for (int c = 0; c < 8; ++c) {
        const int32_t x0 = in[c], x1 = in[8 + c], x2 = in[16 + c], x3 = in[24 + c];
        const int32_t x4 = in[32 + c], x5 = in[40 + c], x6 = in[48 + c], x7 = in[56 + c];
        // The largest product, 22725 * 32768 = 744652800, stays below 2^31, but a plus b can come
        // near 4 * 10^9. So products are formed in 32 bits and widened before they are added.
        const int64_t e0 = int64_t{int32_t(W4) * x0} + kColumnRounding, e4 = int32_t(W4) * x4;
        const int64_t e2a = int32_t(W2) * x2, e2b = int32_t(W6) * x2, e6a = int32_t(W6) * x6, e6b = int32_t(W2) * x6;
        const int64_t a0 = e0 + e2a + e6a + e4, a1 = e0 + e2b - e6b - e4;
        const int64_t a2 = e0 - e2b + e6b - e4, a3 = e0 - e2a - e6a + e4;
        const int64_t b0 = int64_t{int32_t(W1) * x1} + int32_t(W3) * x3 + int64_t{int32_t(W5) * x5} + int32_t(W7) * x7;
        const int64_t b1 = int64_t{int32_t(W3) * x1} - int32_t(W7) * x3 - int64_t{int32_t(W1) * x5} - int32_t(W5) * x7;
        const int64_t b2 = int64_t{int32_t(W5) * x1} - int32_t(W1) * x3 + int64_t{int32_t(W7) * x5} + int32_t(W3) * x7;
        const int64_t b3 = int64_t{int32_t(W7) * x1} - int32_t(W5) * x3 + int64_t{int32_t(W3) * x5} - int32_t(W1) * x7;
        // The weights of one output add up to at most 122424, so for 16-bit inputs the shifted
        // result stays within about +-3826 and the cast loses nothing.
        block[c] = static_cast<int16_t>((a0 + b0) >> 20);
        block[8 + c] = static_cast<int16_t>((a1 + b1) >> 20);
        block[16 + c] = static_cast<int16_t>((a2 + b2) >> 20);
        block[24 + c] = static_cast<int16_t>((a3 + b3) >> 20);
        block[32 + c] = static_cast<int16_t>((a3 - b3) >> 20);
        block[40 + c] = static_cast<int16_t>((a2 - b2) >> 20);
        block[48 + c] = static_cast<int16_t>((a1 - b1) >> 20);
        block[56 + c] = static_cast<int16_t>((a0 - b0) >> 20);
    }
}

void SimpleIdctPut(int16_t* block, uint8_t* destination, int stride) {
    for (int r = 0; r < 8; ++r)
        SimpleIdctRow(block + 8 * r);
    // Every column takes one value from each row, so all eight row passes have to be finished
    // before the first column.
    for (int c = 0; c < 8; ++c)
        SimpleIdctColumnPut(block + c, destination + c, stride);
}

void SimpleIdctAdd(int16_t* block, uint8_t* destination, int stride) {
    for (int r = 0; r < 8; ++r)
        SimpleIdctRow(block + 8 * r);
    for (int c = 0; c < 8; ++c)
        SimpleIdctColumnAdd(block + c, destination + c, stride);
}

namespace {

// The column pass in 32 bits with the results clamped into samples, exact while every input lies in
// [-16384, 16383] (no sum then reaches 2^31). Only the first `rows` rows (4 or 8) may be non-zero.
#if defined(__SSE2__)
// Pairs of rows interleaved column by column meet pairs of weights in one multiply-add per four columns.
inline __m128i Weights(int a, int b) {
    // In each 32-bit lane a is the weight of the first interleaved row and b of the second. The
    // cast of a to uint16_t drops its sign extension, which would otherwise overwrite b when a is
    // negative, as in Weights(-W1, -W5).
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a)));
}

// Works on four columns per half: the low halves of the registers give columns 0 to 3, the high
// halves columns 4 to 7. With rows == 4 the lower four rows are neither loaded nor multiplied but
// count as zero.
template <bool add, int rows> inline void NarrowColumns(const int16_t* in, uint8_t* destination, int stride) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 24));
    const __m128i zero = _mm_setzero_si128();
    const __m128i r4 = rows > 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)) : zero;
    const __m128i r5 = rows > 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 40)) : zero;
    const __m128i r6 = rows > 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48)) : zero;
    const __m128i r7 = rows > 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 56)) : zero;
    const __m128i rounding = _mm_set1_epi32(static_cast<int32_t>(kColumnRounding));
    __m128i half[2][8];
    for (int h = 0; h < 2; ++h) {
        const __m128i p04 = h == 0 ? _mm_unpacklo_epi16(r0, r4) : _mm_unpackhi_epi16(r0, r4);
        const __m128i p26 = h == 0 ? _mm_unpacklo_epi16(r2, r6) : _mm_unpackhi_epi16(r2, r6);
        const __m128i p13 = h == 0 ? _mm_unpacklo_epi16(r1, r3) : _mm_unpackhi_epi16(r1, r3);
        const __m128i p57 = h == 0 ? _mm_unpacklo_epi16(r5, r7) : _mm_unpackhi_epi16(r5, r7);
        // even is W4 * (x0 + x4) and odd is W4 * (x0 - x4), both with the rounding added. Adding
        // or subtracting the terms of rows 2 and 6 then gives a0 to a3 of Butterflies.
        const __m128i even = _mm_add_epi32(_mm_madd_epi16(p04, Weights(W4, W4)), rounding);
        const __m128i odd = _mm_add_epi32(_mm_madd_epi16(p04, Weights(W4, -W4)), rounding);
        const __m128i c26a = _mm_madd_epi16(p26, Weights(W2, W6)), c26b = _mm_madd_epi16(p26, Weights(W6, -W2));
        const __m128i a0 = _mm_add_epi32(even, c26a), a3 = _mm_sub_epi32(even, c26a);
        const __m128i a1 = _mm_add_epi32(odd, c26b), a2 = _mm_sub_epi32(odd, c26b);
        __m128i b0 = _mm_madd_epi16(p13, Weights(W1, W3)), b1 = _mm_madd_epi16(p13, Weights(W3, -W7));
        __m128i b2 = _mm_madd_epi16(p13, Weights(W5, -W1)), b3 = _mm_madd_epi16(p13, Weights(W7, -W5));
        if (rows > 4) {
            b0 = _mm_add_epi32(b0, _mm_madd_epi16(p57, Weights(W5, W7)));
            b1 = _mm_add_epi32(b1, _mm_madd_epi16(p57, Weights(-W1, -W5)));
            b2 = _mm_add_epi32(b2, _mm_madd_epi16(p57, Weights(W7, W3)));
            b3 = _mm_add_epi32(b3, _mm_madd_epi16(p57, Weights(W3, -W1)));
        }
        // With inputs up to 16384 in size the largest sum is 16384 * 122424 + 524256 = 2006319072,
        // just below 2^31 = 2147483648. Wider inputs could overflow here, which is why IdctClamped
        // tests the rows first.
        half[h][0] = _mm_srai_epi32(_mm_add_epi32(a0, b0), 20);
        half[h][1] = _mm_srai_epi32(_mm_add_epi32(a1, b1), 20);
        half[h][2] = _mm_srai_epi32(_mm_add_epi32(a2, b2), 20);
        half[h][3] = _mm_srai_epi32(_mm_add_epi32(a3, b3), 20);
        half[h][4] = _mm_srai_epi32(_mm_sub_epi32(a3, b3), 20);
        half[h][5] = _mm_srai_epi32(_mm_sub_epi32(a2, b2), 20);
        half[h][6] = _mm_srai_epi32(_mm_sub_epi32(a1, b1), 20);
        half[h][7] = _mm_srai_epi32(_mm_sub_epi32(a0, b0), 20);
    }
    for (int r = 0; r < 8; ++r) {
        uint8_t* o = destination + static_cast<std::ptrdiff_t>(r) * stride;
        __m128i v = _mm_packs_epi32(half[0][r], half[1][r]); // within +-2048: nothing saturates
        if (add) {
            // Interleaving with zero widens the samples as unsigned values; the sum of at most
            // 2048 and 255 fits 16 signed bits easily.
            const __m128i samples = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(o)), zero);
            v = _mm_add_epi16(v, samples);
        }
        // The unsigned saturation of the pack does the clamping to 0 to 255, and only the low 8
        // bytes are stored, so samples to the right of the block stay untouched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
    }
}
#else
// Gives the same samples as the vector version under the same limit on the inputs. Here an
// overflow would be undefined and not merely wrap, so the caller's range test matters just as
// much.
template <bool add, int rows> inline void NarrowColumns(const int16_t* in, uint8_t* destination, int stride) {
    for (int c = 0; c < 8; ++c) {
        const int32_t x0 = in[c], x1 = in[8 + c], x2 = in[16 + c], x3 = in[24 + c];
        const int32_t x4 = rows > 4 ? in[32 + c] : 0, x5 = rows > 4 ? in[40 + c] : 0;
        const int32_t x6 = rows > 4 ? in[48 + c] : 0, x7 = rows > 4 ? in[56 + c] : 0;
        const int32_t e = int32_t(W4) * x0 + int32_t(kColumnRounding);
        const int32_t a0 = e + int32_t(W2) * x2 + int32_t(W6) * x6 + int32_t(W4) * x4;
        const int32_t a1 = e + int32_t(W6) * x2 - int32_t(W2) * x6 - int32_t(W4) * x4;
        const int32_t a2 = e - int32_t(W6) * x2 + int32_t(W2) * x6 - int32_t(W4) * x4;
        const int32_t a3 = e - int32_t(W2) * x2 - int32_t(W6) * x6 + int32_t(W4) * x4;
        const int32_t b0 = int32_t(W1) * x1 + int32_t(W3) * x3 + int32_t(W5) * x5 + int32_t(W7) * x7;
        const int32_t b1 = int32_t(W3) * x1 - int32_t(W7) * x3 - int32_t(W1) * x5 - int32_t(W5) * x7;
        const int32_t b2 = int32_t(W5) * x1 - int32_t(W1) * x3 + int32_t(W7) * x5 + int32_t(W3) * x7;
        const int32_t b3 = int32_t(W7) * x1 - int32_t(W5) * x3 + int32_t(W3) * x5 - int32_t(W1) * x7;
        const int32_t out[8] = {(a0 + b0) >> 20, (a1 + b1) >> 20, (a2 + b2) >> 20, (a3 + b3) >> 20,
                                (a3 - b3) >> 20, (a2 - b2) >> 20, (a1 - b1) >> 20, (a0 - b0) >> 20};
        for (int r = 0; r < 8; ++r) {
            uint8_t& o = destination[static_cast<std::ptrdiff_t>(r) * stride + c];
            o = Clamp255(add ? o + out[r] : out[r]);
        }
    }
}
#endif

// The values are packed eight to a row while the destination rows lie stride bytes apart. The sum
// is formed in int, so it cannot wrap before it is clamped.
template <bool add> inline void StoreClamped(const int16_t* values, uint8_t* destination, int stride) {
    for (int r = 0; r < 8; ++r) {
        uint8_t* o = destination + static_cast<std::ptrdiff_t>(r) * stride;
        const int16_t* v = values + 8 * r;
        for (int c = 0; c < 8; ++c)
            o[c] = Clamp255(add ? o[c] + v[c] : v[c]);
    }
}

inline bool RowIsZero(const int16_t* row) {
    uint64_t low, high;
    std::memcpy(&low, row, 8);
    std::memcpy(&high, row + 4, 8);
    return (low | high) == 0;
}

// Whether all eight values lie in [-16384, 16383].
inline bool RowIsNarrow(const int16_t* row) {
    // Adding 16384 moves the accepted range to 0 to 32767, so one unsigned comparison tests both
    // ends: -16384 becomes 0 and passes, 16384 becomes 32768 and fails, and -16385 becomes 65535
    // and fails.
    bool narrow = true;
    for (int i = 0; i < 8; ++i)
        narrow &= static_cast<uint16_t>(row[i] + 16384) < 32768;
    return narrow;
}

// Runs the row passes while noting which rows held coefficients and whether the results fit the
// 32-bit column pass, then picks one of four ways to finish.
template <bool add> void IdctClamped(int16_t* block, uint8_t* destination, int stride) {
    unsigned nonZero = 0;
    bool narrow = true;
    for (int r = 0; r < 8; ++r) {
        int16_t* row = block + 8 * r;
        if (RowIsZero(row)) continue;
        // Bit r stands for row r. A skipped row needs no pass, because SimpleIdctRow would leave
        // its zeros as zeros.
        nonZero |= 1u << r;
        SimpleIdctRow(row);
        // The range is tested after the row pass, since the column pass reads these values and not
        // the coefficients. A lone DC of 2048 becomes 16384 and already needs the wide pass.
        narrow &= RowIsNarrow(row);
    }
    // With no coefficients the residual is zero everywhere: adding leaves the prediction as it is,
    // while putting still has to write zeros.
    if (nonZero == 0) {
        if (!add)
            for (int r = 0; r < 8; ++r)
                std::memset(destination + static_cast<std::ptrdiff_t>(r) * stride, 0, 8);
        return;
    }
    if (!narrow) {
        // The exact wide column pass, results kept in 16 bits as SimpleIdctColumns keeps them.
        SimpleIdctColumns(block);
        StoreClamped<add>(block, destination, stride);
    } else if (nonZero == 1) {
        // Only the first row: every column is one value, (W4 * x + rounding) >> 20.
        int16_t values[8];
        // A DC of 800 arrives here as 6400 and gives 100 for the whole column. The range test has
        // passed, so the product fits 32 bits.
        for (int c = 0; c < 8; ++c)
            values[c] = static_cast<int16_t>((int32_t(W4) * block[c] + int32_t(kColumnRounding)) >> 20);
        for (int r = 0; r < 8; ++r) {
            uint8_t* o = destination + static_cast<std::ptrdiff_t>(r) * stride;
            for (int c = 0; c < 8; ++c)
                o[c] = Clamp255(add ? o[c] + values[c] : values[c]);
        }
    } else if (nonZero < 16) {
        // A mask below 16 means that rows 4 to 7 were all zero, as the 4-row version requires.
        NarrowColumns<add, 4>(block, destination, stride);
    } else {
        NarrowColumns<add, 8>(block, destination, stride);
    }
}

} // namespace

void IdctPutClamped(int16_t* block, uint8_t* destination, int stride) {
    IdctClamped<false>(block, destination, stride);
}

void IdctAddClamped(int16_t* block, uint8_t* destination, int stride) {
    IdctClamped<true>(block, destination, stride);
}

void ClearBlock(int16_t* block) {
#if defined(__SSE2__)
    for (int i = 0; i < 64; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_setzero_si128());
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

void DequantiseBlock(int16_t* block, int qmul, int qadd) {
    // The vector loop scales all 64 values including the DC, so the DC is saved here and put back
    // at the end. The plain loop starts at 1 and never changes it.
    const int16_t dc = block[0];
#if defined(__SSE2__)
    const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(qmul)), add = _mm_set1_epi16(static_cast<int16_t>(qadd));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(block + i);
        const __m128i v = _mm_loadu_si128(at);
        // The comparison yields all ones or zero, so the mask leaves qadd or 0. With qmul 10 and
        // qadd 5, a 3 becomes 35, a -3 becomes -35 and 0 stays 0.
        const __m128i positive = _mm_and_si128(_mm_cmpgt_epi16(v, zero), add);
        const __m128i negative = _mm_and_si128(_mm_cmplt_epi16(v, zero), add);
        // Only the low 16 bits of each product are kept, so a result too large wraps instead of
        // saturating, just as the cast in the plain loop does.
        _mm_storeu_si128(at, _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(v, mul), positive), negative));
    }
#else
    for (int i = 1; i < 64; ++i) {
        const int v = block[i];
        block[i] = static_cast<int16_t>(v * qmul + ((v > 0) - (v < 0)) * qadd);
    }
#endif
    block[0] = dc;
}

void FloatIdct8x8(int16_t* block) {
    const CosineTable& t = Cosines();
    // The results of the row pass stay in floating point, so rounding happens once, after the
    // column pass.
    float rows[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            float sum = 0;
            for (int u = 0; u < 8; ++u)
                sum += t.scale[u] * block[8 * y + u] * t.c[u][x];
            // Each pass contributes a factor of 0.5. Together with the two scale factors, a lone
            // DC of 8 gives 1 in every sample.
            rows[y][x] = 0.5f * sum;
        }
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
            float sum = 0;
            for (int v = 0; v < 8; ++v)
                sum += t.scale[v] * rows[v][x] * t.c[v][y];
            const float value = std::round(0.5f * sum);
            // Clamping comes before the cast because converting a float outside the range of
            // int16_t is undefined.
            block[8 * y + x] = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
        }
}

void MotionCompensate8x8(uint8_t* destination, int stride, int x, int y, const uint8_t* source, int width, int height,
                         int sourceX, int sourceY, int halfFlags, bool noRounding) {
    // The first width is passed as the row stride and the second as the edge, as the rows of this
    // plane follow each other without padding.
    MotionCompensate8x8Edge(destination, stride, x, y, source, width, width, height, sourceX, sourceY, halfFlags,
                            noRounding);
}

namespace {

// Half-sample prediction of a size x size block from rows of size + 1 samples (the row below included).
#if defined(__SSE2__)
template <int size> inline __m128i LoadRow(const uint8_t* p) {
    if constexpr (size == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Writes exactly size bytes, so the destination beside the block is preserved.
template <int size> inline void StoreRow(uint8_t* p, __m128i v) {
    if constexpr (size == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + 1) >> 1, or (a + b) >> 1 when rounding down.
inline __m128i Average(__m128i a, __m128i b, bool noRounding) {
    // The average instruction rounds up, which is one too high for rounding down exactly when a +
    // b is odd, that is when the lowest bits differ. For 3 and 4 it gives 4 and the correction
    // makes 3; for 3 and 5 nothing is taken off.
    const __m128i up = _mm_avg_epu8(a, b);
    return noRounding ? _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1))) : up;
}

// (a + b + c + d + 2) >> 2, or + 1 when rounding down, for the low or high 8 bytes widened to 16 bits.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d, __m128i rounding, bool high) {
    // Four samples plus the rounding reach at most 1022, so 16 bits are enough. Averaging two
    // averages would not do: 1, 0, 0, 0 gives 0 here but 1 when rounded up in pairs.
    const __m128i zero = _mm_setzero_si128();
    auto widen = [&](__m128i v) { return high ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(widen(a), widen(b)), _mm_add_epi16(widen(c), widen(d)));
    return _mm_srli_epi16(_mm_add_epi16(sum, rounding), 2);
}

// rows must hold size + 1 pointers, each with size + 1 readable samples, because the half-sample
// cases read one sample to the right and one row below.
template <int size>
void PredictRows(uint8_t* out, int stride, const uint8_t* const* rows, int halfFlags, bool noRounding) {
    switch (halfFlags & 3) {
    case 0:
        for (int j = 0; j < size; ++j, out += stride)
            StoreRow<size>(out, LoadRow<size>(rows[j]));
        break;
    case 1:
        for (int j = 0; j < size; ++j, out += stride)
            StoreRow<size>(out, Average(LoadRow<size>(rows[j]), LoadRow<size>(rows[j] + 1), noRounding));
        break;
    case 2:
        for (int j = 0; j < size; ++j, out += stride)
            StoreRow<size>(out, Average(LoadRow<size>(rows[j]), LoadRow<size>(rows[j + 1]), noRounding));
        break;
    default: {
        // For the samples 1, 1, 2, 2 the sum is 6, so 2 gives (6 + 2) >> 2 = 2 and 1 gives (6 + 1)
        // >> 2 = 1.
        const __m128i rounding = _mm_set1_epi16(noRounding ? 1 : 2);
        __m128i above = LoadRow<size>(rows[0]), aboveRight = LoadRow<size>(rows[0] + 1);
        for (int j = 0; j < size; ++j, out += stride) {
            const __m128i below = LoadRow<size>(rows[j + 1]), belowRight = LoadRow<size>(rows[j + 1] + 1);
            const __m128i low = Average4(above, aboveRight, below, belowRight, rounding, false);
            // For size 8 the low half already holds the whole row; it is packed twice and StoreRow
            // writes only the first 8 bytes.
            const __m128i high = size == 16 ? Average4(above, aboveRight, below, belowRight, rounding, true) : low;
            StoreRow<size>(out, _mm_packus_epi16(low, high));
            // The row below becomes the row above of the next step, so each source row is loaded
            // only once.
            above = below;
            aboveRight = belowRight;
        }
        break;
    }
    }
}
#else
template <int size>
void PredictRows(uint8_t* out, int stride, const uint8_t* const* rows, int halfFlags, bool noRounding) {
    // Serves both divisors: the two-sample cases add round itself, the four-sample case adds 1 +
    // round, which makes 2 or 1.
    const int round = noRounding ? 0 : 1;
    for (int j = 0; j < size; ++j, out += stride) {
        const uint8_t* a = rows[j];
        const uint8_t* c = rows[j + 1];
        for (int i = 0; i < size; ++i)
            switch (halfFlags & 3) {
            case 0:
                out[i] = a[i];
                break;
            case 1:
                out[i] = static_cast<uint8_t>((a[i] + a[i + 1] + round) >> 1);
                break;
            case 2:
                out[i] = static_cast<uint8_t>((a[i] + c[i] + round) >> 1);
                break;
            default:
                out[i] = static_cast<uint8_t>((a[i] + a[i + 1] + c[i] + c[i + 1] + 1 + round) >> 2);
                break;
            }
    }
}
#endif

// The caller keeps the block inside the destination and gives a plane of at least one sample each
// way, as only source positions are clamped. Source and destination must not overlap, since output
// rows are stored while later source rows are still to be read.
template <int size>
void MotionCompensate(uint8_t* destination, int stride, int x, int y, const uint8_t* source, int sourceStride,
                      int width, int height, int sourceX, int sourceY, int halfFlags, bool noRounding) {
    uint8_t* out = destination + static_cast<std::ptrdiff_t>(y) * stride + x;
    // A window one sample wider and taller than the block covers every neighbour a half-sample position needs;
    // outside the plane it repeats the edge. Rows are read 16 bytes at a time, so the window rows are that long.
    constexpr int span = size + 1;
    alignas(16) uint8_t window[span][size == 16 ? 32 : 16];
    const uint8_t* rows[span];
    // The test uses the full span even for whole-sample positions, so a 16-wide block at 160 in a
    // plane 176 wide goes through the window (160 + 17 > 176). The samples are the same either
    // way.
    if (sourceX < 0 || sourceY < 0 || sourceX + span > width || sourceY + span > height) {
        for (int j = 0; j < span; ++j) {
            const int row = std::clamp(sourceY + j, 0, height - 1);
            const uint8_t* from = source + static_cast<std::ptrdiff_t>(row) * sourceStride;
            // With size 8 and sourceX = -3 the window takes source columns 0, 0, 0, 0, 1, 2, 3, 4,
            // 5.
            for (int i = 0; i < span; ++i)
                window[j][i] = from[std::clamp(sourceX + i, 0, width - 1)];
            rows[j] = window[j];
        }
    } else {
        // Entirely inside the plane the rows point straight at the source and nothing is copied.
        for (int j = 0; j < span; ++j)
            rows[j] = source + static_cast<std::ptrdiff_t>(sourceY + j) * sourceStride + sourceX;
    }
    PredictRows<size>(out, stride, rows, halfFlags, noRounding);
}

} // namespace

void MotionCompensate8x8Edge(uint8_t* destination, int stride, int x, int y, const uint8_t* source, int sourceStride,
                             int width, int height, int sourceX, int sourceY, int halfFlags, bool noRounding) {
    MotionCompensate<8>(destination, stride, x, y, source, sourceStride, width, height, sourceX, sourceY, halfFlags,
                        noRounding);
}

void MotionCompensate16x16Edge(uint8_t* destination, int stride, int x, int y, const uint8_t* source,
                               int sourceStride, int width, int height, int sourceX, int sourceY, int halfFlags,
                               bool noRounding) {
    MotionCompensate<16>(destination, stride, x, y, source, sourceStride, width, height, sourceX, sourceY, halfFlags,
                         noRounding);
}

} // namespace video
