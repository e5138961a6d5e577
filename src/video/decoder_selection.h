#pragma once

#include "video/picture/video_types.h"

#include <memory>
#include <vector>

// Choosing the decoder of a film's video track, and the two process-wide switches that steer the use of the
// graphics card.
//
// Selection (CreateVideoDecoder), called on an engine's reader thread:
//   - kinds MsVideo1 .. Msmpeg4v3 and Ffmpeg go straight to their own factory (own_decoders.h, the external
//     FFmpeg decoder), without a system-decoder attempt; WMV1 and MS-MPEG4 v3 fall back to the system decoder
//     when the own decoder refuses the stream, at creation or later (own_first_decoder.h), WMV3 when the own one
//     refuses it at creation (multiresolution, X8 intra pictures), the others have no fallback;
//   - H.264 of the High 10 / 4:2:2 / 4:4:4 profiles (avcC profile byte 110, 122, 244, 44) goes to the own H.264
//     decoder when it takes the stream, else to the system decoder (libavcodec decodes these profiles);
//   - every other kind (WMV2 among them) tries the system decoder (system_video_decoder.h); when it refuses, VC-1
//     tries the graphics card's decoder and then the own VC-1 decoder, VP9 the graphics card's decoder; the rest
//     ends with none.
// A null result makes the engine report DecoderMissing (and perhaps fall back to FFmpeg).
//
// A new decoder plugs in by implementing VideoDecoder (video_types.h) and defining its factory of own_decoders.h.
namespace video {

std::unique_ptr<VideoDecoder> CreateVideoDecoder(CodecKind kind, uint32_t width, uint32_t height,
                                                 const std::vector<uint8_t>& codecPrivate);

// GPU decoding: decoders keep pictures in shared textures when set. Set from the setting at start and when it
// changes; cleared by a window that cannot open shared textures. Plain flag, any thread; starts cleared.
void SetGpuDecodingEnabled(bool enabled);
bool GpuDecodingEnabled();
// The GPU NV12 conversion switch the decoders follow is in nv12_convert.h.

// Whether a codec can be decoded here (the media-server client asks before requesting HEVC). Any thread.
bool CanDecodeVideoCodec(CodecKind kind);

} // namespace video
