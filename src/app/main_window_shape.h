#pragma once

#include <string>

struct AppUiState;
struct FrameContext;
class Player;

// The last step of every pass: keeps the main window in the shape the
// interface state describes. Its minimum size follows the controls of the
// player pane; it is short (only the player) when the playlist pane is
// hidden or lives in its own window, and tall when the pane is back; the
// playlist pane can be detached into its own window that hangs below the
// main window and docks back; the tray icon shows the program and the
// playing track and hides and restores the windows; the window commands of
// the interface (minimise, close, leave the full-window skin mode, process
// priority) are carried out; in the full-window skin mode the main window is
// borderless, of the skin's size and in the outline of the skin's picture.
// UI thread only.

namespace ui {
// The narrowest the player pane can be with the given controls shown.
float PlayerPaneMinWidth(float scale, bool measurementShown, bool showSeekButtons, bool showLoopShuffleButtons,
                         bool showEndOfTrackButton, bool showCrossfadeButton);
} // namespace ui

// The size limits of the main window that the state asks for.
struct MainWindowLimits {
    bool compact = false;    // only the player: the pane is hidden or in its own window
    bool lockHeight = false; // compact and not in the full-window skin mode
    int minWidth = 0, minHeight = 0;
};
// playerHeight: the height the main window needs without the playlist pane.
MainWindowLimits ComputeMainWindowLimits(const AppUiState& ui, float playerHeight, bool detachedWindowExists);

// "Ulvo v1.0.0", plus " - " and the title of the current item of the first
// playlist that plays.
std::string TrayTooltip(const Player& player);

// The detached playlist window's part of the pass: closed by its close
// button (its placement saved, the pane hidden), a dock request passed on,
// else drawn (unless it was hidden to the tray with the main window).
void UpdatePlaylistWindow(FrameContext& ctx);

// Hides the main window (and a visible detached playlist window) to the
// tray; only while the tray icon is shown.
void HideToTray(FrameContext& ctx);

// Steps 1 to 11 of the main window's shape, in order (see the top).
void UpdateMainWindowShape(FrameContext& ctx);

// Enters or leaves the full-window skin mode's window shape.
void ApplySkinShape(FrameContext& ctx, bool on);

// The tray menu's content, drawn in the popup window: show or hide, then quit.
void DrawTrayMenu(AppUiState& ui, bool hiddenInTray);
