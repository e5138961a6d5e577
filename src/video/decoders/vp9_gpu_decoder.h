#pragma once

#include "video/decoders/vp9_frame_header.h"
#include "video/picture/nv12_convert.h"
#include "video/picture/video_types.h"

#include <cstdint>
#include <memory>
#include <vector>

// VP9 decoding through the graphics card: the program splits packets into frames, reads each frame's uncompressed
// header, keeps VP9's eight reference slots mapped to decode surfaces, and fills the picture parameters a hardware
// VP9 decoder takes (the fields of the DXVA and VA-API VP9 picture parameter records); the device decodes the
// whole frame (compressed header, probabilities, blocks) into a surface and reads shown pictures back.
//
// The device is an interface so that the parameter building runs and is tested without a graphics card. On this
// system no device decodes video: CreateVp9DxvaDecoder (own_decoders.h) reports itself unavailable and the
// selection falls back to software decoding.
//
// Used by one thread at a time (the engine's reader thread). Failures are false results.
namespace video {

constexpr int kVp9Surfaces = 10;

// One hardware VP9 picture's parameters. Surface indices are 0-9; 255 marks an empty slot.
struct Vp9PictureParameters {
    uint8_t CurrPic = 0;
    uint8_t profile = 0;
    uint8_t frame_type = 0, show_frame = 0, error_resilient_mode = 0;
    uint8_t subsampling_x = 0, subsampling_y = 0, extra_plane = 0;
    uint8_t refresh_frame_context = 0, frame_parallel_decoding_mode = 0, intra_only = 0;
    uint8_t frame_context_idx = 0, reset_frame_context = 0, allow_high_precision_mv = 0;
    uint32_t width = 0, height = 0;
    uint8_t BitDepthMinus8Luma = 0, BitDepthMinus8Chroma = 0;
    uint8_t interp_filter = 0;
    uint8_t ref_frame_map[8] = {};
    uint32_t ref_frame_coded_width[8] = {}, ref_frame_coded_height[8] = {};
    uint8_t frame_refs[3] = {};
    uint8_t ref_frame_sign_bias[4] = {};
    uint8_t filter_level = 0, sharpness_level = 0;
    uint8_t mode_ref_delta_enabled = 0, mode_ref_delta_update = 0, use_prev_in_find_mvs = 0;
    int8_t ref_deltas[4] = {}, mode_deltas[2] = {};
    int16_t base_qindex = 0;
    int8_t y_dc_delta_q = 0, uv_dc_delta_q = 0, uv_ac_delta_q = 0;
    struct Segments {
        uint8_t enabled = 0, update_map = 0, temporal_update = 0, abs_delta = 0;
        uint8_t tree_probs[7] = {}, pred_probs[3] = {};
        int16_t feature_data[8][4] = {};
        uint8_t feature_mask[8] = {};
    } stVP9Segments;
    uint8_t log2_tile_cols = 0, log2_tile_rows = 0;
    uint16_t uncompressed_header_size_byte_aligned = 0;
    uint16_t first_partition_size = 0;
    uint32_t StatusReportFeedbackNumber = 0;
};

// The graphics card's side. Surfaces are kVp9Surfaces pictures of one size.
class Vp9GpuDevice {
public:
    virtual ~Vp9GpuDevice() = default;
    // (Re)creates the surfaces and the decoder for width x height (multiples of 64); the old pictures are gone.
    virtual bool createSurfaces(uint32_t width, uint32_t height) = 0;
    // Decodes one frame (its bytes from the first, uncompressed header included) into surface parameters.CurrPic.
    virtual bool decodeFrame(const Vp9PictureParameters& parameters, const uint8_t* frame, size_t size) = 0;
    // Reads the top-left width x height of a surface back as a frame (nv12 or rgba, see nv12_convert.h).
    virtual bool readBack(int surface, uint32_t width, uint32_t height, ColourFlags colours, VideoFrame& frame) = 0;
};

class VideoDecoderVp9Gpu : public VideoDecoder {
public:
    VideoDecoderVp9Gpu(std::unique_ptr<Vp9GpuDevice> device, uint32_t width, uint32_t height);

    bool decode(const uint8_t* data, size_t size, double pts, bool keyframe, std::vector<VideoFrame>& out) override;
    // Forgets the header state and the reference slots; surfaces stay.
    void flush() override;
    void setDiscardBefore(double t) override { discardBefore_ = t; }
    int width() const override;
    int height() const override;

    // The surface each reference slot names (-1 empty), for tests.
    int referenceSurface(int slot) const { return refSlotSurface_[slot]; }

private:
    bool decodeFrame(const uint8_t* frame, size_t size, double pts, std::vector<VideoFrame>& out);
    bool ensureSurfaces(uint32_t width, uint32_t height);
    bool handOut(int surface, uint32_t width, uint32_t height, double pts, std::vector<VideoFrame>& out);

    std::unique_ptr<Vp9GpuDevice> device_;
    bool haveSurfaces_ = false;
    uint32_t surfaceWidth_ = 0, surfaceHeight_ = 0;
    Vp9HeaderState headerState_;
    int refSlotSurface_[8];
    bool havePrevious_ = false, lastShowFrame_ = false, lastFrameIsIntra_ = false;
    uint32_t lastWidth_ = 0, lastHeight_ = 0;
    uint32_t createdWidth_ = 0, createdHeight_ = 0;
    uint32_t outputWidth_ = 0, outputHeight_ = 0;
    uint32_t statusReportCounter_ = 0;
    ColourFlags colours_{false, false};
    double discardBefore_ = -1.0;
    std::vector<Vp9FrameRange> frames_;
};

// The picture parameters of a parsed frame decoded into surface target, with the reference slots' surfaces, the
// slots' recorded sizes, whether the previous frame's vectors may be used, and the status-report number.
Vp9PictureParameters BuildVp9PictureParameters(const Vp9FrameHeader& header, const Vp9HeaderState& state, int target,
                                               const int refSlotSurface[8], bool usePreviousVectors,
                                               uint32_t statusReportNumber);

} // namespace video
