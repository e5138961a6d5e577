#pragma once

#include <string>

struct AppUiState;

// Support tools of the developer section and the text viewer of the about
// section. UI thread only.
namespace ui {

// Writes the log's last bytes (0: the whole log) as a file called name next to
// the log and puts that file on the clipboard; returns the status text shown
// under the buttons (translated).
std::string CopyLogSnapshotToClipboard(long long bytes, const char* name);

// Opens the popup id; fills the text cache from the resource file first while
// it is empty (a missing resource opens the viewer empty and is read again at
// the next opening).
void OpenTextViewer(const char* popupId, std::string& cache, const char* resourceName);
// The viewer popup while it is open: title, the text in a scrolling box,
// "Zavřít" (or Escape) and "Kopírovat vše".
void DrawTextViewer(AppUiState& ui, const char* popupId, const char* title, const std::string& text);

} // namespace ui
