#pragma once

// The texts a window's frame drew, read back from its ImGui draw data, and the map of them that a test asks for.
//
// With the environment variable ULVO_DRAWN_TEXT set to a file path, every window's frames are read for the texts
// they show and the file lists, for each visible window, every line of text with its rectangle in screen pixels: a
// test that drives the real program with the user's own input (tests/app/clickthrough) reads there where an entry
// is before it clicks it, instead of guessing pixels. Without the variable nothing is read and nothing written.
//
// The file is rewritten whole (a temporary file renamed over it) by a thread of its own whenever what it would say
// changed; its lines, fields separated by tabs:
//   window <name> <x11 window id> <x> <y> <width> <height> <title>   (the client area in screen pixels)
//   text <x0> <y0> <x1> <y1> <text>                                   (screen pixels; belongs to the window above)
//   item <x0> <y0> <x1> <y1> <name>                                   (a control without a text, see NoteDrawnItem)
// Texts come in the order they were drawn, so of two texts at one place the later one is on top.
//
// UI thread only, except the writer thread, which only writes the file.

#include <imgui.h>
#include <string>
#include <vector>

namespace platform {

// One line of text as drawn: its characters (UTF-8; the spaces between words as the font's spacing shows them) and
// the rectangle it takes, from the first character's pen position to the last one's advance, one line high, in the
// draw data's coordinates.
struct DrawnText {
    std::string text;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The texts the draw data shows with the atlas's glyphs: glyph quads are recognised by their texture coordinates,
// and glyphs that follow one another on one line at one size (with the spacing of zero to three spaces between
// them) make one text. Glyphs outside their command's clip rectangle are left out, and so are glyphs the clip
// rectangle cut (a text partly scrolled away ends there).
std::vector<DrawnText> ReadDrawnText(const ImDrawData& data, const ImFontAtlas& atlas);

// A control that shows no text of its own (a drag handle) listed under its name, with the rectangle of the item
// drawn last in the current ImGui context; a name such as "##detach_handle" never clashes with a drawn text. Does
// nothing without ULVO_DRAWN_TEXT.
void NoteDrawnItem(const char* name);

// True when ULVO_DRAWN_TEXT names a file.
bool DrawnTextMapEnabled();
// A window's texts of its latest frame, with the window's name, X11 id, client rectangle on the screen and title;
// key identifies the window. Replaces what the window published before.
void PublishDrawnText(const void* key, const std::string& name, unsigned long xid, int x, int y, int width, int height,
                      const std::string& title, const std::vector<DrawnText>& texts);
// The items noted in the ImGui context since the last call (in its coordinates); they are forgotten there.
std::vector<DrawnText> TakeDrawnItems(const ImGuiContext* context);
// The window is hidden or gone: its texts leave the map.
void ForgetDrawnText(const void* key);

} // namespace platform
