// VP9 superframes, frame headers and the graphics card's picture parameters against libavcodec's reading of the
// same films (ffmpeg's trace_headers filter prints every header field and the superframe index), with a recording
// device in place of the graphics card.

#include "support/temp_dir.h"
#include "video/decoders/own_decoder_fixtures.h"
#include "video/decoders/own_decoders.h"
#include "video/decoders/vp9_frame_header.h"
#include "video/decoders/vp9_gpu_decoder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

using testsupport::TempDir;

// One frame header as the trace printed it: values keyed by the traced syntax element name. Many
// elements are coded only under a condition, so a name missing from the map means the trace
// printed no such line for this frame.
struct TracedFrame {
    std::map<std::string, int64_t> field;
    uint32_t width = 0, height = 0;
    bool has(const std::string& name) const { return field.count(name) != 0; }
    // Gives -1 for a name the trace did not print. Flags are therefore compared with 1 and not
    // tested for truth, since a missing flag would otherwise count as set.
    int64_t at(const std::string& name) const {
        auto it = field.find(name);
        return it == field.end() ? -1 : it->second;
    }
};

// One packet of the traced film. superframeSizes stays empty when the trace shows no superframe
// index, while frames still gets an entry for the lone frame.
struct TracedPacket {
    size_t bytes = 0;
    std::vector<size_t> superframeSizes;
    std::vector<TracedFrame> frames;
};

// libavcodec's reading of every packet's superframe index and frame headers.
std::vector<TracedPacket> TraceHeaders(const std::string& file) {
    // ffmpeg logs to stderr, so the 2>&1 brings the trace into the captured text. The repeat flag
    // stops ffmpeg from folding equal consecutive log lines into a repeat count, which would lose
    // lines this parser needs.
    const std::string text = videotest::Capture("ffmpeg -hide_banner -nostats -loglevel repeat+debug -i \"" + file +
                                                "\" -c copy -bsf:v trace_headers -f null - 2>&1");
    std::vector<TracedPacket> packets;
    std::istringstream lines(text);
    std::string line;
    bool inIndex = false;
    while (std::getline(lines, line)) {
        const std::string prefix = "[trace_headers @ ";
        if (line.rfind(prefix, 0) != 0) continue;
        // Drops the rest of the prefix, whose address differs between runs, up to and including
        // the closing bracket and space.
        line = line.substr(line.find("] ") + 2);
        if (line.rfind("Packet: ", 0) == 0) {
            packets.emplace_back();
            // "Packet: " is 8 characters long, and stoul stops at the first character after the
            // digits, so the rest of the line is ignored.
            packets.back().bytes = std::stoul(line.substr(8));
            inIndex = false;
        } else if (packets.empty()) {
            // Headers can be traced before the first packet. They are skipped, as the branches
            // below use packets.back(), which must not be called on an empty vector.
            continue;
        } else if (line == "Superframe Index") {
            inIndex = true;
        } else if (line == "Frame") {
            packets.back().frames.emplace_back();
            // The index and the frames are separate sections, and the flag says which one the
            // value lines belong to. It must be cleared here or the frame's fields would be looked
            // up as index entries and dropped.
            inIndex = false;
        } else if (line.rfind("Frame:  size ", 0) == 0 && !packets.back().frames.empty()) {
            unsigned w = 0, h = 0;
            std::sscanf(line.c_str(), "Frame:  size %ux%u", &w, &h);
            packets.back().frames.back().width = w;
            packets.back().frames.back().height = h;
        } else {
            // A value line holds the bit position, the name, the raw bits and then " = " with the
            // decimal value. The last " = " is taken as the split, and the name is the second word
            // of what precedes it.
            const size_t eq = line.rfind(" = ");
            if (eq == std::string::npos) continue;
            const int64_t value = std::stoll(line.substr(eq + 3));
            std::istringstream words(line.substr(0, eq));
            std::string first, name;
            words >> first >> name;
            if (inIndex) {
                if (name.rfind("frame_sizes[", 0) == 0)
                    packets.back().superframeSizes.push_back(static_cast<size_t>(value));
            } else if (!packets.back().frames.empty() && !name.empty()) {
                // A name printed twice within a frame keeps the later value.
                packets.back().frames.back().field[name] = value;
            }
        }
    }
    return packets;
}

