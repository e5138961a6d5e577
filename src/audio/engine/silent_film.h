#pragma once

#include "audio/core/decoder.h"

#include <cstdint>
#include <string>

// A film without a sound track plays as silence of the film's length, so that it has a length, a position and an
// end in a playlist like any track while its picture is shown.
namespace audio {

// The film's picture length in seconds (AVI, MP4/MOV, Matroska/WebM); 0 when the file is not such a film or its length is unknown.
// Asked only of files no audio decoder opened. Reads the file; any thread.
double SilentFilmSeconds(const std::string& path);

// Opens `decoder` on `seconds` of silence (f32 at `channels`, 0 = 2) labelled with the path. False for a length of
// 0 or less.
bool OpenSilentFilm(core::Decoder& decoder, const std::string& path, double seconds, uint32_t channels);

} // namespace audio
