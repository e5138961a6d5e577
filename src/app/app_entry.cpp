#include "app/app_entry.h"

#include "app/audio_services.h"
#include "app/document_requests.h"
#include "app/frame_body.h"
#include "app/later_services.h"
#include "app/main_loop.h"
#include "app/mix_services.h"
#include "app/plugin_services.h"
#include "app/rebuild_interface.h"
#include "app/sampler_services.h"
#include "app/state_io.h"
#include "app/state_writer.h"
#include "app/tool_windows.h"
#include "app/window_frames.h"
#include "audio/core/multichannel_driver.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "audio/engine/playlist_track.h"
#include "media/containers/decoder_backends.h"
#include "platform/app_folders.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/crash_guard.h"
#include "platform/file_dialogs.h"
#include "platform/files.h"
#include "platform/gl_driver_defaults.h"
#include "platform/gui_window.h"
#include "platform/hung_files.h"
#include "platform/log.h"
#include "platform/network_path.h"
#include "platform/processes.h"
#include "platform/stop_signals.h"
#include "platform/system_info.h"
#include "platform/text_convert.h"
#include "platform/threads.h"
#include "platform/typed_keys.h"
#include "platform/x11_window_loss.h"
#include "ui/lang/translate.h"
#include "ui/main/main_window.h"
#include "ui/skin/skin_player.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>
#include <string>
#include <unistd.h>

#ifndef ULVO_VERSION
#define ULVO_VERSION "1.0.0"
#endif

namespace {

// The end of a run: the process ends itself, so the objects of the entry are
// never destroyed and no library runs exit handlers behind our back.
[[noreturn]] void EndProcess(int exitCode = 0) {
    std::fflush(nullptr);
    _exit(exitCode);
}

} // namespace

