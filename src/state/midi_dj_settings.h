#pragma once

#include "ui/state/midi_dj_types.h"

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// MIDI controller profiles and the DJ settings kept in state.json. They go
// through load and save unchanged; the readers bring stored values back into
// their ranges and skip unusable entries. UI thread.

// Overwrites the entry with exactly this action text, or appends one.
void SetMidiBinding(std::vector<MidiBinding>& map, const std::string& action, int ch, int kind, int num, int mode,
                    bool inv);
void ReadMidiProfileJson(const nlohmann::json& value, MidiProfile& profile);
nlohmann::json WriteMidiProfileJson(const MidiProfile& profile);
void ReadMidiSettingsJson(const nlohmann::json& value, MidiSettings& midi);
nlohmann::json WriteMidiSettingsJson(const MidiSettings& midi);

// "djTracks": entries named by the document replace those of the same key;
// the others stay. Keys are file paths, kept byte for byte as
// WritePathKeyedJson describes. The writer leaves out tracks with nothing set,
// and returns null when no track is left.
void ReadDjTracksJson(const nlohmann::json& value, std::map<std::string, DjTrackInfo>& tracks);
nlohmann::json WriteDjTracksJson(const std::map<std::string, DjTrackInfo>& tracks);

// "djStemModels" (array of four texts, with "djStemModelsBytes" for paths
// that are not UTF-8, see WritePathListJson), or the older ';'-separated
// "djStemModelPath" when the array is missing; read from the document root.
void ReadDjStemModelsJson(const nlohmann::json& root, std::string models[4]);
