#pragma once

#include <string>

struct AppUiState;

// Pieces of the playback section apart from drawing. UI thread only.
namespace ui {

// One entry of the media-server stream quality list.
struct EmbyQualityEntry {
    const char* label; // Czech
    int kbps;          // -1 automatic, 0 the unchanged source file
    int height;        // 0 = no limit
};
const EmbyQualityEntry* EmbyQualityList(int& count);
// The index of the entry the combo shows for the stored pair: the first with
// both values equal, else the first with the rate equal; -1 ("vlastní") when none.
int EmbyQualityPreview(int kbps, int height);

} // namespace ui
