#pragma once

#include "app/popup_geometry.h"
#include "platform/gui_window.h"
#include "platform/tray_icon.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Player;
class StateFileWriter;
struct AppUiState;

// Everything one pass of the interface needs, built once by the process entry
// and handed to every pass. It refers to the central objects (it owns none of
// them) and owns the slots of the windows that come and go. UI thread only.
struct FrameContext {
    FrameContext(platform::GuiWindow& main, Player& p, AppUiState& state) : mainWindow(main), player(p), ui(state) {}

    platform::GuiWindow& mainWindow;
    Player& player;
    AppUiState& ui;
    // Given to every window the pass creates: draws all windows from inside a modal loop.
    std::function<void()> liveRender;

    // Window slots; empty while the window is closed.
    std::unique_ptr<platform::GuiWindow> playlistWindow, settingsWindow, helpWindow, recorderWindow, lightingWindow,
        samplerPadWindow, vstBrowserWindow, effectRackWindow, eqEditorWindow, normEditorWindow, embyWindow, popupWindow,
        videoWindow, videoControlWindow, ffmpegInstallWindow;

    // The ids the windows of id-named tool windows were made for (index: the slot's place in the slot table).
    int toolWindowIds[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    // Frame functions: each begins its window's frame, draws the content
    // through DrawGuarded and ends the frame.
    std::function<void()> drawMainWindowFrame;

    // Loop state.
    bool splashAlive = false;
    uint64_t splashShownAtMs = 0;
    uint64_t splashMinimumMs = 4000;
    bool firstPassDone = false;
    int preopenPlaylist = -1, preopenTrack = -1;
    uint64_t passCounter = 0;
    bool mainHiddenInTray = false;
    bool playlistHiddenWithMain = false;
    bool popupPrecreated = false;
    uint64_t loopStartMs = 0;
    uint64_t popupPrecreateDelayMs = 1000;
    bool lastSkinFullWindow = false;
    // The tray icon, its last tooltip and the time of the last attempt to add it (0 = none).
    platform::TrayIcon tray;
    std::string trayTooltip;
    int64_t trayAttemptMs = 0;
    // The popup window's sizes, anchors and applied shape.
    PopupWindowState popup;
    // Set by the main window's frame function: true when its frame began, false when drawing it threw.
    bool* passOk = nullptr;
    // The sound library came up; without it the main window shows only the error.
    bool audioReady = true;
    // The writer of the autosaves (owned by the entry); the saves that wait for the file go through it. None in
    // tests that never autosave.
    StateFileWriter* stateWriter = nullptr;
};

// One pass of the interface: pumps events, does the housekeeping, draws every
// window and carries out the requests the drawing left. Exceptions that escape
// are caught by the main loop's guard, which counts the failed pass.
void RunFrame(FrameContext& ctx);

// True while any playlist plays or a recording runs; written once per pass,
// read without a lock by background workers that stay off the network then.
bool AudioBusy();

// What moves on the screen by itself, with nobody touching the program: the
// one question the main loop asks before it waits for input. Pictures (a
// video window, the popup) want every frame the display shows. Sound and what
// follows the clock as it does want the sound rate: a playlist playing,
// starting or fading, a pad sounding, a recording and its take time, the
// recorder's input levels, the measurement input's meters and a calibration
// on them. Anything else is idle: a frame a second.
platform::Activity LiveActivity(const FrameContext& ctx);
