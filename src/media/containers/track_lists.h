#pragma once

#include "audio/decode/decoder_settings.h"

#include <string>
#include <vector>

// The audio tracks of a file, whatever its container, as the reader of its format lists them, and the track menu's
// way to ask for them without waiting: a process-wide probe queue with one background worker and a cache.
namespace audio {

// "A_AC3" → "AC-3", "A_EAC3" → "E-AC-3", "A_DTS" → "DTS", other "A_…" ids without the prefix, anything else as is.
std::string MatroskaAudioCodecName(const std::string& codecId);
// The audio tracks of a Matroska, AVI, MPEG-TS/PS, FLV or MP4 file; empty for plain audio files (no choice to make)
// and for anything a reader cannot parse. An AVI or MP4 track that our reader does not decode but the system decoder
// does (AAC, WMA, PCM in AVI, ...) counts as decodable. Reads the file; any thread.
std::vector<AudioTrackInfo> ListAudioTracks(const std::string& path);
// The same, with every track marked decodable when the FFmpeg fallback applies to the path (switched on or forced
// for it, and the path is an FFmpeg candidate).
std::vector<AudioTrackInfo> ListAudioTracksWithFallback(const std::string& path);
// For the track menu, every frame: true with the list in `out` when it is known; false when a probe was queued (the
// last path asked for replaces an earlier pending one). Never waits for file access. The decodable flags always
// follow the current FFmpeg settings (switching the fallback or forcing a file needs no new probe).
bool RequestAudioTracks(const std::string& path, std::vector<AudioTrackInfo>& out);

} // namespace audio
