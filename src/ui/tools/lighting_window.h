#pragma once

#include <functional>
#include <string>

class Player;
class Playlist;
struct AppUiState;
namespace platform {
class GuiWindow;
}

// The lighting operators' window: a large-print display for a second monitor with the wall clock, the title of the
// track on air, its elapsed and remaining time, its waveform (optionally a crop that scrolls with the play position)
// and the next track. It only shows: clicks never change the playback (the global shortcuts still work). Its look is
// AppUiState::lighting, its crop state the crop* fields of AppUiState. UI thread only; no threads of its own.
namespace ui {

// The playlist the window follows: the first non-parallel playlist carrying the active mark, else the selected one
// unless it is parallel; null when none.
Playlist* LightingPlaylist(Player& player, const AppUiState& ui);

// The part of the file the waveform may show ([lo, hi], fractions of the length) and the start and end markers
// (fractions, -1 none). With the hard start/end setting (trackStartMode 1) the track's offsets bound the region,
// otherwise they are markers. The whole file without a valid current track or a known length.
struct LightingRegion {
    float lo = 0.0f, hi = 1.0f;
    float startMark = -1.0f, endMark = -1.0f;
};
LightingRegion LightingRegionOf(const Playlist* playlist, const AppUiState& ui, double length);

// The crop, step by step (all fractions of the length). The smallest crop is 0.0008.
// A window of waveSpanSeconds around the play position, the cursor at waveCursorPosition of it.
void LightingFollowCrop(AppUiState& ui, const LightingRegion& region, float progress, double length);
// Once per frame before drawing: a new key (playlist, current track, playing) resets the crop (to the following
// window while the crop is on and the track plays with a known length, else the whole region); the crop is held
// inside the region; a playing track scrolls a crop that is on and not being panned.
void LightingUpdateCrop(AppUiState& ui, const Playlist* playlist, const LightingRegion& region, float progress,
                        double length, bool playing);
// A wheel step (up = zoom in) with the mouse at fraction mouse (0..1) of the widget: the point under the mouse stays.
void LightingZoomCrop(AppUiState& ui, const LightingRegion& region, float mouse, bool zoomIn);

// The text cut character by character from its end (never inside a UTF-8 sequence) until measure(text) <= room.
std::string CutTextToWidth(std::string text, float room, const std::function<float(const std::string&)>& measure);
// The remaining time shows red: a known length and at most 60 s left.
bool LightingRemainingAlert(double length, double remaining);
// The next-track line: "Další: (konec playlistu)", "Další: náhodně" or "Další: " + the next track's name (translated).
std::string LightingNextLine(const Playlist* playlist, const AppUiState& ui);

// One frame of the window in its own OS window.
void DrawLightingWindow(Player& player, AppUiState& ui, platform::GuiWindow& window);
// The crop popup's content for the values of the frame that opened it.
void DrawLightCropSettings(AppUiState& ui, double length, float lo, float hi, float progress);

// Where the last frame put its parts (screen pixels), for the window tests.
struct LightingLayout {
    std::string title, elapsed, remaining, next;
    bool remainingRed = false, clockDrawn = false;
    float waveMinX = 0, waveMinY = 0, waveMaxX = 0, waveMaxY = 0;
};
const LightingLayout& LastLightingLayout();

} // namespace ui
