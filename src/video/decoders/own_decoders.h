#pragma once

#include "video/picture/video_types.h"

#include <memory>
#include <vector>

// Factories of the program's own video decoders and of the graphics-card decoders, called only by the decoder
// selection (decoder_selection.h) on an engine's reader thread. Each returns a decoder ready for its first
// keyframe, or null when it cannot decode the stream (sizes, headers). The made decoder follows the VideoDecoder
// contract of video_types.h: decode returns false for a bad packet and appends nothing, keeps its references,
// hands out pictures in system memory (nv12 when GpuConvertsNv12(), else rgba, see nv12_convert.h) with the
// packet's time, honours setDiscardBefore, and is used by one thread at a time.
//
// Decoders not written yet are defined in own_decoders_pending.cpp and answer null; a decoder's own file replaces
// its definition there.
namespace video {

std::unique_ptr<VideoDecoder> CreateMsVideo1Decoder(uint32_t width, uint32_t height);
std::unique_ptr<VideoDecoder> CreateTscc2Decoder(uint32_t width, uint32_t height);
std::unique_ptr<VideoDecoder> CreateFlv1Decoder(uint32_t width, uint32_t height);
std::unique_ptr<VideoDecoder> CreateWmv1Decoder(uint32_t width, uint32_t height);
std::unique_ptr<VideoDecoder> CreateMsmpeg4v3Decoder(uint32_t width, uint32_t height);
std::unique_ptr<VideoDecoder> CreateWmv3Decoder(uint32_t width, uint32_t height,
                                                const std::vector<uint8_t>& codecPrivate);
std::unique_ptr<VideoDecoder> CreateVc1Decoder(uint32_t width, uint32_t height,
                                               const std::vector<uint8_t>& codecPrivate);
// H.264 of the high profiles the system decoder is not asked for.
std::unique_ptr<VideoDecoder> CreateOwnH264Decoder(uint32_t width, uint32_t height,
                                                   const std::vector<uint8_t>& codecPrivate);

// Decoding through the graphics card. No graphics card decodes video on this system: both report themselves
// unavailable (null, logged once per process) and the selection falls through to software.
std::unique_ptr<VideoDecoder> CreateVc1DxvaDecoder(uint32_t width, uint32_t height,
                                                   const std::vector<uint8_t>& codecPrivate);
std::unique_ptr<VideoDecoder> CreateVp9DxvaDecoder(uint32_t width, uint32_t height);

// True once per process: the caller writes the "hardware decoding unavailable" line.
bool FirstGpuUnavailableReport();

} // namespace video
