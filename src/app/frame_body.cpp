#include "app/frame_body.h"

#include "app/audio_services.h"
#include "app/interface_requests.h"
#include "app/later_services.h"
#include "app/mix_services.h"
#include "app/plugin_services.h"
#include "app/popup_window.h"
#include "app/sampler_services.h"
#include "app/tool_windows.h"
#include "app/tray_service.h"
#include "app/video_windows.h"
#include "audio/engine/audio_busy.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "audio/measure/service/measurement_service.h"
#include "audio/recorder/recorder.h"
#include "audio/sampler/sampler.h"
#include "platform/clock.h"
#include "platform/keep_awake.h"
#include "platform/log.h"
#include "platform/process_monitor.h"
#include "platform/stop_signals.h"
#include "platform/system_info.h"
#include "platform/x11_window_loss.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_audioBusy{false};

struct KeepAwake {
    bool busy = false;
    bool display = false;
};

void PumpMessages() {
    platform::PumpWindowEvents();
}

// Quit questions: closing while recording or playing asks first.
void HandleQuitQuestions(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    if (main.closeRequested && RecordingRunning() && !ui.finishRecordingAndQuit) {
        main.closeRequested = false;
        ui.askFinishRecordingOnQuit = true;
    }
    if (ui.finishRecordingAndQuit) {
        ui.finishRecordingAndQuit = false;
        ui.askFinishRecordingOnQuit = false;
        if (RecordingRunning()) {
            platform::Log("ukonceni: dokoncuji nahravku pred vypnutim (#273)");
            StopRecording();
        }
        main.closeRequested = true;
    }
    if (main.closeRequested && ctx.player.anyPlaying() && !ui.quitWhilePlayingConfirmed) {
        main.closeRequested = false;
        ui.askQuitWhilePlaying = true;
    }
    if (ui.quitWhilePlayingConfirmed) {
        ui.quitWhilePlayingConfirmed = false;
        ui.askQuitWhilePlaying = false;
        main.closeRequested = true;
    }
}

// A stop asked by the system (SIGTERM at logout, shutdown or a service stop; SIGINT; SIGHUP): what plays fades out
// over at most a second, then the program ends as after a confirmed close, state saved, without asking: nobody may
// be there to answer.
void HandleStopSignal(FrameContext& ctx) {
    static int64_t fadeUntilMs = -1;
    const int sig = platform::StopSignalReceived();
    // The display taken away (xkill closes the program's connection with every window on it) ends the same way.
    const bool displayLost = platform::DisplayConnectionLost();
    if (sig == 0 && !displayLost) return;
    const int64_t now = static_cast<int64_t>(platform::NowMs());
    Player& player = ctx.player;
    if (fadeUntilMs < 0) {
        if (sig != 0)
            platform::Log("ukonceni: signal %d od systemu - ztlumuji prehravani a koncim bez potvrzeni", sig);
        else
            platform::Log("ukonceni: okna ztracena se spojenim s X serverem - ztlumuji prehravani a koncim");
        for (int i = 0; i < player.playlistCount(); ++i)
            if (Playlist* p = player.playlist(i); p != nullptr && p->engine.isPlaying()) p->engine.fadeOut(0.5, 0);
        fadeUntilMs = now + 1000;
    }
    bool silent = true;
    for (int i = 0; i < player.playlistCount(); ++i)
        if (Playlist* p = player.playlist(i); p != nullptr && p->engine.isPlaying() && p->engine.fadeLevel() > 0.002f)
            silent = false;
    if (!silent && now < fadeUntilMs) return;
    AppUiState& ui = ctx.ui;
    ui.askQuitWhilePlaying = false;
    ui.askFinishRecordingOnQuit = false;
    ui.quitWhilePlayingConfirmed = true;
    ui.finishRecordingAndQuit = RecordingRunning();
    ctx.mainWindow.closeRequested = true;
}

