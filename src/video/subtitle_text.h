#pragma once

#include "video/picture/video_types.h"

#include <cstddef>
#include <string>
#include <vector>

// Subtitle text into cue lists: SubRip (SRT, also WebVTT bodies, whose timing
// lines read the same) and ASS/SSA files, and the text clean-up of cues that
// arrive one by one from container tracks. Pure functions on any thread.
// Output cues keep the order of the text; each text is at most 2000 bytes,
// cut on a character boundary, and is always valid UTF-8.
namespace video {

constexpr size_t kMaxSubtitleLines = 100000;
constexpr size_t kMaxSubtitleCues = 200000;
constexpr size_t kMaxCueTextBytes = 2000;

std::vector<SubtitleCue> ParseSrtSubtitles(const std::string& text);
std::vector<SubtitleCue> ParseAssSubtitles(const std::string& text);
// One ASS/SSA event as a container track stores it (ReadOrder, Layer, Style,
// Name, MarginL, MarginR, MarginV, Effect, Text): its display text.
std::string AssEventText(const std::string& event);
// Override blocks dropped, \N and \n as line breaks, \h as a space.
std::string CleanAssText(const std::string& text);
// Tags dropped and the common entities replaced.
std::string CleanHtmlSubtitleText(const std::string& text);
// Lead bytes followed by their continuation bytes (no test for overlong forms).
bool IsValidUtf8(const std::string& bytes);
// A subtitle file's bytes as UTF-8: valid UTF-8 stays (damaged sequences
// replaced), anything else is read as Windows code page 1250.
std::string SubtitleBytesToUtf8(const std::string& bytes);
// h:m:s, m:s or s with "." or "," as decimal point.
bool ParseSubtitleTime(const std::string& text, double& seconds);
// "start --> end [position]".
bool ParseSrtTimingLine(const std::string& line, double& start, double& end);
std::vector<std::string> SplitLines(const std::string& text);
std::vector<std::string> SplitFields(const std::string& text, size_t maxFields);
std::string TrimSpaces(const std::string& text);

} // namespace video
