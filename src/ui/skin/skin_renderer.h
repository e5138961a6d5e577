#pragma once

#include "ui/skin/skin_document.h"

#include <imgui.h>
#include <string>

struct AppUiState;
class Playlist;

// The pieces of the skin renderer (SkinDocument::render draws a whole skin
// with them). Each draws into the current window's draw list at screen
// positions. playlist is null unless the skin is drawn live; live controls act
// on that playlist only. Without live or preview they draw the editor's grey
// design placeholders. UI thread only.
namespace ui {

class BindingRegistry;

// The text shown for element.value: a text binding as it is; a number as
// "m:ss" (format "mmss"), "%.0f" ("int") or "%.1f"; a flag as "1"/"0"; empty
// when no binding carries the name.
std::string FormatBoundValue(const BindingRegistry& bindings, const SkinElement& element);

// element.text centred in its rectangle at the element's font size.
void DrawSkinElementText(const SkinElement& element, ImVec2 topLeft);
// A design placeholder with a caption.
void DrawSkinCaption(ImVec2 topLeft, ImVec2 size, const char* caption);

// The linear-gain fader; live, holding it sets the playlist's volume.
void DrawSkinFader(ImVec2 topLeft, ImVec2 size, Playlist* playlist, bool live, bool preview);
// 24 segments of the playlist's output level.
void DrawSkinVuMeter(ImVec2 topLeft, ImVec2 size, Playlist* playlist, bool live, bool preview);
// The current track's waveform with its progress. Live, a press and drag
// shows where the track will go and the seek happens once, on release, and
// never while the playlist's seek lock is on.
void DrawSkinWaveform(ImVec2 topLeft, ImVec2 size, Playlist* playlist, bool live, bool preview);
// The playlist's tracks; a click plays one.
void DrawSkinTrackList(ImVec2 topLeft, ImVec2 size, Playlist* playlist, bool live, bool preview, const AppUiState* ui);

// Sample values for the editor's preview: times 65/214/149 s, volume 0.7, sound
// level 72.5, playing, and a sample title. No actions.
void BuildPreviewBindings(BindingRegistry& registry);

} // namespace ui
