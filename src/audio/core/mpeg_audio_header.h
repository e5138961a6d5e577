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

// Samples per channel a frame of this layout holds: 384 in Layer I, 576 in Layer III of MPEG-2 and 2.5, else 1152.
inline uint32_t MpegAudioFrameSamples(const MpegAudioHeader& h) {
    return h.layer == 1 ? 384 : (h.layer == 3 && h.version != 3 ? 576 : 1152);
}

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

// Bytes of main data a Layer III frame at data[0..size) (header first) leaves in the bit reservoir for the frames
// after it: what it took from before (main_data_begin) and its own room for main data, less what its granules use.
// The next frame's main_data_begin says the same number when nothing came between them (an encoder that writes no
// ancillary data in between). -1 for anything that is no Layer III frame or too short to hold its side information.
int32_t MpegLayer3ReservoirLeft(const uint8_t* data, size_t size);

// Whether the side information of a Layer III frame at data[0..size) (header first; kMpegFrameHeadBytes are enough)
// holds what an encoder can write: false when a granule has more than 288 pairs of big values, is a window-switching
// granule of block type 0, names Huffman table 4 or 14 (tables that do not exist), counts fewer bits than its scale
// factors take (MPEG-1), has fewer bits after them than pairs of big values coded by tables (each takes a bit at
// least), or when the granules' bits run past the main data the frame can hold. Damage inside a frame
// without a checksum shows there: a decoder that takes such a frame as it stands decodes its bits into noise, often
// far louder than the programme. True for anything that is no Layer III frame or too short to tell.
bool MpegLayer3SideInfoHolds(const uint8_t* data, size_t size);

// What the frames of a stream that followed one another seamlessly tell of its pace: whether its bit rate holds, and
// its bytes per frame on average. A damaged stretch is measured in frames by it.
struct MpegStreamPace {
    int steadyKbps = 0; // 0 = no frame yet, -1 = the bit rate varies
    uint64_t frames = 0;
    uint64_t bytes = 0;
    void note(uint32_t kbps, uint32_t frameBytes);
};

// Frames of a stream lost in a damaged stretch of `gapBytes` between the end of the last frame before it (`before`,
// its first bytes: header and side information) and the frame the stream resumed with (`after`, likewise); `gap`
// holds the stretch's first bytes (gapBytes of them), and any of the three may be null when unknown. Junk put in
// between frames cost no frame, junk that took the place of frames cost those frames: a Layer III frame after the
// stretch that takes up the bit reservoir just where the frame before it left it followed it in the stream, whatever
// lies between them (and where the stretch opens with the frame that followed, junk was put into that one frame);
// else a stream of constant bit rate lost the frames the stretch holds on its grid (none when the stretch is no whole
// number of frames: the frames after it moved by its length), and one whose bit rate varies lost the stretch in
// frames of its average size.
uint64_t MpegFramesLostInGap(const MpegStreamPace& pace, const uint8_t* gap, uint64_t gapBytes, const uint8_t* before,
                             size_t beforeSize, const uint8_t* after, size_t afterSize);

// Bytes of a frame's start that MpegFramesLostInGap reads (header, checksum and the longest side information).
constexpr size_t kMpegFrameHeadBytes = 4 + 2 + 32;

// Total size of the ID3v2 tags at the start of data (0 when none); may exceed size.
uint64_t Id3v2TagsSize(const uint8_t* data, size_t size);

} // namespace audio::core
