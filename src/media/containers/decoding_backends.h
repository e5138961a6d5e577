#pragma once

#include "audio/core/decoder.h"

// The program's decoding back-ends in their fixed trial order (Opus, Vorbis,
// CAF, Matroska, AVI, MPEG-TS/PS, FLV, raw AC-3/DTS, MP4, system source
// reader, FFmpeg). Each back-end tests the path, opens its reader with the
// audio track chosen for the file (AudioTrackChoice) and answers NoBackend
// when it refuses, so the decoder tries the next one. Called on whatever
// thread opens a decoder.

namespace audio {

extern const core::DecodingBackend kMatroskaBackend;
extern const core::DecodingBackend kMpegTsBackend;

// The list in trial order and its length.
const core::DecodingBackend* const* ProgramDecodingBackends(uint32_t* count);
// Hands the list to the sound library (core::RegisterDecodingBackends); call
// once at start-up before any track is opened. Idempotent.
void RegisterProgramDecodingBackends();

} // namespace audio
