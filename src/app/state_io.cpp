#include "app/state_io.h"

#include "app/frame_body.h"
#include "app/sampler_services.h"
#include "app/state_writer.h"
#include "audio/engine/player.h"
#include "platform/files.h"
#include "platform/gui_window.h"
#include "platform/log.h"
#include "platform/processes.h"
#include "state/sampler_json.h"
#include "state/state_document.h"
#include "state/tracks_text.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

// Takes the live windows' rectangles into the stored geometry. A window that
// is minimised keeps its last stored rectangle; the video window also keeps
// it while it fills the screen. The lighting, media-server, video control and
// video windows keep it while maximised too: they open at their last normal
// size, not at the size of a screen (their own close keeps it so as well).
// The main window keeps it while it is the skin's full window.
void RefreshWindowGeometry(const FrameContext& ctx, AppUiState& ui) {
    auto take = [](const platform::GuiWindow* w, WindowPlacement& rect) {
        if (!w || !w->window || w->isMinimized() || w->fullWindow) return;
        int x, y, width, height;
        if (w->outerRect(x, y, width, height)) rect = WindowPlacement{x, y, width, height};
    };
    auto takeUnlessMaximized = [&take](const platform::GuiWindow* w, WindowPlacement& rect) {
        if (w && w->window && w->isMaximized()) return;
        take(w, rect);
    };
    WindowGeometry& g = ui.windowGeom;
    // The borderless skin window is not the main window's own rectangle: the one from before the mode stays, for
    // leaving it.
    if (!ui.skinFullWindow && !ctx.lastSkinFullWindow) take(&ctx.mainWindow, g.main);
    take(ctx.settingsWindow.get(), g.settings);
    take(ctx.recorderWindow.get(), g.recorder);
    take(ctx.vstBrowserWindow.get(), g.vstBrowser);
    take(ctx.playlistWindow.get(), g.playlist);
    take(ctx.effectRackWindow.get(), g.effectRack);
    take(ctx.eqEditorWindow.get(), g.eqEditor);
    take(ctx.normEditorWindow.get(), g.normEditor);
    takeUnlessMaximized(ctx.lightingWindow.get(), g.lighting);
    takeUnlessMaximized(ctx.embyWindow.get(), g.emby);
    takeUnlessMaximized(ctx.videoControlWindow.get(), g.videoControl);
    takeUnlessMaximized(ctx.videoWindow.get(), g.video);
}

// What every save stores, taken on the interface thread: the live windows' geometry (when given), the switches kept
// outside their records, and the player's playlists, as records (the text is made by whoever writes the file).
StateSave StateForSave(Player& player, AppUiState& ui, const FrameContext* windows) {
    if (windows) RefreshWindowGeometry(*windows, ui);
    // A changed "always on top" takes effect here, at the next save.
    if (windows && windows->mainWindow.window) windows->mainWindow.setAlwaysOnTop(ui.windowGeom.mainAlwaysOnTop);
    if (windows && windows->videoWindow && windows->videoWindow->window)
        windows->videoWindow->setAlwaysOnTop(ui.windowGeom.videoAlwaysOnTop);
    ui.windowGeom.playlistDetached = ui.playlistDetached;
    ui.windowGeom.playlistVisible = ui.playlistVisible;
    ui.windowGeom.trayIcon = ui.trayIcon;
    ui.windowGeom.trayMinimize = ui.trayMinimize;
    StateSnapshot snapshot;
    FillStateSnapshot(ui, snapshot);
    SamplerSettingsForSave(player, ui, snapshot.sampler);
    // The tracks as the last save on this thread took them: only tracks changed since are copied.
    static TrackCopies trackCopies;
    return TakeStateSave(player, std::move(snapshot), &trackCopies);
}

} // namespace

std::string LastGoodStatePath(const std::string& statePath) {
    return statePath + ".last-good";
}

void PlaceMainWindow(platform::GuiWindow& main, const WindowPlacement& stored) {
    if (stored.w > 0 && stored.h > 0)
        main.setOuterRect(stored.x < 0 ? 100 : stored.x, stored.y < 0 ? 100 : stored.y, stored.w, stored.h);
    else
        main.setOuterRect(100, 100, 1100, 700);
}

int LoadStateIntoApp(Player& player, AppUiState& ui) {
    return LoadStateIntoApp(player, ui, StateFilePath());
}

