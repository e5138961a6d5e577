#pragma once

#include "video/picture/video_types.h"

#include <string>
#include <vector>

// The subtitle sources of a film and the choice among them. FindSubtitleSources lists the text tracks inside a
// local film's container and the subtitle files beside it, or, for a stream address, the sources the media server
// announced for it (SetServerSubtitleSources; at most 16 addresses are remembered, under one mutex). A playlist row
// keeps the user's choice as the source's key ("off" = none, empty = automatic by language).
//
// Threads: FindSubtitleSources touches the disk and runs on subtitle workers; the rest is cheap and runs anywhere.
// Failures give empty lists; nothing throws.
namespace video {

std::vector<SubtitleSource> FindSubtitleSources(const std::string& mediaPath);
void SetServerSubtitleSources(const std::string& address, const std::vector<SubtitleSource>& sources);
void ClearServerSubtitleSources();
// The key of a stream address in the server list: the address without query and fragment, "|", and its
// MediaSourceId query value; empty for an empty address.
std::string ServerSubtitleKey(const std::string& address);

std::string SubtitleSourceKey(const SubtitleSource& source);
// -1 for an empty selection, "off" and no match.
int FindSubtitleSourceByKey(const std::vector<SubtitleSource>& sources, const std::string& selection);
// The automatic choice by a comma-separated language list: non-forced sources first, side files and server sources
// before container tracks; -1 when nothing supported is there.
int ChooseSubtitleSource(const std::vector<SubtitleSource>& sources, const std::string& languages);
// Read in one piece (server, side file, MP4 timed text) rather than by passes through the film (Matroska).
bool SubtitleLoadsWhole(const SubtitleSource& source);
// Tokens longer than two characters match anywhere; shorter ones only as a whole word. Both lower-cased.
bool LanguageMatches(const std::string& language, const std::string& token);
bool LooksForced(const std::string& text);

// A side file belongs to a film when its name begins with the film's base name (case-insensitive):
// "Film.cs.srt", "Film_en-forced.srt" and "Filmy.cze.srt" belong to "Film.mkv"; a number that ends the base
// name does not go on, so "Episode 10.srt" does not belong to "Episode 1.mkv".
bool SideFileMatches(const std::string& fileName, const std::string& filmBaseName);
// The language or label part of a side file name ("cze" for "Film.cze.srt"); empty when there is none.
std::string SideFileLanguage(const std::string& fileName, const std::string& filmBaseName);

bool StartsWithHttpScheme(const std::string& text);
std::string DirectoryOfPath(const std::string& path);    // up to and including the last '/' or '\'
std::string FileNameFromPath(const std::string& path);   // after the last '/' or '\'
std::string FileExtensionLower(const std::string& path); // ".srt"; empty without an extension
std::string PathWithoutExtension(const std::string& path);

} // namespace video
