#pragma once

struct AppUiState;

namespace ui {

// Tells the user once that state.json was damaged and put aside: while
// AppUiState::stateFileDamagedNotice holds the name it was given, a modal
// dialog shows it; "OK" clears the notice. Called inside the main window's
// host window every frame. UI thread.
void DrawStateFileNotice(AppUiState& ui);

// The notice's sentence (untranslated): what the user has now, the copy of the last good start or the defaults.
const char* StateFileNoticeText(bool lastGoodLoaded);

} // namespace ui
