#pragma once

#include "audio/core/decoder.h"

#include <string>

// The program's decoding back-ends: each accepts a file by its extension or
// its first bytes and hands the sound library one of the program's own
// readers as a data source of 32-bit float at the file's own rate and
// channel count. They are tried in a fixed order (Opus, Vorbis, CAF,
// Matroska, AVI, MPEG-TS/PS, FLV, raw AC-3/E-AC-3/DTS, MP4, system decoder,
// FFmpeg; the ones this build has). A back-end that refuses answers NoBackend
// and the next one is tried. Constant data; thread-safe.
namespace audio {

// The back-ends of the Matroska/WebM and MPEG-TS/PS readers.
extern const core::DecodingBackend kMatroskaBackend;
extern const core::DecodingBackend kMpegTsBackend;

// The list in trial order and its length.
const core::DecodingBackend* const* DecoderBackendList(uint32_t* count);

// Fills the configuration's custom back-ends with the list. For AVI and raw
// AC-3/DTS paths only the custom back-ends are tried
// (the sound library's own WAV/FLAC/MP3 decoders never see them).
void ConfigureDecoderBackends(core::DecoderConfig& config, const char* path);

// Registers the list process-wide, so that every decoder made with
// DecoderConfigWithRegisteredBackends (playlists, track probe, developer
// tools) uses it. Call once at start-up.
void RegisterProgramDecoderBackends();

} // namespace audio
