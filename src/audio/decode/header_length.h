#pragma once

#include <cstdint>
#include <string>

// A track's length read from its header alone, for the files whose header states it: plain PCM or floating-point WAV
// (also WAVE_FORMAT_EXTENSIBLE) whose data chunk lies whole inside the file, FLAC whose STREAMINFO gives the sample
// count, and MP3 whose first frame holds a Xing/Info header with a frame count (less the LAME tag's encoder delay and
// padding) or a VBRI header, or whose frames have one bit rate throughout (counted from the bytes between the tags at
// both ends). These are the numbers the built-in decoder reports for such files (for an MP3 without a count within a
// frame or two), so a length shown in the track table is the same whichever way it was read; the cost is a few small
// reads instead of opening a decoder (and of a list of readers each looking at the file first, and for an MP3
// without a LAME tag reading the whole file to count its frames).
namespace audio {

// Frames and sample rate from the header; false (nothing read) for any other file, for a header that says anything
// unusual (a truncated or open-ended data chunk, compressed samples, an unknown sample count, more channels than the
// decoder takes, an MP3 without a count whose bit rate varies or whose first frame does not follow its ID3v2 tags)
// and for a file that cannot be read. Blocks on I/O; any thread.
bool ReadLengthFromHeader(const std::string& path, uint64_t* frames, uint32_t* sampleRate);

} // namespace audio
