#pragma once

#include <string>

struct AppUiState;
struct FrameContext;
class Player;

// The tray icon's part of every pass: the icon follows the tray setting
// (added, its tooltip kept up to date with the playing track, removed; a
// failed add is tried again once a second, and the icon comes back when the
// notification area restarts), and its events are carried out: a click
// shows, raises or hides the windows, a right click opens the tray menu in
// the popup window, the menu's show, hide and quit requests, minimising to
// the tray, and the main window's "show" (the tray's or a second start's).
// Runs before the window commands of the pass. UI thread only.
void UpdateTrayIcon(FrameContext& ctx);

// "Ulvo v1.0.0", plus " - " and the title of the current item of the first
// playlist that plays.
std::string TrayTooltip(const Player& player);

// Hides the main window (and a visible detached playlist window) to the
// tray; only while the tray icon is shown.
void HideToTray(FrameContext& ctx);

// The tray menu's content, drawn in the popup window: show or hide, then quit.
void DrawTrayMenu(AppUiState& ui, bool hiddenInTray);
