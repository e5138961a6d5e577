#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

// Tolerant readers of media-server (Emby) reply documents. A body must be a
// JSON object; single keys are read so that a missing key or a value of the
// wrong kind gives the default (empty text, 0, false) and never an exception.
// Keys are matched exactly, case included. Texts read from replies are valid
// UTF-8 (bad bytes repaired to U+FFFD), free of control characters and capped
// in bytes on a character boundary.
//
// Pure functions: any thread, no shared state, nothing thrown.
namespace net {

// Parses body into out; true only when it is strict JSON (no comments) whose
// root is an object. An empty body or one over 16 MiB is refused unparsed.
bool ParseEmbyJsonObject(const std::string& body, nlohmann::json& out);
// The "Items" array of root, or null when it is missing or not an array.
const nlohmann::json* EmbyItemsArray(const nlohmann::json& root);

// The string value of key, cleaned by CleanJsonText; empty when missing or
// not a string. A value that is not an object counts as having no keys.
std::string JsonStringField(const nlohmann::json& object, const char* key, size_t maxBytes, bool keepLineBreaks);
// The string value of key when it passes the id rule, unchanged; else empty.
std::string JsonEmbyIdField(const nlohmann::json& object, const char* key);
// Integers as they are; floating values truncated when strictly inside
// +-9.2e18; strings read as a base-10 integer (leading blanks skipped,
// trailing characters ignored, 0 when not a number or out of range); else 0.
int64_t JsonInt64Field(const nlohmann::json& object, const char* key);
// The value when it is a boolean; false otherwise (1 and "true" included).
bool JsonBoolField(const nlohmann::json& object, const char* key);
// A string cleaned to 32 bytes, an integer in decimal, a floating value in
// "%f" form; empty otherwise.
std::string JsonNumberTextField(const nlohmann::json& object, const char* key);

// Control bytes and 127 dropped (a line feed kept only with keepLineBreaks),
// invalid UTF-8 repaired, at most maxBytes bytes without splitting a
// character, spaces, tabs and line feeds trimmed from both ends.
std::string CleanJsonText(const std::string& text, size_t maxBytes, bool keepLineBreaks);

// v clamped to -2147483647 .. 2147483647.
int32_t ClampEmbyInt32(int64_t v);
// Server ticks (100 ns) as seconds; 0 below one tick.
double EmbyTicksToSeconds(int64_t ticks);

} // namespace net
