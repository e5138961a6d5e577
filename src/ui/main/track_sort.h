#pragma once

class Playlist;
struct AppUiState;

// Sorting a playlist, or just its selected tracks, by one of six keys or at
// random. Sorting computes a new order and hands it to Playlist::reorder, so
// the current track, the cursor and the selection keep their tracks. UI
// thread only; sorting by size reads every file's attributes in the frame.
namespace ui {

enum TrackSortKey {
    kSortByTitle = 0,       // title text, folded
    kSortByFileName = 1,    // file name (or a network item's label), folded
    kSortByLength = 2,      // stored length in seconds
    kSortBySize = 3,        // file size in bytes, 0 for network items and unreadable files
    kSortByExtension = 4,   // the format column's text, folded
    kSortByTrackNumber = 5, // track number from the tags, 0 without one
    kSortShuffle = 6,       // random order
};

// Sorts the selection when it holds two or more tracks, else the whole
// playlist; the sorted block lands where its first track was and every other
// track keeps its place and order. Stable: equal keys keep their order in
// both directions. Nothing for fewer than two tracks or a key outside 0..6.
void SortTracks(Playlist& playlist, int key, bool ascending);

// The "Seřadit skladby" submenu (disabled below two tracks). ui may be null;
// when given, a finished sort closes the popup window.
void DrawSortDialog(Playlist& playlist, AppUiState* ui);

} // namespace ui
