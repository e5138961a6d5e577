#pragma once

#include <cstdint>
#include <vector>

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
// Entries of parts the player does not have yet (the file properties dialog)
// are shown disabled. Entries for "the selected tracks"
// act on TargetRows. UI thread only.
namespace ui {

// One frame of the menu. A playlist no longer in the player, or a row outside
// its tracks, closes the popup instead.
void DrawTrackMenu(Playlist* playlist, AppUiState& ui, int row, Player& player);

// Whether the last frame of the menu showed a line saying that something is still being looked up (the file's audio
// streams or subtitles, whether an ffmpeg program is there): entries below it move up when the answer comes.
bool TrackMenuShowsLookup();

// Opens the menu for the row in the popup window at the mouse position.
void OpenTrackMenu(Player& player, Playlist& playlist, AppUiState& ui, int row);

// The transition pickers of the picture entries, drawn inside an open menu:
// one submenu per transition category (0..7) holding its types in type order,
// each in an id scope of its number; types 27 and 28 never, type 0 (the cut)
// only with includeCut, type 17 only with includeStinger. targets are the
// pictures the choice applies to.
// Check boxes showing the bits of mask (the clicked picture's random set); a
// toggle flips that type's bit in the random set of every target picture
// (each keeps its own set) and leaves only types that may be chosen at random.
void RandomTransitionMenus(Playlist& playlist, const std::vector<int>& targets, uint64_t mask, bool includeCut,
                           bool includeStinger);
// Items, the one of type checked; a choice gives every target picture that
// type with lengthMs as its transition length.
void TransitionTypeMenus(Playlist& playlist, const std::vector<int>& targets, int type, int lengthMs, bool includeCut,
                         bool includeStinger);

} // namespace ui
