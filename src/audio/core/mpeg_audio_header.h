#pragma once

#include <cstddef>
#include <cstdint>

// MPEG audio (MPEG-1/2/2.5, Layer I/II/III) frame headers: pure byte parsing, no decoding. Used to tell real MPEG
// audio from other bytes before a decoder is let loose on them, and by the container readers and stream probes that
// need a frame's length. Thread-safe (no state).
namespace audio::core {

// The fields of one frame header that matter for telling frames apart.
struct MpegAudioHeader {
    int version = 0;         // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    int layer = 0;           // 1, 2 or 3
    uint32_t sampleRate = 0; // Hz
    int channels = 0;        // 1 (mono) or 2 (stereo, joint stereo, dual channel)
    uint32_t frameBytes = 0; // whole frame, header included
    uint32_t bitRateKbps = 0;
};

// Parses the four header bytes at `header`; false when they are no valid frame header (no sync, reserved values,
// free-format bit rate).
bool ParseMpegAudioHeader(const uint8_t* header, MpegAudioHeader* out);

// Length in bytes of the MPEG audio frame whose header starts at header (its first three bytes are read); 0 when
// they are no valid frame header.
uint32_t MpegAudioFrameLength(const uint8_t* header);

// Whether two headers can belong to one stream: same version, layer, rate and channel count (bit rate, padding and
// the stereo mode may change from frame to frame).
bool MpegAudioHeadersAgree(const MpegAudioHeader& a, const MpegAudioHeader& b);

// What FindChainedMpegAudioFrame found.
enum class MpegFrameSearch {
    Found,    // a frame at *start, its header in *header
    NeedMore, // the first candidate at *start runs past the bytes at hand (or its successor's header does)
    None,     // no candidate in the bytes: all of them are junk
};

// Finds the next frame of a stream in data[0..size), the check a parser makes before it lets a decoder see bytes: a
// header that agrees with `stream` (any valid header when stream is null) whose frame ends exactly at `size` (the end
// of a packet) or where a header that agrees with it starts. A frame that disagrees with `stream` is taken only when
// it starts a run of kMpegAudioFramesToAgree frames that agree among themselves (the stream changed its layout).
// Candidates that fail are skipped as junk; bytes before *start are junk. Reads only data[0..size).
MpegFrameSearch FindChainedMpegAudioFrame(const uint8_t* data, size_t size, const MpegAudioHeader* stream,
                                          size_t* start, MpegAudioHeader* header);

// Frames that must follow one another (same version, layer, rate and channel count, each header exactly where the
// previous frame's length says) before bytes count as MPEG audio.
constexpr int kMpegAudioFramesToAgree = 4;

// Whether `data` (the first bytes of a file, `size` of them; `wholeFile` when that is all of it) holds MPEG audio:
// after any ID3v2 tags, within the first 4096 bytes a frame header starts a run of kMpegAudioFramesToAgree agreeing
// frames, or, in a file that short, a run of at least two frames that ends exactly at the end of the file or at an
// ID3v1/APE tag. Reads only data[0..size).
bool LooksLikeMpegAudio(const uint8_t* data, size_t size, bool wholeFile);

// Bytes of the start of a file that LooksLikeMpegAudio needs after the ID3v2 tags (enough for the search window and
// a run of the longest frames).
constexpr size_t kMpegAudioSniffBytes = 4096 + (kMpegAudioFramesToAgree + 1) * 2881 + 4;

// Whether the frame at data[0..size) (header first) passes its CRC-16. True for frames without a CRC and for those
// whose protected bits this check does not locate (Layer II); false for a protected Layer I or III frame whose
// checksum does not match, or one too short to hold the protected bits.
bool MpegAudioFrameCrcMatches(const uint8_t* data, size_t size);

// How many bytes of the frames before it a Layer III frame at data[0..size) (header first) takes its main data from
// (its bit reservoir); 0 for a frame that stands alone and for anything that is no Layer III frame or too short.
uint32_t MpegLayer3ReservoirBytes(const uint8_t* data, size_t size);

// Total size of the ID3v2 tags at the start of data (0 when none); may exceed size.
uint64_t Id3v2TagsSize(const uint8_t* data, size_t size);

} // namespace audio::core
