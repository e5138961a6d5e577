#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// VP9 packets split into frames by their superframe index, and the uncompressed header of one frame with the
// reference sizes, loop-filter deltas and segment features VP9 carries from frame to frame. The compressed header,
// probabilities and block data are not read: a graphics card's decoder receives the whole frame. Field names
// follow the VP9 bitstream's syntax elements. Pure functions on caller data; any thread.
namespace video {

struct Vp9FrameRange {
    size_t offset = 0, size = 0;
};

// What one frame's header carries into the next frames' parsing. Reset values as given by the initialisers.
struct Vp9HeaderState {
    uint32_t refWidth[8] = {}, refHeight[8] = {};
    bool refValid[8] = {};
    int8_t loop_filter_ref_deltas[4] = {1, 0, -1, -1};
    int8_t loop_filter_mode_deltas[2] = {0, 0};
    bool FeatureEnabled[8][4] = {};
    int16_t FeatureData[8][4] = {};
    bool segmentation_abs_or_delta_update = false;
};

struct Vp9FrameHeader {
    uint32_t profile = 0;
    bool show_existing_frame = false;
    uint32_t frame_to_show_map_idx = 0;
    uint32_t frame_type = 0; // 0 key frame, 1 non-key frame
    bool show_frame = false, error_resilient_mode = false, intra_only = false;
    bool FrameIsIntra = false;
    int32_t reset_frame_context = 0;
    int32_t BitDepth = 8;
    int32_t color_space = 0; // 2 BT.709, 5 BT.2020, 7 RGB
    bool color_range = false;
    int32_t subsampling_x = 1, subsampling_y = 1;
    bool colourConfigCoded = false; // key frames, and intra-only frames of profiles above 0
    uint32_t width = 0, height = 0;
    uint32_t renderWidth = 0, renderHeight = 0;
    uint8_t refresh_frame_flags = 0;
    int32_t ref_frame_idx[3] = {};
    bool ref_frame_sign_bias[3] = {}; // LAST, GOLDEN, ALTREF
    int32_t sizeReference = -1;       // which of the three gave the frame size; -1 none
    bool allow_high_precision_mv = false;
    uint32_t interp_filter = 0; // 0 EIGHTTAP, 1 SMOOTH, 2 SHARP, 3 BILINEAR, 4 switchable
    bool refresh_frame_context = false, frame_parallel_decoding_mode = false;
    int32_t frame_context_idx = 0;
    int32_t filter_level = 0, sharpness_level = 0;
    bool mode_ref_delta_enabled = false, mode_ref_delta_update = false;
    int8_t loop_filter_ref_deltas[4] = {1, 0, -1, -1};
    int8_t loop_filter_mode_deltas[2] = {0, 0};
    int32_t base_q_idx = 0;
    int32_t delta_q_y_dc = 0, delta_q_uv_dc = 0, delta_q_uv_ac = 0;
    bool Lossless = false;
    bool segmentation_enabled = false, segmentation_update_map = false, segmentation_temporal_update = false;
    bool segmentation_update_data = false, segmentation_abs_or_delta_update = false;
    uint8_t segmentation_tree_probs[7] = {255, 255, 255, 255, 255, 255, 255};
    uint8_t segmentation_pred_prob[3] = {255, 255, 255};
    bool FeatureEnabled[8][4] = {};
    int16_t FeatureData[8][4] = {};
    int32_t tile_cols_log2 = 0, tile_rows_log2 = 0;
    uint32_t header_size_in_bytes = 0;   // the compressed header's size
    uint32_t uncompressedHeaderSize = 0; // bytes up to and including header_size_in_bytes
};

// The frames of a packet (byte ranges into it): those its superframe index lists, or the whole packet when it has
// none. False (frames empty) for an empty packet or an index with a zero size or sizes that run into the index.
bool SplitVp9Superframe(const uint8_t* data, size_t size, std::vector<Vp9FrameRange>& frames);

// Parses the uncompressed header of one frame against state. On success the state takes the sizes of the slots
// the frame refreshes, its loop-filter deltas and its segment features; on failure it stays untouched.
bool ParseVp9FrameHeader(const uint8_t* data, size_t size, Vp9HeaderState& state, Vp9FrameHeader& header);

} // namespace video
