#pragma once

#include <imgui.h>

struct AppUiState;

// The palette inspector: while it is on, the main window's drawing code registers the screen rectangles it paints
// with the name of the palette key whose colour it uses; after the frame the inspector outlines the smallest
// registered rectangle under the mouse, labels it with the key's (translated) Czech label, and a click picks that key
// for the settings window's palette editor (AppUiState::inspectedPaletteKey, an index of ui::PaletteKeys).
// One process-wide registry rebuilt every frame. UI thread only.
namespace ui {

// One registered rectangle (screen pixels). key and note are literals of the registering code (not owned): a palette
// key name such as "panelBg", and a Czech note for a surface no palette colour paints; either may be null.
struct InspectorRegion {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    const char* key = nullptr;
    const char* note = nullptr;
};

// Starts a frame: switches collection on or off and empties the region list.
void InspectorBeginFrame(bool on);
// Whether regions are collected this frame (for callers that must measure before registering).
bool InspectorIsOn();
// Records a rectangle; ignored while the inspector is off (costs one test then) and for empty rectangles.
void InspectorAddRegion(ImVec2 min, ImVec2 max, const char* key, const char* note = nullptr);
// The smallest region whose closed rectangle holds the point (of equal areas the first registered); -1 none.
int InspectorHitTest(ImVec2 point);
// The region list of this frame (tests).
const ImVector<InspectorRegion>& InspectorRegions();
// The text the inspector shows for a region: the key's label, else its note, else "(barvu neřídí paleta)";
// translated. *keyIndex (may be null) receives the key's index or -1.
const char* InspectorLabel(const InspectorRegion& region, int* keyIndex);
// The top of the label of a region for a text of the given height: 8 pixels plus the text height above the region,
// or 4 pixels below it when that would be above y = 2.
float InspectorLabelTop(const InspectorRegion& region, float textHeight);
// Outlines and labels the region under the mouse on the foreground draw list; a left click over a region picks its
// key (when it has one) and returns true.
bool DrawPaletteInspector(AppUiState& ui);

} // namespace ui
