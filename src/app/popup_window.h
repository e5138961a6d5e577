#pragma once

// The shared popup window: menus and small dialogs of every window are drawn
// in one borderless OS window, sized to its content, placed next to the
// control that opened it and shaped to the outline of the ImGui windows it
// shows. Openers leave the content and the anchor in AppUiState
// (popupRequest, popupAnchorX/Y/BottomY, popupRequestClosesOnDeactivate);
// the frame body calls UpdatePopupWindow once per pass. UI thread only.
// A popup window that cannot be created drops the pending content.

struct FrameContext;

// Creates the popup window (hidden, 700 x 1000) when it does not exist and
// draws one frame so its device and fonts are ready. False when it cannot be created.
bool EnsurePopupWindow(FrameContext& ctx);
// One frame of the popup window: the active content through the guard, then
// the measurement of the content's extent and outline. False when nothing was drawn.
bool DrawPopupFrame(FrameContext& ctx);
// Client size of the popup window.
void SetPopupSize(FrameContext& ctx, int width, int height);
// Moves the popup next to its anchor points (see ComputePopupPlacement).
void PlacePopup(FrameContext& ctx, int x, int yb, int yt);
// Applies the measured outline as the window shape when it changed; closing removes it.
void UpdatePopupRegion(FrameContext& ctx, bool closing);
// Opens pending content, keeps the shown popup's size and closes it when asked.
void UpdatePopupWindow(FrameContext& ctx);
// Creates the popup window ahead of its first use (once, after the loop has run 1 s).
void PrecreatePopupWindow(FrameContext& ctx);
