#pragma once

#include "state/midi_dj_settings.h"
#include "state/tracks_text.h"
#include "ui/state/app_ui_state.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class Player;

// state.json: every setting the user made and every playlist with its tracks,
// in one JSON document in the settings folder. SaveState writes the whole
// document from a StateSnapshot and the player's playlists through the safe
// writer, so a failed save leaves the previous file whole. LoadState reads it
// tolerantly into the targets it is given. Both run on the UI thread only,
// between frames; only the write of a finished text (WriteStateText) may run
// on another thread.
//
// The single-value settings, by their state.json key, which is also their
// name in AppUiState, the snapshot and the load targets; the second column is
// the interface's value before any document is read (a few differ in an
// unfilled snapshot, see StateSnapshot()).
#define ULVO_STATE_BOOL_SETTINGS(X)                                                                                    \
    X(colorEndOfTrackButton, true)                                                                                     \
    X(allowStayOnTrack, true)                                                                                          \
    X(showSeekButtons, true)                                                                                           \
    X(showLoopShuffleButtons, true)                                                                                    \
    X(showEndOfTrackButton, true)                                                                                      \
    X(showCrossfadeButton, true)                                                                                       \
    X(linkAllVolumes, false)                                                                                           \
    X(followActiveTrack, false)                                                                                        \
    X(showFileNamesInPlaylist, false)                                                                                  \
    X(showFormatColumn, true)                                                                                          \
    X(showBitrateColumn, true)                                                                                         \
    X(lengthsWithHours, false)                                                                                         \
    X(showTopClock, true)                                                                                              \
    X(showTopClockSeconds, true)                                                                                       \
    X(tipsEnabled, true)                                                                                               \
    X(showCpuRam, true)                                                                                                \
    X(showCpuRamVideoMix, false)                                                                                       \
    X(showCpuRamDj, false)                                                                                             \
    X(showCpuRamMeasure, false)                                                                                        \
    X(showBuildTime, false)                                                                                            \
    X(inactiveOverlay, true)                                                                                           \
    X(experimentalBorders, true)                                                                                       \
    X(altTransportIcons, false)                                                                                        \
    X(useSkinPlayer, false)                                                                                            \
    X(skinFullWindow, false)                                                                                           \
    X(raiseProcessPriority, false)                                                                                     \
    X(ffmpegFallback, false)                                                                                           \
    X(embyPreferHevc, false)                                                                                           \
    X(subtitlesOn, true)                                                                                               \
    X(videoGpuDecode, true)                                                                                            \
    X(videoFullscreenMpoInset, false)                                                                                  \
    X(videoFrameBlend, false)                                                                                          \
    X(videoKeepAspect, false)                                                                                          \
    X(djTempoWsola, false)

#define ULVO_STATE_INT_SETTINGS(X)                                                                                     \
    X(trackStartMode, 0)                                                                                               \
    X(uiLanguage, 0)                                                                                                   \
    X(playerSkin, 0)                                                                                                   \
    X(embyMaxBitrateKbps, 20000)                                                                                       \
    X(embyMaxHeight, 0)                                                                                                \
    X(videoFit, 0)                                                                                                     \
    X(videoCropMode, 0)                                                                                                \
    X(djStemThreads, 0)                                                                                                \
    X(djTempoRangePct, 8)                                                                                              \
    X(djSkin, 0)                                                                                                       \
    X(djXfCurve, 0)

#define ULVO_STATE_FLOAT_SETTINGS(X)                                                                                   \
    X(playedThresholdSeconds, 20.0f)                                                                                   \
    X(controlScale, 1.0f)                                                                                              \
    X(samplerPadScale, 1.0f)                                                                                           \
    X(topTimeFontSize, 27.0f)                                                                                          \
    X(topTitleFontSize, 27.0f)                                                                                         \
    X(settingsFontSize, 19.0f)                                                                                         \
    X(menuFontSize, 19.0f)                                                                                             \
    X(dialogFontSize, 19.0f)                                                                                           \
    X(waveH, 56.0f)                                                                                                    \
    X(tabFontSize, 19.0f)                                                                                              \
    X(trackFontSize, 21.0f)                                                                                            \
    X(samplerPadFontSize, 17.0f)                                                                                       \
    X(trackMarkScale, 0.7f)                                                                                            \
    X(topClockFontSize, 29.0f)                                                                                         \
    X(parallelNamesFontSize, 17.0f)                                                                                    \
    X(tipAlpha, 1.0f)                                                                                                  \
    X(tipMaxWidth, 420.0f)                                                                                             \
    X(displayLatencyOffsetMs, 0.0f)                                                                                    \
    X(subtitleOffsetSec, 0.0f)                                                                                         \
    X(videoZoomX, 1.0f)                                                                                                \
    X(videoZoomY, 1.0f)                                                                                                \
    X(djMasterGainDb, 0.0f)                                                                                            \
    X(djCueMix, 0.0f)                                                                                                  \
    X(djCueGainDb, 0.0f)

