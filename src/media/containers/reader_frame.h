#pragma once

#include "audio/decode/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace audio {

// One timed subtitle text for the video side.
struct SubtitleCue {
    double start = 0.0; // seconds
    double end = 0.0;   // seconds; equal to start without a duration
    std::string text;   // bytes as stored
};

// Offset of the first plausible MPEG audio frame header; -1 when none.
int32_t FindMpegAudioSync(const uint8_t* bytes, size_t length);

} // namespace audio
