#pragma once

#include "video/decoders/flv1_header.h"
#include "video/decoders/planar_picture.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <vector>

// The H.263-family decoders of the program: Sorenson H.263 (FLV1) for now. Each decodes one picture per packet
// into a planar 4:2:0 picture, keeps the last decoded picture as the reference of the next inter picture, and
// hands out pictures as NV12 (when the windows convert on the graphics card) or RGBA, BT.601 limited range.
//
// Used by one thread at a time (the engine's reader thread). decode returns false and appends nothing for an empty
// packet, a header that does not parse, an inter picture without a reference, or a bitstream error; the reference
// then stays as it was. A picture whose output step fails still becomes the reference.
namespace video {

class VideoDecoderFlv1 : public VideoDecoder {
public:
    VideoDecoderFlv1(uint32_t width, uint32_t height);

    bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) override;
    // Forgets the reference: inter pictures fail until the next intra picture.
    void flush() override { haveReference_ = false; }
    void setDiscardBefore(double t) override { discardBefore_ = t; }
    // The stream's picture size (the factory's until the first picture header).
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    int width_ = 0, height_ = 0;
    bool initialised_ = false;
    PlanarPicture reference_, current_;
    bool haveReference_ = false;
    // Non-zero for each macroblock whose samples are the same in reference_ and current_ (a picture left it as it
    // was, and the one before it as well): the next picture that leaves it as it was needs no copy. A decode that
    // fails half way keeps it true, and so does the swap of the two pictures.
    std::vector<uint8_t> sameInBoth_;
    double discardBefore_ = -1.0;
    int failureCount_ = 0;
};

// Appends picture (cropped to the visible width x height) to out as NV12 or RGBA, unless pts lies before the
// discard threshold. False (logged the first five times, counted in failureCount) when the picture's planes do not
// fit its size or the conversion fails. codecWord names the codec in the log lines.
bool EmitPlanarPicture(const PlanarPicture& picture, int visibleWidth, int visibleHeight, double pts,
                       double discardBefore, const char* codecWord, int& failureCount, std::vector<VideoFrame>& out);

} // namespace video
