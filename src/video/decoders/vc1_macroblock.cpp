/*
 * Lays the common groundwork for the picture decoders: macroblock counts and planes, the quantizer
 * of each macroblock, and switches from the environment. The size check belongs before the
 * allocation, which uses the counts untested. Reading a quantizer may consume bits, so it must
 * happen at its place in the macroblock's bit order.
 */
#include "video/decoders/vc1_macroblock.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace video {

bool Vc1MacroblockSize(const Vc1EntryPoint& entryPoint, uint32_t& mbCols, uint32_t& mbRows) {
    // Rounds up to whole macroblocks: 1080 lines give 1095 / 16 = 68 rows, which cover 1088 lines.
    mbCols = (entryPoint.codedWidth + 15) / 16;
    mbRows = (entryPoint.codedHeight + 15) / 16;
    return mbCols > 0 && mbRows > 0 && mbCols <= 2048 && mbRows <= 2048;
}

void Vc1AllocatePicture(Vc1Picture& picture, uint32_t mbCols, uint32_t mbRows) {
    picture.mbCols = mbCols;
    picture.mbRows = mbRows;
    picture.width = mbCols * 16;
    picture.height = mbRows * 16;
    const size_t luma = size_t{picture.width} * picture.height;
    // Planes that already have the size keep their old samples: a picture that decodes writes every one of them.
    auto size = [](std::vector<uint8_t>& plane, size_t n) {
        if (plane.size() != n) plane.assign(n, 128);
    };
    size(picture.y, luma);
    size(picture.u, luma / 4);
    size(picture.v, luma / 4);
    picture.mvX.assign(size_t{mbCols} * mbRows, 0);
    picture.mvY.assign(size_t{mbCols} * mbRows, 0);
}

void Vc1EmptyPicture(Vc1Picture& picture) {
    picture.width = picture.height = picture.mbCols = picture.mbRows = 0;
    picture.edgeWidth = picture.edgeHeight = 0;
    picture.mvX.clear();
    picture.mvY.clear();
}

int Vc1ReadMacroblockQuantizer(Vc1BitReader& r, uint32_t dquant, const Vc1PictureHeader& header,
                               const Vc1PictureLayer& layer, uint32_t mbX, uint32_t mbY, uint32_t mbCols,
                               uint32_t mbRows) {
    int q = header.PQUANT;
    // DQUANT 2 carries an edge quantizer in the picture header, but the reference decoder keeps the picture
    // quantizer everywhere, and so do we.
    if (!layer.DQUANTFRM || dquant == 2) return q < 1 ? 1 : q;
    if (layer.DQPROFILE == 3) {
        if (layer.DQBILEVEL) {
            q = r.readBits(1) ? -layer.ALTPQUANT : header.PQUANT;
        } else {
            const int mqdiff = static_cast<int>(r.readBits(3));
            // PQUANT 6 with mqdiff 2 gives -8, and mqdiff 7 announces the full quantizer in five
            // bits. Even mqdiff 0 gives a negative result, -PQUANT.
            q = mqdiff == 7 ? -static_cast<int>(r.readBits(5)) : -(header.PQUANT + mqdiff);
        }
    } else {
        // Edges: bit 0 left, 1 top, 2 right, 3 bottom.
        int mask = 15;
        if (layer.DQPROFILE == 1) {
            static constexpr int kDouble[4] = {1 | 2, 2 | 4, 4 | 8, 8 | 1};
            mask = kDouble[layer.edge & 3];
        } else if (layer.DQPROFILE == 2) {
            mask = 1 << (layer.edge & 3);
        }
        const bool onEdge = ((mask & 1) && mbX == 0) || ((mask & 2) && mbY == 0) || ((mask & 4) && mbX + 1 == mbCols) ||
                            ((mask & 8) && mbY + 1 == mbRows);
        if (onEdge) q = -layer.ALTPQUANT;
    }
    // A value out of range becomes 1, not the nearest limit: PQUANT 28 with mqdiff 5 ends as 1.
    if (q == 0 || q > 31 || q < -31) q = 1;
    return q;
}

bool Vc1SwitchSet(const char* name) {
    return std::getenv(name) != nullptr;
}

long long Vc1SwitchNumber(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    if (!text) return fallback;
    const char* end = text + std::strlen(text);
    long long value = 0;
    const auto [at, error] = std::from_chars(text, end, value);
    // The whole text has to be the number: 12x, a leading blank or plus sign, and a value too
    // large for long long give 0.
    if (error != std::errc() || at != end) return 0;
    return value;
}

} // namespace video