// A graphics card that records what it is asked.
struct RecordingDevice : video::Vp9GpuDevice {
    // The device is moved into the decoder and out of the test's reach, so it writes to vectors
    // that the test owns. Both pointers must be set before the first call, and the vectors must
    // outlive the decoder.
    std::vector<video::Vp9PictureParameters>* submitted;
    std::vector<std::pair<uint32_t, uint32_t>>* surfaces;
    bool createSurfaces(uint32_t w, uint32_t h) override {
        // One entry per call, so the length of the list tells how often surfaces were made, and
        // not only at which sizes.
        surfaces->push_back({w, h});
        return true;
    }
    bool decodeFrame(const video::Vp9PictureParameters& p, const uint8_t*, size_t) override {
        submitted->push_back(p);
        return true;
    }
    bool readBack(int, uint32_t w, uint32_t h, video::ColourFlags, video::VideoFrame& frame) override {
        // Blank pixels of the right amount, four bytes each; the cast makes the product size_t, so
        // it is not computed in 32 bits. The frame's width is not set here, so the width checks on
        // output frames test the decoder and not this device.
        frame.rgba.assign(size_t(w) * h * 4, 0);
        return true;
    }
};

// Every frame of a film: superframe split and header fields against the trace, and the picture parameters the
// decoder hands the device against the same values.
void CheckFilm(const std::string& file, int* hiddenFrames, size_t* surfaceSizes = nullptr,
               int* segmentationFrames = nullptr) {
    // The packets come from the project's own reader and the trace from ffmpeg, and they are
    // paired by position alone. A failed ASSERT here returns only from CheckFilm; the calling test
    // goes on to its next line.
    const auto packets = videotest::ReadFilmPackets(file);
    const auto traced = TraceHeaders(file);
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(packets.size(), traced.size());

    // Declared before the decoder so that they are destroyed after it, because the device inside
    // it points to them.
    std::vector<video::Vp9PictureParameters> submitted;
    std::vector<std::pair<uint32_t, uint32_t>> surfaces;
    auto device = std::make_unique<RecordingDevice>();
    device->submitted = &submitted;
    device->surfaces = &surfaces;
    video::VideoDecoderVp9Gpu decoder(std::move(device), 0, 0);

    // Kept across the whole film, since a header may rely on earlier ones for reference sizes,
    // loop filter deltas and segment features. It is the test's own state, advanced beside the
    // decoder, which is fed the same packets.
    video::Vp9HeaderState state;
    std::vector<video::Vp9FrameRange> frames;
    size_t shown = 0, outputs = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const auto& bytes = packets[i].bytes;
        // Equal lengths show that both readers cut the film at the same places before anything
        // inside the packet is compared.
        ASSERT_EQ(bytes.size(), traced[i].bytes);
        ASSERT_TRUE(video::SplitVp9Superframe(bytes.data(), bytes.size(), frames));
        ASSERT_EQ(frames.size(), traced[i].frames.size());
        // A single frame needs no index, so the sizes are compared only when the packet splits
        // into several.
        if (frames.size() > 1) {
            ASSERT_EQ(traced[i].superframeSizes.size(), frames.size());
            for (size_t f = 0; f < frames.size(); ++f)
                EXPECT_EQ(frames[f].size, traced[i].superframeSizes[f]);
        }
        // Marks where this packet's submissions begin, so that submitted[before + f] below belongs
        // to frame f of the packet.
        const size_t before = submitted.size();
        for (size_t f = 0; f < frames.size(); ++f) {
            const TracedFrame& t = traced[i].frames[f];
            video::Vp9FrameHeader h;
            ASSERT_TRUE(video::ParseVp9FrameHeader(bytes.data() + frames[f].offset, frames[f].size, state, h));
            EXPECT_EQ(h.width, t.width);
            EXPECT_EQ(h.height, t.height);
            // The trace numbers the sign biases by reference frame, starting at 1, while the
            // parsed header starts at 0. Hence traced [1] is compared with ours [0], and traced
            // [3] with ours [2].
            const struct {
                const char* name;
                int64_t ours;
            } fields[] = {
                {"frame_type", h.frame_type},
                {"show_frame", h.show_frame},
                {"error_resilient_mode", h.error_resilient_mode},
                {"intra_only", h.intra_only},
                {"reset_frame_context", h.reset_frame_context},
                {"refresh_frame_flags", h.refresh_frame_flags},
                {"ref_frame_idx[0]", h.ref_frame_idx[0]},
                {"ref_frame_idx[1]", h.ref_frame_idx[1]},
                {"ref_frame_idx[2]", h.ref_frame_idx[2]},
                {"ref_frame_sign_bias[1]", h.ref_frame_sign_bias[0]},
                {"ref_frame_sign_bias[3]", h.ref_frame_sign_bias[2]},
                {"allow_high_precision_mv", h.allow_high_precision_mv},
                {"color_space", h.color_space},
                {"color_range", h.color_range},
                {"refresh_frame_context", h.refresh_frame_context},
                {"frame_parallel_decoding_mode", h.frame_parallel_decoding_mode},
                {"loop_filter_level", h.filter_level},
                {"loop_filter_sharpness", h.sharpness_level},
                {"loop_filter_delta_enabled", h.mode_ref_delta_enabled},
                {"loop_filter_delta_update", h.mode_ref_delta_update},
                {"base_q_idx", h.base_q_idx},
                {"segmentation_enabled", h.segmentation_enabled},
                {"tile_cols_log2", h.tile_cols_log2},
                {"tile_rows_log2", h.tile_rows_log2},
                {"header_size_in_bytes", h.header_size_in_bytes},
            };
            // Elements that were not coded in this frame have no traced value to compare with and
            // are passed over.
            for (const auto& field : fields)
                if (t.has(field.name)) {
                    EXPECT_EQ(field.ours, t.at(field.name)) << field.name;
                }
            if (t.has("is_filter_switchable")) {
                // The value 4 stands for a filter chosen per block; the fixed filters use 0 to 3.
                EXPECT_EQ(h.interp_filter == 4, t.at("is_filter_switchable") == 1);
            }
            if (t.has("raw_interpolation_filter_type")) {
                // The coded two-bit value is not the stored type: the first two are swapped, so a
                // coded 0 must be stored as 1 and a coded 1 as 0, while 2 and 3 stay.
                static const uint32_t kLiteralToType[4] = {1, 0, 2, 3};
                EXPECT_EQ(h.interp_filter, kLiteralToType[t.at("raw_interpolation_filter_type")]);
            }
            // Segmentation: probabilities (255 where not coded) and the features in force after this header.
            const struct {
                const char* name;
                bool ours;
            } flags[] = {{"segmentation_update_map", h.segmentation_update_map},
                         {"segmentation_temporal_update", h.segmentation_temporal_update},
                         {"segmentation_update_data", h.segmentation_update_data},
                         {"segmentation_abs_or_delta_update", h.segmentation_abs_or_delta_update}};
            for (const auto& flag : flags)
                if (t.has(flag.name)) {
                    EXPECT_EQ(flag.ours, t.at(flag.name) == 1) << flag.name;
                }
            // prob_coded tells whether a probability follows. When it is 0 there is no ".prob"
            // entry and the parser must have filled in 255. Without a prob_coded line the header
            // did not update the map, and nothing is compared.
            for (int k = 0; k < 7; ++k) {
                const std::string name = "segmentation_tree_probs[" + std::to_string(k) + "]";
                if (t.has(name + ".prob_coded")) {
                    EXPECT_EQ(h.segmentation_tree_probs[k], t.has(name + ".prob") ? t.at(name + ".prob") : 255) << name;
                }
            }
            for (int k = 0; k < 3; ++k) {
                const std::string name = "segmentation_pred_prob[" + std::to_string(k) + "]";
                if (t.has(name + ".prob_coded")) {
                    EXPECT_EQ(h.segmentation_pred_prob[k], t.has(name + ".prob") ? t.at(name + ".prob") : 255) << name;
                }
            }
            for (int seg = 0; seg < 8; ++seg)
                for (int feature = 0; feature < 4; ++feature) {
                    const std::string at = "[" + std::to_string(seg) + "][" + std::to_string(feature) + "]";
                    // Features are traced only when the header updates the segment data. Otherwise
                    // those of an earlier header stay in force, and this frame's trace has nothing
                    // to hold them against.
                    if (!t.has("feature_enabled" + at)) continue;
                    EXPECT_EQ(h.FeatureEnabled[seg][feature], t.at("feature_enabled" + at) == 1) << at;
                    // Magnitude and sign are coded apart: a value of 12 with sign 1 must be stored
                    // as -12. A feature without a value counts as 0, and a missing sign reads as
                    // -1, which leaves the number positive.
                    const int64_t magnitude = t.has("feature_value" + at) ? t.at("feature_value" + at) : 0;
                    EXPECT_EQ(h.FeatureData[seg][feature], t.at("feature_sign" + at) == 1 ? -magnitude : magnitude)
                        << at;
                    // Counts enabled features and not frames: two features on in one segment add
                    // 2. Only headers that code the features reach this line.
                    if (segmentationFrames && h.FeatureEnabled[seg][feature]) ++*segmentationFrames;
                }
            if (!h.show_frame && hiddenFrames) ++*hiddenFrames;
            // Hidden frames are decoded but never handed out, so this sum is what the number of
            // output pictures must equal at the end.
            shown += h.show_frame;
        }
        std::vector<video::VideoFrame> out;
        // The decoder gets the whole packet and splits it itself, hidden frames included.
        ASSERT_TRUE(decoder.decode(bytes.data(), bytes.size(), packets[i].time, packets[i].keyframe, out));
        outputs += out.size();
        // One submission per frame is what makes the indexing below valid. It also means the films
        // here may hold no header that merely shows an existing frame, as such a frame sends
        // nothing to the device.
        ASSERT_EQ(submitted.size() - before, frames.size());
        // The parameters of each frame, as a table against libavcodec's values.
        for (size_t f = 0; f < frames.size(); ++f) {
            const TracedFrame& t = traced[i].frames[f];
            const video::Vp9PictureParameters& p = submitted[before + f];
            EXPECT_EQ(p.width, t.width);
            EXPECT_EQ(p.height, t.height);
            // The number runs on over the whole film and starts at 1. If 10 frames were sent
            // before this packet, its first frame carries 11 and its second 12.
            EXPECT_EQ(p.StatusReportFeedbackNumber, before + f + 1);
            for (int seg = 0; seg < 8; ++seg)
                for (int feature = 0; feature < 4; ++feature) {
                    const std::string at = "[" + std::to_string(seg) + "][" + std::to_string(feature) + "]";
                    if (!t.has("feature_enabled" + at)) continue;
                    // The mask holds one bit per feature, with feature 0 lowest: a mask of 5 means
                    // that features 0 and 2 are on.
                    EXPECT_EQ((p.stVP9Segments.feature_mask[seg] >> feature) & 1, t.at("feature_enabled" + at)) << at;
                }
            // The sign biases in the picture parameters are numbered as in the trace, so the
            // indices match here, unlike those of the parsed header above.
            const struct {
                const char* name;
                int64_t ours;
            } table[] = {
                {"frame_type", p.frame_type},
                {"show_frame", p.show_frame},
                {"error_resilient_mode", p.error_resilient_mode},
                {"intra_only", p.intra_only},
                {"reset_frame_context", p.reset_frame_context},
                {"allow_high_precision_mv", p.allow_high_precision_mv},
                {"refresh_frame_context", p.refresh_frame_context},
                {"frame_parallel_decoding_mode", p.frame_parallel_decoding_mode},
                {"loop_filter_level", p.filter_level},
                {"loop_filter_sharpness", p.sharpness_level},
                {"loop_filter_delta_enabled", p.mode_ref_delta_enabled},
                {"base_q_idx", p.base_qindex},
                {"segmentation_enabled", p.stVP9Segments.enabled},
                {"tile_cols_log2", p.log2_tile_cols},
                {"tile_rows_log2", p.log2_tile_rows},
                {"header_size_in_bytes", p.first_partition_size},
                {"ref_frame_sign_bias[1]", p.ref_frame_sign_bias[1]},
                {"ref_frame_sign_bias[2]", p.ref_frame_sign_bias[2]},
            };
            for (const auto& field : table)
                if (t.has(field.name)) {
                    EXPECT_EQ(field.ours, t.at(field.name)) << field.name;
                }
            // The target surface is named by no reference slot; the references are the slots' surfaces.
            for (int k = 0; k < 8; ++k)
                EXPECT_NE(p.ref_frame_map[k], p.CurrPic);
            // frame_type 1 is a frame other than a key frame. intra_only is coded only for hidden
            // frames, so for a shown one at() gives -1, which rightly counts as not intra-only.
            if (t.at("frame_type") == 1 && t.at("intra_only") != 1) {
                for (int r = 0; r < 3; ++r)
                    EXPECT_EQ(p.frame_refs[r], p.ref_frame_map[t.at("ref_frame_idx[" + std::to_string(r) + "]")]);
            } else {
                // Key frames and intra-only frames refer to nothing, and 255 marks a reference
                // entry without a surface.
                EXPECT_EQ(p.frame_refs[0], 255);
            }
        }
    }
    EXPECT_EQ(outputs, shown);
    // Taken as the number of createSurfaces calls over the film.
    if (surfaceSizes) *surfaceSizes = surfaces.size();

    // A shown existing frame: slot 0 again at its size, nothing sent to the device.
    const uint8_t existing[] = {0x88};
    // 0x88 is 10 00 1 000 in bits: the frame marker, profile 0, the flag to show an existing
    // frame, and slot 0. The single byte is a complete frame.
    std::vector<video::VideoFrame> out;
    const size_t sent = submitted.size();
    ASSERT_TRUE(decoder.decode(existing, 1, 99.0, false, out));
    ASSERT_EQ(out.size(), 1u);
    // The expected width comes from the test's own header state, so this also checks that the
    // decoder and the parser agree on what slot 0 holds after the last packet.
    EXPECT_EQ(out[0].width, state.refWidth[0]);
    EXPECT_EQ(submitted.size(), sent);
}

