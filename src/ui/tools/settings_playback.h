#pragma once

#include "net/emby/emby_quality.h"

#include <string>

struct AppUiState;

// Pieces of the playback section apart from drawing. UI thread only.
namespace ui {

// One entry of the media-server stream quality list (net/emby/emby_quality.h).
using EmbyQualityEntry = net::EmbyQualityStep;
const EmbyQualityEntry* EmbyQualityList(int& count);
// The index of the entry the combo shows for the stored pair: the first with
// both values equal, else the first with the rate equal; -1 ("vlastní") when none.
int EmbyQualityPreview(int kbps, int height);

} // namespace ui
