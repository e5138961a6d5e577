#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Opus (mapping family 1) and Vorbis deliver multichannel audio in the Vorbis
// channel order (L C R, then the rear pair, then LFE); the engine expects WAVE
// order (L R C LFE, then the rears and sides). Every decoder of these codecs
// reorders its output with these two functions. Pure functions; any thread.

namespace audio {

// Output channel j takes input channel map[j]; empty for counts that need no
// reordering (1, 2 and above 8).
std::vector<int32_t> VorbisChannelOrderMap(int channels);
// Reorders interleaved frames in place; nothing happens unless the map has
// exactly `channels` entries (at most 8).
void ReorderInterleaved(float* samples, size_t frames, int channels, const std::vector<int32_t>& map);

} // namespace audio
