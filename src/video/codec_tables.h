#pragma once

#include "video/picture/video_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Codec tables of the video containers: AVI FourCCs, Matroska codec ids, and
// the per-codec keyframe test of packets whose container does not flag
// keyframes reliably. Pure functions.
namespace video {

// Sets info.codecKind from a FourCC (ASCII case ignored); false (info
// unchanged) when the FourCC is unknown.
bool CodecKindFromFourCc(const char* fourcc, VideoTrackInfo& info);
// Sets info.codecKind from a Matroska codec id (exact, case-sensitive).
bool CodecKindFromMatroskaId(const std::string& codecId, VideoTrackInfo& info);
// Whether a packet starts a keyframe, judged from its bytes.
bool IsKeyframePacket(CodecKind kind, const uint8_t* bytes, size_t size);
// Whether decoding may start at a packet: a keyframe, or an H.264 picture with a recovery point (broadcast streams
// often have no IDR pictures but for the first).
bool IsRandomAccessPacket(CodecKind kind, const uint8_t* bytes, size_t size);
// Codec kind and avcC/hvcC payload from the CodecPrivate of a "V_QUICKTIME" track.
bool ReadQuickTimeCodecPrivate(const std::vector<uint8_t>& data, VideoTrackInfo& info, std::vector<uint8_t>& out);
// Clip-audio codec id of an MPEG reader codec name; empty when the clip audio cannot take it.
std::string MpegAudioCodecId(const std::string& codecName);
// The size in an avcC record's first SPS; false for a damaged record.
bool ReadAvcConfigSize(const uint8_t* bytes, size_t size, uint32_t& width, uint32_t& height);

} // namespace video
