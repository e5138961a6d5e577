#pragma once

#include "audio/engine/playlist_track.h"

#include <functional>
#include <imgui.h>
#include <string>
#include <vector>

struct AppUiState;
class Player;
class Playlist;

// The row of playlist tabs above the track table, in the main window and in the
// detached playlist window: select, rename in place, reorder by dragging, colour
// and close playlists, the track drop and the drag-hover switch, the "FX" badge
// and level meter of each tab, and the search, scroll and new-playlist buttons.
// It also takes the playlist requests of AppUiState (rename, close, refresh the
// file list, reset, output switch) and shows their confirmations and report as
// modal popups. Keeps a little state of its own (the inline rename). UI thread
// only.
namespace ui {

// How the file-list refresh (F4) looks at a file on its worker (null: its size and change time on disk). For tests.
void SetRefreshFileLook(std::function<FileFingerprint(const std::string& path)> look);

// Draws the tab row at the cursor and returns the playlist whose tab is open
// (null with no playlists). Called once per frame.
Playlist* DrawPlaylistTabs(Player& player, AppUiState& ui);

// Where the last frame of the tab bar put its tabs (playlist index and screen
// rectangle, in the order drawn) and its new-playlist button, for the tests.
struct PlaylistTabsLayout {
    struct Tab {
        int playlist;
        ImVec2 min, max;
    };
    std::vector<Tab> tabs;
    ImVec2 newButtonMin, newButtonMax;
    ImVec2 searchButtonMin, searchButtonMax;
};
const PlaylistTabsLayout& LastPlaylistTabsLayout();

// Creates "Playlist N" (N = the number of playlists before it plus one), routes
// it to the default output of the settings, selects it and asks the tab bar to
// open its tab. Returns the new playlist.
Playlist* NewPlaylist(Player& player, AppUiState& ui);

// Makes order hold every index 0..count-1 exactly once: entries out of range
// and repeats are dropped (the first occurrence stays), then the missing
// indices follow in ascending order. Empty for a count of 0 or less.
void NormalizeTabOrder(std::vector<int>& order, int count);
// After playlist `removed` is gone: drops its entries and lowers the larger ones.
void RemoveFromTabOrder(std::vector<int>& order, int removed);

// Puts every playback setting of the playlist and the cue, fade and loop
// settings of its tracks back to their defaults, routes it to the default
// device and empties its plug-in chain. Name, tracks, volume and built-in
// effects stay.
void ResetPlaylistSettings(Playlist& playlist, Player& player);

// Ends the refresh report: no playlist, both lists empty, nothing pending, and
// the current popup closed.
void CloseRefreshReport(AppUiState& ui);

// A square button with a magnifier; lit while active. True when clicked.
bool SearchToggleButton(const char* id, float side, bool active);
// The horizontal level meter of a tab at the cursor; level is linear 0..1.
// clip: the output's clip light (0..1); above 0.05 the meter's right end shows red.
void DrawTabLevelMeter(float level, ImVec2 size, float clip = 0.0f);
// The colour of the tab meter's ramp at t (0..1), packed, alpha 255.
ImU32 TabMeterColour(float t);
// The filled fraction of the tab meter for a linear level (a 60 dB scale).
float TabMeterFill(float level);
// A bordered list of names, 460 pixels wide and at most 160 high.
void DrawFileNameList(const char* id, const std::vector<std::string>& names);

} // namespace ui