int LoadStateIntoApp(Player& player, AppUiState& ui, const std::string& path,
                     const std::function<bool()>& stopRequested, bool* stopped) {
    StateLoadTargets targets;
    PointStateTargets(ui, targets);
    const std::string lastGood = LastGoodStatePath(path);
    // What a write cut short by a kill left beside the files (this process is their one writer).
    for (const std::string& file : {path, lastGood})
        for (const std::string& removed : platform::RemoveLeftoverTemporaries(file))
            platform::Log("stav: odstranen zbytek nedokonceneho zapisu %s", removed.c_str());
    StateFileStatus status = StateFileStatus::Missing;
    unsigned loaded = LoadState(player, path, targets, &status, stopRequested);
    if (status == StateFileStatus::Stopped) {
        // Half a reading saved would replace the user's file with part of it.
        platform::Log("stav: cteni %s zastaveno zadosti o konec - stav se v tomto behu neuklada", path.c_str());
        if (stopped) *stopped = true;
    } else if (status == StateFileStatus::Damaged) {
        // Without this the next autosave would replace it and every playlist would be gone.
        const std::string aside = platform::SetDamagedFileAside(path);
        if (aside.empty()) {
            platform::Log("stav: state.json je poskozeny a nejde odlozit (%s)", path.c_str());
            ui.stateFileDamagedNotice = path;
        } else {
            platform::Log("stav: state.json je poskozeny, odlozen jako %s", aside.c_str());
            ui.stateFileDamagedNotice = aside;
            // It may hold what state.json holds (addresses with their keys): readable by its owner only, like it.
            platform::MakeFilePrivate(aside);
        }
        // The copy taken at the last good start, when there is one; else the defaults. The damaged file changed no
        // target, so the copy is read as a healthy state.json would be.
        StateFileStatus previous = StateFileStatus::Missing;
        loaded = LoadState(player, lastGood, targets, &previous);
        ui.stateFileLastGoodLoaded = previous == StateFileStatus::Read;
        if (ui.stateFileLastGoodLoaded)
            platform::Log("stav: nacten posledni dobry stav (%s)", lastGood.c_str());
        else
            platform::Log("stav: posledni dobry stav neni - zacinam s vychozim stavem");
        // A damaged copy leaves the sampler without its first bank, which the defaults have.
        if (previous == StateFileStatus::Damaged) ReadSamplerSettingsJson(nullptr, ui.samplerSettings);
    } else if (status == StateFileStatus::Read && !(stopRequested && stopRequested())) {
        // A document that was read is kept as the last good one, for a
        // start after which it is damaged; private, like state.json.
        std::string bytes;
        if (platform::ReadWholeFile(path, bytes) &&
            !platform::WriteFileAtomicPrivate(lastGood, "stav", false, platform::ByteView(bytes)))
            platform::Log("stav: kopii posledniho dobreho stavu se nepodarilo zapsat (%s)", lastGood.c_str());
    }
    // The switches the interface keeps outside their stored records, as the document read set them, so that the
    // next save writes them as read.
    ui.playlistDetached = ui.windowGeom.playlistDetached;
    ui.playlistVisible = ui.windowGeom.playlistVisible;
    ui.trayIcon = ui.windowGeom.trayIcon;
    ui.trayMinimize = ui.windowGeom.trayMinimize;
    ui.samplerVisible = ui.samplerSettings.visible;
    ui.samplerButtonVisible = ui.samplerSettings.buttonVisible;
    return static_cast<int>(loaded);
}

void ApplyLanguageAndPriority(AppUiState& ui) {
    ui::SetLanguage(ui.uiLanguage == 0 || ui.uiLanguage == 1 ? ui.uiLanguage : 0);
    ui.uiLanguage = ui::CurrentLanguage();
    if (!platform::SetProcessPriorityRaised(ui.raiseProcessPriority))
        platform::Log("priorita procesu: system zmenu odmitl");
}

void ApplyImportedSettings(Player& player, AppUiState& ui, const std::string& path) {
    StateLoadTargets targets;
    PointStateTargets(ui, targets);
    int scratchSelected = -1;
    targets.selected = &scratchSelected;
    targets.windowGeom = nullptr;
    targets.sampler = nullptr;
    targets.themeId = nullptr;
    targets.playlistTabOrder = nullptr;
    targets.midi = nullptr;
    targets.tipsEnabled = nullptr;
    targets.tipAlpha = nullptr;
    targets.tipMaxWidth = nullptr;
    targets.showCpuRamVideoMix = nullptr;
    targets.showCpuRamDj = nullptr;
    targets.showCpuRamMeasure = nullptr;
    // The lighting console's settings belong to this machine.
    targets.dmx = nullptr;
    LoadState(player, path, targets);
}

bool SaveAppState(Player& player, AppUiState& ui, const FrameContext* windows) {
    return SaveAppState(player, ui, StateFilePath(), windows);
}

bool SaveAppState(Player& player, AppUiState& ui, const std::string& path, const FrameContext* windows) {
    const StateSave save = StateForSave(player, ui, windows);
    // With the program's writer: after its running write, and instead of a waiting older autosave.
    const bool saved = windows && windows->stateWriter ? windows->stateWriter->writeNow(path, save)
                                                       : WriteStateText(path, StateSaveText(save));
    if (!saved) LogStateNotSaved();
    return saved;
}

void AutosaveAppState(Player& player, AppUiState& ui, StateFileWriter& writer, const FrameContext* windows) {
    writer.post(StateForSave(player, ui, windows));
}
