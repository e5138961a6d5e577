#pragma once

#include "audio/core/resource_manager.h"

#include <cstdint>
#include <string>

// What the engine needs to know about a file before it opens it: whether its audio plays (an open through the
// program's decoding back-ends) and, when it does not, why (the containers' own track lists).
namespace audio {

// Verdicts of ProbeAudioVerdict.
enum ProbeVerdict : int {
    ProbePlayable = 0,
    ProbeNoAudioTrack = 1,
    ProbeNoDecoder = 2,
    ProbeWebPage = 3,
    ProbeUnreadable = 4,
};

// 0 playable, 1 a film without an audio track, 2 an audio track no decoder takes, 3 an HTML page, 4 cannot be parsed
// (also an empty path or a missing file). Opens the file; any thread.
int ProbeAudioVerdict(const std::string& path);
// The log text of a verdict code (Czech, without diacritics).
const char* ProbeVerdictText(int verdict);
// ProbeAudioVerdict is ProbePlayable. (The engine checks and opens in one step with ProbeAndOpen.)
bool HasPlayableAudio(const std::string& path);
// Files the program reads with its own readers (Matroska, CAF, Ogg Vorbis, Opus, MPEG-TS/PS) and those of the system
// source reader (opened on a worker with a deadline: not to be opened a second time by the resource manager): the
// engine keeps a decoder of its own for them. (Files forced to the external decoder are asked of the decoder
// settings.)
bool HasOwnReaderFormat(const std::string& path);

// The check and the opening in one: the verdict of ProbeAudioVerdict, and on ProbePlayable `decoder` is left open
// (f32 at `channels`, 0 = the file's own, the file's rate, the program's back-ends) for the caller to read from.
int ProbeAndOpen(const std::string& path, uint32_t channels, core::Decoder& decoder);

// A decoder configuration with the program's decoding back-ends (the list the probe uses), f32 output at the given
// channel count and rate (0 = the file's own).
core::DecoderConfig ProgramDecoderConfig(uint32_t channels, uint32_t sampleRate);
// Sets up a resource manager that decodes with the program's decoding back-ends (the same list as the probe) to f32
// at the given channel count (0 = each file's own) and each file's own rate. Two job threads: the streams are never
// kept waiting by a whole-file load. UI thread; true when the manager is ready.
bool InitDecoderResourceManager(core::ResourceManager& manager, uint32_t channels);
// Ends a manager set up by InitDecoderResourceManager (nothing when it is not set up).
void UninitDecoderResourceManager(core::ResourceManager& manager);

} // namespace audio
