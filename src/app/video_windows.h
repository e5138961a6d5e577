#pragma once

#include <cstddef>

struct FrameContext;

// The video windows as OS windows of the shell: the main video window and its control copy (slots of the
// FrameContext, open while AppUiState::videoWindowOpen / videoControlOpen are set) and the extra video windows,
// each following one playlist. Once per pass the frame body creates and closes them by their flags and requests,
// advances the video engines, loads subtitle fonts between frames and draws each window. From the first pass to
// shutdown the player pane's click seeking snaps to the key frames of the film the main video window shows (for the
// playlist whose film that is). UI thread only.

// The per-pass step right after the tool windows of the start of the pass (called by UpdateVideoWindows): the main
// picture window and its control copy closed, or the film advanced and both drawn.
void RunVideoWindows(FrameContext& ctx);
// The per-pass step after the slow-pass report and the drag out (called by the frame body): the control
// copy's toggle, the main picture windows opened by their flags and their full-window toggles, the extra picture
// windows advanced, closed, drawn and their control copies toggled, then the picture-window request of a playlist.
void RunVideoWindowRequests(FrameContext& ctx);
// The live render's part (while a window is moved or a dialog or the eyedropper holds the loop): the main film
// advanced once for this pass and its two windows drawn, then each extra window's film advanced and the window and
// its control copy drawn. Windows are neither opened nor closed here and no request is taken; the next pass does that.
void RenderVideoWindowsLive(FrameContext& ctx);
// At exit: every video window closed, textures released, engines closed, the picture loader stopped.
void ShutdownVideoWindows(FrameContext& ctx);

// The full-window inset: every video window and video control window keeps
// the bottom pixel row of the screen free while the setting asks for it; a
// window that fills the screen now leaves and enters full-window mode again
// so that the change shows at once.
void ApplyFullWindowInset(FrameContext& ctx);

// The extra video windows open now (for tests and diagnostics).
size_t ExtraVideoWindowCount();
// Opens an extra window following the playlist of that index (the request of a playlist's picture shortcut when
// the main video window follows another playlist); false for an unknown index.
bool OpenExtraVideoWindow(FrameContext& ctx, int playlistIndex);
