/*
 * Decodes VP9 packets through a Vp9GpuDevice. decode splits a packet into frames, and decodeFrame
 * parses each header, picks a surface that no reference slot names, passes the device the built
 * picture parameters and reads the surface back when the frame is to be shown. headerState_ and
 * refSlotSurface_ carry what one frame leaves for the next, so frames must come in coding order
 * and flush must empty both before an unrelated stretch of the stream. The factory at the end
 * creates no decoder on this system.
 */
#include "video/decoders/vp9_gpu_decoder.h"

#include "platform/log.h"
#include "video/decoders/own_decoders.h"

#include <algorithm>

namespace video {

Vp9PictureParameters BuildVp9PictureParameters(const Vp9FrameHeader& h, const Vp9HeaderState& state, int target,
                                               const int refSlotSurface[8], bool usePreviousVectors,
                                               uint32_t statusReportNumber) {
    Vp9PictureParameters p;
    // The decoder marks an empty slot with -1, the parameter record with 255.
    auto surface = [](int s) { return static_cast<uint8_t>(s < 0 ? 255 : s); };
    p.CurrPic = static_cast<uint8_t>(target);
    p.profile = static_cast<uint8_t>(h.profile);
    p.frame_type = static_cast<uint8_t>(h.frame_type);
    p.show_frame = h.show_frame;
    p.error_resilient_mode = h.error_resilient_mode;
    p.subsampling_x = static_cast<uint8_t>(h.subsampling_x);
    p.subsampling_y = static_cast<uint8_t>(h.subsampling_y);
    p.refresh_frame_context = h.refresh_frame_context;
    p.frame_parallel_decoding_mode = h.frame_parallel_decoding_mode;
    p.intra_only = h.intra_only;
    p.frame_context_idx = static_cast<uint8_t>(h.frame_context_idx);
    p.reset_frame_context = static_cast<uint8_t>(h.reset_frame_context);
    p.allow_high_precision_mv = h.allow_high_precision_mv;
    p.width = h.width;
    p.height = h.height;
    p.BitDepthMinus8Luma = p.BitDepthMinus8Chroma = static_cast<uint8_t>(h.BitDepth - 8);
    p.interp_filter = static_cast<uint8_t>(h.interp_filter);
    for (int k = 0; k < 8; ++k) {
        p.ref_frame_map[k] = surface(refSlotSurface[k]);
        p.ref_frame_coded_width[k] = state.refValid[k] ? state.refWidth[k] : 0;
        p.ref_frame_coded_height[k] = state.refValid[k] ? state.refHeight[k] : 0;
    }
    for (int i = 0; i < 3; ++i) {
        // A non-intra frame finds its references in two steps: if ref_frame_idx[0] is 3 and slot 3
        // names surface 7, frame_refs[0] becomes 7. Intra frames have no references, so their
        // entries are 255.
        p.frame_refs[i] = h.FrameIsIntra ? 255 : surface(refSlotSurface[h.ref_frame_idx[i]]);
        // VP9 numbers its reference frames from 1, with 0 meaning intra, hence the shift by one;
        // entry 0 stays 0.
        if (!h.FrameIsIntra) p.ref_frame_sign_bias[i + 1] = h.ref_frame_sign_bias[i];
    }
    p.filter_level = static_cast<uint8_t>(h.filter_level);
    p.sharpness_level = static_cast<uint8_t>(h.sharpness_level);
    p.mode_ref_delta_enabled = h.mode_ref_delta_enabled;
    p.mode_ref_delta_update = h.mode_ref_delta_update;
    p.use_prev_in_find_mvs = usePreviousVectors;
    std::copy(h.loop_filter_ref_deltas, h.loop_filter_ref_deltas + 4, p.ref_deltas);
    std::copy(h.loop_filter_mode_deltas, h.loop_filter_mode_deltas + 2, p.mode_deltas);
    p.base_qindex = static_cast<int16_t>(h.base_q_idx);
    p.y_dc_delta_q = static_cast<int8_t>(h.delta_q_y_dc);
    p.uv_dc_delta_q = static_cast<int8_t>(h.delta_q_uv_dc);
    p.uv_ac_delta_q = static_cast<int8_t>(h.delta_q_uv_ac);
    p.stVP9Segments.enabled = h.segmentation_enabled;
    p.stVP9Segments.update_map = h.segmentation_update_map;
    p.stVP9Segments.temporal_update = h.segmentation_temporal_update;
    p.stVP9Segments.abs_delta = h.segmentation_abs_or_delta_update;
    std::copy(h.segmentation_tree_probs, h.segmentation_tree_probs + 7, p.stVP9Segments.tree_probs);
    std::copy(h.segmentation_pred_prob, h.segmentation_pred_prob + 3, p.stVP9Segments.pred_probs);
    for (int s = 0; s < 8; ++s)
        for (int f = 0; f < 4; ++f) {
            p.stVP9Segments.feature_data[s][f] = h.FeatureData[s][f];
            // One bit per feature: a segment with features 0 and 2 enabled gets the mask 5.
            if (h.FeatureEnabled[s][f]) p.stVP9Segments.feature_mask[s] |= static_cast<uint8_t>(1u << f);
        }
    p.log2_tile_cols = static_cast<uint8_t>(h.tile_cols_log2);
    p.log2_tile_rows = static_cast<uint8_t>(h.tile_rows_log2);
    p.uncompressed_header_size_byte_aligned = static_cast<uint16_t>(h.uncompressedHeaderSize);
    p.first_partition_size = static_cast<uint16_t>(h.header_size_in_bytes);
    p.StatusReportFeedbackNumber = statusReportNumber;
    return p;
}

VideoDecoderVp9Gpu::VideoDecoderVp9Gpu(std::unique_ptr<Vp9GpuDevice> device, uint32_t width, uint32_t height)
    : device_(std::move(device)), createdWidth_(width), createdHeight_(height) {
    // The array has no initialiser in the class, and 0 would name a real surface, so the slots
    // must be set to empty here.
    std::fill(refSlotSurface_, refSlotSurface_ + 8, -1);
}

int VideoDecoderVp9Gpu::width() const {
    // Until a picture has been handed out, the size given at construction is reported.
    return static_cast<int>(outputWidth_ ? outputWidth_ : createdWidth_);
}

int VideoDecoderVp9Gpu::height() const {
    return static_cast<int>(outputHeight_ ? outputHeight_ : createdHeight_);
}

void VideoDecoderVp9Gpu::flush() {
    headerState_ = Vp9HeaderState{};
    std::fill(refSlotSurface_, refSlotSurface_ + 8, -1);
    // This alone disables the last* fields, since decodeFrame uses them only while havePrevious_
    // is set.
    havePrevious_ = false;
}

bool VideoDecoderVp9Gpu::decode(const uint8_t* data, size_t size, double pts, bool, std::vector<VideoFrame>& out) {
    if (!data || size == 0) return false;
    if (!SplitVp9Superframe(data, size, frames_)) return false;
    bool any = false;
    // decodeFrame stands left of the || so that it runs for each frame even after one has
    // succeeded. A failed frame does not stop those behind it, and the packet counts as decoded if
    // at least one frame did.
    for (const Vp9FrameRange& f : frames_)
        any = decodeFrame(data + f.offset, f.size, pts, out) || any;
    return any;
}

bool VideoDecoderVp9Gpu::ensureSurfaces(uint32_t width, uint32_t height) {
    // Rounds up to whole 64x64 superblocks: 1920 stays 1920, 1080 becomes 1088.
    const uint32_t w = (width + 63) & ~63u, h = (height + 63) & ~63u;
    // Larger surfaces are reused for a smaller frame, so a drop in resolution keeps the reference
    // pictures.
    if (haveSurfaces_ && surfaceWidth_ >= w && surfaceHeight_ >= h) return true;
    // Cleared before the attempt, so that after a failure the next frame tries to create the
    // surfaces again.
    haveSurfaces_ = false;
    surfaceWidth_ = surfaceHeight_ = 0;
    if (!device_ || !device_->createSurfaces(w, h)) return false;
    haveSurfaces_ = true;
    surfaceWidth_ = w;
    surfaceHeight_ = h;
    // The new surfaces hold none of the old pictures, so no slot may go on naming one, and there
    // is no previous frame to take vectors from.
    std::fill(refSlotSurface_, refSlotSurface_ + 8, -1);
    havePrevious_ = false;
    platform::Log("obraz: VP9 DXVA dekoder %ux%u (povrchy %ux%u, %u kusu)", width, height, w, h,
                  static_cast<unsigned>(kVp9Surfaces));
    return true;
}

bool VideoDecoderVp9Gpu::handOut(int surface, uint32_t width, uint32_t height, double pts,
                                 std::vector<VideoFrame>& out) {
    VideoFrame frame;
    if (!device_->readBack(surface, width, height, colours_, frame)) return false;
    // The reported output size changes only after a successful read-back.
    outputWidth_ = width;
    outputHeight_ = height;
    frame.width = width;
    frame.height = height;
    frame.bt709 = colours_.bt709;
    frame.fullRange = colours_.fullRange;
    frame.pts = pts;
    out.push_back(std::move(frame));
    return true;
}

bool VideoDecoderVp9Gpu::decodeFrame(const uint8_t* data, size_t size, double pts, std::vector<VideoFrame>& out) {
    Vp9FrameHeader h;
    if (!ParseVp9FrameHeader(data, size, headerState_, h)) return false;
    // Only 8-bit 4:2:0 video of profile 0 goes on to the device; other formats fail before
    // surfaces are created.
    if (h.profile != 0 || h.BitDepth != 8 || h.subsampling_x != 1 || h.subsampling_y != 1) return false;
    // A negative limit turns discarding off, and a frame with a negative time is never discarded.
    // With a limit of 5.0, a frame at 4.96 is dropped and one at 5.0 is kept.
    const bool discarded = discardBefore_ >= 0 && pts >= 0 && pts < discardBefore_;
    // Such a header only asks for a picture already held in a slot, so nothing is decoded and the
    // slots stay as they are.
    if (h.show_existing_frame) {
        const int surface = refSlotSurface_[h.frame_to_show_map_idx];
        if (surface < 0) return false;
        if (discarded) return true;
        return handOut(surface, h.width, h.height, pts, out);
    }
    if (!ensureSurfaces(h.width, h.height)) return false;
    int target = -1;
    // Takes the lowest surface that no slot names, because decoding into a referenced one would
    // destroy a picture later frames need. Eight slots can occupy at most eight of the ten
    // surfaces, so at least two are free.
    for (int s = 0; s < kVp9Surfaces && target < 0; ++s)
        if (std::find(refSlotSurface_, refSlotSurface_ + 8, s) == refSlotSurface_ + 8) target = s;
    if (target < 0) return false;
    // Previous vectors are matched by block position, which requires an equal frame size, and an
    // intra frame leaves no vectors to use.
    const bool usePrevious = !h.error_resilient_mode && !h.FrameIsIntra && havePrevious_ && lastShowFrame_ &&
                             !lastFrameIsIntra_ && h.width == lastWidth_ && h.height == lastHeight_;
    // Built before the slots are refreshed, because the frame predicts from the surfaces the slots
    // named until now. The counter is raised before use, so the first report number is 1.
    const Vp9PictureParameters parameters =
        BuildVp9PictureParameters(h, headerState_, target, refSlotSurface_, usePrevious, ++statusReportCounter_);
    if (!device_->decodeFrame(parameters, data, size)) return false;
    // Runs only after a successful decode; a failed one leaves the slots' surfaces alone. Flags of
    // 0x05 point slots 0 and 2 at the target. With flags of 0 no slot names the target, and the
    // next frame may overwrite it.
    for (int k = 0; k < 8; ++k)
        if (h.refresh_frame_flags & (1u << k)) refSlotSurface_[k] = target;
    havePrevious_ = true;
    lastShowFrame_ = h.show_frame;
    lastFrameIsIntra_ = h.FrameIsIntra;
    lastWidth_ = h.width;
    lastHeight_ = h.height;
    // Inter frames carry no colour description, so the values set here stay in force until the
    // next intra frame.
    if (h.FrameIsIntra) {
        colours_.bt709 = h.color_space == 2 || h.color_space == 5;
        colours_.fullRange = h.color_range;
    }
    // Hidden and discarded frames are left out only here, after decoding, because later frames may
    // refer to them.
    if (!h.show_frame || discarded) return true;
    return handOut(target, h.width, h.height, pts, out);
}

// No graphics card decodes video on this system (the VA-API device would stand here): the decoder reports itself
// unavailable and the selection decodes VP9 in software.
std::unique_ptr<VideoDecoder> CreateVp9DxvaDecoder(uint32_t, uint32_t) {
    if (FirstGpuUnavailableReport())
        platform::Log("obraz: hardwarove dekodovani NEJDE (na tomto systemu grafika video nedekoduje) - dekoduje "
                      "procesor");
    return nullptr;
}

} // namespace video
