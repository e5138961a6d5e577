/*
 * Splits a VP9 packet into its frames and parses the uncompressed header of one frame. The parser
 * works on a local header that starts from the loop filter and segmentation values kept in the
 * caller's state, and applies what the bitstream changes. Frames must be parsed in decoding order,
 * since later headers take sizes and these values from earlier ones. State and output are written
 * only once the checks have passed, so a failed parse leaves both as they were.
 */
#include "video/decoders/vp9_frame_header.h"

#include "video/decoders/video_bit_reader.h"

#include <algorithm>
#include <cstring>

namespace video {

// Looks for an index at the end of the packet, framed by the same marker byte at both ends. Marker
// 0xC9 means 2 frames with 2 bytes per size, so the index takes 2 + 2 * 2 = 6 bytes. Without a
// matching index the whole packet is one frame.
bool SplitVp9Superframe(const uint8_t* data, size_t size, std::vector<Vp9FrameRange>& frames) {
    frames.clear();
    if (!data || size == 0) return false;
    const uint8_t marker = data[size - 1];
    if ((marker & 0xE0) == 0xC0) {
        const size_t count = (marker & 7) + 1u;
        const size_t bytesPerSize = ((marker >> 3) & 3) + 1u;
        const size_t indexSize = 2 + count * bytesPerSize;
        if (size >= indexSize && data[size - indexSize] == marker) {
            const uint8_t* p = data + size - indexSize + 1;
            size_t offset = 0;
            for (size_t i = 0; i < count; ++i) {
                size_t frameSize = 0;
                // Sizes are stored least significant byte first.
                for (size_t b = 0; b < bytesPerSize; ++b)
                    frameSize |= static_cast<size_t>(*p++) << (8 * b);
                // The subtraction cannot wrap, because each accepted size fits in what remains
                // before the index. On a bad size the list is cleared, so the caller never gets
                // part of a packet.
                if (frameSize == 0 || frameSize > size - indexSize - offset) {
                    frames.clear();
                    return false;
                }
                frames.push_back({offset, frameSize});
                offset += frameSize;
            }
            return true;
        }
    }
    frames.push_back({0, size});
    return true;
}

namespace {

// su(n): n magnitude bits, then a sign bit.
int32_t ReadSigned(BitReader& r, int n) {
    const int32_t value = static_cast<int32_t>(r.readBits(n));
    return r.readBit() ? -value : value;
}

// Returns false for a set reserved bit, and for color_space 7 in profiles 0 and 2, which have no
// way to carry its unsubsampled chroma. Reading past the end is not reported here; the overrun
// flag stays set until the caller checks it.
bool ColourConfig(BitReader& r, Vp9FrameHeader& h) {
    h.colourConfigCoded = true;
    h.BitDepth = 8;
    if (h.profile >= 2) h.BitDepth = r.readBit() ? 12 : 10;
    h.color_space = static_cast<int32_t>(r.readBits(3));
    if (h.color_space != 7) {
        h.color_range = r.readBit();
        if (h.profile == 1 || h.profile == 3) {
            h.subsampling_x = static_cast<int32_t>(r.readBits(1));
            h.subsampling_y = static_cast<int32_t>(r.readBits(1));
            if (r.readBit()) return false;
        } else {
            h.subsampling_x = h.subsampling_y = 1;
        }
    } else {
        h.color_range = true;
        h.subsampling_x = h.subsampling_y = 0;
        if (h.profile == 0 || h.profile == 2) return false;
        if (r.readBit()) return false;
    }
    return true;
}

// Sizes are coded minus one, so the result lies in 1 to 65536.
void FrameSize(BitReader& r, Vp9FrameHeader& h) {
    h.width = r.readBits(16) + 1;
    h.height = r.readBits(16) + 1;
}

// Falls back to the frame size, so width and height must be set before the call.
void RenderSize(BitReader& r, Vp9FrameHeader& h) {
    if (r.readBit()) {
        h.renderWidth = r.readBits(16) + 1;
        h.renderHeight = r.readBits(16) + 1;
    } else {
        h.renderWidth = h.width;
        h.renderHeight = h.height;
    }
}

bool SyncCode(BitReader& r) {
    return r.readBits(8) == 0x49 && r.readBits(8) == 0x83 && r.readBits(8) == 0x42;
}

// A presence bit, then 4 magnitude bits and a sign: -15 to 15, or 0 when absent.
int32_t ReadDeltaQ(BitReader& r) {
    return r.readBit() ? ReadSigned(r, 4) : 0;
}

} // namespace

bool ParseVp9FrameHeader(const uint8_t* data, size_t size, Vp9HeaderState& state, Vp9FrameHeader& out) {
    if (!data || size == 0) return false;
    BitReader r(data, size);
    Vp9FrameHeader h;
    if (r.readBits(2) != 2) return false;
    // The low bit of the profile comes first: bits 1, 0 give profile 1 and bits 0, 1 give profile
    // 2. Profile 3 is followed by one more bit that must be zero.
    const uint32_t low = r.readBits(1), high = r.readBits(1);
    h.profile = (high << 1) + low;
    if (h.profile == 3 && r.readBit()) return false;
    h.show_existing_frame = r.readBit();
    if (h.show_existing_frame) {
        h.frame_to_show_map_idx = r.readBits(3);
        // This path returns before the overrun check at the end, so it needs its own. It refreshes
        // no slot and leaves the state alone.
        if (r.overrun || !state.refValid[h.frame_to_show_map_idx]) return false;
        h.width = h.renderWidth = state.refWidth[h.frame_to_show_map_idx];
        h.height = h.renderHeight = state.refHeight[h.frame_to_show_map_idx];
        h.show_frame = true;
        h.refresh_frame_flags = 0;
        // Rounds the bit position up to whole bytes: this short header takes 8 bits, so 1 byte,
        // but 9 bits and so 2 bytes in profile 3.
        h.uncompressedHeaderSize = static_cast<uint32_t>((r.position + 7) / 8);
        out = h;
        return true;
    }
    h.frame_type = r.readBits(1);
    h.show_frame = r.readBit();
    h.error_resilient_mode = r.readBit();
    // The bitstream codes only changes to these values, so parsing begins with those of the
    // previous header; the reset further down replaces them where they must not carry over.
    std::memcpy(h.loop_filter_ref_deltas, state.loop_filter_ref_deltas, sizeof h.loop_filter_ref_deltas);
    std::memcpy(h.loop_filter_mode_deltas, state.loop_filter_mode_deltas, sizeof h.loop_filter_mode_deltas);
    std::memcpy(h.FeatureEnabled, state.FeatureEnabled, sizeof h.FeatureEnabled);
    std::memcpy(h.FeatureData, state.FeatureData, sizeof h.FeatureData);
    h.segmentation_abs_or_delta_update = state.segmentation_abs_or_delta_update;

    if (h.frame_type == 0) {
        if (!SyncCode(r) || !ColourConfig(r, h)) return false;
        FrameSize(r, h);
        RenderSize(r, h);
        h.refresh_frame_flags = 0xFF;
        h.FrameIsIntra = true;
    } else {
        // The bit is present only in hidden frames; a shown non-key frame is always an inter
        // frame.
        h.intra_only = h.show_frame ? false : r.readBit();
        h.FrameIsIntra = h.intra_only;
        h.reset_frame_context = h.error_resilient_mode ? 0 : static_cast<int32_t>(r.readBits(2));
        if (h.intra_only) {
            if (!SyncCode(r)) return false;
            if (h.profile > 0) {
                if (!ColourConfig(r, h)) return false;
            } else {
                // Profile 0 codes no colour configuration in intra-only frames, so the format is
                // fixed at 8-bit 4:2:0.
                h.BitDepth = 8;
                h.color_space = 1; // BT.601
                h.subsampling_x = h.subsampling_y = 1;
            }
            h.refresh_frame_flags = static_cast<uint8_t>(r.readBits(8));
            FrameSize(r, h);
            RenderSize(r, h);
        } else {
            h.refresh_frame_flags = static_cast<uint8_t>(r.readBits(8));
            for (int i = 0; i < 3; ++i) {
                h.ref_frame_idx[i] = static_cast<int32_t>(r.readBits(3));
                h.ref_frame_sign_bias[i] = r.readBit();
            }
            // The first set bit picks the reference whose size is reused, and the bits for later
            // references are then not in the stream. With bits 0, 1 the size comes from reference
            // 1 and no third bit is read. If none is set, sizeReference stays negative and an
            // explicit size follows.
            for (int i = 0; i < 3; ++i) {
                if (r.readBit()) {
                    const int slot = h.ref_frame_idx[i];
                    if (!state.refValid[slot]) return false;
                    h.width = state.refWidth[slot];
                    h.height = state.refHeight[slot];
                    h.sizeReference = i;
                    break;
                }
            }
            if (h.sizeReference < 0) FrameSize(r, h);
            RenderSize(r, h);
            h.allow_high_precision_mv = r.readBit();
            if (r.readBit()) {
                h.interp_filter = 4;
            } else {
                // The two coded bits number the filters differently from interp_filter, so they
                // are mapped: coded 0 becomes 1 and coded 1 becomes 0.
                static const uint32_t kLiteralToType[4] = {1, 0, 2, 3};
                h.interp_filter = kLiteralToType[r.readBits(2)];
            }
        }
    }
    if (!h.error_resilient_mode) {
        h.refresh_frame_context = r.readBit();
        h.frame_parallel_decoding_mode = r.readBit();
    } else {
        h.refresh_frame_context = false;
        h.frame_parallel_decoding_mode = true;
    }
    // Read even where the reset below sets it to 0, since the bits are in the stream and the
    // following fields depend on the position.
    h.frame_context_idx = static_cast<int32_t>(r.readBits(2));
    if (h.FrameIsIntra || h.error_resilient_mode) {
        // A default-constructed state supplies the initial deltas. This must come before the loop
        // filter and segmentation fields, so that updates coded in this header land on the reset
        // values.
        const Vp9HeaderState reset;
        std::memcpy(h.loop_filter_ref_deltas, reset.loop_filter_ref_deltas, sizeof h.loop_filter_ref_deltas);
        std::memcpy(h.loop_filter_mode_deltas, reset.loop_filter_mode_deltas, sizeof h.loop_filter_mode_deltas);
        std::memset(h.FeatureEnabled, 0, sizeof h.FeatureEnabled);
        std::memset(h.FeatureData, 0, sizeof h.FeatureData);
        h.segmentation_abs_or_delta_update = false;
        h.frame_context_idx = 0;
    }

    // loop_filter_params()
    h.filter_level = static_cast<int32_t>(r.readBits(6));
    h.sharpness_level = static_cast<int32_t>(r.readBits(3));
    h.mode_ref_delta_enabled = r.readBit();
    if (h.mode_ref_delta_enabled) {
        h.mode_ref_delta_update = r.readBit();
        if (h.mode_ref_delta_update) {
            // A delta without its update bit keeps its inherited or reset value. Six magnitude
            // bits and a sign give -63 to 63, which fits int8_t.
            for (int i = 0; i < 4; ++i)
                if (r.readBit()) h.loop_filter_ref_deltas[i] = static_cast<int8_t>(ReadSigned(r, 6));
            for (int i = 0; i < 2; ++i)
                if (r.readBit()) h.loop_filter_mode_deltas[i] = static_cast<int8_t>(ReadSigned(r, 6));
        }
    }

    // quantization_params()
    h.base_q_idx = static_cast<int32_t>(r.readBits(8));
    h.delta_q_y_dc = ReadDeltaQ(r);
    h.delta_q_uv_dc = ReadDeltaQ(r);
    h.delta_q_uv_ac = ReadDeltaQ(r);
    h.Lossless = h.base_q_idx == 0 && h.delta_q_y_dc == 0 && h.delta_q_uv_dc == 0 && h.delta_q_uv_ac == 0;

    // segmentation_params()
    h.segmentation_enabled = r.readBit();
    if (h.segmentation_enabled) {
        h.segmentation_update_map = r.readBit();
        if (h.segmentation_update_map) {
            for (uint8_t& p : h.segmentation_tree_probs)
                p = r.readBit() ? static_cast<uint8_t>(r.readBits(8)) : 255;
            h.segmentation_temporal_update = r.readBit();
            // The conditional covers the whole && expression: the presence bit is read only with
            // temporal update on, and otherwise the probability is 255.
            for (uint8_t& p : h.segmentation_pred_prob)
                p = h.segmentation_temporal_update && r.readBit() ? static_cast<uint8_t>(r.readBits(8)) : 255;
        }
        h.segmentation_update_data = r.readBit();
        if (h.segmentation_update_data) {
            h.segmentation_abs_or_delta_update = r.readBit();
            static const int kBits[4] = {8, 6, 2, 0};
            static const bool kSigned[4] = {true, true, false, false};
            // A data update replaces all 32 entries, so a feature whose bit is clear goes back to
            // 0 instead of keeping its old value. The last feature has no value bits; its enable
            // flag is all it carries.
            for (int s = 0; s < 8; ++s)
                for (int f = 0; f < 4; ++f) {
                    int32_t value = 0;
                    h.FeatureEnabled[s][f] = r.readBit();
                    if (h.FeatureEnabled[s][f]) {
                        value = kBits[f] > 0 ? static_cast<int32_t>(r.readBits(kBits[f])) : 0;
                        if (kSigned[f] && r.readBit()) value = -value;
                    }
                    h.FeatureData[s][f] = static_cast<int16_t>(value);
                }
        }
    }

    // tile_info()
    const uint32_t sb64Cols = (((h.width + 7) >> 3) + 7) >> 3;
    int minLog2 = 0;
    while ((64u << minLog2) < sb64Cols)
        ++minLog2;
    int maxLog2 = 1;
    while ((sb64Cols >> maxLog2) >= 4)
        ++maxLog2;
    --maxLog2;
    h.tile_cols_log2 = minLog2;
    // Each set bit doubles the tile columns. At the maximum no closing zero bit is read.
    while (h.tile_cols_log2 < maxLog2 && r.readBit())
        ++h.tile_cols_log2;
    h.tile_rows_log2 = static_cast<int32_t>(r.readBits(1));
    // Bit 0 gives 0, bits 1, 0 give 1 and bits 1, 1 give 2.
    if (h.tile_rows_log2) h.tile_rows_log2 += static_cast<int32_t>(r.readBits(1));

    h.header_size_in_bytes = r.readBits(16);
    h.uncompressedHeaderSize = static_cast<uint32_t>((r.position + 7) / 8);
    // Short reads along the way return small values and only set overrun, so truncated input is
    // rejected here. The compressed header must also be non-empty and lie wholly within the data.
    if (r.overrun || h.header_size_in_bytes == 0 ||
        size < static_cast<size_t>(h.uncompressedHeaderSize) + h.header_size_in_bytes || h.width == 0 || h.height == 0)
        return false;

    // Runs only after every check has passed. Each flagged slot takes this frame's size, so a key
    // frame with flags 0xFF makes all eight slots valid for later size references.
    for (int k = 0; k < 8; ++k)
        if (h.refresh_frame_flags & (1u << k)) {
            state.refWidth[k] = h.width;
            state.refHeight[k] = h.height;
            state.refValid[k] = true;
        }
    std::memcpy(state.loop_filter_ref_deltas, h.loop_filter_ref_deltas, sizeof h.loop_filter_ref_deltas);
    std::memcpy(state.loop_filter_mode_deltas, h.loop_filter_mode_deltas, sizeof h.loop_filter_mode_deltas);
    std::memcpy(state.FeatureEnabled, h.FeatureEnabled, sizeof h.FeatureEnabled);
    std::memcpy(state.FeatureData, h.FeatureData, sizeof h.FeatureData);
    state.segmentation_abs_or_delta_update = h.segmentation_abs_or_delta_update;
    out = h;
    return true;
}

} // namespace video
