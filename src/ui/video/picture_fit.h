#pragma once

#include "ui/state/app_ui_state.h"

#include <imgui.h>
#include <string>

// How a video picture is placed in its window, and the per-film settings behind it: keep the film's aspect or fill
// the window; with the aspect kept fit the whole picture, fill the area or show it pixel for pixel; on top of that a
// horizontal and a vertical zoom. The settings of each film live in AppUiState (videoPicture, keyed by the film
// key), the defaults beside them. UI thread only; pure apart from the ImGui drawing functions.
namespace video {
// fit (0 whole picture, 1 fill the area, 2 stretch, 3 no scaling; used only with keepAspect), zoomX, zoomY
// (effective 0.1 .. 4), keepAspect.
using PictureSettings = ::VideoPictureSettings;
} // namespace video

namespace ui {

// Where the picture goes: screen pixels; overflow = the picture is larger than the area (the caller clips).
struct PictureRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool overflow = false;
};

// The key of a film's settings: an http(s) address without its query (so one film keeps one entry across session
// parameters), any other path as it is.
std::string FilmSettingsKey(const std::string& path);
video::PictureSettings LookupPictureSettings(const AppUiState& ui, const std::string& key);
void StorePictureSettings(AppUiState& ui, const std::string& key, const video::PictureSettings& settings);

// The placement rule. aspect <= 0 counts as 1; pictureWidth 0 = unknown; pictureHeight does not enter the rule.
PictureRect FitPictureRect(ImVec2 areaPos, ImVec2 areaSize, float aspect, int pictureWidth, int pictureHeight,
                           const video::PictureSettings& settings);

// The submenu "Přizpůsobení obrazu", drawn inside an open context menu; stores changes for the key.
void DrawPictureFitMenu(AppUiState& ui, const std::string& key);
// Alt+arrow keys change the zoom by 0.01 a press; true when something changed.
bool HandleZoomKeys(video::PictureSettings& settings);
// Seconds on a clock common to every window. Each window's ImGui time starts again at 0 when the window is made,
// so a read-out deadline kept beyond one window (the main picture window and its control copy share one) is set
// on this clock.
double ZoomOverlayClock();
// The zoom read-out at the window's corner until `until` (ZoomOverlayClock).
void DrawZoomOverlay(const video::PictureSettings& settings, double until);

} // namespace ui
