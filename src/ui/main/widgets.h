#pragma once

#include <functional>
#include <imgui.h>
#include <string>

struct AppUiState;

// Shared immediate-mode widgets of the interface. They draw into the current
// ImGui window; colours are packed (red in the lowest byte). UI thread only.
namespace ui {

// Tooltip beside the mouse with the settings of SetTooltipStyle (printf style);
// callers call it while their item is hovered. Draws nothing when tooltips are off.
void Tooltip(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text at any pixel size from a baked font (ImGui 1.86 scales the baked glyphs).
ImVec2 SizedTextSize(ImFont* font, float size, const char* text);
void DrawSizedText(ImDrawList* drawList, ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* text);

// The text shortened with "..." to fit maxWidth pixels in the current font:
// empty for a width <= 0 or narrower than "..." itself.
std::string EllipsizeToWidth(const std::string& text, float maxWidth);

// R, G, B multiplied by factor and clamped to 0..255, alpha 255.
ImU32 ScaleColour(ImU32 colour, float factor);
// A line of thickness 2 with a filled head of length headLength at its end.
void DrawArrow(ImDrawList* drawList, ImU32 colour, ImVec2 from, ImVec2 to, float headLength);
// The small play triangle of the end-of-track icons.
void DrawPlayTriangle(ImDrawList* drawList, ImU32 colour, float cy, float r, float x);
// Track-table glyph 0..7 of size s at corner; nothing for other indices or s <= 0.
void DrawGlyph(ImDrawList* drawList, int glyph, ImVec2 corner, float s, ImU32 colour);
// Loading spinner turning with the interface clock.
void DrawSpinner(ImDrawList* drawList, ImVec2 centre, float radius, ImU32 colour, float thickness);

// Confirm/cancel pair with a keyboard choice; 0 nothing, 1 first, 2 second.
int YesNoButtons(const char* first, const char* second, float firstWidth, float secondWidth);

// Hands content to the popup window, anchored below (or above) the rectangle
// min..max given in client coordinates of the current window's OS window.
// clientOriginX/Y is that window's client origin on screen.
void OpenAnchoredPopup(AppUiState& ui, ImVec2 min, ImVec2 max, std::function<void()> content, bool closeOnDeactivate,
                       int clientOriginX = 0, int clientOriginY = 0);

} // namespace ui
