#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// H.264 sequence and picture parameter sets as an MP4 or Matroska track
// carries them (the avcC record), and whether the program's own H.264
// decoding could take a stream. Pure functions; failures are false results
// (an overrun of the bit reader makes a set invalid).
namespace video {

struct H264ScalingMatrix {
    bool present = false;
    bool absentOrDefault = false; // a list was absent or asked for the default matrix
    uint8_t list4x4[6][16] = {};
    uint8_t list8x8[6][64] = {};
};

struct H264Sps {
    bool valid = false;
    uint32_t profileIdc = 0, constraintFlags = 0, levelIdc = 0, spsId = 0;
    uint32_t chromaFormatIdc = 1, separateColourPlane = 0;
    uint32_t bitDepthLuma = 8, bitDepthChroma = 8;
    bool transformBypass = false;
    H264ScalingMatrix scaling;
    uint32_t log2MaxFrameNum = 4, picOrderCntType = 0, log2MaxPocLsb = 4;
    uint32_t deltaPicOrderAlwaysZero = 0;
    int32_t offsetForNonRefPic = 0, offsetForTopToBottomField = 0;
    uint32_t numRefFramesInPocCycle = 0;
    int32_t offsetForRefFrame[256] = {};
    uint32_t maxNumRefFrames = 0, gapsInFrameNumAllowed = 0;
    uint32_t widthInMbs = 0, heightInMapUnits = 0;
    bool frameMbsOnly = true, mbAdaptiveFrameField = false, direct8x8Inference = true, frameCropping = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    uint32_t vuiPresent = 0;
    uint32_t sarWidth = 0, sarHeight = 0;
    uint32_t numUnitsInTick = 0, timeScale = 0;
    bool fixedFrameRate = false;
    bool bitstreamRestriction = false;
    uint32_t maxNumReorderFrames = 0, maxDecFrameBuffering = 0;

    // True when nothing in the set is beyond the program's own decoding; else
    // false with the reason (Czech, for the log and status texts).
    bool supportedByOwnDecoder(std::string* reason) const;
};

struct H264Pps {
    bool valid = false;
    uint32_t ppsId = 0, spsId = 0;
    bool entropyCodingMode = false, bottomFieldPicOrderInFramePresent = false;
    uint32_t numSliceGroups = 1, numRefIdxL0Active = 1, numRefIdxL1Active = 1;
    bool weightedPred = false;
    uint32_t weightedBipredIdc = 0;
    int32_t picInitQp = 26, picInitQs = 26, chromaQpIndexOffset = 0, secondChromaQpIndexOffset = 0;
    bool deblockingFilterControlPresent = false, constrainedIntraPred = false, redundantPicCntPresent = false;
    bool transform8x8Mode = false;
    H264ScalingMatrix scaling;

    bool supportedByOwnDecoder(std::string* reason) const;
};

// The payload without emulation-prevention bytes (00 00 03 becomes 00 00).
void UnescapeH264Rbsp(const uint8_t* bytes, size_t length, std::vector<uint8_t>& out);
// One NAL unit, header byte included.
bool ParseH264Sps(const uint8_t* nal, size_t length, H264Sps& out);
bool ParseH264Pps(const uint8_t* nal, size_t length, const H264Sps& sps, H264Pps& out);
// The first valid sequence and picture sets of an avcC record and its NAL length size (1 to 4).
bool ParseAvcC(const uint8_t* record, size_t length, H264Sps& sps, H264Pps& pps, int& nalLengthSize);

// Whether an H.264 profile carries chroma format, bit depths and scaling
// lists in its sequence parameter set (the high profiles).
bool H264ProfileHasChromaFormat(uint32_t profile);

} // namespace video
