#include "video/decoders/flv1_picture.h"

#include "video/decoders/h263_dsp.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace video {

namespace {

// ---- Code tables of H.263 (values as the recommendation publishes them) ----

// MCBPC of intra pictures: indices 0-3 intra with chroma pattern 0-3, 4-7 intra with a quantiser change, 8
// stuffing.
const H263Code kMcbpcIntra[] = {{1, 1}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {1, 6}, {2, 6}, {3, 6}, {1, 9}};

// MCBPC of inter pictures, indexed so that bit 2 means intra, bit 3 a quantiser change and bit 4 four vectors;
// bits 0-1 are the chroma pattern. 20 is stuffing, 21-23 are unused.
const H263Code kMcbpcInter[] = {
    {1, 1},  {3, 4},   {2, 4},   {5, 6},   // inter
    {3, 5},  {4, 8},   {3, 8},   {3, 7},   // intra
    {3, 3},  {7, 7},   {6, 7},   {5, 9},   // inter, quantiser change
    {4, 6},  {4, 9},   {3, 9},   {2, 9},   // intra, quantiser change
    {2, 3},  {5, 7},   {4, 7},   {5, 8},   // four vectors
    {1, 9},  {0, 0},   {0, 0},   {0, 0},   // stuffing
    {2, 11}, {12, 13}, {14, 13}, {15, 13}, // four vectors, quantiser change
};

// CBPY: the symbol is the luma coded-block pattern of an intra macroblock.
const H263Code kCbpy[] = {{3, 4}, {5, 5}, {4, 5}, {9, 4},  {3, 5}, {7, 4}, {2, 6}, {11, 4},
                          {2, 5}, {3, 6}, {5, 4}, {10, 4}, {4, 4}, {8, 4}, {6, 4}, {3, 2}};

// MVD magnitudes 0-32 in half samples; a sign bit follows every non-zero magnitude.
const H263Code kMvd[] = {{1, 1},   {1, 2},  {1, 3},   {1, 4},   {3, 6},   {5, 7},   {4, 7},   {3, 7},   {11, 9},
                         {10, 9},  {9, 9},  {17, 10}, {16, 10}, {15, 10}, {14, 10}, {13, 10}, {12, 10}, {11, 10},
                         {10, 10}, {9, 10}, {8, 10},  {7, 10},  {6, 10},  {5, 10},  {4, 10},  {7, 11},  {6, 11},
                         {5, 11},  {4, 11}, {3, 11},  {2, 11},  {3, 12},  {2, 12}};

// TCOEF: 102 run-level codes (0-57 not last, 58-101 last) and the escape (102). A sign bit follows every code
// except the escape.
const H263Code kTcoef[] = {
    {0x2, 2},   {0xf, 4},   {0x15, 6},  {0x17, 7},  {0x1f, 8},  {0x25, 9},  {0x24, 9},  {0x21, 10}, {0x20, 10},
    {0x7, 11},  {0x6, 11},  {0x20, 11}, {0x6, 3},   {0x14, 6},  {0x1e, 8},  {0xf, 10},  {0x21, 11}, {0x50, 12},
    {0xe, 4},   {0x1d, 8},  {0xe, 10},  {0x51, 12}, {0xd, 5},   {0x23, 9},  {0xd, 10},  {0xc, 5},   {0x22, 9},
    {0x52, 12}, {0xb, 5},   {0xc, 10},  {0x53, 12}, {0x13, 6},  {0xb, 10},  {0x54, 12}, {0x12, 6},  {0xa, 10},
    {0x11, 6},  {0x9, 10},  {0x10, 6},  {0x8, 10},  {0x16, 7},  {0x55, 12}, {0x15, 7},  {0x14, 7},  {0x1c, 8},
    {0x1b, 8},  {0x21, 9},  {0x20, 9},  {0x1f, 9},  {0x1e, 9},  {0x1d, 9},  {0x1c, 9},  {0x1b, 9},  {0x1a, 9},
    {0x22, 11}, {0x23, 11}, {0x56, 12}, {0x57, 12}, {0x7, 4},   {0x19, 9},  {0x5, 11},  {0xf, 6},   {0x4, 11},
    {0xe, 6},   {0xd, 6},   {0xc, 6},   {0x13, 7},  {0x12, 7},  {0x11, 7},  {0x10, 7},  {0x1a, 8},  {0x19, 8},
    {0x18, 8},  {0x17, 8},  {0x16, 8},  {0x15, 8},  {0x14, 8},  {0x13, 8},  {0x18, 9},  {0x17, 9},  {0x16, 9},
    {0x15, 9},  {0x14, 9},  {0x13, 9},  {0x12, 9},  {0x11, 9},  {0x7, 10},  {0x6, 10},  {0x5, 10},  {0x4, 10},
    {0x24, 11}, {0x25, 11}, {0x26, 11}, {0x27, 11}, {0x58, 12}, {0x59, 12}, {0x5a, 12}, {0x5b, 12}, {0x5c, 12},
    {0x5d, 12}, {0x5e, 12}, {0x5f, 12}, {0x3, 7},
};
constexpr int kTcoefEscape = 102;
constexpr int kTcoefFirstLast = 58;

// Run and level of each TCOEF code, derived from the table's layout: runs with their count of levels.
struct RunLevelTable {
    uint8_t run[102];
    uint8_t level[102];
    RunLevelTable() {
        // Not last: run 0 has levels 1-12, run 1 1-6, run 2 1-4, runs 3-6 1-3, runs 7-10 1-2, runs 11-26 level 1.
        // Last: run 0 levels 1-3, run 1 1-2, runs 2-40 level 1.
        static const uint8_t kLevelsNotLast[27] = {12, 6, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1,
                                                   1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        int i = 0;
        for (int r = 0; r < 27; ++r)
            for (int l = 1; l <= kLevelsNotLast[r]; ++l, ++i) {
                run[i] = static_cast<uint8_t>(r);
                level[i] = static_cast<uint8_t>(l);
            }
        for (int r = 0; r <= 40; ++r) {
            const int levels = r == 0 ? 3 : (r == 1 ? 2 : 1);
            for (int l = 1; l <= levels; ++l, ++i) {
                run[i] = static_cast<uint8_t>(r);
                level[i] = static_cast<uint8_t>(l);
            }
        }
    }
};

const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A direct lookup of every code of a table: 2^maxLength entries of symbol and length; -1 where no code matches.
struct Lookup {
    int maxLength = 0;
    std::vector<int16_t> symbol;
    std::vector<uint8_t> length;
    Lookup(const H263Code* codes, int count) {
        for (int i = 0; i < count; ++i)
            maxLength = std::max<int>(maxLength, codes[i].length);
        symbol.assign(size_t{1} << maxLength, -1);
        length.assign(size_t{1} << maxLength, 0);
        for (int i = 0; i < count; ++i) {
            const int l = codes[i].length;
            if (l == 0) continue;
            const uint32_t first = static_cast<uint32_t>(codes[i].code) << (maxLength - l);
            for (uint32_t e = first; e < first + (1u << (maxLength - l)); ++e) {
                symbol[e] = static_cast<int16_t>(i);
                length[e] = static_cast<uint8_t>(l);
            }
        }
    }
};

struct Tables {
    Lookup mcbpcIntra{kMcbpcIntra, static_cast<int>(std::size(kMcbpcIntra))};
    Lookup mcbpcInter{kMcbpcInter, static_cast<int>(std::size(kMcbpcInter))};
    Lookup cbpy{kCbpy, static_cast<int>(std::size(kCbpy))};
    Lookup mvd{kMvd, static_cast<int>(std::size(kMvd))};
    Lookup tcoef{kTcoef, static_cast<int>(std::size(kTcoef))};
    RunLevelTable runLevel;
};

const Tables& SharedTables() {
    static const Tables tables;
    return tables;
}

// Most-significant-first reader with look-ahead; bits past the end read as 0 and set overrun.
struct Bits {
    const uint8_t* data;
    size_t size;
    uint64_t position;
    bool overrun = false;

