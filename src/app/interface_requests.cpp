#include "app/interface_requests.h"

#include "app/audio_services.h"
#include "app/document_requests.h"
#include "app/file_requests.h"
#include "app/frame_body.h"
#include "app/later_services.h"
#include "app/plugin_services.h"
#include "app/sampler_services.h"
#include "app/window_frames.h"
#include "audio/decode/decoder_settings.h"
#include "audio/engine/player.h"
#include "platform/clock.h"
#include "platform/eyedropper.h"
#include "platform/file_dialogs.h"
#include "platform/file_transfer.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "platform/processes.h"
#include "platform/system_info.h"
#include "ui/lang/translate.h"
#include "ui/skin/skin_document.h"
#include "ui/skin/skin_player.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"
#include "ui/tools/ffmpeg_install.h"
#include "ui/tools/settings_theme.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>
#include <sys/stat.h>

namespace {

// Logs a request whose service the player does not have yet; the request has
// already been reset by the caller.
void NotAvailable(const char* request) {
    platform::Log("pozadavky: %s - zatim neni k dispozici, pozadavek zahozen", request);
}

void TakeUnavailable(bool& flag, const char* request) {
    if (TakeRequest(flag)) NotAvailable(request);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void ToggleReceiver(Player& player, int index) {
    Playlist* playlist = player.playlist(index);
    if (!playlist) return;
    if (playlist->engine.receiverActive()) {
        playlist->stop("vypinac prijimace");
        playlist->engine.unload();
    } else {
        playlist->startReceiver();
    }
}

void TuneReceiver(Player& player, AppUiState& ui) {
    const std::string name = ui.receiverName;
    Playlist* playlist = player.playlist(ui.selected);
    if (!playlist || name.empty()) return;
    if (!playlist->engine.receiverActive()) playlist->startReceiver();
    // Tuning an active receiver to another name or band has no effect in this player.
}

// The REC control: asks first when the settings want it (not in the
// skin-shaped full-window mode), else toggles at once.
void TakeRecordToggle(AppUiState& ui) {
    if (!TakeRequest(ui.recordToggleRequested)) return;
    if (!ui.recording.confirmToggle || ui.skinFullWindow)
        ui.recordToggleNow = true;
    else
        ui.recordConfirm = RecordingRunning() ? 2 : 1;
}

void TakeRecordNow(AppUiState& ui) {
    // The top bar's confirmation answers through recordConfirmed.
    const bool now = TakeRequest(ui.recordToggleNow);
    const bool confirmed = TakeRequest(ui.recordConfirmed);
    if (!now && !confirmed) return;
    if (RecordingRunning()) {
        StopRecording();
        return;
    }
    if (ui.recording.folder.empty()) {
        ui.recordingError = ui::Translate("Není nastavená cílová složka (Nastavení -> Nahrávání).");
        ui.recorderWindowOpen = true;
        platform::Log("nahravani: neni nastavena cilova slozka");
        return;
    }
    if (!StartRecording(ui)) ui.recorderWindowOpen = true;
}

// Requests of windows and services the player does not have yet. Their open
// flags are reset too, so nothing waits for a window that never comes.
// The settings request is not one of them: a window drawn after the settings window's turn (the media-server
// browser's "open the settings") leaves it for the next pass, which opens the window.
void TakeUnavailableWindows(AppUiState& ui) {
    TakeUnavailable(ui.outputWindowsOn, "cislovana vystupni okna");
    // The record button's right click opens the recorder window.
    if (TakeRequest(ui.recordSettingsRequest)) ui.recorderWindowRaiseRequested = true;
}

void TakeM3uChoice(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (!TakeRequest(ui.openM3uRequested)) return;
    const std::string path = platform::PickM3uFile(PlaylistDialogOwner(ctx));
    if (path.empty()) return;
    const std::string cut = TruncateUtf8(path, sizeof ui.iptvImportSource - 1);
    std::snprintf(ui.iptvImportSource, sizeof ui.iptvImportSource, "%s", cut.c_str());
}

void TakeFfmpegChoice(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (!TakeRequest(ui.pickFfmpegRequested)) return;
    const std::string path = platform::PickProgramFile(SettingsDialogOwner(ctx));
    if (path.empty()) return;
    ui.ffmpegPath = path;
    audio::SetFfmpegPath(path);
    platform::Log("ffmpeg: cesta vybrana rucne - %s", path.c_str());
}

void TakeRecordingFolderChoice(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (!TakeRequest(ui.pickRecordingFolder)) return;
    const std::string folder = platform::PickFolder(SettingsDialogOwner(ctx), ui.recording.folder);
    if (!folder.empty()) ui.recording.folder = folder;
}

// A plug-in folder joins the scan folders: the catalogue is handed them and scans, and saved plug-ins refused for
// lying outside the folders are tried again.
void TakePluginFolderChoice(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (!TakeRequest(ui.folderPickRequested)) return;
    const std::string folder = platform::PickFolder(SettingsDialogOwner(ctx));
    if (folder.empty()) return;
    for (const std::string& known : ui.vstScanFolders)
        if (known == folder) return;
    ui.vstScanFolders.push_back(folder);
    ApplyPluginFolders(ctx.player, ui.vstScanFolders, false);
}

// The theme section's eyedropper: the screen colour goes into the palette
// colour or tab preset it was asked for; cancelling changes nothing.
void TakeEyedropper(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (ui.paletteEyedropper != 1) return;
    ui.paletteEyedropper = 0;
    const int target = ui.paletteEyedropperTarget;
    ui.paletteEyedropperTarget = -1;
    float rgb[3] = {0, 0, 0};
    if (platform::PickScreenColor(rgb[0], rgb[1], rgb[2], ctx.liveRender)) ui::StorePickedColor(ui, target, rgb);
}

void SetMainHeight(platform::GuiWindow& window, int height) {
    int x = 0, y = 0, w = 0, h = 0;
    if (height > 0 && window.clientRect(x, y, w, h)) window.setClientSize(w, height);
}

// The window's rectangle with its frame, as every save stores it (so it is read back the same way).
void StoreRectangle(platform::GuiWindow& window, WindowPlacement& placement) {
    int x = 0, y = 0, w = 0, h = 0;
    if (window.isMinimized() || !window.outerRect(x, y, w, h)) return;
    placement = WindowPlacement{x, y, w, h};
}

bool CreatePlaylistWindow(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    auto window = platform::GuiWindow::Make();
    window->setStepNames("playlist");
    if (!window->create(std::string("Ulvo — ") + ui::Translate("Playlisty"), 560, 480, false)) {
        window->destroy();
        platform::Log("okno playlistu: nejde vytvorit");
        return false;
    }
    window->makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();
    ui::UseInterfaceFonts(false);
    ctx.mainWindow.makeCurrent();
    window->liveRender = ctx.liveRender;
    platform::GuiWindow* raw = window.get();
    window->dragRender = [&ctx] { DrawPlaylistWindowFrame(ctx); };
    ui.playlistDetached = true;
    int mx = 0, my = 0, mw = 0, mh = 0, ox = 0, oy = 0, ow = 0, oh = 0;
    const bool placed = ctx.mainWindow.clientRect(mx, my, mw, mh);
    // The stored height is the frame's (the saves store the rectangle with the frame); the new window's frame is
    // taken to be as tall as the main window's, which the same window manager decorates.
    const int frameHeight = placed && ctx.mainWindow.outerRect(ox, oy, ow, oh) ? std::max(0, oh - mh) : 0;
    if (!ui.skinFullWindow && placed) {
        if (mh > ui.playerOnlyWindowHeight + 8.0f) ui.fullMainHeight = mh;
        // The minimum that held the pane goes first: the window manager would keep the window at it.
        ctx.mainWindow.minTrackHeight =
            std::min(ctx.mainWindow.minTrackHeight, static_cast<int>(ui.playerOnlyWindowHeight));
        SetMainHeight(ctx.mainWindow, static_cast<int>(ui.playerOnlyWindowHeight));
    }
    const int height = ui.windowGeom.playlist.h >= 1 ? std::max(1, ui.windowGeom.playlist.h - frameHeight) : 300;
    if (placed) {
        // Right below the main window: the player alone in the normal layout (the main window is being shrunk to
        // it), the whole skin in the full-window mode.
        raw->setPosition(mx, my + (ui.skinFullWindow ? mh : static_cast<int>(ui.playerOnlyWindowHeight)));
        raw->setClientSize(mw, height);
    }
    raw->dockAnchor = &ctx.mainWindow;
    raw->showIfHidden();
    // The window follows the drag from where it was when the area was torn off, not from where the pointer got to
    // while the window was being made.
    if (ui.detachAtMouseRequest) raw->beginMoveDrag(ui.detachMouseScreenX, ui.detachMouseScreenY);
    ctx.playlistWindow = std::move(window);
    return true;
}

void DestroyPlaylistWindow(FrameContext& ctx) {
    if (!ctx.playlistWindow) return;
    StoreRectangle(*ctx.playlistWindow, ctx.ui.windowGeom.playlist);
    ctx.playlistWindow->destroy();
    ctx.playlistWindow.reset();
}

// The main window's minimum size and its height without the playlist area.
void KeepMainWindowSize(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    const bool compact = !ui.playlistVisible || (ui.playlistDetached && ctx.playlistWindow);
    const bool measurementShown = ui.measurement.source != 0;
    main.lockHeight = compact && !ui.skinFullWindow;
    if (ui.skinFullWindow) {
        main.minTrackWidth = main.minTrackHeight = 0;
    } else {
        const float pane =
            PlayerPaneMinWidth(ui.controlScale, measurementShown, ui.showSeekButtons, ui.showLoopShuffleButtons,
                               ui.showEndOfTrackButton, ui.showCrossfadeButton);
        const float transport = measurementShown ? 118.0f * ui.controlScale + 14.0f + 198.0f : 198.0f;
        main.minTrackWidth = static_cast<int>(std::max(pane, transport) - 490.0f + 540.0f);
        float height = ui.playerOnlyWindowHeight;
        if (!compact) height += ui.controlScale * 25.6f - 25.6f;
        if (ui.playlistVisible && !ui.playlistDetached) height += 101.0f;
        main.minTrackHeight = std::max(0, static_cast<int>(height));
    }
    int x = 0, y = 0, w = 0, h = 0;
    if (ui.skinFullWindow || main.isMinimized() || !main.clientRect(x, y, w, h)) return;
    const int wantW = std::max(w, main.minTrackWidth);
    const int wantH = (compact || h >= main.minTrackHeight) ? h : main.minTrackHeight;
    if (wantW != w || wantH != h) main.setClientSize(wantW, wantH);
    const int compactHeight = static_cast<int>(ui.playerOnlyWindowHeight);
    if (compact && std::abs(wantH - compactHeight) > 1) main.setClientSize(wantW, compactHeight);
}

void TogglePlaylistArea(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (!TakeRequest(ui.playlistVisibleToggleRequested)) return;
    const bool wasDocked = ui.playlistVisible && !ui.playlistDetached;
    ui.playlistVisible = !ui.playlistVisible;
    if (ui.playlistVisible) {
        if (ui.playlistDetached)
            ui.playlistDetachRequested = true;
        else if (!ui.skinFullWindow && ui.fullMainHeight > 0)
            SetMainHeight(ctx.mainWindow, ui.fullMainHeight);
        return;
    }
    DestroyPlaylistWindow(ctx);
    int x = 0, y = 0, w = 0, h = 0;
    if (wasDocked && !ui.skinFullWindow && ctx.mainWindow.clientRect(x, y, w, h)) ui.fullMainHeight = h;
}

void DetachAndDock(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    // A stored detached area that has no window yet (after start-up) gets one once.
    static bool restored = false;
    if (!restored) {
        restored = true;
        if (ui.playlistDetached && ui.playlistVisible && !ctx.playlistWindow) ui.playlistDetachRequested = true;
    }
    if (ui.playlistDetachRequested && !ctx.playlistWindow && !CreatePlaylistWindow(ctx)) {
        // The area stays in the main window rather than vanishing.
        ui.playlistDetached = false;
    }
    ui.playlistDetachRequested = false;
    ui.detachAtMouseRequest = false;
    ui.playlistWindowDragStart = false;
    if (TakeRequest(ui.playlistDockRequested) && ctx.playlistWindow) {
        DestroyPlaylistWindow(ctx);
        ui.playlistDetached = false;
        if (ui.fullMainHeight > 0) SetMainHeight(ctx.mainWindow, ui.fullMainHeight);
    }
}

// Skin full-window mode: entering it makes the main window borderless, of the
// skin's canvas size and in the shape of the skin's picture, and moves the
// playlist into a window of its own; leaving it gives the main window back
// its frame and stored size. A skin that cannot be read switches the mode off.
void FollowSkinFullWindow(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (ui.skinFullWindow == ctx.lastSkinFullWindow) return;
    if (ui.skinFullWindow) {
        ui::SkinDocument skin;
        std::string error;
        int w = 0, h = 0;
        std::vector<std::array<int, 4>> shape;
        if (!ui.useSkinPlayer || ui.activeSkinPath.empty() || !ui::LoadSkinFile(ui.activeSkinPath, skin, &error) ||
            !ui::SkinWindowShape(skin, w, h, shape)) {
            if (error.empty() && !skin.elements.empty()) error = "platno skinu je vetsi nez 16384 px";
            platform::Log("skin: rezim celeho okna - skin nejde nacist (%s), rezim vypnut", error.c_str());
            ui.skinFullWindow = false;
            if (!ctx.lastSkinFullWindow) return;
        } else {
            // A shown playlist moves into a window of its own; a hidden one stays hidden.
            if (ui.playlistVisible && !ui.playlistDetached && !ctx.playlistWindow) ui.playlistDetachRequested = true;
            ctx.mainWindow.setBorderless(true);
            // The normal layout's minimum size would keep the window larger than the skin.
            ctx.mainWindow.minTrackWidth = ctx.mainWindow.minTrackHeight = 0;
            ctx.mainWindow.lockHeight = false;
            ctx.mainWindow.applySizeRules();
            ctx.mainWindow.setClientSize(w, h);
            ctx.mainWindow.setShape(shape);
            ctx.lastSkinFullWindow = true;
            return;
        }
    }
    ctx.mainWindow.setShape({});
    ctx.mainWindow.setBorderless(false);
    // The stored rectangle is the window's with its frame.
    const int w = ui.windowGeom.main.w > 0 ? ui.windowGeom.main.w : 1100;
    const int h = ui.windowGeom.main.h > 0 ? ui.windowGeom.main.h : 700;
    ctx.mainWindow.setOuterSize(w, h);
    ctx.lastSkinFullWindow = false;
}

} // namespace

float PlayerPaneMinWidth(float scale, bool measurementShown, bool showSeekButtons, bool showLoopShuffleButtons,
                         bool showEndOfTrackButton, bool showCrossfadeButton) {
    const float d = scale * 30.4f;
    float width = 10.0f * d;
    if (measurementShown) width += 118.0f * scale + 14.0f;
    if (showSeekButtons) width += 2.0f * d + 12.0f;
    if (!showLoopShuffleButtons) width -= 2.0f * d + 12.0f;
    if (!showEndOfTrackButton) width -= d + 12.0f;
    if (!showCrossfadeButton) width -= d + 12.0f;
    return width + 54.0f;
}

bool LaunchSkinEditor(const std::string& folder) {
    const std::string editor = folder + "/velloq";
    std::string error;
    if (platform::StartDetachedProcess(editor, {}, folder, &error)) return true;
    std::fprintf(stderr, "[Vyx] spusteni editoru skinu (%s) selhalo: %s\n", editor.c_str(), error.c_str());
    return false;
}

void HandleSkinEditorLaunch(AppUiState& ui) {
    if (!TakeRequest(ui.velloqLaunchRequested)) return;
    LaunchSkinEditor(platform::ExecutableFolder());
}

bool StartFfmpegDownload(const std::string& folder, const std::string& ffmpegPath, std::string* message) {
    const std::string script = folder + "/get-ffmpeg.sh";
    if (!FileExists(script)) {
        if (message)
            *message = ui::Translate(
                "Skript get-ffmpeg.sh není vedle Ulvou — stáhni FFmpeg ručně a vyber cestu tlačítkem „procházet…“.");
        platform::Log("ffmpeg: get-ffmpeg.sh nenalezen vedle aplikace");
        return false;
    }
    // The run logs its start once the script's process is spawned, or why it was not.
    ui::StartFfmpegInstall(script, ffmpegPath);
    if (message) message->clear();
    return true;
}

void TakeFfmpegDownloadRequest(FrameContext& ctx, const std::string& programFolder) {
    AppUiState& ui = ctx.ui;
    if (!TakeRequest(ui.runFfmpegDownloadRequested)) return;
    std::string message;
    if (StartFfmpegDownload(programFolder, ui.ffmpegPath, &message))
        ui.ffmpegInstallWindowOpen = true;
    else
        platform::ShowMessageBox(&ctx.mainWindow, platform::MessageBoxKind::Warning, "FFmpeg", message);
}

void CarryOutDragOut(AppUiState& ui) {
    if (ui.dragOutPaths.empty()) return;
    const std::vector<std::string> paths = std::move(ui.dragOutPaths);
    ui.dragOutPaths.clear();
    platform::LogScope scope("tazeni skladby ven z okna");
    platform::Log("tazeni ven: predano systemu %zu cest", paths.size());
    platform::DragFilesOut(paths);
}

// Files the track table asked to put on the file clipboard (its menu, Ctrl+C).
void CarryOutClipboardCopy(AppUiState& ui) {
    if (ui.clipboardCopyPaths.empty()) return;
    const std::vector<std::string> paths = std::move(ui.clipboardCopyPaths);
    ui.clipboardCopyPaths.clear();
    if (!platform::CopyFilesToClipboard(paths))
        platform::Log("schranka: %zu cest, zadny soubor nebylo mozne zkopirovat", paths.size());
}

void CarryOutRequests(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    Player& player = ctx.player;

    CarryOutAddFilesRequest(ctx);
    CarryOutClipboardCopy(ui);
    TakeM3uChoice(ctx);
    CarryOutDocumentRequests(ctx);
    TakeFfmpegChoice(ctx);
    // The program's folder is asked of the system only for a request: not a call into the kernel every frame.
    if (ui.runFfmpegDownloadRequested) TakeFfmpegDownloadRequest(ctx, platform::ExecutableFolder());
    {
        const int index = ui.toggleReceiver;
        if (TakeRequest(ui.toggleReceiver)) ToggleReceiver(player, index);
    }
    if (TakeRequest(ui.tuneReceiver)) TuneReceiver(player, ui);
    CarryOutLoadSampleRequest(ctx);
    ServiceSamplerBankSwitch(ui);
    if (TakeRequest(ui.applyMeasurementSettings)) ApplyMeasurementSettings(ui.measurement);
    CarryOutPluginRequests(ctx);
    TakePluginFolderChoice(ctx);
    TakeEyedropper(ctx);
    TakeRecordingFolderChoice(ctx);
    TakeRecordToggle(ui);
    TakeRecordNow(ui);
    FollowRunningDrivers(player);
    ServiceRecorderDevice(ui, platform::NowMs());
    TakeUnavailableWindows(ui);
}

void UpdatePlaylistWindow(FrameContext& ctx) {
    if (!ctx.playlistWindow) return;
    platform::GuiWindow& window = *ctx.playlistWindow;
    if (window.closeRequested) {
        DestroyPlaylistWindow(ctx);
        ctx.ui.playlistVisible = false;
        return;
    }
    if (window.dockRequested) {
        window.dockRequested = false;
        ctx.ui.playlistDockRequested = true;
        return;
    }
    if (!ctx.playlistHiddenWithMain) DrawPlaylistWindowFrame(ctx);
}

void ApplyWindowCommands(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    KeepMainWindowSize(ctx);
    TogglePlaylistArea(ctx);
    DetachAndDock(ctx);
    // The tray menu's requests are taken by the tray service, which runs before this.
    if (TakeRequest(ui.applyProcessPriority) && !platform::SetProcessPriorityRaised(ui.raiseProcessPriority))
        platform::Log("priorita procesu: system zmenu odmitl");
    if (TakeRequest(ui.minimizeMainRequested)) ctx.mainWindow.minimize();
    if (TakeRequest(ui.closeMainRequested)) ctx.mainWindow.closeRequested = true;
    if (TakeRequest(ui.exitFullWindowRequested)) ui.skinFullWindow = false;
    FollowSkinFullWindow(ctx);
}
