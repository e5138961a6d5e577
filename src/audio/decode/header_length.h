#pragma once

#include <cstdint>
#include <string>

// A track's length read from its header alone, for the files whose header states it exactly: plain PCM or
// floating-point WAV (also WAVE_FORMAT_EXTENSIBLE) whose data chunk lies whole inside the file, and FLAC whose
// STREAMINFO gives the sample count. These are the numbers the built-in decoder reports for such files, so a length
// shown in the track table is the same whichever way it was read; the cost is a few small reads at the start of the
// file instead of opening a decoder (and of a list of readers each looking at the file first).
namespace audio {

// Frames and sample rate from the header; false (nothing read) for any other file, for a header that says anything
// unusual (a truncated or open-ended data chunk, compressed samples, an unknown sample count, more channels than the
// decoder takes) and for a file that cannot be read. Blocks on I/O; any thread.
bool ReadLengthFromHeader(const std::string& path, uint64_t* frames, uint32_t* sampleRate);

} // namespace audio
