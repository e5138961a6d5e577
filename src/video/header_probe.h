#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Picture size (and, where the stream carries it, frame duration and display
// aspect) from the first sequence-level header of an elementary stream: the
// H.264 and HEVC sequence parameter sets and the MPEG-1/2 sequence header.
// Pure functions; false on short buffers, missing start codes, sizes out of
// range or headers that run out of bits (outputs may then be partly written).
namespace video {

// Dispatch by codec kind (the int value of video::CodecKind): H.264 and HEVC
// look for their SPS NAL unit behind a 00 00 01 start code; MPEG-1/2 for the
// sequence header. Other kinds and buffers under 16 bytes give false.
bool ProbeVideoHeaderSize(int kind, const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height,
                          double& frameDuration);
// One H.264 SPS NAL unit (header byte included, emulation bytes still in).
bool ParseH264SpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height, double& frameDuration);
// One HEVC SPS NAL unit (two header bytes included).
bool ParseHevcSpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height);
bool ParseMpegSequenceHeader(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height,
                             double& frameDuration, bool& isMpeg2, int32_t& aspectX, int32_t& aspectY);
// VC-1 Advanced-profile sequence header (00 00 01 0F): 2 x MAX_CODED_WIDTH + 2 by ...
bool ParseVc1SequenceHeaderSize(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height);
// The codec of a stream whose container names none (MPEG-1/2, VC-1, H.264, HEVC);
// kind is the int value of video::CodecKind.
bool DetectVideoCodecKind(const uint8_t* bytes, size_t length, int& kind);
// The VC-1 sequence header with any entry-point headers behind it; empty when
// absent or longer than 256 bytes.
void ExtractVc1SequenceHeader(const uint8_t* bytes, size_t length, std::vector<uint8_t>& out);
// Position behind 00 00 01 <id> at or after `from`; 0 when absent.
size_t FindStartCodeWithId(const uint8_t* bytes, size_t length, size_t from, uint8_t id);
// A NAL unit with its 00 00 03 emulation-prevention bytes removed.
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* bytes, size_t length);

} // namespace video
