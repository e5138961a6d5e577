#pragma once

#include <imgui.h>

struct AppUiState;
struct MeasurementSettings;
namespace audio {
class MeasurementService;
}

namespace ui {

// The sound-level read-out: the chosen metric's value over a caption with its name and unit, on a background (or in a
// text colour) that turns green, yellow or red at the three thresholds of the measurement settings. UI thread.

// The measurement service the player pane reads; set by the process at start-up, null when there is none.
void SetMeasureService(const audio::MeasurementService* service);

struct MeasureFieldColors {
    ImU32 background;
    ImU32 text;
};
// Colours for a value (valid = the source delivers and the value is a number).
MeasureFieldColors MeasureFieldColorsFor(const MeasurementSettings& settings, bool valid, double value);

// Draws the field at a screen position; resets an out-of-range mainMetric to 0. font null = the current font. Returns
// true when hovered and the right mouse button was released this frame. A null service shows "--".
bool DrawSkinMeasureField(ImVec2 topLeft, ImVec2 size, const audio::MeasurementService* service,
                          MeasurementSettings& settings, ImFont* font);
// The player pane's field at the cursor: the field with the large font and, on a right click, the popup that picks
// the displayed metric.
void DrawMeasureField(AppUiState& ui, ImVec2 size);
// The displayed-metric popup's content.
void DrawMeasureMetricMenu(AppUiState& ui);

} // namespace ui