#define ULVO_STATE_STRING_SETTINGS(X)                                                                                  \
    X(parallelTabMarker, "#")                                                                                          \
    X(activeSkinPath, "")                                                                                              \
    X(preferredAudioLangs, "")                                                                                         \
    X(subtitleLangs, "")                                                                                               \
    X(embyServerUrl, "")                                                                                               \
    X(embyUserName, "")                                                                                                \
    X(embyUserId, "")                                                                                                  \
    X(ffmpegPath, "")                                                                                                  \
    X(djMasterDevice, "")                                                                                              \
    X(djCueDevice, "")

// The text settings that are file paths, stored byte for byte (WritePathJson).
#define ULVO_STATE_PATH_SETTINGS(X)                                                                                    \
    X(activeSkinPath)                                                                                                  \
    X(ffmpegPath)

// RGB colours stored as [r, g, b].
#define ULVO_STATE_COLOR_SETTINGS(X)                                                                                   \
    X(topClockColor, 0.976471f, 0.450980f, 0.086275f)                                                                  \
    X(parallelNamesColor, 1.0f, 1.0f, 1.0f)                                                                            \
    X(borderColor, 0.976471f, 0.450980f, 0.086275f)

// Everything SaveState writes besides the playlists: a plain value, filled by
// the shell at the moment of saving and thrown away afterwards. It holds
// copies, never references into the interface's state: the text is made from
// it on the writer's thread while the interface goes on changing its own.
struct StateSnapshot {
    // Before it is filled: no key bindings, the top bar's sizes of a first
    // start without seconds, plain borders, the plain palette and no tab colours.
    StateSnapshot();
    int selected = 0;
#define ULVO_X(name, value) bool name = value;
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value) int name = value;
    ULVO_STATE_INT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value) float name = value;
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value) std::string name = value;
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, r, g, b) float name[3] = {r, g, b};
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
    std::vector<int> playlistTabOrder;
    std::vector<std::string> vstScanFolders;
    ui::Palette palette;
    std::vector<ui::SavedPalette> savedPalettes;
    std::vector<ui::TabColorPreset> tabColorPresets;
    OutputSelection defaultOutput;
    WindowGeometry windowGeom;
    ShortcutTable shortcuts;
    std::map<std::string, VideoPictureSettings> videoPicture;
    float videoCropPct[4] = {0, 0, 0, 0};
    std::string djStemModels[4];
    std::map<std::string, DjTrackInfo> djTracks;
    MidiSettings midi;
    SamplerSettings sampler;
    RecordingSettings recording;
    MeasurementSettings measurement;
    LightingSettings lighting;
    WaveformStyle waveform;
    SubtitleStyle subtitleStyle;
    DmxSettings dmx;
};

// Where LoadState puts what it reads: one pointer per setting or group. The
// caller zero-initialises it and points at the places to fill; a null target
// is not read, and LoadState never writes through one. A target's current
// value is the default of its key.
struct StateLoadTargets {
    int* selected = nullptr; // -1 written first; not range-checked here
#define ULVO_X(name, value) bool* name = nullptr;
    ULVO_STATE_BOOL_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value) int* name = nullptr;
    ULVO_STATE_INT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value) float* name = nullptr;
    ULVO_STATE_FLOAT_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, value) std::string* name = nullptr;
    ULVO_STATE_STRING_SETTINGS(ULVO_X)
#undef ULVO_X
#define ULVO_X(name, r, g, b) float* name = nullptr;
    ULVO_STATE_COLOR_SETTINGS(ULVO_X)