// The film must contain frames that are decoded but not shown. Two passes with alternate reference
// frames enabled and a lag of 25 frames let libvpx make them; 2.4 s at 25 fps gives 60 frames,
// well over that lag.
TEST(Vp9Films, HiddenFramesInSuperframes) {
    TempDir dir("ulvo-vp9");
    const std::string file = (dir / "film.webm").string();
    const std::string log = (dir / "pass").string();
    const std::string input = "-f lavfi -i testsrc2=size=200x120:rate=25:duration=2.4 -c:v libvpx-vp9 -deadline good "
                              "-cpu-used 8 -b:v 200k -g 40 -passlogfile \"" +
                              log + "\"";
    ASSERT_TRUE(testmedia::Ffmpeg(input + " -pass 1 -f null -"));
    // The second pass reads the statistics the first one wrote, so both must use the same
    // passlogfile and run in this order.
    ASSERT_TRUE(testmedia::Ffmpeg(input + " -pass 2 -auto-alt-ref 1 -lag-in-frames 25 \"" + file + "\""));
    int hidden = 0;
    CheckFilm(file, &hidden);
    // Without this check the test would still pass on a film with no hidden frames, and prove
    // nothing about them.
    EXPECT_GT(hidden, 0) << "the film has no hidden frames to test";
}