int RunPlayer(int argc, char** argv) {
    // Watchdog mode.
    if (unsigned long watched = platform::WatchdogProcessId(argc, argv)) {
        platform::RunWatchdog(watched);
        return 0;
    }

    // The software GL driver's settings, put into the environment while the program is one thread.
    platform::SetGlDriverDefaults();

    // The watchdog process, made now while the program is one thread; it watches once armed below.
    platform::PrepareWatchdogProcess();
    // The watcher of keys typed on passing bindings, made now for the same reason.
    platform::PrepareKeyBindingWatch();

    // The log with the version banner.
    platform::OpenLog(std::string("Ulvo ") + ULVO_VERSION + " | ImGui " + ImGui::GetVersion());
    // Hang watchdog.
    platform::StartHangWatchdog();
    // SIGTERM, SIGINT and SIGHUP end the program through its own shutdown (before the window system starts, so that
    // its handlers do not take them as a window close that asks for confirmation).
    if (!platform::InstallStopSignalHandlers()) platform::Log("ukonceni: obsluhu signalu se nepodarilo nastavit");
    // The mount table, kept by a watcher so that the interface thread can tell network files without reading it.
    platform::StartMountWatch();
    // The program's own file readers, for every decoder the playlists open.
    audio::RegisterProgramDecoderBackends();

    // Single instance.
    if (!AcquireSingleInstance()) {
        platform::Log("jina instance Ulvou uz bezi - vytahuji ji dopredu a koncim");
        SignalExistingInstance();
        platform::CloseLog();
        return 0;
    }

    // From here on the program ends only through its own end below: an exit by anything else is recorded.
    platform::RecordUnexpectedEnds();

    // Previous run and this run's marker.
    if (platform::CheckPreviousRun()) platform::Log("POZOR: predchozi beh skoncil padem (zaznam v crash.log)");
    platform::MarkRunning();
    // Temporary files that writes killed with an earlier run left in the program's own folders (this instance is
    // now their one writer).
    for (const std::string& folder : {platform::AppDataFolder("ulvo", "Vyx Player"), platform::DataFolder()})
        for (const std::string& removed : platform::RemoveLeftoverTemporariesInFolder(folder))
            platform::Log("start: odstranen zbytek nedokonceneho zapisu %s", removed.c_str());

    // The interface fonts of the main window and of the menu window are read and rasterised on a thread of their own
    // while the window system starts.
    ui::PrepareInterfaceFonts(2);

    // Splash.
    bool splashAlive = ShowSplash();
    uint64_t splashShownAt = static_cast<uint64_t>(platform::NowMs());

    // The main window.
    platform::GuiWindow mainWindow;
    mainWindow.setStepNames("hlavni");
    if (!mainWindow.create("Ulvo", 1100, 700, false)) {
        mainWindow.destroy();
        // The hang watchdog's thread still runs: returning would destroy it
        // while it is joinable and abort the process instead of exiting with 1.
        EndProcess(1);
    }
    PlaceMainWindow(mainWindow, WindowPlacement{});
    mainWindow.acceptsShowExisting = true;
    mainWindow.makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();

    // Player, interface state, log sink, fonts.
    Player player;
    player.openDriversInBackground = true;
    AppUiState ui;
    platform::SetLogSink(platform::LogCallback);
    ui::SetFontLogCallback(platform::LogCallback);
    ui.largeBoldFont = ui::UseInterfaceFonts(true);

    // Crash guard and watchdog process; elevated and remote sessions;
    // the audio-thread priority service.
    platform::InstallCrashGuard([&player] { return player.anyPlaying(); });
    platform::StartWatchdogProcess();
    if (platform::IsRunningElevated()) platform::Log("POZOR: bezim JAKO SPRAVCE - Ulvo zvysena prava nepotrebuje");
    if (platform::IsRemoteSession()) platform::Log("prostredi: bezim pres vzdalenou plochu");
    platform::AvrtApi();

    // Audio check, splash messages, audio services.
    bool audioReady = player.isAudioReady();
    platform::Log("audio init: %s", audioReady ? "ok" : "SELHALO");
    PumpSplashMessages();
    StartAudioServices(player);
    StartAudioMix(player);
    CreateSampler();

    // The state, only with working audio. A stop asked meanwhile ends the reading, however large the file: the
    // program then ends without saving what it read only in part. Each of the reader's questions whether to stop is
    // a sign of life for the hang watchdog: a large state read on a busy machine takes long but moves.
    bool stateStopped = false;
    if (audioReady) {
        platform::LogScope scope("nacteni stavu (state.json)");
        int loaded = LoadStateIntoApp(
            player, ui, StateFilePath(),
            [] {
                platform::NoteMainThreadProgress();
                return platform::StopSignalReceived() != 0;
            },
            &stateStopped);
        // The loaded measurement settings take effect once here; later changes come through the interface.
        ApplyMeasurementSettings(ui.measurement);
        // The interface language (an unknown value counts as Czech and is stored back) and the process priority.
        ApplyLanguageAndPriority(ui);
        // The stored main-window placement, when it has a size.
        if (ui.windowGeom.main.w > 0 && ui.windowGeom.main.h > 0) PlaceMainWindow(mainWindow, ui.windowGeom.main);
        platform::Log("nacteno playlistu: %d", loaded);
        for (int i = 0; i < player.playlistCount(); ++i) {
            const Playlist& p = *player.playlist(i);
            platform::Log("  playlist %d \"%s\": %d skladeb, aktualni %d", i, p.name.c_str(),
                          static_cast<int>(p.tracks.size()), p.current);
        }
        if (loaded == 0 && player.playlistCount() == 0) {
            player.createPlaylist("Playlist 1", false);
            ui.selected = 0;
        }
        int count = player.playlistCount();
        if (ui.selected < 0 || ui.selected >= count) ui.selected = count > 0 ? 0 : -1;
        ui.focusSelectedTab = true;
    }
    // The media server's saved sign-in (the browser asks the server in the background).
    SignInToMediaServer(ui);
    // The plug-in catalogue, only with working audio: its folders must be known before the saved plug-ins load (from
    // the second frame on).
    if (audioReady) StartPluginCatalog(ui.vstScanFolders);
    // Waveform cache worker (also without audio).
    StartWaveformCache(ui);

    if (audioReady) StartSampler(player, ui);
    InstallRecorderAndLoadsInMainWindow();
    // Skins in the player pane and the skinned full window.
    ui::InstallSkinParts(ui::GetMainWindowParts(),
                         ui::SkinContext{&player, ProcessMeasurement(), RunningSampler(), &ui});
    // Pre-open target and the remaining objects.
    StartMixOutputs(player);
    FrameContext ctx(mainWindow, player, ui);
    ctx.splashAlive = splashAlive;
    ctx.splashShownAtMs = splashShownAt;
    if (audioReady) {
        platform::LogScope scope("prednacteni aktualni skladby");
        for (int i = 0; i < player.playlistCount(); ++i) {
            Playlist& p = *player.playlist(i);
            if (p.current < 0 || p.current >= static_cast<int>(p.tracks.size())) continue;
            p.setCursor(p.current);
            p.setSelectionAnchor(p.current);
            const PlaylistTrack& item = p.tracks[static_cast<size_t>(p.current)];
            bool onNetwork = !item.radio && platform::IsNetworkPath(item.path);
            if (onNetwork)
                platform::Log("  playlist %d: aktualni skladba je ze site, neprednacitam (%s)", i, item.path.c_str());
            if (i == ui.selected && !item.radio && !item.stream && !onNetwork) {
                ctx.preopenPlaylist = i;
                ctx.preopenTrack = p.current;
            }
        }
        ui.scrollToCursorRequest = true;
    }

    bool passOk = true;
    ctx.passOk = &passOk;
    ctx.audioReady = audioReady;
    ctx.drawMainWindowFrame = [&ctx] { DrawMainWindowFrame(ctx); };
    // Live-render callbacks: the first draws every window (and is what the
    // frame body gives each window it creates), the second the main window alone.
    ctx.liveRender = [&ctx] { RenderAllWindowsLive(ctx); };
    mainWindow.liveRender = ctx.liveRender;
    mainWindow.dragRender = [&ctx] { ctx.drawMainWindowFrame(); };
    // While a file dialog is open, its timer draws the windows (never from
    // inside a frame of the main window).
    platform::SetDialogRenderCallback([&ctx] {
        if (ctx.mainWindow.inFrame) return;
        if (ctx.liveRender)
            ctx.liveRender();
        else
            ctx.drawMainWindowFrame();
    });

    // Show the window and run.
    mainWindow.showIfHidden();
    platform::Log("hlavni smycka: start");

    MainLoopCalls calls;
    calls.frame = [&ctx] { RunFrame(ctx); };
    calls.rebuild = [&ctx] { return RebuildInterface(ctx); };
    // The autosave builds the document here and leaves the disk to its own writer; the exit save waits for the file.
    StateFileWriter stateWriter;
    ctx.stateWriter = &stateWriter;
    if (!stateStopped) {
        calls.save = [&] { SaveAppState(player, ui, &ctx); };
        calls.autosave = [&] { AutosaveAppState(player, ui, stateWriter, &ctx); };
    }
    calls.anyPlaying = [&player] { return player.anyPlaying(); };
    calls.finishPump = [] { platform::PumpWindowEvents(); };
    calls.quietWindows = [&ctx] {
        ForEachOpenWindow(ctx, [](platform::GuiWindow& window, SlotRole) {
            window.liveRender = nullptr;
            window.dragRender = nullptr;
        });
    };
    calls.idleWait = [&ctx] {
        // The start-up picture is still: it paints itself when shown and when uncovered, and needs no frames of the
        // loop, only the one that takes it away once its time is up.
        int limitMs = -1;
        if (ctx.splashAlive) {
            const int64_t left = static_cast<int64_t>(ctx.splashShownAtMs + ctx.splashMinimumMs) - platform::NowMs();
            limitMs = static_cast<int>(std::max<int64_t>(left, 0));
        }
        platform::WaitWhileIdle(LiveActivity(ctx), limitMs);
    };
    calls.stopRequested = [] { return platform::StopSignalReceived() != 0 || platform::DisplayConnectionLost(); };
    calls.audioReady = audioReady;
    if (stateStopped) {
        // Nothing was played yet and nothing may be saved: not a single pass is drawn, the program ends at once.
        platform::Log("ukonceni: signal %d od systemu behem nacitani stavu - koncim bez ulozeni",
                      platform::StopSignalReceived());
        mainWindow.closeRequested = true;
    }
    ctx.loopStartMs = static_cast<uint64_t>(platform::NowMs());
    MainLoopEnd end = RunMainLoop(mainWindow, passOk, calls);

    // The exit save, after a normal end only; then an autosave still waiting (finish mode) is written and the
    // writer is joined.
    RunExitSave(end, calls);
    FinishDocumentExports();
    stateWriter.stop();
    ctx.stateWriter = nullptr;

    // Shutdown: the workers are told to stop first, then joined in turn once the windows' services are closed.
    RequestWorkersStop();
    CancelSampleCopies();
    if (ctx.splashAlive) DestroySplash();
    platform::LogScope closing("ukonceni: zavirani");
    if (ctx.tray.added()) {
        ctx.tray.remove();
        platform::Log("ukonceni: ikona v oznamovaci oblasti odebrana");
    }
    CloseRecorderDevice();
    ClosePluginEditors(&player);
    CloseAudioServices();
    player.routeWatch.stop();
    player.driverWatch.stop();
    StopMediaServerServices();
    StopWorkers();
    StopSampleCache();
    StopPluginCatalogScan();
    DestroySampler();
    // Killed helper programs (the FFmpeg fallback) are collected off the interface thread; a bounded wait for the
    // last of them, so that none is left behind as a zombie when that can be helped.
    if (unsigned left = platform::StopChildReaper(1000))
        platform::Log("konec: %u pomocny proces/y po zabiti neskoncil/y, necham je systemu", left);
    platform::StopMountWatch();
    platform::SetDialogRenderCallback(nullptr);
    DestroyToolWindows(ctx);
    mainWindow.destroy();
    platform::ShutdownWindowSystem();
    platform::MarkCleanExit();

    if (unsigned abandoned = platform::AbandonedThreadCount()) {
        // Threads are given up for a file that does not answer as well as for the network: the log names the files.
        const std::vector<std::string> hung = platform::HungFiles(3);
        if (hung.empty()) {
            platform::Log("konec: %u vlakno/a na pozadi visi na siti -> ukoncuji proces tvrde", abandoned);
        } else {
            std::string names;
            for (const std::string& path : hung)
                names += (names.empty() ? "" : ", ") + path;
            platform::Log("konec: %u vlakno/a na pozadi visi (neodpovida: %s) -> ukoncuji proces tvrde", abandoned,
                          names.c_str());
        }
        EndProcess();
    }
    platform::Log("konec: MMCSS zarazeno %d vlaken, selhalo %dx", platform::ProAudioThreadCount(),
                  platform::ProAudioFailureCount());
    if (const auto lost = audio::core::TotalDriverLosses(); lost.frames() > 0 || lost.serverXruns > 0)
        platform::Log(
            "konec: JACK za beh ztratil vstup %llu ramcu (%llu x), vystup %llu ramcu (%llu x), xrun serveru "
            "%llu x",
            static_cast<unsigned long long>(lost.captureFrames), static_cast<unsigned long long>(lost.captureEvents),
            static_cast<unsigned long long>(lost.playbackFrames), static_cast<unsigned long long>(lost.playbackEvents),
            static_cast<unsigned long long>(lost.serverXruns));
    platform::Log("konec: vlaken v procesu %u, jdu na CoUninitialize", platform::CountProcessThreads());
    platform::Log("konec: CoUninitialize hotovo, zaviram log");
    platform::CloseLog();
    EndProcess();
}
