#pragma once

#include "audio/engine/file_look_worker.h"

#include <imgui.h>

struct AppUiState;

// Pieces of the theme section apart from drawing. UI thread only.
namespace ui {

// Each of the red, green and blue bytes c of a packed colour becomes
// (int)(c * (1 - f) + f * v); alpha stays.
ImU32 LerpColorChannels(ImU32 colour, float f, float v);

// Targets of the screen eyedropper that the theme section asks the frame
// body for (AppUiState::paletteEyedropperTarget): a palette colour 0..24, or
// a playlist-tab preset kEyedropperTabPreset + index.
constexpr int kEyedropperTabPreset = 100;
// Stores a picked colour into its target; an unknown target changes nothing.
void StorePickedColor(AppUiState& ui, int target, const float rgb[3]);

namespace settings {
// Replaces the look at the skin editor beside the program (tests: an editor
// that is there, missing, or a folder that does not answer); empty restores
// it. The skins page asks it again from its next frame.
void SetSkinEditorLookForTesting(FileLookWorker::Look look);
} // namespace settings

} // namespace ui