// aq-mode 3 is libvpx's cyclic refresh, which varies the quantiser through segments, so the
// headers carry segment features. The count afterwards guards against an encoder that enabled
// none.
TEST(Vp9Films, SegmentFeatures) {
    TempDir dir("ulvo-vp9");
    const std::string file = (dir / "film.webm").string();
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.8 -c:v libvpx-vp9 -deadline "
                                  "realtime -cpu-used 8 -g 10 -aq-mode 3 \"" +
                                  file + "\""));
    int segmentation = 0;
    CheckFilm(file, nullptr, nullptr, &segmentation);
    EXPECT_GT(segmentation, 0) << "the film enables no segment feature";
}

// Joins two films of different size into one stream, so that the picture size changes midway. The
// first is error resilient; the second is tagged as BT.709 and asks for tile columns.
TEST(Vp9Films, SizeChangesAndErrorResilience) {
    TempDir dir("ulvo-vp9");
    const std::string a = (dir / "a.webm").string(), b = (dir / "b.webm").string();
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=160x96:rate=25:duration=0.6 -c:v libvpx-vp9 -deadline "
                                  "realtime -cpu-used 8 -g 8 -error-resilient 1 \"" +
                                  a + "\""));
    // -tile-columns is a base-2 logarithm, so 2 asks for four columns. A tile must be at least 256
    // pixels wide: 1000 pixels span 16 superblocks of 64, enough for four tiles, while the 160
    // pixels of the first film allow only one.
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=1000x72:rate=25:duration=0.6 -c:v libvpx-vp9 -deadline "
                                  "realtime -cpu-used 8 -g 8 -tile-columns 2 -color_primaries bt709 -colorspace bt709 "
                                  "-color_trc bt709 \"" +
                                  b + "\""));
    const std::string list = (dir / "list.txt").string();
    FILE* f = std::fopen(list.c_str(), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "file '%s'\nfile '%s'\n", a.c_str(), b.c_str());
    // Closing writes out the buffered text, which must be on disk before ffmpeg opens the list.
    std::fclose(f);
    const std::string film = (dir / "film.webm").string();
    // -safe 0 lets the list name absolute paths, and -c copy keeps the packets as encoded, so the
    // size change stays in the stream.
    ASSERT_TRUE(testmedia::Ffmpeg("-f concat -safe 0 -i \"" + list + "\" -c copy \"" + film + "\""));
    size_t surfaceSizes = 0;
    CheckFilm(film, nullptr, &surfaceSizes);
    EXPECT_EQ(surfaceSizes, 2u) << "the larger picture makes larger surfaces";
}

