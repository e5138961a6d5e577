#pragma once

#include <vector>

class Playlist;
struct AppUiState;

// Sorting a playlist, or just its selected tracks, by one of six keys or at
// random. Sorting computes a new order and hands it to Playlist::reorder, so
// the current track, the cursor and the selection keep their tracks. The
// menu's sorts run on a thread of their own (a long playlist sorts without
// holding a frame up; file sizes are read there) and land in a later frame.
// UI thread only.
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
// Sorts at once (reads file sizes on the calling thread for kSortBySize).
void SortTracks(Playlist& playlist, int key, bool ascending);

// The same sort in the background: the keys are read now, compared on a
// thread, and the new order applied by FinishTrackSorts in a later frame. A
// request replaces a sort of the same playlist still running. When rows were
// added, removed or moved meanwhile, the sort starts again over the rows then
// there; a closed playlist's sort is dropped.
void RequestTrackSort(Playlist& playlist, int key, bool ascending);
bool TrackSortRunning(const Playlist& playlist);
// Once per frame: applies the sorts that finished to those of playlists they
// belong to.
void FinishTrackSorts(const std::vector<Playlist*>& playlists);

// The "Seřadit skladby" submenu (disabled below two tracks). ui may be null;
// when given, a finished sort closes the popup window.
void DrawSortDialog(Playlist& playlist, AppUiState* ui);

} // namespace ui
