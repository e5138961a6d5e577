#pragma once

#include "video/decoders/vc1_bitstream.h"
#include "video/decoders/vc1_display_order.h"
#include "video/decoders/vc1_intensity.h"
#include "video/decoders/vc1_picture.h"
#include "video/decoders/vc1_picture_header.h"
#include "video/picture/video_types.h"

#include <functional>
#include <memory>
#include <vector>

// The software VC-1 decoder object: one packet holds one picture; its header is parsed here and the picture goes
// to the picture decoder of its type (intra, P, B; Advanced or Simple/Main profile); anchors and B pictures leave
// through Vc1DisplayOrder. The picture decoders are handed in as a table so the object can be built before all of
// them exist; a missing one fails its pictures. Used by one thread at a time (the engine's reader thread).
namespace video {

struct Vc1PictureDecoders {
    // Advanced profile: bytes after the frame start code. Simple/Main: the whole packet.
    using Intra = std::function<bool(const uint8_t*, size_t, const Vc1SequenceHeader&, const Vc1EntryPoint&,
                                     const Vc1PictureHeader&, Vc1Picture&)>;
    using Predicted = std::function<bool(const uint8_t*, size_t, const Vc1SequenceHeader&, const Vc1EntryPoint&,
                                         const Vc1PictureHeader&, const Vc1Picture& reference,
                                         Vc1IntensityState& intensity, Vc1Picture&)>;
    using Bidirectional = std::function<bool(const uint8_t*, size_t, const Vc1SequenceHeader&, const Vc1EntryPoint&,
                                             const Vc1PictureHeader&, const Vc1Picture& past, const Vc1Picture& future,
                                             Vc1IntensityState& intensity, Vc1Picture&)>;
    Intra intra;
    Predicted predicted;
    Bidirectional bidirectional;
};

// Null when a size is 0, the bytes are empty or the headers are refused (Advanced: not profile 3, interlaced, a
// coded size larger than width x height rounded up to whole macroblocks; Simple/Main: see
// ParseWmv3SequenceHeader).
std::unique_ptr<VideoDecoder> CreateVc1DecoderWith(uint32_t width, uint32_t height,
                                                   const std::vector<uint8_t>& codecPrivate,
                                                   Vc1PictureDecoders decoders);
std::unique_ptr<VideoDecoder> CreateWmv3DecoderWith(uint32_t width, uint32_t height,
                                                    const std::vector<uint8_t>& codecPrivate,
                                                    Vc1PictureDecoders decoders);

} // namespace video
