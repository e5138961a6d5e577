#include "video/decoders/h263_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace video {

namespace {

constexpr int64_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;

inline uint8_t Clamp255(int64_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The butterflies of one pass over x[0], x[stride], ..., x[7 * stride]; out gets the eight unshifted sums.
inline void Butterflies(const int16_t* x, int step, int64_t rounding, int64_t out[8]) {
    const int64_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int64_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
    const int64_t a0 = W4 * x0 + rounding + W2 * x2 + W6 * x6 + W4 * x4;
    const int64_t a1 = W4 * x0 + rounding + W6 * x2 - W2 * x6 - W4 * x4;
    const int64_t a2 = W4 * x0 + rounding - W6 * x2 + W2 * x6 - W4 * x4;
    const int64_t a3 = W4 * x0 + rounding - W2 * x2 - W6 * x6 + W4 * x4;
    const int64_t b0 = W1 * x1 + W3 * x3 + W5 * x5 + W7 * x7;
    const int64_t b1 = W3 * x1 - W7 * x3 - W1 * x5 - W5 * x7;
    const int64_t b2 = W5 * x1 - W1 * x3 + W7 * x5 + W3 * x7;
    const int64_t b3 = W7 * x1 - W5 * x3 + W3 * x5 - W1 * x7;
    out[0] = a0 + b0;
    out[1] = a1 + b1;
    out[2] = a2 + b2;
    out[3] = a3 + b3;
    out[4] = a3 - b3;
    out[5] = a2 - b2;
    out[6] = a1 - b1;
    out[7] = a0 - b0;
}

constexpr int64_t kColumnRounding = 524256; // W4 * 32: half of the column pass's 2^20 in W4 units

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

void SimpleIdctRow(int16_t* row) {
    uint64_t low, high;
    std::memcpy(&low, row, 8);
    std::memcpy(&high, row + 4, 8);
    if ((low & ~uint64_t{0xFFFF}) == 0 && high == 0) { // only the DC (element 0 is the low 16 bits)
        const int16_t dc = static_cast<int16_t>(row[0] * 8);
        for (int i = 0; i < 8; ++i)
            row[i] = dc;
        return;
    }
    int64_t out[8];
    Butterflies(row, 1, 1024, out);
    for (int i = 0; i < 8; ++i)
        row[i] = static_cast<int16_t>(out[i] >> 11);
}

void SimpleIdctColumnPut(const int16_t* column, uint8_t* destination, int stride) {
    int64_t out[8];
    Butterflies(column, 8, kColumnRounding, out);
    for (int i = 0; i < 8; ++i)
        destination[i * stride] = Clamp255(out[i] >> 20);
}

void SimpleIdctColumnAdd(const int16_t* column, uint8_t* destination, int stride) {
    int64_t out[8];
    Butterflies(column, 8, kColumnRounding, out);
    for (int i = 0; i < 8; ++i)
        destination[i * stride] = Clamp255(destination[i * stride] + (out[i] >> 20));
}

void SimpleIdctColumns(int16_t* block) {
    int16_t in[64];
    std::copy(block, block + 64, in);
    // Each product fits 32 bits; the sums are taken in 64. Written column-parallel so that the compiler can use
    // vector instructions across the 8 columns.
    for (int c = 0; c < 8; ++c) {
        const int32_t x0 = in[c], x1 = in[8 + c], x2 = in[16 + c], x3 = in[24 + c];
        const int32_t x4 = in[32 + c], x5 = in[40 + c], x6 = in[48 + c], x7 = in[56 + c];
        const int64_t e0 = int64_t{int32_t(W4) * x0} + kColumnRounding, e4 = int32_t(W4) * x4;
        const int64_t e2a = int32_t(W2) * x2, e2b = int32_t(W6) * x2, e6a = int32_t(W6) * x6, e6b = int32_t(W2) * x6;
        const int64_t a0 = e0 + e2a + e6a + e4, a1 = e0 + e2b - e6b - e4;
        const int64_t a2 = e0 - e2b + e6b - e4, a3 = e0 - e2a - e6a + e4;
        const int64_t b0 = int64_t{int32_t(W1) * x1} + int32_t(W3) * x3 + int64_t{int32_t(W5) * x5} + int32_t(W7) * x7;
        const int64_t b1 = int64_t{int32_t(W3) * x1} - int32_t(W7) * x3 - int64_t{int32_t(W1) * x5} - int32_t(W5) * x7;
        const int64_t b2 = int64_t{int32_t(W5) * x1} - int32_t(W1) * x3 + int64_t{int32_t(W7) * x5} + int32_t(W3) * x7;
        const int64_t b3 = int64_t{int32_t(W7) * x1} - int32_t(W5) * x3 + int64_t{int32_t(W3) * x5} - int32_t(W1) * x7;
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
    for (int c = 0; c < 8; ++c)
        SimpleIdctColumnPut(block + c, destination + c, stride);
}

void SimpleIdctAdd(int16_t* block, uint8_t* destination, int stride) {
    for (int r = 0; r < 8; ++r)
        SimpleIdctRow(block + 8 * r);
    for (int c = 0; c < 8; ++c)
        SimpleIdctColumnAdd(block + c, destination + c, stride);
}

void FloatIdct8x8(int16_t* block) {
    const CosineTable& t = Cosines();
    float rows[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            float sum = 0;
            for (int u = 0; u < 8; ++u)
                sum += t.scale[u] * block[8 * y + u] * t.c[u][x];
            rows[y][x] = 0.5f * sum;
        }
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
            float sum = 0;
            for (int v = 0; v < 8; ++v)
                sum += t.scale[v] * rows[v][x] * t.c[v][y];
            const float value = std::round(0.5f * sum);
            block[8 * y + x] = static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
        }
}

void MotionCompensate8x8(uint8_t* destination, int stride, int x, int y, const uint8_t* source, int width, int height,
                         int sourceX, int sourceY, int halfFlags, bool noRounding) {
    MotionCompensate8x8Edge(destination, stride, x, y, source, width, width, height, sourceX, sourceY, halfFlags,
                            noRounding);
}

void MotionCompensate8x8Edge(uint8_t* destination, int stride, int x, int y, const uint8_t* source, int sourceStride,
                             int width, int height, int sourceX, int sourceY, int halfFlags, bool noRounding) {
    uint8_t* out = destination + static_cast<std::ptrdiff_t>(y) * stride + x;
    // A 9 x 9 window covers every neighbour a half-sample position needs; outside the plane it repeats the edge.
    uint8_t window[9][9];
    const uint8_t* rows[9];
    const int windowStride = sourceStride;
    if (sourceX < 0 || sourceY < 0 || sourceX + 9 > width || sourceY + 9 > height) {
        for (int j = 0; j < 9; ++j) {
            const int row = std::clamp(sourceY + j, 0, height - 1);
            for (int i = 0; i < 9; ++i)
                window[j][i] =
                    source[static_cast<std::ptrdiff_t>(row) * sourceStride + std::clamp(sourceX + i, 0, width - 1)];
            rows[j] = window[j];
        }
    } else {
        for (int j = 0; j < 9; ++j)
            rows[j] = source + static_cast<std::ptrdiff_t>(sourceY + j) * windowStride + sourceX;
    }
    const int round = noRounding ? 0 : 1;
    for (int j = 0; j < 8; ++j) {
        const uint8_t* a = rows[j];
        const uint8_t* c = rows[j + 1];
        uint8_t* o = out + static_cast<std::ptrdiff_t>(j) * stride;
        switch (halfFlags & 3) {
        case 0:
            for (int i = 0; i < 8; ++i)
                o[i] = a[i];
            break;
        case 1:
            for (int i = 0; i < 8; ++i)
                o[i] = static_cast<uint8_t>((a[i] + a[i + 1] + round) >> 1);
            break;
        case 2:
            for (int i = 0; i < 8; ++i)
                o[i] = static_cast<uint8_t>((a[i] + c[i] + round) >> 1);
            break;
        default:
            for (int i = 0; i < 8; ++i)
                o[i] = static_cast<uint8_t>((a[i] + a[i + 1] + c[i] + c[i + 1] + 1 + round) >> 2);
            break;
        }
    }
}

} // namespace video
