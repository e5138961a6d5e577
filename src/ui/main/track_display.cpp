#include "ui/main/track_display.h"

#include "app/app_ui_state.h"
#include "audio/engine/playlist_track.h"

namespace ui {

std::string TrackDisplayName(const PlaylistTrack& track, const AppUiState& ui) {
    return ui.showFileNamesInPlaylist ? track.displayName() : track.titleText();
}

} // namespace ui
