#pragma once

class Player;
class Playlist;
struct AppUiState;
namespace platform {
struct PendingFileDrop;
}

// The track list of one playlist: the search box, a summary of the
// playlist's lengths and a scrolling table with one row per track (number,
// name with its marks, format, bitrate, length). Rows are selected with a
// click, Shift and Ctrl; Enter or a double click plays a track; a right click
// opens the track menu; the shortcuts of the table (load, delete, rename,
// toggle selection, select all, Ctrl+C) act on the cursor row, or on the
// hovered row without a cursor. Rows and files are dragged and dropped as
// track_drag_drop.h describes. After the table come the delete and load
// confirmations. Drawn every frame inside the caller's ImGui window; UI
// thread only.
namespace ui {

// One frame of the track list. drop is the window's pending file drop (may be
// null); player serves the track menu and copies between playlists.
void DrawTracksPane(Playlist& playlist, platform::PendingFileDrop* drop, AppUiState& ui, Player& player);

// The selection change of a click on row r: Shift extends from the anchor
// (else the cursor, else r) and moves the cursor; Ctrl toggles r (adding the
// cursor row first when the selection is empty); a plain click clears the
// selection. Cursor and anchor follow as the table's users expect.
void ApplyRowClick(Playlist& playlist, int row, bool shift, bool ctrl);

// The work of the last DrawTracksPane: rows laid out, row texts formatted for
// the column widths and rows checked. A frame's work follows the rows in view
// and the rows that changed, not the playlist's length.
// rowsChecked counts the rows looked at for changes and for the search;
// rowsPreferred the rows that came into view, whose background work (lengths,
// tags, waveforms) was moved ahead of the rest; selectionRowsLooked the rows
// of the selection gone through for its flags and its summed length (only
// when the selection or a selected row changed); summarySelected and
// summarySelectedSeconds what the summary line showed of the selection.
struct TrackTableFrameWork {
    int rowsDrawn = 0;
    int textsFormatted = 0;
    int rowsChecked = 0;
    int rowsPreferred = 0;
    int selectionRowsLooked = 0;
    int summarySelected = 0;           // the rows the summary line counted as selected (0: no selection shown)
    double summarySelectedSeconds = 0; // and the length it showed for them
};
const TrackTableFrameWork& LastTrackTableFrameWork();

} // namespace ui
