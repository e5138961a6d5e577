// The sample work of the H.263-family decoders against plain arithmetic: the fast transforms that write clamped
// samples against the two passes computed in 64 bits, for blocks of every shape the fast paths pick between; motion
// compensation of 8 x 8 and 16 x 16 blocks against the per-sample formula, inside the plane and across its edges.

#include "video/decoders/h263_dsp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The transform as the format's arithmetic defines it, every sum in 64 bits: rows (a row with only its first
// coefficient gives that coefficient times 8), the results of each pass kept in 16 bits, then clamped samples.
void ReferenceTransform(const int16_t* coefficients, uint8_t* samples, bool add) {
    constexpr int64_t W1 = 22725, W2 = 21407, W3 = 19266, W4 = 16383, W5 = 12873, W6 = 8867, W7 = 4520;
    auto pass = [&](const int16_t* x, int step, int64_t rounding, int shift, int16_t* out) {
        const int64_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
        const int64_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
        const int64_t a0 = W4 * x0 + W2 * x2 + W4 * x4 + W6 * x6 + rounding;
        const int64_t a1 = W4 * x0 + W6 * x2 - W4 * x4 - W2 * x6 + rounding;
        const int64_t a2 = W4 * x0 - W6 * x2 - W4 * x4 + W2 * x6 + rounding;
        const int64_t a3 = W4 * x0 - W2 * x2 + W4 * x4 - W6 * x6 + rounding;
        const int64_t b0 = W1 * x1 + W3 * x3 + W5 * x5 + W7 * x7;
        const int64_t b1 = W3 * x1 - W7 * x3 - W1 * x5 - W5 * x7;
        const int64_t b2 = W5 * x1 - W1 * x3 + W7 * x5 + W3 * x7;
        const int64_t b3 = W7 * x1 - W5 * x3 + W3 * x5 - W1 * x7;
        const int64_t sums[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
        for (int i = 0; i < 8; ++i)
            out[i * step] = static_cast<int16_t>(sums[i] >> shift);
    };
    int16_t rows[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* x = coefficients + 8 * r;
        if (std::all_of(x + 1, x + 8, [](int16_t v) { return v == 0; }))
            std::fill(rows + 8 * r, rows + 8 * r + 8, static_cast<int16_t>(x[0] * 8));
        else
            pass(x, 1, 1024, 11, rows + 8 * r);
    }
    int16_t result[64];
    for (int c = 0; c < 8; ++c)
        pass(rows + c, 8, W4 * 32, 20, result + c);
    for (int i = 0; i < 64; ++i) {
        const int v = (add ? samples[i] : 0) + result[i];
        samples[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

TEST(H263Dsp, ClampedTransformsEqualTheWideArithmeticForEveryBlockShape) {
    struct Shape {
        const char* name;
        int rows, columns; // coefficients may be non-zero in this top-left corner
        int magnitude;     // largest coefficient magnitude
        int percent;       // chance that a position of the corner is non-zero
    };
    const Shape shapes[] = {
        {"dc only", 1, 1, 2047, 100},
        {"first row", 1, 8, 600, 60},
        {"first column", 8, 1, 600, 60},
        {"top four rows", 4, 8, 300, 40},
        {"all rows sparse", 8, 8, 200, 10},
        {"all rows dense", 8, 8, 2047, 90},
        // Row results outside +-16384: the column sums no longer fit 32 bits.
        {"huge dc", 1, 1, 32767, 100},
        {"huge first row", 1, 8, 32767, 80},
        {"huge everywhere", 8, 8, 32767, 50},
    };
    std::mt19937 random(12345);
    for (const Shape& shape : shapes) {
        for (int trial = 0; trial < 300; ++trial) {
            alignas(16) int16_t block[64] = {};
            for (int r = 0; r < shape.rows; ++r)
                for (int c = 0; c < shape.columns; ++c)
                    if (static_cast<int>(random() % 100) < shape.percent)
                        block[8 * r + c] =
                            static_cast<int16_t>(static_cast<int>(random() % (2 * shape.magnitude + 1)) -
                                                 shape.magnitude);
            for (const bool add : {false, true}) {
                // The samples lie in a wider plane (stride 24) whose other bytes must stay untouched.
                uint8_t plane[8 * 24], expected[64];
                for (int i = 0; i < 8 * 24; ++i)
                    plane[i] = static_cast<uint8_t>(random());
                uint8_t before[8 * 24];
                std::memcpy(before, plane, sizeof plane);
                for (int r = 0; r < 8; ++r)
                    std::memcpy(expected + 8 * r, plane + 24 * r + 8, 8);
                ReferenceTransform(block, expected, add);
                int16_t work[64];
                std::memcpy(work, block, sizeof work);
                if (add)
                    video::IdctAddClamped(work, plane + 8, 24);
                else
                    video::IdctPutClamped(work, plane + 8, 24);
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 24; ++c) {
                        const uint8_t want = c >= 8 && c < 16 ? expected[8 * r + c - 8] : before[24 * r + c];
                        ASSERT_EQ(plane[24 * r + c], want)
                            << shape.name << (add ? ", added" : ", written") << ", trial " << trial << ", row " << r
                            << ", column " << c;
                    }
            }
        }
    }
}

TEST(H263Dsp, InverseQuantisationLeavesTheDcAndZerosAndWrapsIn16Bits) {
    std::mt19937 random(99);
    for (const int quantiser : {1, 2, 7, 31}) {
        const int qmul = 2 * quantiser, qadd = (quantiser - 1) | 1;
        int16_t block[64];
        for (int i = 0; i < 64; ++i) {
            const int kind = static_cast<int>(random() % 4);
            block[i] = kind == 0   ? 0
                       : kind == 1 ? static_cast<int16_t>(static_cast<int>(random() % 41) - 20)
                                   : static_cast<int16_t>(random()); // large: the products wrap
        }
        int16_t expected[64];
        expected[0] = block[0];
        for (int i = 1; i < 64; ++i) {
            const int v = block[i];
            expected[i] = static_cast<int16_t>(v > 0 ? v * qmul + qadd : (v < 0 ? v * qmul - qadd : 0));
        }
        video::DequantiseBlock(block, qmul, qadd);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], expected[i]) << "quantiser " << quantiser << ", position " << i;
    }
}

TEST(H263Dsp, MotionCompensationEqualsThePerSampleFormulaInsideAndAcrossEdges) {
    // A 48 x 40 plane of noise in rows of 56 bytes; the bytes beyond its width must never be read (they are 0 here
    // and would show up in the prediction).
    const int width = 48, height = 40, sourceStride = 56;
    std::mt19937 random(777);
    std::vector<uint8_t> plane(static_cast<size_t>(sourceStride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane[static_cast<size_t>(y) * sourceStride + x] = static_cast<uint8_t>(random());
    auto sample = [&](int x, int y) {
        return int(plane[static_cast<size_t>(std::clamp(y, 0, height - 1)) * sourceStride + std::clamp(x, 0, width - 1)]);
    };
    // Positions inside, at each edge, and past each edge and corner.
    const int positions[][2] = {{5, 7},   {0, 0},   {width - 17, height - 17}, {width - 16, height - 16},
                                {-3, 10}, {10, -5}, {width - 4, 3},            {6, height - 2},
                                {-20, -20}, {width + 5, height + 5}};
    for (const int size : {8, 16})
        for (const auto& position : positions)
            for (int flags = 0; flags < 4; ++flags)
                for (const bool noRounding : {false, true}) {
                    // The block goes to (8, 8) of a 40 x 40 destination; the rest must stay as it was.
                    std::vector<uint8_t> out(40 * 40, 0xA5);
                    const int sx = position[0], sy = position[1];
                    if (size == 8)
                        video::MotionCompensate8x8Edge(out.data(), 40, 8, 8, plane.data(), sourceStride, width,
                                                       height, sx, sy, flags, noRounding);
                    else
                        video::MotionCompensate16x16Edge(out.data(), 40, 8, 8, plane.data(), sourceStride, width,
                                                         height, sx, sy, flags, noRounding);
                    const int round = noRounding ? 0 : 1;
                    for (int y = 0; y < 40; ++y)
                        for (int x = 0; x < 40; ++x) {
                            int want = 0xA5;
                            if (x >= 8 && x < 8 + size && y >= 8 && y < 8 + size) {
                                const int i = sx + x - 8, j = sy + y - 8;
                                const int a = sample(i, j), b = sample(i + 1, j), c = sample(i, j + 1),
                                          d = sample(i + 1, j + 1);
                                want = flags == 0   ? a
                                       : flags == 1 ? (a + b + round) >> 1
                                       : flags == 2 ? (a + c + round) >> 1
                                                    : (a + b + c + d + 1 + round) >> 2;
                            }
                            ASSERT_EQ(out[static_cast<size_t>(y) * 40 + x], want)
                                << size << " x " << size << " from " << sx << "," << sy << ", half-sample flags "
                                << flags << (noRounding ? ", rounding down" : "") << ", at " << x << "," << y;
                        }
                }
}

} // namespace
