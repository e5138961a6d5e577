#pragma once

#include "video/decoders/msmpeg4_picture.h"
#include "video/decoders/planar_picture.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <vector>

// The WMV1 and MS-MPEG4 v3 decoders: one picture per packet at the size the container gives (the stream carries
// none), the last decoded picture kept as the reference of the next inter picture, output as NV12 or RGBA
// (BT.601, limited range) like the other H.263-family decoders. decode returns false and appends nothing for an
// empty packet, a header that does not parse, an inter picture without reference or a bitstream error, and then
// keeps its reference; a picture whose output step fails still becomes the reference. One thread at a time.
namespace video {

class VideoDecoderMsMpeg4 : public VideoDecoder {
public:
    VideoDecoderMsMpeg4(MsMpeg4Codec codec, uint32_t width, uint32_t height);

    bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) override;
    // Forgets the reference: inter pictures fail until the next intra picture.
    void flush() override { haveReference_ = false; }
    void setDiscardBefore(double t) override { discardBefore_ = t; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool refusesStream() const override { return refuses_; }

private:
    MsMpeg4Codec codec_;
    int width_, height_;
    PlanarPicture reference_, current_;
    bool haveReference_ = false;
    // Non-zero for each macroblock whose samples are the same in reference_ and current_: the next picture that
    // leaves it as it was needs no copy. A decode that fails half way keeps it true, and so does the swap.
    std::vector<uint8_t> sameInBoth_;
    Wmv1CarriedState wmv1State_;    // WMV1: header state carried from picture to picture
    int sliceHeight_ = 1;           // MS-MPEG4 v3: slice height of the last intra picture
    bool flipFlopRounding_ = false; // MS-MPEG4 v3: from the data after the last intra picture
    bool noRounding_ = false;       // MS-MPEG4 v3: rounding of the last picture
    double discardBefore_ = -1.0;
    int failureCount_ = 0;
    bool refuses_ = false; // the last picture failed on something this decoder does not decode
};

} // namespace video
