#pragma once

#include "app/request_flags.h"

#include <string>

struct AppUiState;
struct FrameContext;

// The requests that drawing functions leave in AppUiState, carried out by the
// frame body after the windows of the pass are drawn, so that no dialog, file
// or process work happens inside an ImGui frame. Every request is taken and
// reset before it is acted on, so it runs once even when it fails. A request
// whose service is not part of the player yet is taken, reset and logged as
// not available. UI thread only.

// The skin editor launch (taken early in the pass): resets the request and
// starts the editor beside the player.
void HandleSkinEditorLaunch(AppUiState& ui);
// Starts the skin editor `velloq` from folder with no arguments and folder as
// its current folder; false (and a line on standard error) when it cannot.
bool LaunchSkinEditor(const std::string& folder);

// Files dragged out of a window (taken before the second group of tool
// windows): handed to the system's drag, which returns when the drop is done.
void CarryOutDragOut(AppUiState& ui);
// Hands clipboardCopyPaths (emptied first) to the file clipboard.
void CarryOutClipboardCopy(AppUiState& ui);

// The file, document, sampler, plug-in, recorder and receiver requests, in
// their fixed order.
void CarryOutRequests(FrameContext& ctx);

// The shape of the main window and the window commands: minimum size, the
// compact height without the playlist area, hiding, detaching and docking the
// playlist area, the tray requests, process priority, minimise, close and the
// skin full-window mode.
void ApplyWindowCommands(FrameContext& ctx);

// The detached playlist window of the pass: closed when its close button was
// used (the playlist area is then hidden), docked back when it asks to be, or
// drawn.
void UpdatePlaylistWindow(FrameContext& ctx);

// The width the player pane needs at this control scale with the given
// controls shown.
float PlayerPaneMinWidth(float scale, bool measurementShown, bool showSeekButtons, bool showLoopShuffleButtons,
                         bool showEndOfTrackButton, bool showCrossfadeButton);

// The FFmpeg installation script beside the player (get-ffmpeg.sh in folder):
// starts it on a thread of its own unless a run is still going (ffmpegPath is
// looked at again when it has ended), or says why not in *message (empty when
// it runs).
bool StartFfmpegDownload(const std::string& folder, const std::string& ffmpegPath, std::string* message);
// The "stáhnout..." request: the script beside the program in programFolder
// runs and the installation window opens; a missing script is a warning box.
void TakeFfmpegDownloadRequest(FrameContext& ctx, const std::string& programFolder);
