#include "video/decoders/vc1_transform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace video {

namespace {

inline uint8_t Clamp255(int v) {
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

// Adds w x h residuals (stride w) to the destination.
void AddClamped(const int* residual, int w, int h, uint8_t* destination, int stride) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            destination[y * stride + x] = Clamp255(destination[y * stride + x] + residual[y * w + x]);
}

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
        p5[-across] = Clamp255(P4 - d);
        p5[0] = Clamp255(P5 + d);
    }
    return true;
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

void Vc1AddResidual8x8(const int16_t* residual, uint8_t* destination, int stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            destination[y * stride + x] = Clamp255(destination[y * stride + x] + residual[8 * y + x]);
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

void Vc1LoopFilterPicture(Vc1Picture& picture, int pquant) {
    const int W = static_cast<int>(picture.width), CW = W / 2;
    if (picture.mbCols == 0 || picture.mbRows == 0 || picture.width < 16 * picture.mbCols ||
        picture.height < 16 * picture.mbRows || picture.y.size() < size_t{picture.width} * picture.height ||
        picture.u.size() < size_t{picture.width / 2} * (picture.height / 2) || picture.v.size() < picture.u.size())
        return;
    uint8_t* Y = picture.y.data();
    uint8_t* U = picture.u.data();
    uint8_t* V = picture.v.data();
    for (uint32_t my = 0; my < picture.mbRows; ++my)
        for (uint32_t mx = 0; mx < picture.mbCols; ++mx) {
            uint8_t* luma = Y + 16 * my * W + 16 * mx;
            if (my > 0) Vc1FilterEdgeSegment(luma, 1, W, 16, pquant);
            Vc1FilterEdgeSegment(luma + 8 * W, 1, W, 16, pquant);
            if (my > 0) {
                Vc1FilterEdgeSegment(U + 8 * my * CW + 8 * mx, 1, CW, 8, pquant);
                Vc1FilterEdgeSegment(V + 8 * my * CW + 8 * mx, 1, CW, 8, pquant);
            }
        }
    for (uint32_t my = 0; my < picture.mbRows; ++my)
        for (uint32_t mx = 0; mx < picture.mbCols; ++mx) {
            uint8_t* luma = Y + 16 * my * W + 16 * mx;
            if (mx > 0) Vc1FilterEdgeSegment(luma, W, 1, 16, pquant);
            Vc1FilterEdgeSegment(luma + 8, W, 1, 16, pquant);
            if (mx > 0) {
                Vc1FilterEdgeSegment(U + 8 * my * CW + 8 * mx, CW, 1, 8, pquant);
                Vc1FilterEdgeSegment(V + 8 * my * CW + 8 * mx, CW, 1, 8, pquant);
            }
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

void FilterHalves(uint8_t* first, int along, int across, Halves h, int pquant) {
    if (h.first) Vc1FilterEdgeSegment(first, along, across, 4, pquant);
    if (h.second) Vc1FilterEdgeSegment(first + 4 * along, along, across, 4, pquant);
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
    if (cols == 0 || rows == 0 || picture.width < 16 * cols || picture.height < 16 * rows ||
        picture.y.size() < size_t{picture.width} * picture.height ||
        picture.u.size() < size_t{picture.width / 2} * (picture.height / 2) || picture.v.size() < picture.u.size())
        return;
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
    auto hasInternal = [](uint32_t type, bool horizontal) {
        return horizontal ? (type == 3 || type == 7) : (type == 6 || type == 7);
    };

    for (int pass = 0; pass < 2; ++pass) {
        const bool horizontal = pass == 0;
        for (uint32_t my = 0; my < rows; ++my)
            for (uint32_t mx = 0; mx < cols; ++mx) {
                const Vc1MbFilterInfo& info = records[size_t{my} * cols + mx];
                for (int k = 0; k < 4; ++k) {
                    const int bx = 16 * static_cast<int>(mx) + 8 * (k & 1);
                    const int by = 16 * static_cast<int>(my) + 8 * (k >> 1);
                    const uint32_t mask = Nibble(info.codedMask, k);
                    // The edge below (horizontal) or right of (vertical) block k.
                    bool exists = true;
                    uint32_t otherMx = mx, otherMy = my;
                    int otherK;
                    if (horizontal) {
                        otherK = k < 2 ? k + 2 : k - 2;
                        if (k >= 2) {
                            exists = my + 1 < rows;
                            otherMy = my + 1;
                        }
                    } else {
                        otherK = (k & 1) == 0 ? k + 1 : k - 1;
                        if (k & 1) {
                            exists = mx + 1 < cols;
                            otherMx = mx + 1;
                        }
                    }
                    if (exists) {
                        const Vc1MbFilterInfo& other = records[size_t{otherMy} * cols + otherMx];
                        uint8_t* first =
                            horizontal ? picture.y.data() + (by + 8) * W + bx : picture.y.data() + by * W + bx + 8;
                        Halves h;
                        if (differ(blockAt(mx, my, k), blockAt(otherMx, otherMy, otherK)))
                            h = {true, true};
                        else
                            h = BetweenBlocks(mask, Nibble(other.codedMask, otherK), horizontal);
                        if (stats && horizontal) {
                            if (h.first && h.second)
                                ++whole;
                            else if (h.first || h.second)
                                ++half;
                            else
                                ++none;
                        }
                        FilterHalves(first, horizontal ? 1 : W, horizontal ? W : 1, h, pquant);
                    }
                    const uint32_t type = Nibble(info.transformTypes, k);
                    if (stats && horizontal && type != 0) ++ttNonZero;
                    if (hasInternal(type, horizontal)) {
                        if (stats && horizontal) ++sub;
                        uint8_t* first =
                            horizontal ? picture.y.data() + (by + 4) * W + bx : picture.y.data() + by * W + bx + 4;
                        FilterHalves(first, horizontal ? 1 : W, horizontal ? W : 1, InsideBlock(mask, horizontal),
                                     pquant);
                    }
                }
                for (int plane = 0; plane < 2; ++plane) {
                    uint8_t* base = (plane == 0 ? picture.u.data() : picture.v.data()) + 8 * my * CW + 8 * mx;
                    const int k = 4 + plane;
                    const uint32_t mask = Nibble(info.codedMask, k);
                    const bool exists = horizontal ? my + 1 < rows : mx + 1 < cols;
                    if (exists) {
                        const Vc1MbFilterInfo& other =
                            records[size_t{horizontal ? my + 1 : my} * cols + (horizontal ? mx : mx + 1)];
                        const Halves h = chromaDiffer(info, other, plane)
                                             ? Halves{true, true}
                                             : BetweenBlocks(mask, Nibble(other.codedMask, k), horizontal);
                        FilterHalves(horizontal ? base + 8 * CW : base + 8, horizontal ? 1 : CW, horizontal ? CW : 1, h,
                                     pquant);
                    }
                    if (hasInternal(Nibble(info.transformTypes, k), horizontal))
                        FilterHalves(horizontal ? base + 4 * CW : base + 4, horizontal ? 1 : CW, horizontal ? CW : 1,
                                     InsideBlock(mask, horizontal), pquant);
                }
            }
    }
    if (stats)
        std::fprintf(stderr, "LFSTATS cele=%u pul=%u zadna=%u sub=%u ttNenul=%u\n", whole, half, none, sub, ttNonZero);
}

} // namespace video
