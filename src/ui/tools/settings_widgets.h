#pragma once

#include <imgui.h>
#include <string>

// The small building blocks every section of the settings window uses:
// translated headings, dimmed explanations, tooltips, and the sliders that
// return to their default on a double click. They draw into the current
// ImGui window. UI thread only.
namespace ui::settings {

// The translated text as a heading line, wrapped at the window's edge.
void Heading(const char* czech);
// The translated text in the disabled-text colour, wrapped at the window's edge.
void Dimmed(const char* czech);
// The translated text as the tooltip of the item just drawn, while it is hovered.
void Tip(const char* czech);
// Spacing, separator, spacing: the gap between two groups of a section.
void GroupGap();

// Layout within the width of the window (the settings window may be as
// narrow as its default 705 pixels; nothing may reach past its right edge).
// Keeps the next item on the line of the last one when an item width pixels
// wide still fits there, else lets it start a new line.
void SameLineIfFits(float width);
// The given (already translated) small button or button, beside the last
// item when it fits there, else on a new line. True when clicked.
bool SmallButtonBeside(const char* label);
bool ButtonBeside(const char* label);
// Narrows the next item (to no less than six font heights) so that its frame
// and its label (the text before "##") fit in the rest of the line. Keeps a
// width set before for the item when that fits.
void FitNextItemToLabel(const char* label);

// A float slider with the translated label. A left double click on it sets
// the default and holds it there for the rest of that press (the drag the
// double click starts does not move it); the latch lives in the window's
// state storage under skipId. True when the value changed or the reset
// fired in this frame.
bool SliderWithReset(const char* czechLabel, float* value, float lo, float hi, const char* format, float defaultValue,
                     const char* skipId);

// Colour controls without numeric inputs, with the picker's hue bar; the
// RGBA one has an alpha bar. True on a change.
bool ColorRgb(const char* czechLabel, float rgb[3]);
bool ColorRgba(const char* czechLabel, float rgba[4]);

// An RGBA control 260 pixels wide with an alpha bar editing a packed colour
// (red in the lowest byte); the colour is written back only on a change.
bool EditPackedColor(const char* czechLabel, unsigned int& packed);

// Edits text through a buffer of bufferSize bytes: the current value is
// copied in (cut to fit on a UTF-8 boundary) and every edit replaces it.
bool InputString(const char* czechLabel, std::string& value, size_t bufferSize, ImGuiInputTextFlags flags = 0);

} // namespace ui::settings
