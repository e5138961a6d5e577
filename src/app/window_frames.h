#pragma once

// Frame functions of the windows this shell draws itself. Each begins its
// window's frame, styles it with the palette and the border setting, draws
// the content through DrawGuarded, ends the frame and presents; an empty
// window slot or a frame that cannot begin draws nothing. UI thread only.

struct FrameContext;

// The main window. Sets *ctx.passOk to true when the frame began and to false
// when its content failed (the main loop counts such passes); the first call
// of the process is traced as "prvni snimek". Without working audio it draws
// only the error window.
void DrawMainWindowFrame(FrameContext& ctx);
