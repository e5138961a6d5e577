#pragma once

#include <imgui.h>
#include <string>

namespace ui {

// Glyph ranges of every font the program loads: the Latin letters (all Czech ones), typographic punctuation,
// currency signs, a few signs names carry (trade mark, minus, stars, notes), arrows, geometric shapes and the
// replacement character. Zero-terminated pairs, valid for the life of the process.
const ImWchar* InterfaceGlyphRanges();

// Adds the face at path to atlas at size pixels with the ranges above, and merges into it the glyphs it lacks from
// DejaVu Sans (its bold face with bold), which has nearly all of them; the face's own glyphs stay. Null when the
// file cannot be read (nothing is added then).
ImFont* AddFontWithFallback(ImFontAtlas& atlas, const std::string& path, float size, bool bold);

// Interface font sizes in pixels.
constexpr float kInterfaceFontSize = 17.0f;
constexpr float kLargeBoldFontSize = 26.0f;

// Adds the fonts to the current ImGui context's atlas, in this order: the
// interface face at 17 px (ImGui's built-in font when no face is installed),
// its bold face at 26 px (the result), the bold face at 17 px; with brand
// fonts also Roboto Regular and Bold at ten sizes each. Each with the
// fallback glyphs of AddFontWithFallback. Returns the bold
// 26 px font, or null when no bold face is installed. UI thread, with the
// window's context current, before its first frame.
ImFont* LoadFonts(bool withBrandFonts);

// The interface fonts of LoadFonts(false) for count windows to come, made ready on a thread of its own: the font
// files read, the glyphs rasterised and the pixels a window uploads worked out, while the interface thread does
// other work (the window system's start, a window's first frame).
void PrepareInterfaceFonts(int count);
// Gives the current ImGui context, just made and still without fonts, the interface fonts of LoadFonts(false):
// the next of those PrepareInterfaceFonts made ready (with waitForPrepared, waiting for one still being made), else
// loaded here. Returns the bold 26 px font, or null when no bold face is installed. UI thread, before the window's
// first frame.
ImFont* UseInterfaceFonts(bool waitForPrepared);

// Folder holding Roboto-Regular.ttf for the brand fonts: assets/fonts beside
// the program, the same two levels up (a build tree), else the folder of the
// installed Roboto package. Empty when none exists.
std::string FindFontsFolder();

// Where LoadFonts reports (one text per call); null drops the reports.
using FontLogCallback = void (*)(const char* text);
void SetFontLogCallback(FontLogCallback callback);

} // namespace ui
