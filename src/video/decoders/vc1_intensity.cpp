/*
 * Builds two 256-entry sample mappings and runs pictures through them, so a reference can be
 * brightened or darkened before prediction. A set step maps the entries already in the tables, so
 * several of them add up until a reset brings back the identity. The tables have no initial
 * values: reset before the first set or remap.
 */
#include "video/decoders/vc1_intensity.h"

#include <algorithm>

namespace video {

void ResetVc1Intensity(Vc1IntensityState& state) {
    for (int i = 0; i < 256; ++i)
        state.lumaTable[i] = state.chromaTable[i] = static_cast<uint8_t>(i);
    state.active = false;
}

void AdvanceVc1Intensity(Vc1IntensityState& state) {
    ResetVc1Intensity(state);
}

void SetVc1Intensity(Vc1IntensityState& state, int lumscale, int lumshift) {
    lumscale &= 63;
    lumshift &= 63;
    int iscale, ishift;
    // Scale 0 inverts the luma: with LUMSHIFT 0 entry i becomes (-64 * i + 255 * 64 + 32) >> 6 =
    // 255 - i.
    if (lumscale == 0) {
        iscale = -64;
        ishift = 255 * 64 - 2 * 64 * lumshift + (lumshift > 31 ? 128 * 64 : 0);
    } else {
        // Factors are in 64ths, so LUMSCALE 32 with LUMSHIFT 0 changes nothing; shifts 32 to 63
        // stand for -32 to -1.
        iscale = lumscale + 32;
        ishift = 64 * (lumshift > 31 ? lumshift - 64 : lumshift);
    }
    for (int i = 0; i < 256; ++i) {
        const int luma = state.lumaTable[i], chroma = state.chromaTable[i];
        state.lumaTable[i] = static_cast<uint8_t>(std::clamp((iscale * luma + ishift + 32) >> 6, 0, 255));
        state.chromaTable[i] = static_cast<uint8_t>(std::clamp((iscale * (chroma - 128) + 128 * 64 + 32) >> 6, 0, 255));
    }
    state.active = true;
}

Vc1Picture RemapVc1Picture(const Vc1Picture& source, const Vc1IntensityState& state) {
    Vc1Picture out;
    out.width = source.width;
    out.height = source.height;
    out.mbCols = source.mbCols;
    out.mbRows = source.mbRows;
    out.edgeWidth = source.edgeWidth;
    out.edgeHeight = source.edgeHeight;
    out.mvX = source.mvX;
    out.mvY = source.mvY;
    out.y.resize(source.y.size());
    out.u.resize(source.u.size());
    out.v.resize(source.v.size());
    std::transform(source.y.begin(), source.y.end(), out.y.begin(), [&](uint8_t v) { return state.lumaTable[v]; });
    std::transform(source.u.begin(), source.u.end(), out.u.begin(), [&](uint8_t v) { return state.chromaTable[v]; });
    std::transform(source.v.begin(), source.v.end(), out.v.begin(), [&](uint8_t v) { return state.chromaTable[v]; });
    return out;
}

} // namespace video