void UpdateKeepAwake(FrameContext& ctx) {
    static KeepAwake applied;
    bool busy = ctx.player.anyPlaying() || RecordingRunning();
    bool display = busy && ctx.videoWindow != nullptr;
    if (busy != applied.busy || display != applied.display) {
        applied = {busy, display};
        platform::SetKeepAwake(busy, display);
    }
    g_audioBusy.store(busy, std::memory_order_relaxed);
    audio::SetAudioBusy(busy);
}

} // namespace

bool AudioBusy() {
    return g_audioBusy.load(std::memory_order_relaxed);
}

platform::Activity LiveActivity(const FrameContext& ctx) {
    if (ctx.videoWindow || ctx.videoControlWindow || ExtraVideoWindowCount() > 0 ||
        ctx.ui.popupActiveContent != nullptr)
        return platform::Activity::Pictures;
    if (AudioBusy()) return platform::Activity::Sound;
    // A pad playing on its own moves its progress bar and the meters as a playlist does.
    if (const audio::Sampler* sampler = RunningSampler(); sampler != nullptr && sampler->anyPadPlaying())
        return platform::Activity::Sound;
    // A pause fades out and is finished by a later pass.
    for (int i = 0; i < ctx.player.playlistCount(); ++i)
        if (const Playlist* p = ctx.player.playlist(i); p != nullptr && p->engine.fadeToStop())
            return platform::Activity::Sound;
    // Meters of a running input move with the sound they measure, and a calibration takes its samples frame by frame:
    // at a frame a second it would have a handful.
    if (const audio::MeasurementService* measurement = ProcessMeasurement();
        measurement != nullptr && (measurement->isActive() || ctx.ui.calibration.running))
        return platform::Activity::Sound;
    // The recorder's window shows the levels of its open input before anything records.
    if (const audio::Recorder* recorder = ProcessRecorder(); recorder != nullptr && recorder->deviceOpen())
        return platform::Activity::Sound;
    return platform::Activity::Idle;
}

