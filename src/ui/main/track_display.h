#pragma once

#include <string>

struct AppUiState;
struct PlaylistTrack;

namespace ui {

// The name shown for a track wherever the interface names one: with the
// file-names setting its file name (radio, receiver and live items keep their
// title-based label), otherwise its title text. UI thread.
std::string TrackDisplayName(const PlaylistTrack& track, const AppUiState& ui);

} // namespace ui
