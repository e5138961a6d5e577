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

#include <memory>

struct FrameContext;

// What every window of the program shows where nothing is drawn.
inline constexpr float kWindowClearColor[4] = {0.10f, 0.10f, 0.12f, 1.0f};

// How a window styles its border: tool windows keep the rounded corners and
// follow the border setting; picture windows have square corners and show
// the border only outside full-window mode.
enum class BorderMode { Tool = 0, Picture = 1 };

// The frame function of one window slot: nothing for an empty slot or a
// frame that cannot begin; otherwise palette, border, body through
// DrawGuarded under label, end of frame and present. timingName (a literal or
// null) times the guarded call to the end of the frame; a failed body writes
// the skipped-frame line. Returns whether the body completed.
template <class Body>
bool RunWindowFrame(std::unique_ptr<platform::GuiWindow>& slot, AppUiState& ui, const char* label, BorderMode border,
                    const char* timingName, Body&& body) {
    if (!slot || !slot->beginFrame()) return false;
    ui::ApplyPalette(ui.palette);
    if (border == BorderMode::Picture)
        ui::ApplyWindowBorder(ui.experimentalBorders && !slot->fullWindow, ui.borderColor, true);
    else
        ui::ApplyWindowBorder(ui.experimentalBorders, ui.borderColor, false);
    std::unique_ptr<platform::TimingScope> timing;
    if (timingName) timing = std::make_unique<platform::TimingScope>(timingName);
    const bool drawn = DrawGuarded(label, body);
    if (!drawn) WriteSkippedFrameLine(label);
    slot->endFrame(kWindowClearColor);
    return drawn;
}

// The main window. Sets *ctx.passOk to true when the frame began and to false
// when its content failed (the main loop counts such passes); the first call
// of the process is traced as "prvni snimek". Without working audio it draws
// only the error window.
void DrawMainWindowFrame(FrameContext& ctx);

// The detached playlist window, when its slot holds one.
void DrawPlaylistWindowFrame(FrameContext& ctx);
