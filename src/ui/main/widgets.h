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
// empty for a width <= 0 or narrower than "..." itself. Only the beginning
// that can show is measured: a text of any length costs what a short one does.
std::string EllipsizeToWidth(const std::string& text, float maxWidth);

// The text broken into lines of at most width pixels in the current font, keeping its own line breaks: only at
// spaces (dropped at the break) and after a path separator, so a file name such as "25.wav" stays whole; a word
// wider than the width alone is broken between characters. fontSize: the size in pixels the text will show at (0:
// the current font size).
std::string WrapToWidth(const std::string& text, float width, float fontSize = 0.0f);

// The width to give an InputFloat with its step buttons (SetNextItemWidth) so that widest, the longest value it
// shows with its unit ("10.00 s"), fits in its field whole, in the current font and style.
float StepFieldWidth(const char* widest);

// Group position of an icon button: which corners are rounded.
enum IconButtonGroup { kIconAlone = 0, kIconLeftEnd = 1, kIconMiddle = 2, kIconRightEnd = 3 };

// A drawn button with one of the sixteen vector icons (0 previous, 1 play,
// 2 pause, 3 stop, 4 next, 5 loop, 6 shuffle, 7 back 5 s, 8 forward 5 s,
// 9-11 end-of-track modes, 12 crossfade, 13 seek lock, 14 playlist,
// 15 sampler) in the Graphite or the classic look. fill and mark are packed
// colours, 0 for none. True when clicked this frame.
bool IconButton(const char* id, int icon, ImVec2 size, bool on, int group = kIconAlone, ImU32 fill = 0, ImU32 mark = 0,
                bool markRight = false, bool loopOne = false);
// Selects the alternative drawings of the play and pause icons.
void SetAltTransportIcons(bool alternative);

// The font (null: the current one) at size pixels for the life of the scope:
// pushes it and scales the current window's font to that size.
class FontSizeScope {
public:
    FontSizeScope(ImFont* font, float size);
    ~FontSizeScope();
    FontSizeScope(const FontSizeScope&) = delete;
    FontSizeScope& operator=(const FontSizeScope&) = delete;

private:
    bool pushed_ = false;
    float savedScale_ = 1.0f;
};

// The fade-shape list of a popup: six shapes with a preview curve each.
// *chosen (may be null) receives the shape clicked this frame, else current.
void FadeShapePicker(int current, bool fadeOut, int* chosen);
// One row of the picker: the selectable "##fopt" (210 x 26, true when clicked), the preview of the shape, the label
// (untranslated; shown translated) and a tick when selected.
bool DrawFadeShapeRow(int shape, const char* label, bool selected, bool fadeOut);
// The 40 x 20 preview of a fade shape with its top-left corner at box.
void DrawFadeCurve(ImDrawList* dl, ImVec2 box, int shape, bool fadeOut);
// The value 0..1 of fade shape 0..5 at f (0..1).
float FadeShapeValue(int shape, float f);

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
// min..max given in client coordinates of the current context's OS window
// (found through the context's io.UserData; without one the coordinates are taken as
// they are). The content replaces any pending one.
void OpenAnchoredPopup(AppUiState& ui, ImVec2 min, ImVec2 max, std::function<void()> content, bool closeOnDeactivate);

} // namespace ui
