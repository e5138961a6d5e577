/*
 * Gives the table that turns Vorbis channel order into WAVE order and applies it to interleaved
 * frames in place.
 */
#include "audio/decode/vorbis_channel_order.h"

#include <algorithm>

namespace audio {

std::vector<int32_t> VorbisChannelOrderMap(int channels) {
    switch (channels) {
    case 3:
        return {0, 2, 1};
    case 4:
        return {0, 1, 2, 3};
    case 5:
        return {0, 2, 1, 3, 4};
    case 6:
        // Input L C R RL RR LFE comes out as L R C LFE RL RR.
        return {0, 2, 1, 5, 3, 4};
    case 7:
        return {0, 2, 1, 6, 5, 3, 4};
    case 8:
        return {0, 2, 1, 7, 5, 6, 3, 4};
    default:
        return {};
    }
}

void ReorderInterleaved(float* samples, size_t frames, int channels, const std::vector<int32_t>& map) {
    if (!samples || channels <= 0 || channels > 8 || map.size() != static_cast<size_t>(channels)) return;
    float frame[8];
    for (size_t f = 0; f < frames; ++f) {
        float* at = samples + f * static_cast<size_t>(channels);
        // Works from a copy, since writing in place would overwrite channels still to be read.
        std::copy(at, at + channels, frame);
        for (int j = 0; j < channels; ++j)
            at[j] = frame[map[j]];
    }
}

} // namespace audio