// Bits into bytes, most significant first.
struct HeaderBits {
    std::vector<uint8_t> bytes;
    size_t count = 0;
    // Appends the low n bits of v. A new zero byte is added whenever count reaches a multiple of
    // 8, so bytes.back() exists before it is written. On an empty object, put(2, 2) sets only the
    // top bit and leaves 0x80 with count 2.
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i, ++count) {
            if (count % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((v >> i) & 1) << (7 - count % 8));
        }
    }
};

// A profile-0 key frame header of w x h with the given colour space and compressed header size.
std::vector<uint8_t> KeyFrame(uint32_t w, uint32_t h, uint32_t colourSpace, uint32_t sync, uint32_t compressedSize) {
    HeaderBits b;
    // The frame marker, which opens a VP9 frame header with the bits 10.
    b.put(2, 2);
    b.put(0, 2); // profile 0
    b.put(0, 1); // not an existing frame
    b.put(0, 1); // key frame
    b.put(1, 1); // shown
    // error_resilient_mode is off.
    b.put(0, 1);
    b.put(sync, 24);
    b.put(colourSpace, 3);
    // Colour space 7 is RGB, for which no colour range bit is coded; the others have one.
    if (colourSpace != 7) b.put(0, 1);
    // Sizes are coded less one, so a width of 64 is written as 63 and a width of 0 cannot be
    // expressed.
    b.put(w - 1, 16);
    b.put(h - 1, 16);
    b.put(0, 1);  // render size = frame size
    b.put(1, 1);  // refresh_frame_context
    b.put(0, 1);  // frame_parallel_decoding_mode
    b.put(0, 2);  // frame_context_idx
    b.put(10, 6); // filter level
    b.put(0, 3);
    b.put(1, 1); // mode_ref_delta_enabled
    b.put(1, 1); // update
    // A delta is coded as an update flag, six bits of magnitude and a sign bit, here 1, 5 and 1.
    b.put(1, 1);
    b.put(5, 6);
    b.put(1, 1); // ref delta 0 = -5
    b.put(0, 3); // deltas 1-3 unchanged
    // The two mode deltas stay unchanged.
    b.put(0, 2);
    b.put(60, 8);
    // Three flags that say no quantiser delta follows the base index of 60.
    b.put(0, 3);
    b.put(0, 1); // no segmentation
    // No bit for tile columns is written, which holds only for narrow pictures. At the width of 64
    // used here the picture is one superblock wide, so there is no choice to code; a wide picture
    // would need further bits before this one.
    b.put(0, 1); // tile rows
    // For a width of 64 and colour space 2 this field ends at bit 126, so the header takes 16
    // bytes with two zero bits as padding. A compressed size of 4 then gives 20 bytes in all.
    b.put(compressedSize, 16);
    std::vector<uint8_t> bytes = b.bytes;
    // The compressed header is only zeros. The tests need its length to be present, not its
    // contents.
    bytes.resize(bytes.size() + compressedSize, 0);
    return bytes;
}

