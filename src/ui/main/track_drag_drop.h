#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;
namespace platform {
struct PendingFileDrop;
}

// Drag and drop of the track table: rows dragged to reorder them or to copy
// them into another playlist (on its rows or its tab), files and folders
// dropped from the file manager inserted where they fall, and rows dragged
// out of the window handed on as a file drag. The table calls the steps at
// fixed points of its frame; they share the row geometry it records.
// Coordinates are ImGui screen coordinates of the window being drawn, which
// are also its client coordinates. UI thread only.
namespace ui {

// The ImGui payload type of a dragged track row.
inline constexpr const char* kTrackDragPayloadType = "TRACK_REORDER";

// The payload: the row, then the track's path as UTF-8, NUL-terminated and
// cut on a character boundary to at most 511 bytes.
struct TrackDragPayload {
    int32_t row = -1;
    char path[512] = {};
};
static_assert(sizeof(TrackDragPayload) == 516);
TrackDragPayload MakeTrackDragPayload(int row, const std::string& path);

// Geometry the track table keeps between frames, shared by every window that
// draws a track table. rowCentres and rowIndices are the drawn rows of the
// frame, in drawing order: each row's vertical centre and its track index
// (rows hidden by the search are not drawn, so the two differ).
struct TrackDropGeometry {
    std::vector<float> rowCentres;
    std::vector<int> rowIndices;
    float tableTop = 0.0f, tableBottom = 0.0f;
    float tableLeft = 0.0f, tableRight = 0.0f;
    bool canScrollUp = false, canScrollDown = false;
    // This frame only.
    std::vector<float> rowTops;
    float lastRowLeft = 0.0f, lastRowRight = 0.0f, lastRowBottom = 0.0f;
    int droppedRow = -1; // row of a payload delivered this frame
    int activeZone = 0;  // 0 none, 1 top band ("add at the start"), 2 bottom band
};
TrackDropGeometry& GetTrackDropGeometry();

// The track index before which something dropped at y lands: 0 in the top
// band and trackCount in the bottom band of a scrolled table, else before the
// first drawn row whose centre lies below y, or after the last drawn row
// (trackCount when nothing is drawn below). 0 when no row is drawn.
int DropInsertionRow(const TrackDropGeometry& geometry, float y, int trackCount);

// Takes a pending file drop for the playlist and clears it; its paths are
// added where the drop fell (AddPathsLater).
void TakePendingFileDrop(Playlist& playlist, platform::PendingFileDrop& drop);

// Adds dropped or chosen paths to the playlist, folders expanded to their
// media files, order kept: before row `at`, or at the end when `at` is
// negative. Which paths are folders, and the files inside them, are looked up
// on a thread of its own (a network folder may take its time, and the window
// must not wait); FinishFileDrops inserts the files on a later frame. With
// scrollToEnd the track table scrolls to the new files when they land in the
// selected playlist.
void AddPathsLater(Playlist& playlist, std::vector<std::string> paths, int at, bool scrollToEnd);

// Inserts the files of every addition whose lookup has finished into its
// playlist, when that still belongs to the player (an addition to a playlist
// closed meanwhile is dropped). A row beyond the playlist's end (it has grown
// shorter since) adds at the end.
void FinishFileDrops(Player& player, AppUiState& ui);

// Whether an addition's lookup is still under way.
bool FileDropsPending();

// Right after the table has begun: scrolls while a row is dragged near the
// table's top or bottom, and shows the start and end bands of an external
// file drag over a scrolled table.
void UpdateTrackDragScrollAndZones(const platform::PendingFileDrop* drop);

// For every drawn row, right after its selectable: the row's drag source,
// its drop target and its geometry.
void TrackRowDragAndDrop(Playlist& playlist, AppUiState& ui, int row);

// After the table (its rectangle is the last item): the whole-area drop
// target and the hand-over of a drag that leaves the window.
void TrackTableAreaDrop(Player& player, Playlist& playlist, AppUiState& ui);

// After the keys: the insertion line and the delivered row drop (a move
// within the playlist, or a copy from the playlist the drag started in,
// provided that playlist still belongs to the player).
void FinishTrackDrop(Player& player, Playlist& playlist, AppUiState& ui, const platform::PendingFileDrop* drop);

// Called by the tab bar inside each tab item (the tab is the last item): a
// row dropped on the tab of targetPlaylist is copied to the end of that
// playlist from the playlist the drag started in, which keeps it. Nothing
// for a drop on the source's own tab or an index outside the player's list.
void AcceptTrackDropOnTab(Player& player, AppUiState& ui, int targetPlaylist);

} // namespace ui
