#include "video/decoders/vc1_transform.h"

#include <algorithm>
#include <cstdlib>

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
bool FilterPair(uint8_t* p5, int across, int pquant) {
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

} // namespace video