void RunFrame(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;

    // Messages, then the quit questions.
    PumpMessages();
    HandleStopSignal(ctx);
    HandleQuitQuestions(ctx);
    // With the display gone no window is left to draw, open or place, and every window call would go to a server
    // that is gone: only the player's own work runs on while what plays fades and the loop ends.
    if (platform::DisplayConnectionLost()) {
        ctx.player.tick(ui.playedThresholdSeconds);
        return;
    }

    // The splash stays at least its minimum time.
    if (ctx.splashAlive && static_cast<uint64_t>(platform::NowMs()) - ctx.splashShownAtMs >= ctx.splashMinimumMs) {
        DestroySplash();
        ctx.splashAlive = false;
    }

    // Engine housekeeping on the UI thread.
    for (auto& playlist : ctx.player.playlists)
        playlist->followActiveTrack = ui.followActiveTrack;
    ui::SetAltTransportIcons(ui.altTransportIcons);
    ctx.player.applyPendingOutput();
    bool pluginLoadDone = ctx.firstPassDone && ctx.player.servicePluginLoads();
    if (ctx.firstPassDone && !pluginLoadDone && ctx.preopenPlaylist >= 0) {
        int index = ctx.preopenPlaylist;
        int track = ctx.preopenTrack;
        ctx.preopenPlaylist = -1;
        Playlist* playlist = ctx.player.playlist(index);
        // Only when nothing started it or made another item current meanwhile.
        if (playlist && !playlist->active && !playlist->engine.deckLoaded() && playlist->current == track) {
            platform::LogScope scope("nacueovani obnovene skladby (zadani)");
            playlist->loadTrackAsync(track);
        }
    }
    // Playlists whose pane is not shown lose the third end-of-track choice too, as the shown one does.
    for (int i = 0; i < ctx.player.playlistCount(); ++i) {
        Playlist* playlist = ctx.player.playlist(i);
        playlist->stayOnTrackAllowed = ui.allowStayOnTrack;
        if (!ui.allowStayOnTrack && playlist->endOfTrackAction == 2) playlist->endOfTrackAction = 0;
    }
    ctx.player.tick(ui.playedThresholdSeconds);
    TickNetworkServices(ctx.player, ui);
    TickSamplerAndCaches(ctx.player);
    RetainBackgroundWork(ctx.player, ui);
    ApplyWaveformSettings(ctx.player, ui);
    // Effects taken out of a playlist's chain are freed once no block uses them (the mix's racks in the next step).
    for (auto& playlist : ctx.player.playlists)
        playlist->engine.effects().collectGarbage();
    TickMixOutputs(ctx.player, ui);
    UpdateKeepAwake(ctx);

    // Pass timing and tooltip style.
    auto passStart = std::chrono::steady_clock::now();
    platform::ResetFrameTiming();
    platform::ProcessMonitor::instance().update();
    ui::SetTooltipStyle(ui.tipsEnabled, ui.tipAlpha, ui.controlScale * ui.tipMaxWidth);

    // The main window.
    ++ctx.passCounter;
    if (ctx.mainHiddenInTray) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    } else if (ctx.drawMainWindowFrame) {
        ctx.drawMainWindowFrame();
    }
    ctx.firstPassDone = true;

    // Caption colours, skin editor, popup, first group of tool windows,
    // frame pacing and the main video.
    {
        const ImVec4 bar(ui.palette.titleBar.r, ui.palette.titleBar.g, ui.palette.titleBar.b, 1.0f);
        const ImVec4 text(ui.palette.titleBarText.r, ui.palette.titleBarText.g, ui.palette.titleBarText.b, 1.0f);
        // The graphite player skin drawn without a skin file gets its own caption.
        ImVec4 playerBar = bar, playerText = text;
        if (ui.playerSkin == 2 && !ui.useSkinPlayer) {
            playerBar = ImVec4(17 / 255.0f, 23 / 255.0f, 28 / 255.0f, 1.0f);
            playerText = ImVec4(228 / 255.0f, 235 / 255.0f, 241 / 255.0f, 1.0f);
        }
        ctx.mainWindow.setCaptionColors(playerBar, playerText);
        ForEachOpenWindow(ctx, [&](platform::GuiWindow& window, SlotRole role) {
            if (role == SlotRole::PlaylistWindow) window.setCaptionColors(playerBar, playerText);
            if (role == SlotRole::ToolWindow) window.setCaptionColors(bar, text);
        });
    }
    HandleSkinEditorLaunch(ui);
    UpdatePopupWindow(ctx);
    if (!ctx.popupPrecreated &&
        static_cast<uint64_t>(platform::NowMs()) - ctx.loopStartMs > ctx.popupPrecreateDelayMs) {
        ctx.popupPrecreated = true;
        PrecreatePopupWindow(ctx);
    }
    UpdateToolWindows(ctx, 1);
    // The main window alone waits for the screen; one wait per pass.
    ctx.mainWindow.pacesFrames = true;
    ForEachOpenWindow(ctx, [](platform::GuiWindow& window, SlotRole) { window.pacesFrames = false; });
    ApplyFullWindowInset(ctx);
    UpdateVideoWindows(ctx);

    // Slow pass report.
    double passMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - passStart).count();
    platform::LogMainLoopStall(passMs, 20.0, passMs >= 20.0 ? platform::FrameTimingReport(3) : std::string());

    // Drag out, the video windows' requests and extra video windows, second group of tool windows (then the open
    // requests of the first group's settings and help windows), the interface requests and the window commands.
    CarryOutDragOut(ui);
    RunVideoWindowRequests(ctx);
    UpdateToolWindows(ctx, 2);
    CarryOutRequests(ctx);
    UpdateTrayIcon(ctx);
    ApplyWindowCommands(ctx);
}
