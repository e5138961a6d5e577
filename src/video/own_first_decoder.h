#pragma once

#include "video/picture/video_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A stream decoded by the program's own decoder until that decoder refuses it (VideoDecoder::refusesStream after a
// failed packet: the stream uses something it does not decode), then by a second decoder made on demand, usually
// libavcodec's. The packets since the last key frame are kept (up to a byte limit) and given to the second decoder
// first, their pictures dropped, so that it takes over at the refused picture itself; when they were too many it
// takes over at the next key frame. Damaged packets (a plain false result) do not switch.
//
// One thread at a time, like every decoder.
namespace video {

class OwnFirstDecoder : public VideoDecoder {
public:
    using FallbackFactory = std::function<std::unique_ptr<VideoDecoder>()>;

    OwnFirstDecoder(std::unique_ptr<VideoDecoder> own, FallbackFactory fallback, size_t replayLimitBytes = 64u << 20);

    bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) override;
    void flush() override;
    void drain(std::vector<VideoFrame>& out) override;
    void setDiscardBefore(double t) override;
    int width() const override;
    int height() const override;

    // Whether the second decoder has taken over (tests).
    bool switched() const { return switched_; }

private:
    struct Kept {
        std::vector<uint8_t> bytes;
        double pts = 0.0;
        bool keyframe = false;
    };

    bool switchOver(double pts);

    std::unique_ptr<VideoDecoder> own_;
    FallbackFactory makeFallback_;
    std::unique_ptr<VideoDecoder> fallback_;
    bool switched_ = false;
    size_t replayLimit_;
    // Packets since the last key frame the own decoder took: the first keptCount_ entries. The entries after them
    // keep their storage for the next packets (a film's packets are much alike in size), so that keeping a packet
    // does not take fresh memory each picture.
    std::vector<Kept> sinceKey_;
    size_t keptCount_ = 0;
    size_t keptBytes_ = 0;
    bool replayComplete_ = false; // sinceKey_ starts at a key frame and holds every packet since
    double discardBefore_ = -1.0;
};

} // namespace video
