#pragma once

// Frame functions of the windows this shell draws itself. Each begins its
// window's frame, styles it with the palette and the border setting, draws
// the content through DrawGuarded, ends the frame and presents; an empty
// window slot or a frame that cannot begin draws nothing. UI thread only.

#include "app/guarded_draw.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"

#include <imgui.h>
#include <memory>

struct FrameContext;

// What every window of the program shows where nothing is drawn.
inline constexpr float kWindowClearColor[4] = {0.10f, 0.10f, 0.12f, 1.0f};

// How a window styles its border: tool windows keep the rounded corners and
// follow the border setting; picture windows have square corners and show
// the border only outside full-window mode.
enum class BorderMode { Tool = 0, Picture = 1 };

// What one pass of a frame did: whether its content completed, and whether its layout stays as it is in the next
// frame (false: something measured in this pass moves it, and the pass is drawn again before it is shown).
struct FramePass {
    bool drawn = true;
    bool settled = true;
};

// How many times a frame is drawn at most before it is shown: a layout that never settles still shows.
inline constexpr int kSettlePasses = 3;

// One frame of the window, shown laid out as the frame after it, which takes the clicks aimed at its picture: a pass
// whose layout moves once measured is ended unshown (GuiWindow::discardFrame) and drawn again at once, up to
// maxPasses passes. Such a pass is the first frame of the window's ImGui context (its tab bars, tables and child
// areas start from guesses and are laid out as they are first seen), one that changed the font scale (the next frame
// is laid out at the new size), and one whose FramePass says it is not settled. The input waiting stays for the pass
// that is shown. pass() draws the whole content, palette and border included. Returns whether the shown pass drew;
// false with nothing drawn when the frame cannot begin. A slow frame may stay on screen for seconds.
template <class Pass> bool DrawSettledFrame(platform::GuiWindow& window, int maxPasses, Pass&& pass) {
    for (int n = 0;; ++n) {
        if (!window.beginFrame(n == 0)) return false;
        const float scale = ImGui::GetIO().FontGlobalScale;
        const FramePass done = pass();
        const bool moves = ImGui::GetFrameCount() <= 1 || ImGui::GetIO().FontGlobalScale != scale || !done.settled;
        if (!done.drawn || !moves || n + 1 >= maxPasses) {
            window.endFrame(kWindowClearColor);
            return done.drawn;
        }
        window.discardFrame();
    }
}

// The frame function of one window slot: nothing for an empty slot or a
// frame that cannot begin; otherwise palette, border, body through
// DrawGuarded under label, end of frame and present. A tool window's frame is
// shown settled (DrawSettledFrame); a picture window's is drawn once.
// timingName (a literal or null) times the guarded call to the end of the
// frame; a failed body writes the skipped-frame line. Returns whether the body
// completed.
template <class Body>
bool RunWindowFrame(std::unique_ptr<platform::GuiWindow>& slot, AppUiState& ui, const char* label, BorderMode border,
                    const char* timingName, Body&& body) {
    if (!slot) return false;
    std::unique_ptr<platform::TimingScope> timing;
    return DrawSettledFrame(*slot, border == BorderMode::Tool ? kSettlePasses : 1, [&] {
        ui::ApplyPalette(ui.palette);
        if (border == BorderMode::Picture)
            ui::ApplyWindowBorder(ui.experimentalBorders && !slot->fullWindow, ui.borderColor, true);
        else
            ui::ApplyWindowBorder(ui.experimentalBorders, ui.borderColor, false);
        if (timingName && !timing) timing = std::make_unique<platform::TimingScope>(timingName);
        const bool drawn = DrawGuarded(label, body);
        if (!drawn) WriteSkippedFrameLine(label);
        return FramePass{drawn};
    });
}

// The main window. Sets *ctx.passOk to true when the frame began and to false
// when its content failed (the main loop counts such passes); the first call
// of the process is traced as "prvni snimek". Without working audio it draws
// only the error window.
void DrawMainWindowFrame(FrameContext& ctx);

// The detached playlist window, when its slot holds one.
void DrawPlaylistWindowFrame(FrameContext& ctx);
