#pragma once

class Player;
class Playlist;
struct AppUiState;

// The context menu of one row of the track table, drawn as the content of
// the popup window every frame while it is open. It loads the track, asks for
// the picture window of the playlist (AppUiState::togglePictureWindow with
// pictureWindowOpenOnly), chooses an Emby version or language, the audio
// stream of a file with several, the external decoder and the subtitles,
// renames and renumbers files, copies files to the clipboard (through the
// request AppUiState::clipboardCopyPaths), edits picture timing, opens the
// bulk settings, clears the played mark, sorts, asks for a file check, copies
// tracks to another playlist and deletes tracks. The audio streams and the
// subtitle sources of a file are listed by background workers; until they
// answer the menu shows that it is looking, a frame never waits for them.
// Entries of parts the player does not have yet (the file properties dialog,
// picture transitions) are shown disabled. Entries for "the selected tracks"
// act on TargetRows. UI thread only.
namespace ui {

// One frame of the menu. A playlist no longer in the player, or a row outside
// its tracks, closes the popup instead.
void DrawTrackMenu(Playlist* playlist, AppUiState& ui, int row, Player& player);

// Opens the menu for the row in the popup window at the mouse position.
void OpenTrackMenu(Player& player, Playlist& playlist, AppUiState& ui, int row);

} // namespace ui
