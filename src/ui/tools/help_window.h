#pragma once

#include <imgui.h>
#include <span>

struct AppUiState;
namespace platform {
class GuiWindow;
}

// The built-in user guide: a sidebar of numbered chapters, the chosen chapter's title, an optional drawn
// illustration and its paragraphs, and buttons to step through the chapters. The illustrations are drawn with the
// current palette's colours and the main window's own icon buttons, glyphs and fade curves, so they match what the
// user sees. All texts are Czech and pass through Translate when drawn. UI thread only.
namespace ui {

struct HelpChapter {
    const char* title;
    int illustration; // 0 none, 1 main-window sketch, 2 transport, 3 waveform, 4 track marks, 5 fade shapes, 6 palette
    std::span<const char* const> paragraphs;
};

// The 24 chapters in order.
std::span<const HelpChapter> HelpChapters();

// The chapter shown (0-based), one for the process, kept across closing and reopening; not saved.
int& HelpChapterIndex();

// One frame of the window; "Zavřít" sets the window's close request, as its close box does.
void DrawHelpWindow(AppUiState& ui, platform::GuiWindow& window);

// Illustration 1..6 at the cursor, followed by an 8-pixel gap; 0 draws nothing.
void DrawHelpIllustration(int kind);
// A full-width box of the given height (panelBg, border outline) placed in the layout; returns its inner rectangle
// (inset 8 on every side) as min and max.
void HelpPictureFrame(float height, ImVec2& innerMin, ImVec2& innerMax);
// One band of a layout sketch at y across [x0, x1]: windowBg scaled by brightness, the translated label centred
// (never closer than 3 pixels to its left edge); y moves down by height + 4.
void HelpLayoutBand(float x0, float x1, float& y, float height, const char* label, float brightness);

// Where the last frame put its step buttons (window pixels) and what they showed, for the window tests.
struct HelpWindowLayout {
    ImVec2 prevMin, prevMax, nextMin, nextMax;
    bool prevEnabled = false, nextEnabled = false;
    int chapter = 0;
    char counter[24] = {};
};
const HelpWindowLayout& LastHelpWindowLayout();

} // namespace ui
