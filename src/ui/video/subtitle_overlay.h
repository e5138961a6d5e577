#pragma once

#include "ui/state/app_ui_state.h"

#include <imgui.h>
#include <string>
#include <vector>

namespace platform {
class GuiWindow;
}

// Subtitle text over a video picture in the user's style (AppUiState::subtitleStyle): centred lines near the
// bottom (or top) edge, sized in percent of the picture height, with outline, shadow or a box. A font file the user
// named (an installed font's full path or bare file name) is loaded into the window's font atlas once; the interface
// library forbids changing the atlas inside a frame, so a wanted font is only noted during the frame and loaded by
// ApplySubtitleFontChanges between frames (the text waits for it; the application's font stands in for a font that
// cannot be loaded). UI thread only.
namespace ui {

// The font of the style for the current ImGui context: the loaded font, or null (not loaded yet, or unusable).
// loading, when given, tells whether the font is still to be loaded between frames.
ImFont* SubtitleFont(const SubtitleStyle& style, bool* loading = nullptr);
// Between frames of the window: loads the font its frames asked for and rebuilds the atlas. True when a font was
// loaded.
bool ApplySubtitleFontChanges(platform::GuiWindow& window);

// The layout of the overlay: text size, line height, the lines drawn and the top of the block.
struct SubtitleLayout {
    std::vector<std::string> lines;
    float size = 0, lineHeight = 0, top = 0;
};
// Empty lines for a picture of 8 px or less or an empty text.
SubtitleLayout LayoutSubtitles(float y, float height, float width, const std::string& text, const SubtitleStyle& st);

void DrawSubtitleOverlay(ImDrawList* list, float x, float y, float width, float height, const std::string& text,
                         const SubtitleStyle& style);

} // namespace ui
