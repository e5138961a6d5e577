#pragma once

#include <string>

// Plain X11 top-level windows that host plug-in editors: the plug-in embeds its own window into one (by its X11
// window id) and draws there itself. The program's other windows are SDL windows; these are not, because a
// plug-in needs nothing but a native parent. The user cannot resize them (their size follows the editor), and
// the window manager's close box only asks: the window stays until the caller destroys it, so the plug-in can be
// told first that its view is going away.
//
// Threads: UI thread only (one Xlib connection of its own, opened on first use). Failures: the creator answers 0
// when there is no display or the server refused the window; every other call ignores the id 0.
namespace platform {

using EditorHostWindow = unsigned long;

// Creates a window with the given client size and title, not yet shown; 0 when no display can be opened or the
// X server refused the window. The window exists on the server when this returns (a plug-in talks to the server
// over a connection of its own). On failure `error` (when given) receives a non-zero cause: the X protocol error
// code the server answered, or the system error number of the failed connection (ENXIO when it gave none).
EditorHostWindow CreateEditorHostWindow(const std::string& title, int width, int height,
                                        unsigned long* error = nullptr);
// Maps the window and raises it above the others.
void ShowEditorHostWindow(EditorHostWindow window);
void HideEditorHostWindow(EditorHostWindow window);
bool EditorHostWindowVisible(EditorHostWindow window);
// Sets the client size without moving the window (sizes below 1 count as 1) and keeps the user from changing it.
void ResizeEditorHostWindow(EditorHostWindow window, int width, int height);
// Handles the connection's pending events; true when the user asked to close this window since the last call.
bool EditorHostCloseRequested(EditorHostWindow window);
// Destroys the window (the plug-in must have let go of it before).
void DestroyEditorHostWindow(EditorHostWindow window);
// The client size as the X server reports it; false when unknown.
bool EditorHostWindowSize(EditorHostWindow window, int& width, int& height);

} // namespace platform