TEST(Vp9FrameHeader, SuperframeIndexCases) {
    std::vector<video::Vp9FrameRange> frames;
    // Two frames of 3 and 2 bytes with a one-byte-size index (marker 0xC1).
    std::vector<uint8_t> packet = {1, 2, 3, 4, 5, 0xC1, 3, 2, 0xC1};
    ASSERT_TRUE(video::SplitVp9Superframe(packet.data(), packet.size(), frames));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].offset, 3u);
    EXPECT_EQ(frames[1].size, 2u);
    packet[5] = 0xC0; // the index's first byte differs: one frame
    ASSERT_TRUE(video::SplitVp9Superframe(packet.data(), packet.size(), frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size, packet.size());
    packet = {1, 2, 3, 4, 5, 0xC1, 3, 0, 0xC1};
    EXPECT_FALSE(video::SplitVp9Superframe(packet.data(), packet.size(), frames)) << "zero size";
    EXPECT_TRUE(frames.empty());
    // The sizes add up to 6, but only 5 bytes precede the index.
    packet = {1, 2, 3, 4, 5, 0xC1, 3, 3, 0xC1};
    EXPECT_FALSE(video::SplitVp9Superframe(packet.data(), packet.size(), frames)) << "runs into the index";
    EXPECT_FALSE(video::SplitVp9Superframe(packet.data(), 0, frames));
}

