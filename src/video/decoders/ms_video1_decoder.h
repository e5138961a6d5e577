#pragma once

#include "video/picture/video_types.h"

#include <cstdint>
#include <vector>

// Microsoft Video 1 (CRAM) in its 16-bit form: RGB555 colours in 4 x 4 blocks, block rows stored from the bottom
// of the picture up. The decoder keeps an RGBA canvas from packet to packet (blocks a packet skips keep their
// pixels) and hands out a copy of it for every packet. The 8-bit palette form is not decoded.
//
// Used by one thread at a time (the engine's reader thread). A packet whose data runs out still yields a picture
// (the blocks it did not reach keep their old pixels) and is logged the first five times.
namespace video {

class VideoDecoderMsVideo1 : public VideoDecoder {
public:
    // Both sizes must be non-zero multiples of 4 (CreateMsVideo1Decoder checks).
    VideoDecoderMsVideo1(uint32_t width, uint32_t height);

    bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) override;
    // Clears the canvas to opaque black.
    void flush() override;
    void setDiscardBefore(double t) override { discardBefore_ = t; }
    int width() const override { return static_cast<int>(width_); }
    int height() const override { return static_cast<int>(height_); }

    // Packets whose data ran out before the last block.
    int shortDataReports() const { return shortDataReports_; }

private:
    // Walks the block codes; false when the data ran out before the last block.
    bool decodeBlocks(const uint8_t* data, size_t size);
    void clearCanvas();

    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> canvas_; // RGBA, rows top to bottom
    double discardBefore_ = -1.0;
    int shortDataReports_ = 0;
};

} // namespace video
