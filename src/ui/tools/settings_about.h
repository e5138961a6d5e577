#pragma once

#include <string>

struct AppUiState;

// Support tools of the developer section and the text viewer of the about
// section. UI thread only.
namespace ui {

// The log's last bytes (0: the whole log) written as a file called name next to the log, for the clipboard: its path
// and size, or the status text that says why not (translated). Reads and writes files: not on the interface thread.
struct LogSnapshot {
    std::string path;
    size_t bytes = 0;
    std::string failure;
};
LogSnapshot WriteLogSnapshot(long long bytes, const char* name);
// Puts the snapshot's file on the clipboard (interface thread); returns the status text shown under the buttons.
std::string OfferLogSnapshot(const LogSnapshot& snapshot, const char* name);

// Opens the popup id; fills the text cache from the resource file first while
// it is empty (a missing resource opens the viewer empty and is read again at
// the next opening).
void OpenTextViewer(const char* popupId, std::string& cache, const char* resourceName);
// The viewer popup while it is open: title, the text in a scrolling box,
// "Zavřít" (or Escape) and "Kopírovat vše".
void DrawTextViewer(AppUiState& ui, const char* popupId, const char* title, const std::string& text);

} // namespace ui
