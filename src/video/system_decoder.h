#pragma once

#include "platform/media/system_video_decoder.h"
#include "video/picture/video_types.h"

#include <memory>
#include <string>
#include <vector>

// The system video decoder of the engine: H.264, HEVC, MPEG-1/2/4 Part 2, VC-1, VP8, VP9 and AV1 through
// libavcodec (platform/media/system_video_decoder.h). It frames H.264 and HEVC packets as Annex B (length-prefixed
// units are rewritten, the parameter sets of the avcC/hvcC record go in front of the first packet, of every
// keyframe and of the first packet after a flush; a container that claims length prefixes for Annex B packets is
// caught on the first packet), and hands out pictures in system memory: nv12 when GpuConvertsNv12(), else rgba
// (nv12_convert.h). Decoding through the graphics card is not available here: with GPU decoding on it says so once
// in the log and decodes on the processor.
//
// One thread at a time (the engine's reader thread). Failures: init and decode return false; nothing throws.
namespace video {

class VideoDecoderSystem : public VideoDecoder {
public:
    VideoDecoderSystem();
    ~VideoDecoderSystem() override;

    // Set by the selection when GPU decoding is on.
    void requestGpu(bool wanted) { gpuRequested_ = wanted; }
    bool init(CodecKind kind, uint32_t width, uint32_t height, const std::vector<uint8_t>& codecPrivate);

    bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) override;
    void flush() override;
    void drain(std::vector<VideoFrame>& out) override;
    void setDiscardBefore(double t) override { discardBefore_ = t; }
    int width() const override { return static_cast<int>(visibleWidth_); }
    int height() const override { return static_cast<int>(visibleHeight_); }
    const char* servedBy() const override { return "libavcodec"; }

    // The Annex B bytes handed to the codec for a packet (exposed for tests of the framing).
    const std::vector<uint8_t>& prepareInput(const uint8_t* data, size_t size, bool keyframe);
    int nalLengthSize() const { return nalLengthSize_; }

private:
    void drainOutput(std::vector<VideoFrame>& out);

    platform::SystemVideoDecoder codec_;
    CodecKind kind_ = CodecKind::H264;
    bool gpuRequested_ = false;
    uint32_t visibleWidth_ = 0, visibleHeight_ = 0;
    int nalLengthSize_ = 0;
    bool framingChecked_ = false;
    std::vector<uint8_t> parameterSets_;
    bool prependParameterSets_ = false;
    double discardBefore_ = -1.0;
    std::vector<uint8_t> inputBuffer_;
    platform::Nv12Picture picture_;
    bool unsupportedLogged_ = false;
};

// Threads of each system decoder: 0 = as many as the machine has (the default), 1 = the reader thread only. The
// picture conversion keeps to the same number (SetNv12ConversionThreadLimit).
// Takes effect for decoders made afterwards. Any thread.
void SetSystemDecoderThreads(int threads);

// Builds the Annex B parameter sets of an avcC (H.264) or hvcC (HEVC) record and its NAL length size; false (both
// emptied) for a record that cannot be read.
bool ParameterSetsFromRecord(CodecKind kind, const std::vector<uint8_t>& record, std::vector<uint8_t>& annexB,
                             int& nalLengthSize);

// A picture of the system decoder as a frame: nv12 when GpuConvertsNv12() and the size is even, else rgba (from the
// decoder's planes when it came in them). False when the conversion refused the picture.
bool FrameFromNv12(const platform::Nv12Picture& picture, VideoFrame& frame);

} // namespace video
