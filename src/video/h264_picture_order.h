#pragma once

#include "video/h264_parameter_sets.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The display order of H.264 pictures from their slice headers (picture order counts, all three counting types),
// for streams whose container gives a time to only some pictures. Fed the NAL units of the stream in decoding order:
// parameter sets as they come, then the first slice of every picture. Not thread-safe; failures are false results
// (unknown parameter sets, a damaged header), after which the next picture is counted as usual.
namespace video {

class H264PictureOrder {
public:
    H264PictureOrder();
    ~H264PictureOrder();

    // Forgets the counting state (after a seek); the parameter sets are kept.
    void restart();
    // A sequence or picture parameter set (NAL header byte first); other units are ignored.
    void addParameterSet(const uint8_t* nal, size_t length);
    // The picture order count of the picture whose first slice this is (NAL header byte first) and whether the
    // picture is an IDR picture, which starts the count anew. Pictures are counted in frame units of two for each
    // frame (a field counts one) as the stream's own counts are; false when the slice cannot be read.
    bool pictureOrder(const uint8_t* nal, size_t length, int32_t& order, bool& idr);

private:
    std::unique_ptr<H264Sps[]> sps_;
    std::unique_ptr<H264Pps[]> pps_;
    // Counting state: type 0 keeps the previous reference picture's count, types 1 and 2 the frame number offset.
    int64_t prevPocMsb_ = 0, prevPocLsb_ = 0;
    int64_t prevFrameNumOffset_ = 0;
    uint32_t prevFrameNum_ = 0;
    bool started_ = false;
};

} // namespace video
