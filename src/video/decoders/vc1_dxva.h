#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/picture/video_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// VC-1 Advanced-profile decoding through the graphics card's video decoder. The program parses the sequence
// header, entry point and picture headers itself, builds the card's picture-parameter and slice records from
// them, keeps the reference order (an I or P picture is shown when the next one arrives, B pictures at once) and
// lets the device read each shown picture back into system memory. The device part (surfaces, submission, read-back)
// sits behind Vc1DxvaDevice; no machine of this program has one, so the factory of own_decoders.h reports the path
// unavailable. All calls come from the owning stream's reader thread.
namespace video {

#pragma pack(push, 1)
// The card's picture parameters, 44 bytes, little-endian as the card reads them.
struct Vc1DxvaPictureParameters {
    uint16_t wDecodedPictureIndex, wDeblockedPictureIndex, wForwardRefPictureIndex, wBackwardRefPictureIndex;
    uint16_t wPicWidthInMBminus1, wPicHeightInMBminus1;
    uint8_t bMacroblockWidthMinus1, bMacroblockHeightMinus1, bBlockWidthMinus1, bBlockHeightMinus1;
    uint8_t bBPPminus1, bPicStructure, bSecondField, bPicIntra, bPicBackwardPrediction;
    uint8_t bBidirectionalAveragingMode, bMVprecisionAndChromaRelation, bChromaFormat;
    uint8_t bPicScanFixed, bPicScanMethod, bPicReadbackRequests, bRcontrol;
    uint8_t bPicSpatialResid8, bPicOverflowBlocks, bPicExtrapolation, bPicDeblocked, bPicDeblockConfined;
    uint8_t bPic4MVallowed, bPicOBMC, bPicBinPB, bMV_RPS, bReservedBits;
    uint16_t wBitstreamFcodes, wBitstreamPCEelements;
    uint8_t bBitstreamConcealmentNeed, bBitstreamConcealmentMethod;
};
// One slice for the whole picture, 22 bytes.
struct Vc1DxvaSliceInfo {
    uint16_t wHorizontalPosition, wVerticalPosition;
    uint32_t dwSliceBitsInBuffer, dwSliceDataLocation;
    uint8_t bStartCodeBitOffset, bReservedBits;
    uint16_t wMBbitOffset, wNumberMBsInSlice, wQuantizerScaleCode, wBadSliceChopping;
};
#pragma pack(pop)
static_assert(sizeof(Vc1DxvaPictureParameters) == 44);
static_assert(sizeof(Vc1DxvaSliceInfo) == 22);

constexpr uint16_t kVc1DxvaNoReference = 0xFFFF;
constexpr int kVc1DxvaSurfaces = 6;

// What the card's chosen decoder configuration tells the parameters.
struct Vc1DxvaConfig {
    bool intraResidUnsigned = false;
    bool residDiffAccelerator = false;
};

// Everything one picture's parameters are built from.
struct Vc1DxvaPictureInput {
    const Vc1SequenceHeader* sequence = nullptr;
    const Vc1EntryPoint* entryPoint = nullptr;
    Vc1DxvaConfig config;
    uint32_t codedWidth = 0, codedHeight = 0;
    Vc1PictureHeader header;
    Vc1PictureLayer layer; // defaults when the rest of the header could not be parsed
    int target = 0, heldRef = -1, olderRef = -1;
    uint16_t reportId = 0; // already advanced for this picture
};

Vc1DxvaPictureParameters BuildVc1DxvaPictureParameters(const Vc1DxvaPictureInput& input);
// unitLength: bytes of the frame unit from its start code; headerBits: bits of the picture header in the
// unescaped payload.
Vc1DxvaSliceInfo BuildVc1DxvaSliceInfo(const Vc1PictureHeader& header, uint64_t headerBits, size_t unitLength,
                                       uint32_t mbWidth, uint32_t mbHeight);
// The frame unit length rounded up to the card's 128-byte bitstream granularity.
size_t Vc1DxvaPaddedLength(size_t unitLength);

// The device side: surfaces, submission and read-back. Implementations report failures by their results.
class Vc1DxvaDevice {
public:
    virtual ~Vc1DxvaDevice() = default;
    virtual Vc1DxvaConfig config() const = 0;
    virtual bool beginFrame(int surface) = 0;
    // Bitstream: the frame unit from its start code, zero-padded to paddedLength.
    virtual bool submit(const Vc1DxvaPictureParameters& parameters, const uint8_t* bitstream, size_t paddedLength,
                        const Vc1DxvaSliceInfo& slice) = 0;
    virtual void endFrame() = 0;
    // Reads the surface back and appends a frame of the given time; false when that fails.
    virtual bool show(int surface, double pts, std::vector<VideoFrame>& out) = 0;
};

// Sizes and headers the device is created for.
struct Vc1DxvaStream {
    Vc1SequenceHeader sequence;
    Vc1EntryPoint entryPoint;
    uint32_t createdWidth = 0, createdHeight = 0;
    uint32_t codedWidth = 0, codedHeight = 0;
    bool bt709 = true;
};

// Parses the codec-private bytes of a WVC1 track: an Advanced-profile, progressive sequence header and the entry
// point after it; coded size from the entry point, else the sequence maximum, else the created size.
bool ParseVc1DxvaStream(uint32_t width, uint32_t height, const std::vector<uint8_t>& codecPrivate, Vc1DxvaStream& out);

using Vc1DxvaDeviceFactory = std::function<std::unique_ptr<Vc1DxvaDevice>(const Vc1DxvaStream&)>;

// The decoder over a device made by the factory; null when the stream is refused or no device can be made.
std::unique_ptr<VideoDecoder> CreateVc1DxvaDecoderWith(uint32_t width, uint32_t height,
                                                       const std::vector<uint8_t>& codecPrivate,
                                                       const Vc1DxvaDeviceFactory& makeDevice);

} // namespace video
