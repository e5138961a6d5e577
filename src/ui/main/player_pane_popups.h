#pragma once

#include <imgui.h>

class Playlist;
struct AppUiState;

// Contents of the player pane's option popups, drawn every frame by the popup
// window while it shows them. Each edits members of the playlist (or of the
// interface state) in place, so a change takes effect during a drag and
// nothing is applied on close. A null playlist draws nothing; track indices
// are checked against the track list. Sliders keep a typed-in or stored value
// outside their range; a double click resets them to the new-playlist default.
// UI thread only, inside an ImGui frame.
namespace ui {

// Crossfade length, curve, video and manual-switch options.
void DrawCrossfadePopup(Playlist* playlist);
// Leading-silence skip, the shared silence threshold and the play fade-in.
void DrawStartPopup(Playlist* playlist);
// Follow-active-track (global) and the seek crossfade.
void DrawPlayPopup(Playlist* playlist, AppUiState& ui);
// Stop fade-out (whole playlist / per track), its length and shape, second
// press and skip-to-next.
void DrawStopPopup(Playlist* playlist);
// Trailing-silence end, its window, the shared threshold and the end fade-out.
void DrawEndPopup(Playlist* playlist);
// Shuffle without repeats.
void DrawShufflePopup(Playlist* playlist);
// Volume linked across all playlists (global).
void DrawCommonVolumePopup(AppUiState& ui);
// Fade-in or fade-out shape of one track.
void DrawTrackFadeShapePopup(Playlist* playlist, int track, bool fadeOut);
// Start and end cue marks at fraction of a track of the given length.
void DrawCueMarkMenu(Playlist* playlist, int track, double length, double fraction);

// One selectable row of a crossfade curve with its preview; clicking stores
// curve into *chosen.
void CrossfadeCurveOption(const char* label, int curve, int* chosen);
// The outgoing and incoming gain of a curve in a box.
void DrawCrossfadeCurvePreview(ImDrawList* drawList, ImVec2 topLeft, ImVec2 size, int curve);
// A checkbox in the popups' own colours; true when clicked.
bool OptionCheckbox(const char* label, bool* value);

} // namespace ui
