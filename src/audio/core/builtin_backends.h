#pragma once

// The decoder's built-in back-ends (internal to the sound library).

#include "audio/core/decoder.h"

namespace audio::core::detail {

// WAV (also RF64, W64), AIFF/AIFC and FLAC through libsndfile; refuses anything else libsndfile could read, so that
// other formats reach their own back-ends. Delivers f32 at the file's rate and channel count.
extern const DecodingBackend kSndfileBackend;
// MPEG audio Layer I/II/III files through libmpg123. Delivers f32 at the file's rate and channel count.
extern const DecodingBackend kMpg123Backend;

// Restricts the sndfile back-end to one encoding (Wav or Flac) for the next open on this thread; Unknown = all.
void SetSndfileEncodingFilter(EncodingFormat format);

} // namespace audio::core::detail
