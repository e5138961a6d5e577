#pragma once

#include <imgui.h>
#include <string>

class Player;
class Playlist;
struct AppUiState;

// The small dialogs that guard destructive track actions: the delete
// confirmation (a modal popup inside the track table, and the popup-window
// form that replaces the track menu), the rename-file popup, and the load
// confirmation shown before loading a track over a started playlist.
// UI thread only.
namespace ui {

// The modal delete and load confirmations of the track table, drawn at the
// end of its frame while deleteTrackConfirm or loadConfirmTrack holds a row.
void DrawTrackTableConfirmations(Playlist& playlist, AppUiState& ui);

// The delete confirmation as popup-window content.
void DrawTrackDeleteConfirm(Playlist& playlist, AppUiState& ui, int row);

// Prepares the name field from the track's file name and opens the rename
// popup anchored at min..max; nothing for an invalid row or a network item.
void OpenTrackRenameFile(Player& player, Playlist& playlist, AppUiState& ui, int row, ImVec2 min, ImVec2 max);
// The rename popup's content for one frame.
void DrawTrackRenameFile(Playlist& playlist, AppUiState& ui, int row);
// What "Přejmenovat" or Enter does: false with the error text set when the
// name is empty or the rename fails; true (and the popup closed) on success.
bool ConfirmTrackRename(Playlist& playlist, AppUiState& ui, int row);

// The rename popup's name (at most 259 bytes, cut on a character boundary)
// and its error text.
std::string& RenameFileName();
std::string& RenameFileError();

} // namespace ui