TEST(Vp9FrameHeader, RefusalsLeaveTheStateUntouched) {
    video::Vp9HeaderState state;
    video::Vp9FrameHeader h;
    // The same one-byte frame that shows an existing slot, here slot 3. It is refused now and
    // accepted at the end, once a key frame has filled the slot.
    const uint8_t existing[] = {0x88 | 3};
    EXPECT_FALSE(video::ParseVp9FrameHeader(existing, 1, state, h)) << "slot 3 has no size yet";
    auto bad = KeyFrame(64, 48, 1, 0x498342 ^ 1, 4);
    EXPECT_FALSE(video::ParseVp9FrameHeader(bad.data(), bad.size(), state, h)) << "sync code";
    bad = KeyFrame(64, 48, 7, 0x498342, 4);
    EXPECT_FALSE(video::ParseVp9FrameHeader(bad.data(), bad.size(), state, h)) << "RGB in profile 0";
    bad = KeyFrame(64, 48, 1, 0x498342, 0);
    EXPECT_FALSE(video::ParseVp9FrameHeader(bad.data(), bad.size(), state, h)) << "no compressed header";
    auto good = KeyFrame(64, 48, 2, 0x498342, 4);
    // The header itself is complete, but only 3 of its 4 announced compressed bytes are there.
    EXPECT_FALSE(video::ParseVp9FrameHeader(good.data(), good.size() - 1, state, h)) << "cut short";
    EXPECT_FALSE(state.refValid[0]);
    // The header cut short carries a delta of -5 for this entry. The default of 1 must still
    // stand, so a parser may store what it read only after the last check has passed.
    EXPECT_EQ(state.loop_filter_ref_deltas[0], 1);

    ASSERT_TRUE(video::ParseVp9FrameHeader(good.data(), good.size(), state, h));
    EXPECT_EQ(h.color_space, 2);
    EXPECT_EQ(h.loop_filter_ref_deltas[0], -5);
    EXPECT_EQ(state.loop_filter_ref_deltas[0], -5);
    // 20 bytes in all less the 4 of the compressed header leaves 16.
    EXPECT_EQ(h.uncompressedHeaderSize, good.size() - 4);
    // A key frame refreshes all eight slots, so each takes its size.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(state.refWidth[k], 64u);
    // Showing an existing frame must change nothing in the state; the copy is compared byte by
    // byte after the call.
    const video::Vp9HeaderState before = state;
    ASSERT_TRUE(video::ParseVp9FrameHeader(existing, 1, state, h));
    EXPECT_TRUE(h.show_existing_frame);
    EXPECT_EQ(h.width, 64u);
    EXPECT_EQ(std::memcmp(&before, &state, sizeof state), 0);
}