    uint32_t peek(int n) const {
        const size_t byte = static_cast<size_t>(position >> 3);
        uint64_t word = 0;
        if (byte + 8 <= size) {
            std::memcpy(&word, data + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (size_t i = 0; i < 8; ++i)
                word = (word << 8) | (byte + i < size ? data[byte + i] : 0);
        }
        word <<= (position & 7);
        return static_cast<uint32_t>(word >> (64 - n));
    }
    void skip(int n) {
        position += static_cast<uint64_t>(n);
        if (position > static_cast<uint64_t>(size) * 8) {
            position = static_cast<uint64_t>(size) * 8;
            overrun = true;
        }
    }
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    int32_t readSigned(int n) {
        const uint32_t v = read(n);
        return static_cast<int32_t>(v << (32 - n)) >> (32 - n);
    }
    int read(const Lookup& table) {
        const uint32_t bits = peek(table.maxLength);
        const int s = table.symbol[bits];
        if (s >= 0) skip(table.length[bits]);
        return s;
    }
};

// Motion vectors of one picture, one per 8 x 8 luma block, with a zero border column on the left and the right
// and a zero border row on top.
struct VectorField {
    int stride = 0;
    std::vector<int16_t> x, y;
    void reset(uint32_t mbCols, uint32_t mbRows) {
        stride = static_cast<int>(2 * mbCols + 2);
        x.assign(static_cast<size_t>(stride) * (2 * mbRows + 1), 0);
        y.assign(x.size(), 0);
    }
    size_t at(int bx, int by) const { return static_cast<size_t>((by + 1) * stride + bx + 1); }
};

inline int Median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Predictor of block (bx, by) from its left, above and above-right (aboveRightOffset block columns along)
// neighbours; firstRowMode: 0 use the median, 1 use the left one, 2 use zero.
void Predict(const VectorField& f, int bx, int by, int aboveRightOffset, int firstRowMode, int& px, int& py) {
    if (firstRowMode == 2) {
        px = py = 0;
        return;
    }
    const size_t a = f.at(bx - 1, by);
    if (firstRowMode == 1) {
        px = f.x[a];
        py = f.y[a];
        return;
    }
    const size_t b = f.at(bx, by - 1), c = f.at(bx + aboveRightOffset, by - 1);
    px = Median(f.x[a], f.x[b], f.x[c]);
    py = Median(f.y[a], f.y[b], f.y[c]);
}

// One vector difference added to a predictor and wrapped into -32..31; false when no code matches.
bool ReadVectorComponent(Bits& r, const Tables& t, int predictor, int& out) {
    const int magnitude = r.read(t.mvd);
    if (magnitude < 0) return false;
    int difference = magnitude;
    if (magnitude != 0 && r.read(1)) difference = -magnitude;
    out = ((predictor + difference + 32) & 63) - 32;
    return true;
}

// Inverse quantisation of one level: quantiser x (2 |level| + 1), less one for even quantisers, with the level's
// sign, clamped into -2048..2047.
inline int16_t Dequantised(int level, int quantiser) {
    const int magnitude = quantiser * (2 * std::abs(level) + 1) - ((quantiser & 1) ^ 1);
    return static_cast<int16_t>(std::clamp(level < 0 ? -magnitude : magnitude, -2048, 2047));
}

// The run-level codes of one block into coefficients from position start, inversely quantised.
bool ReadCoefficients(Bits& r, const Tables& t, int version, int start, int quantiser, int16_t* block) {
    int position = start - 1;
    for (;;) {
        // One look-ahead serves the code and the sign bit behind it.
        const uint32_t bits = r.peek(t.tcoef.maxLength + 1);
        const uint32_t index = bits >> 1;
        const int s = t.tcoef.symbol[index];
        if (s < 0) return false;
        const int length = t.tcoef.length[index];
        int last, run, level;
        if (s != kTcoefEscape) {
            last = s >= kTcoefFirstLast;
            run = t.runLevel.run[s];
            level = t.runLevel.level[s];
            if ((bits >> (t.tcoef.maxLength - length)) & 1) level = -level;
            r.skip(length + 1);
        } else {
            r.skip(length);
            if (version >= 1) {
                const bool longLevel = r.read(1);
                last = static_cast<int>(r.read(1));
                run = static_cast<int>(r.read(6));
                level = r.readSigned(longLevel ? 11 : 7);
            } else {
                // Version 0 streams escape in the H.263 form; -128 announces an 11-bit level in two parts.
                last = static_cast<int>(r.read(1));
                run = static_cast<int>(r.read(6));
                level = r.readSigned(8);
                if (level == -128) {
                    const int low = static_cast<int>(r.read(5));
                    level = low | (r.readSigned(6) * 32);
                }
            }
        }
        if (r.overrun) return false;
        position += run + 1;
        if (position > 63) return false;
        block[kZigzag[position]] = level == 0 ? 0 : Dequantised(level, quantiser);
        if (last) return true;
    }
}

// Chroma vector from the sum of the four luma block vectors (H.263 rounding to half samples).
inline int ChromaVector(int sum) {
    static const uint8_t kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    return kRound[sum & 15] + ((sum >> 3) & ~1);
}

} // namespace

const H263Code* H263CodeList(int table, int* count) {
    switch (table) {
    case 0:
        *count = static_cast<int>(std::size(kMcbpcIntra));
        return kMcbpcIntra;
    case 1:
        *count = static_cast<int>(std::size(kMcbpcInter));
        return kMcbpcInter;
    case 2:
        *count = static_cast<int>(std::size(kCbpy));
        return kCbpy;
    case 3:
        *count = static_cast<int>(std::size(kMvd));
        return kMvd;
    default:
        *count = static_cast<int>(std::size(kTcoef));
        return kTcoef;
    }
}

bool DecodeFlv1Picture(const uint8_t* bytes, size_t size, const Flv1PictureHeader& header,
                       const PlanarPicture* reference, PlanarPicture& current, uint8_t* sameInBoth) {
    if (!bytes || header.width <= 0 || header.height <= 0) return false;
    const uint32_t paddedWidth = (static_cast<uint32_t>(header.width) + 15) & ~15u;
    const uint32_t paddedHeight = (static_cast<uint32_t>(header.height) + 15) & ~15u;
    if (current.width != paddedWidth || current.height != paddedHeight) return false;
    const bool interPicture = header.pictureType != 0;
    if (interPicture && (!reference || reference->width != paddedWidth || reference->height != paddedHeight))
        return false;
    const Tables& t = SharedTables();
    Bits r{bytes, size, header.headerBits};
    int quantiser = std::clamp(header.quantiser, 1, 31);
    const int mbCols = static_cast<int>(current.mbCols), mbRows = static_cast<int>(current.mbRows);
    const int lumaStride = static_cast<int>(current.width), chromaStride = lumaStride / 2;
    // Prediction reads the whole padded planes (partial macroblocks included), as libavcodec does for H.263.
    const int edgeWidth = lumaStride, edgeHeight = static_cast<int>(current.height);
    thread_local VectorField field;
    field.reset(current.mbCols, current.mbRows);
    alignas(16) int16_t blocks[6][64];

    for (int mby = 0; mby < mbRows; ++mby) {
        for (int mbx = 0; mbx < mbCols; ++mbx) {
            if (r.overrun) return false;
            const int bx = 2 * mbx, by = 2 * mby;
            int mcbpc;
            for (;;) {
                if (interPicture && r.read(1)) {
                    mcbpc = -1; // not coded
                    break;
                }
                mcbpc = r.read(interPicture ? t.mcbpcInter : t.mcbpcIntra);
                if (mcbpc < 0) return false;
                if (r.overrun) return false;
                if (interPicture ? mcbpc != 20 : mcbpc != 8) break;
            }
            const int lumaX = mbx * 16, lumaY = mby * 16;
            uint8_t* const same = sameInBoth ? sameInBoth + static_cast<size_t>(mby) * mbCols + mbx : nullptr;
            if (mcbpc < 0) {
                // Not coded: the same place of the reference, vector 0 (the field is already zero). A macroblock
                // that current already holds as the reference has it is not copied again.
                if (same && *same) continue;
                if (same) *same = 1;
                for (int j = 0; j < 16; ++j) {
                    const size_t at = static_cast<size_t>(lumaY + j) * lumaStride + lumaX;
                    std::memcpy(current.y.data() + at, reference->y.data() + at, 16);
                }
                for (int j = 0; j < 8; ++j) {
                    const size_t at = static_cast<size_t>(mby * 8 + j) * chromaStride + mbx * 8;
                    std::memcpy(current.u.data() + at, reference->u.data() + at, 8);
                    std::memcpy(current.v.data() + at, reference->v.data() + at, 8);
                }
                continue;
            }
            if (same) *same = 0;
            const bool intra = !interPicture || (mcbpc & 4);
            const bool dquant = interPicture ? (mcbpc & 8) != 0 : mcbpc >= 4;
            const bool fourVectors = interPicture && (mcbpc & 16);
            int cbpy = r.read(t.cbpy);
            if (cbpy < 0) return false;
            if (!intra) cbpy ^= 15;
            const int cbp = cbpy * 4 + (mcbpc & 3);
            if (dquant) {
                static const int kChange[4] = {-1, -2, 1, 2};
                quantiser = std::clamp(quantiser + kChange[r.read(2)], 1, 31);
            }
            if (!intra) {
                const int firstRow = mby == 0;
                if (!fourVectors) {
                    int px, py, vx, vy;
                    Predict(field, bx, by, 2, firstRow ? (mbx == 0 ? 2 : 1) : 0, px, py);
                    if (!ReadVectorComponent(r, t, px, vx) || !ReadVectorComponent(r, t, py, vy)) return false;
                    for (int n = 0; n < 4; ++n) {
                        const size_t e = field.at(bx + (n & 1), by + (n >> 1));
                        field.x[e] = static_cast<int16_t>(vx);
                        field.y[e] = static_cast<int16_t>(vy);
                    }
                } else {
                    static const int kAboveRight[4] = {2, 1, 1, -1};
                    for (int n = 0; n < 4; ++n) {
                        const int mode = firstRow && n < 2 ? ((n == 0 && mbx == 0) ? 2 : 1) : 0;
                        int px, py, vx, vy;
                        Predict(field, bx + (n & 1), by + (n >> 1), kAboveRight[n], mode, px, py);
                        if (!ReadVectorComponent(r, t, px, vx) || !ReadVectorComponent(r, t, py, vy)) return false;
                        const size_t e = field.at(bx + (n & 1), by + (n >> 1));
                        field.x[e] = static_cast<int16_t>(vx);
                        field.y[e] = static_cast<int16_t>(vy);
                    }
                }
            }

            for (int n = 0; n < 6; ++n) {
                int16_t* block = blocks[n];
                std::memset(block, 0, sizeof blocks[n]);
                const bool coded = (cbp >> (5 - n)) & 1;
                if (intra) {
                    int dc = static_cast<int>(r.read(8));
                    if (dc == 0 || dc == 128) return false;
                    if (dc == 255) dc = 128;
                    block[0] = static_cast<int16_t>(dc * 8);
                    if (coded && !ReadCoefficients(r, t, header.version, 1, quantiser, block)) return false;
                } else if (coded && !ReadCoefficients(r, t, header.version, 0, quantiser, block)) {
                    return false;
                }
                if (r.overrun) return false;
            }

            if (!intra) {
                int sumX = 0, sumY = 0;
                for (int n = 0; n < 4; ++n) {
                    const size_t e = field.at(bx + (n & 1), by + (n >> 1));
                    const int vx = field.x[e], vy = field.y[e];
                    sumX += vx;
                    sumY += vy;
                    const int x = lumaX + (n & 1) * 8, y = lumaY + (n >> 1) * 8;
                    int sx = x + (vx >> 1), sy = y + (vy >> 1), flags = (vx & 1) | ((vy & 1) << 1);
                    if (fourVectors) {
                        // Block vectors are held to the picture as libavcodec holds them: the source starts at
                        // most 16 samples before it and at most at its visible edge, where the half sample drops.
                        sx = std::clamp(sx, -16, header.width);
                        sy = std::clamp(sy, -16, header.height);
                        if (sx == header.width) flags &= ~1;
                        if (sy == header.height) flags &= ~2;
                    }
                    MotionCompensate8x8Edge(current.y.data(), lumaStride, x, y, reference->y.data(), lumaStride,
                                            edgeWidth, edgeHeight, sx, sy, flags, false);
                }
                const int cx = ChromaVector(sumX), cy = ChromaVector(sumY);
                const int flags = (cx & 1) | ((cy & 1) << 1);
                MotionCompensate8x8Edge(current.u.data(), chromaStride, mbx * 8, mby * 8, reference->u.data(),
                                        chromaStride, edgeWidth / 2, edgeHeight / 2, mbx * 8 + (cx >> 1),
                                        mby * 8 + (cy >> 1), flags, false);
                MotionCompensate8x8Edge(current.v.data(), chromaStride, mbx * 8, mby * 8, reference->v.data(),
                                        chromaStride, edgeWidth / 2, edgeHeight / 2, mbx * 8 + (cx >> 1),
                                        mby * 8 + (cy >> 1), flags, false);
            }
            for (int n = 0; n < 6; ++n) {
                const bool coded = (cbp >> (5 - n)) & 1;
                if (!intra && !coded) continue;
                uint8_t* out;
                int stride;
                if (n < 4) {
                    out =
                        current.y.data() + static_cast<size_t>(lumaY + (n >> 1) * 8) * lumaStride + lumaX + (n & 1) * 8;
                    stride = lumaStride;
                } else {
                    out = (n == 4 ? current.u.data() : current.v.data()) + static_cast<size_t>(mby * 8) * chromaStride +
                          mbx * 8;
                    stride = chromaStride;
                }
                // The integer inverse transform (libavcodec decodes H.263 with it; the floating-point one drifts from
                // its pictures over the inter pictures of a group), clamped into the samples.
                if (intra)
                    IdctPutClamped(blocks[n], out, stride);
                else
                    IdctAddClamped(blocks[n], out, stride);
            }
        }
    }
    return true;
}

} // namespace video
