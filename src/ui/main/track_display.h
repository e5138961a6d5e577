#pragma once

#include "audio/engine/playlist_track.h"
#include "net/http_open.h"

#include <functional>
#include <imgui.h>
#include <string>
#include <vector>

class Player;
class Playlist;
struct AppUiState;
struct KeyShortcut;

// Small helpers shared by the track table, its menus and dialogs, and by other
// windows that show tracks or take addresses: search folding, cell texts,
// address checks, the rows an action applies to, and copying or removing
// those rows. Texts are UTF-8. None keeps state; UI thread unless noted (the
// pure text functions may be called from any thread). Rows are indices into
// a playlist's tracks, -1 for none; rows outside the list are skipped.
namespace ui {

// Text and search.

// Lower-cased, accent-free form of a UTF-8 text for comparisons that ignore
// case and accents (Latin-1 and Latin Extended-A letters fold to their base
// letter; ß, Æ, Œ and Ĳ become two letters). Other characters pass through
// byte for byte; a sequence cut short by the end of the text ends the result.
std::string FoldForSearch(const std::string& text);
// True when foldedQuery is empty or occurs in the folded display name of the row.
bool TrackMatchesSearch(const Playlist& playlist, const AppUiState& ui, int row, const std::string& foldedQuery);
// The first row from start in steps of step (+1 or -1) that matches, without
// wrapping; -1 when none.
int FindNextMatch(const Playlist& playlist, const AppUiState& ui, const std::string& foldedQuery, int start, int step);
// The name shown for a track: its file name (or a network item's label) with
// showFileNamesInPlaylist, else its title text; always on one line (OneLineText).
std::string TrackDisplayName(const PlaylistTrack& track, const AppUiState& ui);
// A name (UTF-8) as it is drawn in a row: control characters, which a file
// name or a tag may hold, become a visible mark ("↵" for a line break, "□"
// for any other), so a name never breaks its line; everything else stays.
std::string OneLineText(const std::string& text);
// What follows the last "/" or "\" of a path (the whole path without either).
using ::FileNameFromPath;

// Cell texts.

// "h:mm:ss" (FormatTimeHms) with withHours, else "m:ss" (FormatTimeMinSec).
std::string FormatDuration(double seconds, bool withHours);
// "%d:%02d:%02d" of the whole seconds (rounded half up, negative as 0).
std::string FormatTimeHms(double seconds);
// The format column: "RADIO", a stream's source ("STREAM" without one), the
// upper-cased extension of a file, or "?" when the name has none.
std::string TrackFormatText(const PlaylistTrack& track);
// The bitrate column: kb/s as "%d" (empty when unknown); for a WAV file its
// sample rate in kHz such as "44.1k", with isSampleRate set.
std::string TrackBitrateText(const PlaylistTrack& track, bool& isSampleRate);

// Addresses.

// The one check of an http or https address typed or stored anywhere: 7 to
// 2000 bytes, the scheme in any ASCII case, a host, no control bytes or
// blanks, valid UTF-8 (the network layer's check). Never throws.
using net::IsValidHttpUrl;
// The undecoded value of the query parameter name in the track's path
// (case-sensitive name); empty when absent, when the path has no query, or
// for a null or empty name.
std::string UrlQueryValue(const PlaylistTrack& track, const char* name);
// The "AudioStreamIndex" parameter as 0..4096, -1 when absent or malformed.
int UrlAudioStreamIndex(const PlaylistTrack& track);

// Rows and actions.

// The selection (in its stored order) when it holds two or more rows, else just row.
std::vector<int> TargetRows(const Playlist& playlist, int row);
// The paths of the target rows that are local files or non-live streams.
std::vector<std::string> TargetFilePaths(const Playlist& playlist, int row);
// Copies the row, or the whole selection (ascending) when the row is part of
// a selection of two or more, into target at insertAt (appended when
// negative), keeping their order. Nothing for null or identical playlists.
void CopyTracksToPlaylist(const Playlist* source, Playlist* target, int row, int insertAt);
// Removes the row, or every selected row (highest first) when two or more are selected.
void RemoveTargetTracks(Playlist& playlist, int row);
// Loads the row at once when the playlist is not started, else asks first
// (sets loadConfirmTrack for the track table's confirmation).
void RequestLoadTrack(Playlist& playlist, AppUiState& ui, int row);
// Whether the binding's key was pressed this frame (no repeat) with exactly
// its modifiers, outside text input and modal popups. Unbound keys never fire.
bool ShortcutPressed(const ImGuiIO& io, const KeyShortcut& binding);
// Opens content for the playlist in the popup window anchored at min..max
// (closing when it loses activation). Each frame the playlist is looked up
// in the player first: once it has been removed the popup closes instead of
// drawing, so no content touches a playlist that is gone.
void OpenPlaylistPopup(Player& player, AppUiState& ui, Playlist& playlist, ImVec2 min, ImVec2 max,
                       std::function<void(Playlist&)> content);

} // namespace ui