// Holds only where the factory cannot provide a DXVA decoder and returns null; with a working one
// this expectation would fail.
TEST(Vp9GpuDecoder, ReportsItselfUnavailableHere) {
    EXPECT_EQ(video::CreateVp9DxvaDecoder(320, 240), nullptr);
}

} // namespace

namespace {

// Drives the decoder by hand with chosen times. With -g 50 and only 10 frames of film, packet 0 is
// the sole key frame expected, so packets 1 to 3 depend on what was decoded before them.
TEST(Vp9GpuDecoder, DiscardThresholdFlushAndColours) {
    TempDir dir("ulvo-vp9");
    const std::string file = (dir / "film.webm").string();
    ASSERT_TRUE(testmedia::Ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25:duration=0.4 -c:v libvpx-vp9 -deadline "
                                  "realtime -cpu-used 8 -g 50 -colorspace bt709 -color_primaries bt709 -color_trc "
                                  "bt709 \"" +
                                  file + "\""));
    const auto packets = videotest::ReadFilmPackets(file);
    ASSERT_GE(packets.size(), 4u);
    std::vector<video::Vp9PictureParameters> submitted;
    std::vector<std::pair<uint32_t, uint32_t>> surfaces;
    auto device = std::make_unique<RecordingDevice>();
    device->submitted = &submitted;
    device->surfaces = &surfaces;
    video::VideoDecoderVp9Gpu decoder(std::move(device), 96, 64);
    std::vector<video::VideoFrame> out;

    // The threshold lies between the times 0.04 and 0.08 given below, so the first two pictures
    // are held back and the third is handed out.
    decoder.setDiscardBefore(0.06);
    ASSERT_TRUE(decoder.decode(packets[0].bytes.data(), packets[0].bytes.size(), 0.0, true, out));
    ASSERT_TRUE(decoder.decode(packets[1].bytes.data(), packets[1].bytes.size(), 0.04, false, out));
    EXPECT_TRUE(out.empty()) << "before the threshold: decoded, not handed out";
    // Held-back frames must still reach the device, because later frames refer to them.
    EXPECT_EQ(submitted.size(), 2u);
    // The surface is wider than the picture: 96 becomes 128, while 64 stays, which fits rounding
    // up to whole 64-pixel superblocks. The single entry also shows that three packets of one size
    // need no second set.
    EXPECT_EQ(surfaces, (std::vector<std::pair<uint32_t, uint32_t>>{{128, 64}}));
    ASSERT_TRUE(decoder.decode(packets[2].bytes.data(), packets[2].bytes.size(), 0.08, false, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].bt709) << "inter frames keep the key frame's colour space";
    EXPECT_EQ(out[0].width, 96u);

    decoder.flush();
    // After a flush, no reference slot may name a surface any more.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(decoder.referenceSurface(k), -1);
    const uint8_t existing[] = {0x88};
    EXPECT_FALSE(decoder.decode(existing, 1, 0.1, false, out)) << "no slot is known after a flush";
    // An inter frame after the flush names slots that hold nothing; its header cannot take its size from them.
    EXPECT_FALSE(decoder.decode(packets[3].bytes.data(), packets[3].bytes.size(), 0.12, false, out));
    // A key frame needs no references, so decoding can start again from it after the flush and the
    // two refusals.
    ASSERT_TRUE(decoder.decode(packets[0].bytes.data(), packets[0].bytes.size(), 0.0, true, out));
    EXPECT_EQ(submitted.back().frame_refs[0], 255);
    EXPECT_EQ(surfaces.size(), 1u) << "surfaces stay over a flush";
}

} // namespace
