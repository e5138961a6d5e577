#pragma once

#include "video/picture/video_types.h"

#include <cstdint>
#include <vector>

// TechSmith Screen Codec 2 (TSC2): three full-resolution planes (Y, U, V) updated in 16 x 8 blocks that a packet
// skips, fills with one value, sends raw or codes with a 4 x 4 integer transform. The planes persist from packet to
// packet (a key frame starts them afresh); every coded packet yields an RGBA picture, also when its data is damaged
// (the blocks it did not reach keep their pixels; logged the first five times). A "no change" packet yields none.
//
// Used by one thread at a time (the engine's reader thread).
namespace video {

class VideoDecoderTscc2 : public VideoDecoder {
public:
    // Both sizes non-zero (CreateTscc2Decoder checks).
    VideoDecoderTscc2(uint32_t width, uint32_t height);

    bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) override;
    // Planes back to black (Y 0, U and V 128).
    void flush() override;
    void setDiscardBefore(double t) override { discardBefore_ = t; }
    int width() const override { return static_cast<int>(width_); }
    int height() const override { return static_cast<int>(height_); }

    // Coded packets that failed to decode.
    int damagedReports() const { return damagedReports_; }
    // The decoded planes (0 Y, 1 U, 2 V) of planeStride bytes per row, for comparisons with other decoders.
    const std::vector<uint8_t>& plane(int index) const { return planes_[index]; }
    uint32_t planeStride() const { return planeStride_; }

private:
    bool decodeFrame(const uint8_t* data, size_t size);
    bool decodeSlice(const uint8_t* data, size_t size, uint32_t row, int quantiser1, int quantiser2);

    uint32_t width_, height_;
    uint32_t blockCols_, blockRows_, planeStride_;
    std::vector<uint8_t> planes_[3]; // Y, U, V: blockRows x 8 rows of planeStride bytes
    std::vector<uint8_t> blockTypes_;
    double discardBefore_ = -1.0;
    int damagedReports_ = 0;
};

} // namespace video