#undef ULVO_X
    int* themeId = nullptr; // written as 0 and never restored at start-up
    std::vector<int>* playlistTabOrder = nullptr;
    std::vector<std::string>* vstScanFolders = nullptr;
    ui::Palette* palette = nullptr;
    std::vector<ui::SavedPalette>* savedPalettes = nullptr;
    std::vector<ui::TabColorPreset>* tabColorPresets = nullptr;
    OutputSelection* defaultOutput = nullptr;
    WindowGeometry* windowGeom = nullptr;
    ShortcutTable* shortcuts = nullptr;
    std::map<std::string, VideoPictureSettings>* videoPicture = nullptr;
    float* videoCropPct = nullptr;       // four values
    std::string* djStemModels = nullptr; // four slots
    std::map<std::string, DjTrackInfo>* djTracks = nullptr;
    MidiSettings* midi = nullptr;
    SamplerSettings* sampler = nullptr; // also gains a first bank when none is stored (not from a damaged file)
    RecordingSettings* recording = nullptr;
    MeasurementSettings* measurement = nullptr;
    LightingSettings* lighting = nullptr;
    WaveformStyle* waveform = nullptr;
    SubtitleStyle* subtitleStyle = nullptr;
    DmxSettings* dmx = nullptr;
};

// What LoadState found at the path.
enum class StateFileStatus {
    Missing, // no file: a first start
    Damaged, // a file that could not be read, is too big, is empty, is not JSON, or has no "playlists" array
    Read,
    Stopped, // the reading was stopped before its end: what it set is incomplete and must not be saved over the file
};

// Writes the document; true when the file was written and swapped in (the safe writer logs why not).
bool SaveState(const Player& player, const std::string& path, const StateSnapshot& snapshot);
// Everything a save writes, taken on the thread that owns the player, in a form that needs neither the player nor
// that thread again: the snapshot, the members only the player can give, each playlist's object without its tracks,
// and its tracks as shared parts. Taking it copies records and builds only the small members; it never turns the
// document into text, so its cost does not grow with the text. StateSaveText makes the text on any thread.
struct StateSave {
    struct PlaylistSave {
        nlohmann::json object; // the playlist's object; its "tracks" come from `tracks`
        TrackParts tracks;
    };
    StateSnapshot snapshot;
    nlohmann::json defaultOutput;
    std::vector<PlaylistSave> playlists;
};
// With copies, only the tracks changed since the last take with the same copies are copied.
StateSave TakeStateSave(const Player& player, StateSnapshot snapshot, TrackCopies* copies = nullptr);
// The document's text (any thread). With tracksText, the text of the track parts it wrote before is used again.
std::string StateSaveText(const StateSave& save, TracksText* tracksText = nullptr);
// Both steps at once, on the thread that owns the player.
std::string StateDocumentText(const Player& player, const StateSnapshot& snapshot);
// Writes a document's text through the safe writer (mode 0600), from any thread, one write to a path at a time.
// Writing the text gives the same file as SaveState. A text beyond the limits of documents read back (JsonLimits)
// is not written (false, the file stays, the log says why), as by WriteFileUtf8.
bool WriteStateText(const std::string& path, const std::string& text);
// Reads the document into the targets and appends its playlists to the
// player; returns the number of playlists created. A missing or damaged file
// changes nothing (the selected index becomes -1); a file bigger than the
// limit of documents (JsonLimits) is refused by its size, unread. Never throws.
// stopRequested, when given, is asked while the document is parsed (every few
// thousand values) and between playlists and tracks: once it answers true the
// reading ends where it is, with the status Stopped and the count of
// playlists created so far, the last of them possibly short of tracks.
unsigned LoadState(Player& player, const std::string& path, const StateLoadTargets& targets,
                   StateFileStatus* status = nullptr, const std::function<bool()>& stopRequested = {});
// The safe writer for state and export documents (label "stav").
bool WriteFileUtf8(const std::string& path, const std::string& text);

// Files in the settings folder; each call forms the folder anew.
std::string StateFilePath();
std::string SettingsImportTempPath();
std::string VstIndexPath();

// Palette objects: 25 colours by name. The reader takes an object only and
// changes the colours present with a usable [r, g, b].
nlohmann::json WritePaletteJson(const ui::Palette& palette);
void ReadPaletteJson(const nlohmann::json& value, ui::Palette& palette);
