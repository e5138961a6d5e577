#pragma once

class Player;
class Playlist;
struct AppUiState;

// The context menu of one row of the track table, drawn as the content of
// the popup window every frame while it is open. It loads the track, renames
// and renumbers files, copies files to the clipboard (through the request
// AppUiState::clipboardCopyPaths), edits picture timing, opens the bulk
// settings, clears the played mark, sorts, asks for a file check, copies
// tracks to another playlist and deletes tracks. Entries of parts the player
// does not have yet (video window, Emby versions and languages, audio-stream
// choice, external decoder, subtitles, showing the file in the file manager,
// the file properties dialog, picture transitions) are shown disabled.
// Entries for "the selected tracks" act on TargetRows. UI thread only.
namespace ui {

// One frame of the menu. A playlist no longer in the player, or a row outside
// its tracks, closes the popup instead.
void DrawTrackMenu(Playlist* playlist, AppUiState& ui, int row, Player& player);

// Opens the menu for the row in the popup window at the mouse position.
void OpenTrackMenu(Player& player, Playlist& playlist, AppUiState& ui, int row);

} // namespace ui
