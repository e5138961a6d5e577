#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

// Packed exports: a playlist or sampler bank written as a folder that holds its document and, in the subfolder
// "media", copies of every local media file it names; the copied items are rewritten to paths relative to that
// folder ("media/<name>"). On import, relative paths are resolved against the folder of the document, so a package
// copied to another machine finds its files wherever it is put. Paths are UTF-8 with '/' as separator; relative
// paths written with '\' (packages made on Windows) are read as well.
//
// UI thread only; the copies are synchronous. Nothing here throws. A file that cannot be copied keeps its stored
// path and is reported to the caller (and logged); it does not end the export.

// Splits the target path the user chose into the package folder and the document's base name: one trailing
// ".ulvoplaylist", ".ulvobank" or ".json" (ASCII case ignored, tried in that order, only when the path is longer)
// is removed, then every trailing '.' and ' '. The base name is the last part of the folder, else itemName, else
// fallbackName. False when the folder comes out empty.
bool SplitPackagePath(const std::string& target, const std::string& itemName, const std::string& fallbackName,
                      std::string& folder, std::string& baseName);

// Creates the folder (not its parents). True when it was created or its name already exists (as a folder or not).
bool EnsureFolder(const std::string& folder);

// Copies the local media of the record's "tracks" (skipping radio and stream entries and http(s) addresses) into
// mediaFolder under distinct names and rewrites each copied "path" to "media/<name>". Files already in mediaFolder
// (a package exported again onto itself) stay where they are, under their names, and no copy replaces them. Returns the stored paths whose
// copy failed (those keep their path).
std::vector<std::string> PackPlaylistMedia(nlohmann::json& playlist, const std::string& mediaFolder);
// The same over the "pads" of a bank record.
std::vector<std::string> PackBankMedia(nlohmann::json& bank, const std::string& mediaFolder);

// A name not yet taken in this export (ASCII case ignored): the name itself, else "stem (2).ext", "stem (3).ext", ...
// The returned name is added to taken (in its lower-cased form, platform::ToLowerAscii).
std::string UniqueMediaName(const std::string& fileName, std::set<std::string>& taken);

// The folder of a document path (up to its last '/', without it; "/" for a file in the root); empty for a bare
// file name.
std::string ParentFolder(const std::string& path);

// Whether a stored media path is absolute here ('/'), or names a Windows drive or network share ("C:...", "\\..."),
// which is left as it is on import.
bool IsAbsoluteMediaPath(const std::string& path);

// Joins every relative "path" of the record's file tracks (or the bank's pads) to folder; absolute paths, addresses
// ("scheme://..."), radio and stream entries are left alone. An empty folder changes nothing; elements of an unexpected
// shape are skipped.
void RelinkPlaylistMedia(nlohmann::json& playlist, const std::string& folder);
void RelinkBankMedia(nlohmann::json& bank, const std::string& folder);
