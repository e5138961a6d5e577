#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace audio {

// Recognises a file's format from its extension and its first bytes.
// Sniff results are pointers to constant extension strings with the dot
// (".mp3", ".flac", ".wav", ".avi", ".aiff", ".caf", ".opus", ".ogg", ".mkv",
// ".mp4", ".flv", ".ts", ".ac3", ".dts") or null; compare them as text.
// All functions are thread-safe; the two caches have their own locks.

// Lower-case extension without the dot; empty when there is none. The query
// and fragment of an http(s) address are ignored.
std::string LowerExtension(const std::string& path);
bool HasKnownMediaExtension(const std::string& path);
const char* SniffFormatFromBytes(const uint8_t* bytes, size_t count);
// Reads the first 2048 bytes of a file or address. Address results are kept
// for 30 s.
const char* SniffFormat(const std::string& path);
// True when the path ends with one of the extensions, or, when its extension
// is not a known media one, its content sniffs as one of them.
bool MatchesFormat(const std::string& path, std::initializer_list<const char*> extensions);
// Sniff through a one-entry cache of the last path asked; "" = unrecognised.
std::string SniffLastPath(const std::string& path);
// For a path with a video-container extension: whether its content is the
// wanted container (an MP4 named ".mkv" reaches the MP4 reader).
bool SniffedContainerIs(const std::string& path, const char* wantedExtension);
// A saved web page under a media name.
bool LooksLikeWebPage(const std::string& path);
// Exactly "AC-3", "E-AC-3" and "DTS".
bool IsAc3OrDtsCodec(const std::string& codec);
// A non-empty codec name that is not AC-3, E-AC-3 or DTS.
bool NeedsSystemDecoder(const std::string& codec);

} // namespace audio
