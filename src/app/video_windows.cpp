/*
 * Runs the picture windows: a main window and its control copy, which share one film engine, and a
 * list of extra windows that each carry their own. RunVideoWindows comes first in a pass and
 * closes the main pair or advances the film once and draws both. RunVideoWindowRequests then
 * creates main windows whose flags are on, runs the extra windows through closing, advancing and
 * drawing, and takes the playlist request last. A main or extra picture window made in a pass is
 * therefore first drawn in the next one. Closing follows a fixed order of textures, engine and
 * window.
 */
#include "app/video_windows.h"

#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "app/window_frames.h"
#include "audio/engine/player.h"
#include "platform/crash_guard.h"
#include "platform/gl_video.h"
#include "platform/log.h"
#include "ui/main/player_pane.h"
#include "ui/state/app_ui_state.h"
#include "ui/video/extra_video_windows.h"
#include "ui/video/main_video_window.h"
#include "ui/video/still_pictures.h"
#include "ui/video/subtitle_overlay.h"
#include "video/video_stream.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// The engine of the main film, shared by the main window and its control copy. It stays null until
// MainStream is first called.
std::unique_ptr<video::VideoStream> gMainStream;
// An entry is added only once its picture window exists and is erased as soon as that window is
// destroyed, so the code here uses w.window without a null test. The control window of an entry
// may be null.
std::vector<std::unique_ptr<ui::ExtraVideoWindow>> gExtraWindows;
bool gSeekHooksInstalled = false;

const ToolWindowSpec kVideoSpec = {.stepName = "video",
                                   .fixedTitle = "Ulvo — Obraz",
                                   .defaultWidth = 960,
                                   .defaultHeight = 540,
                                   .minWidth = 320,
                                   .minHeight = 180};
// The operator's copy of the picture: smaller.
const ToolWindowSpec kVideoControlSpec = {.stepName = "video-kontrola",
                                          .fixedTitle = "Ulvo — Obraz (kontrola)",
                                          .defaultWidth = 480,
                                          .defaultHeight = 300,
                                          .minWidth = 240,
                                          .minHeight = 160};

video::VideoStream& MainStream() {
    // An engine whose reader hung is let go (never destroyed) and replaced.
    if (gMainStream && gMainStream->isAbandoned()) {
        platform::Log("obraz: hlavni stream je po nepreruzitelnem cteni mrtvy - zakladam novy (stary zustava viset, "
                      "saha na nej zombie vlakno)");
        (void)gMainStream.release();
    }
    // Also reached after a hung engine was let go, so a caller gets a usable engine either way.
    // Since a later call may replace it, callers ask again in each pass and do not keep the
    // reference.
    if (!gMainStream) gMainStream = std::make_unique<video::VideoStream>();
    return *gMainStream;
}

// Gives null when the window cannot be created, and callers must test for that. Extra windows pass
// a null placement and so open at the default size beside the main window, 960 x 540 for a picture
// and 480 x 300 for a control copy.
std::unique_ptr<platform::GuiWindow> MakeVideoWindow(FrameContext& ctx, const WindowPlacement* placement,
                                                     bool control) {
    auto window = platform::GuiWindow::Make();
    if (!CreateToolWindow(*window, control ? kVideoControlSpec : kVideoSpec, placement, &ctx.mainWindow)) {
        window->destroy();
        return nullptr;
    }
    window->liveRender = ctx.liveRender;
    window->stretchDuringLiveResize = true;
    window->pacesFrames = false;
    return window;
}

// The step names tell the hang watchdog which part of a closing picture window it found stuck.
const char* CloseStep(int which, int step) {
    static const char* const kSteps[2][3] = {
        {"zavirani okna s obrazem: textura", "zavirani okna s obrazem: destroy okna",
         "zavirani okna s obrazem: hotovo"},
        {"zavirani kontrolniho okna: textura", "zavirani kontrolniho okna: destroy okna",
         "zavirani kontrolniho okna: hotovo"}};
    // 0 picks the main window's names and any other value the control copy's. The step is not
    // checked and must be 0 (textures), 1 (window) or 2 (done).
    return kSteps[which == 0 ? 0 : 1][step];
}

// The slot must hold a window. Its placement is read while the window still exists, and the slot
// is empty on return, which later code takes as closed. The caller clears the open flag.
void CloseVideoSlot(FrameContext& ctx, std::unique_ptr<platform::GuiWindow>& slot, WindowPlacement& placement,
                    int which) {
    // A window filling the monitor keeps its last normal rectangle, to open at that size again.
    if (!slot->fullWindow) SaveWindowPlacement(slot.get(), placement);
    platform::MarkStep(CloseStep(which, 0));
    // OpenGL deletes textures in the current context, so the window's own context is made current
    // before they are released and before the window goes.
    slot->makeCurrent();
    ui::ReleaseVideoTextures(which);
    platform::MarkStep(CloseStep(which, 1));
    slot->destroy();
    slot.reset();
    (void)ctx;
}

// An exception of an advance goes to crash.log under name, like one of a window's drawing, and skips the advance.
template <class Fn> void Guarded(const char* name, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        platform::LogGuardedException(name, e.what());
    } catch (...) {
        // What is thrown here need not be a std::exception and then carries no text, so a fixed
        // one is logged.
        platform::LogGuardedException(name, "neznama vyjimka");
    }
}

// The main film moves on once per pass (a live render counts as one), before either of its windows draws.
void AdvanceMainVideo(FrameContext& ctx, video::VideoStream& stream) {
    platform::TimingScope timing("video: posun obrazu");
    Guarded("AdvanceVideo", [&] { ui::AdvanceVideo(ctx.player, ctx.ui, stream); });
}

// Does not move the film: AdvanceMainVideo must have run before, once for both windows, or the two
// copies would drive the film twice per pass.
void DrawMainVideoWindow(FrameContext& ctx, video::VideoStream& stream, int which) {
    std::unique_ptr<platform::GuiWindow>& window = which == 0 ? ctx.videoWindow : ctx.videoControlWindow;
    RunWindowFrame(window, ctx.ui, which == 0 ? "DrawVideoWindow" : "DrawVideoWindow(kontrola)", BorderMode::Picture,
                   which == 0 ? "video: kresleni" : "video-kontrola: kresleni",
                   [&] { ui::DrawVideoWindow(ctx.player, ctx.ui, *window, &stream, which); });
}

void DrawExtraVideoWindows(FrameContext& ctx, ui::ExtraVideoWindow& w) {
    RunWindowFrame(w.window, ctx.ui, "DrawExtraVideoWindow", BorderMode::Picture, nullptr,
                   [&] { ui::DrawExtraVideoWindow(ctx.player, ctx.ui, w); });
    RunWindowFrame(w.controlWindow, ctx.ui, "DrawExtraVideoControlWindow", BorderMode::Picture, nullptr,
                   [&] { ui::DrawExtraVideoControlWindow(ctx.player, ctx.ui, w); });
}

void ToggleFullWindow(platform::GuiWindow& window) {
    if (!window.fullWindowToggleRequested) return;
    // Cleared before the toggle, so one request switches the mode once.
    window.fullWindowToggleRequested = false;
    window.toggleFullWindow();
}

// The picture shortcut of a playlist: the window that shows it closes (unless only opening was asked); otherwise the
// main window opens on it, or, while the main window shows another playlist, an extra window does.
void TakePictureWindowRequest(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    const int index = ui.togglePictureWindow;
    if (index < 0) return;
    // -1 stands for no request. It is reset before the playlist is looked up, so an index that no
    // longer exists is dropped and not tried again every pass.
    ui.togglePictureWindow = -1;
    const bool openOnly = ui.pictureWindowOpenOnly;
    ui.pictureWindowOpenOnly = false;
    Playlist* playlist = ctx.player.playlist(index);
    if (!playlist) return;
    // The main window already shows this playlist: a plain request closes it through the flag in
    // the next pass, an open-only request leaves it as it is.
    if (ui.videoWindowOpen && ui.videoWindowPlaylist == playlist) {
        if (!openOnly) ui.videoWindowOpen = false;
        return;
    }
    // An extra window is matched by the playlist's serial it stored on opening. With the main
    // window on A, a request for B opens an extra window, a second one closes it, and an open-only
    // one leaves it open. The close request is carried out in the next pass, because the extra
    // windows of this pass have already run.
    for (auto& w : gExtraWindows)
        if (w->ownerSerial == playlist->serial) {
            if (!openOnly) w->window->closeRequested = true;
            return;
        }
    if (ui.videoWindowOpen) {
        OpenExtraVideoWindow(ctx, index);
        return;
    }
    // The main window is free, so it is pointed at the playlist. OpenMainVideoWindows creates the
    // window in the next pass.
    ui.videoWindowPlaylist = playlist;
    ui.videoWindowOpen = true;
}

// Closes the main picture window and its control copy by their flags and close buttons, else advances the film
// once and draws them.
void RunMainVideoWindows(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    // Closing by flag or by the window's own close button.
    int closed = -1;
    if (ctx.videoWindow && (ctx.videoWindow->closeRequested || !ui.videoWindowOpen)) {
        CloseVideoSlot(ctx, ctx.videoWindow, ui.windowGeom.video, 0);
        // After a close by the window's button the flag would still be on, and
        // OpenMainVideoWindows would create the window again in the same pass.
        ui.videoWindowOpen = false;
        closed = 0;
    }
    if (ctx.videoControlWindow && (ctx.videoControlWindow->closeRequested || !ui.videoControlOpen)) {
        CloseVideoSlot(ctx, ctx.videoControlWindow, ui.windowGeom.videoControl, 1);
        ui.videoControlOpen = false;
        closed = 1;
    }
    // The film is closed only when both windows are gone; while the control copy stays open it
    // keeps running. An engine without a file is left alone.
    if (!ctx.videoWindow && !ctx.videoControlWindow && gMainStream && !gMainStream->path().empty()) {
        // Neither picture window is left to lend its context, so the main window's is made current
        // for the release.
        ctx.mainWindow.makeCurrent();
        ui::ReleaseVideoTextures(-1);
        gMainStream->close();
        ui::MainVideoWindow().mainStream = nullptr;
        // With no shown playlist the seek hooks match nothing, so click seeking stops snapping to
        // this film.
        ui::MainVideoWindow().shownPlaylist = nullptr;
    }
    // Marked only after the film is closed too, so a hang in that close is not reported under the
    // finished step. If both windows closed, the control copy's name is used.
    if (closed >= 0) platform::MarkStep(CloseStep(closed, 2));
    // Returning here keeps MainStream from creating an engine that no window needs.
    if (!ctx.videoWindow && !ctx.videoControlWindow) return;
    video::VideoStream& stream = MainStream();
    AdvanceMainVideo(ctx, stream);
    int slot = 0;
    for (std::unique_ptr<platform::GuiWindow>* window : {&ctx.videoWindow, &ctx.videoControlWindow}) {
        // Counted before the empty test, so the control copy is drawn as 1 even when the main
        // window is closed.
        const int which = slot++;
        if (!*window) continue;
        (*window)->pacesFrames = false;
        // Fonts are changed before the window's frame begins, not in the middle of its drawing.
        ui::ApplySubtitleFontChanges(**window);
        DrawMainVideoWindow(ctx, stream, which);
    }
}

// The control copy's open request, the main picture windows opened by their flags (drawn from the next pass on) and the
// full-window toggles asked from them.
void OpenMainVideoWindows(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (ui.videoControlOpenRequested) {
        ui.videoControlOpenRequested = false;
        ui.videoControlOpen = true;
    }
    if (ui.videoControlOpen && !ctx.videoControlWindow) {
        ctx.videoControlWindow = MakeVideoWindow(ctx, &ui.windowGeom.videoControl, true);
        // With the flag cleared, a window that could not be made is not tried again in every pass.
        if (!ctx.videoControlWindow) ui.videoControlOpen = false;
    }
    for (std::unique_ptr<platform::GuiWindow>* window : {&ctx.videoWindow, &ctx.videoControlWindow})
        if (*window) ToggleFullWindow(**window);
    if (ui.videoWindowOpen && !ctx.videoWindow) {
        ctx.videoWindow = MakeVideoWindow(ctx, &ui.windowGeom.video, false);
        if (!ctx.videoWindow) ui.videoWindowOpen = false;
    }
}

// Accepts null for an empty slot and does nothing when the value is already set, so repeated calls
// do not make a window flicker.
void FollowInset(platform::GuiWindow* window, bool inset) {
    if (!window || window->keepBottomPixel == inset) return;
    window->keepBottomPixel = inset;
    if (window->fullWindow) {
        // Two toggles leave full-window mode and enter it again. The new value is stored first, so
        // that it is in place when the window fills the screen anew.
        window->toggleFullWindow();
        window->toggleFullWindow();
    }
}

// Each entry goes through a fixed order: the control copy closes, the picture window closes, a
// control copy is made, the film advances, both windows draw. Closing comes before making, so an
// entry about to go does not get a new control copy.
void RunExtraVideoWindows(FrameContext& ctx) {
    for (size_t i = 0; i < gExtraWindows.size();) {
        ui::ExtraVideoWindow& w = *gExtraWindows[i];
        // The control copy's menu entry toggles it: an open one closes.
        if (w.controlToggleRequested && w.controlWindow) {
            w.controlToggleRequested = false;
            w.controlWindow->closeRequested = true;
        }
        if (w.controlWindow && w.controlWindow->closeRequested) {
            platform::MarkStep("extra-video: destroy control");
            w.controlWindow->makeCurrent();
            w.controlCurrent.release();
            w.controlStillCurrent.release();
            w.controlStillPrevious.release();
            // The entry lives on and may get another control window, so the marks of what was
            // uploaded go back to 0 together with the textures they describe.
            w.controlUploaded = w.controlStillCurrentSerial = w.controlStillPreviousSerial = 0;
            w.controlWindow->destroy();
            w.controlWindow.reset();
        }
        if (w.window->closeRequested) {
            platform::MarkStep("extra-video: destroy");
            w.window->makeCurrent();
            w.current.release();
            w.stillCurrent.release();
            w.stillPrevious.release();
            if (w.controlWindow) {
                w.controlCurrent.release();
                w.controlStillCurrent.release();
                w.controlStillPrevious.release();
                w.controlWindow->destroy();
            }
            // isAbandoned is asked after this call, so that its answer covers what happened during
            // the close.
            w.stream->close();
            // A reader hung in a read that cannot be interrupted still uses its engine: let it go, never free it.
            if (w.stream->isAbandoned()) (void)w.stream.release();
            w.window->destroy();
            // This frees the entry, and w must not be used after it. The index stays put because
            // the rest moves down: with three entries, erasing index 1 puts the former entry 2 at
            // index 1.
            gExtraWindows.erase(gExtraWindows.begin() + static_cast<long>(i));
            continue;
        }
        // Still set only when no control copy was open, since the branch at the top of the loop
        // takes the request of an open one. A copy made here is drawn in this same pass, and a
        // failed one is not tried again.
        if (w.controlToggleRequested) {
            w.controlToggleRequested = false;
            platform::MarkStep("extra-video: CreateVideoControlWindow");
            w.controlWindow = MakeVideoWindow(ctx, nullptr, true);
        }
        platform::MarkStep("extra-video: advance");
        // Once per pass for the entry, before both of its windows draw the same film.
        Guarded("AdvanceExtraVideo", [&] { ui::AdvanceExtraVideo(ctx.player, w); });
        w.window->pacesFrames = false;
        ToggleFullWindow(*w.window);
        ui::ApplySubtitleFontChanges(*w.window);
        if (w.controlWindow) {
            w.controlWindow->pacesFrames = false;
            ToggleFullWindow(*w.controlWindow);
            ui::ApplySubtitleFontChanges(*w.controlWindow);
        }
        platform::MarkStep("extra-video: draw");
        DrawExtraVideoWindows(ctx, w);
        ++i;
    }
    platform::MarkStep("extra-video: after draw-loop");
}

} // namespace

size_t ExtraVideoWindowCount() {
    // A window asked to close still counts until RunExtraVideoWindows has destroyed it.
    return gExtraWindows.size();
}

// Does not look for a window that already follows the playlist; TakePictureWindowRequest does that
// before calling.
bool OpenExtraVideoWindow(FrameContext& ctx, int playlistIndex) {
    Playlist* playlist = ctx.player.playlist(playlistIndex);
    if (!playlist) return false;
    platform::LogScope scope("otevirani DALSIHO okna s obrazem");
    auto w = std::make_unique<ui::ExtraVideoWindow>();
    w->ownerSerial = playlist->serial;
    platform::MarkStep("extra-video: CreateVideoWindow");
    w->window = MakeVideoWindow(ctx, nullptr, false);
    // Nothing has been added to the list yet, so a failure leaves no entry without a window.
    if (!w->window) return false;
    gExtraWindows.push_back(std::move(w));
    return true;
}

namespace {

// Click seeking in the player pane snaps to the key frames of the film the main video window shows, and only for
// the playlist whose film that is; the film is told whether its seek target was snapped.
void InstallVideoSeekHooks() {
    if (gSeekHooksInstalled) return;
    gSeekHooksInstalled = true;
    ui::PlaylistVideoSeek& hooks = ui::GetPlaylistVideoSeek();
    // The shown playlist is looked up at each call, not captured, so the hooks follow the main
    // window from film to film. For another playlist the answer is -1.0, meaning no key frame.
    hooks.keyframeBefore = [](const Playlist& playlist, double seconds) {
        return &playlist == ui::MainVideoWindow().shownPlaylist ? ui::MainVideoKeyframeBefore(seconds) : -1.0;
    };
    hooks.setSeekSnapped = [](const Playlist& playlist, bool snapped) {
        if (&playlist == ui::MainVideoWindow().shownPlaylist) ui::SetMainVideoSeekSnapped(snapped);
    };
}

} // namespace

void RunVideoWindows(FrameContext& ctx) {
    InstallVideoSeekHooks();
    RunMainVideoWindows(ctx);
}

void RunVideoWindowRequests(FrameContext& ctx) {
    OpenMainVideoWindows(ctx);
    // Runs before the playlist request is taken, so an extra window opened by that request waits
    // for the next pass.
    RunExtraVideoWindows(ctx);
    TakePictureWindowRequest(ctx);
}

void RenderVideoWindowsLive(FrameContext& ctx) {
    // Tested first because MainStream would otherwise create an engine just for a redraw.
    if (ctx.videoWindow || ctx.videoControlWindow) {
        video::VideoStream& stream = MainStream();
        AdvanceMainVideo(ctx, stream);
        DrawMainVideoWindow(ctx, stream, 0);
        DrawMainVideoWindow(ctx, stream, 1);
    }
    // Only films and drawing move on here. Subtitle font changes, full-window toggles and close
    // requests wait for the next full pass.
    for (auto& w : gExtraWindows) {
        Guarded("AdvanceExtraVideo", [&] { ui::AdvanceExtraVideo(ctx.player, *w); });
        DrawExtraVideoWindows(ctx, *w);
    }
}

void ShutdownVideoWindows(FrameContext& ctx) {
    for (auto& w : gExtraWindows)
        w->window->closeRequested = true;
    // With every entry marked for closing, the usual per-pass code takes them all down and leaves
    // the list empty, so there is one teardown path to maintain.
    RunExtraVideoWindows(ctx);
    if (ctx.videoWindow) SaveWindowPlacement(ctx.videoWindow.get(), ctx.ui.windowGeom.video);
    if (ctx.videoControlWindow) SaveWindowPlacement(ctx.videoControlWindow.get(), ctx.ui.windowGeom.videoControl);
    if (ctx.videoWindow) ctx.videoWindow->makeCurrent();
    ui::ReleaseVideoTextures(-1);
    ui::StopPictureLoader();
    ui::MainVideoWindow().subtitles.shutdown();
    if (gMainStream) {
        gMainStream->close();
        // A hung reader still uses its engine, so that one is let go without being destroyed, and
        // the reset below then has nothing to free.
        if (gMainStream->isAbandoned()) (void)gMainStream.release();
        gMainStream.reset();
    }
    // The shared state must not keep pointing at an engine that is gone.
    ui::MainVideoWindow().mainStream = nullptr;
    ui::MainVideoWindow().shownPlaylist = nullptr;
    ui::ResetPlaylistVideoSeek();
    // Goes with the reset of the hooks: a later RunVideoWindows would install them again.
    gSeekHooksInstalled = false;
}

void ApplyFullWindowInset(FrameContext& ctx) {
    const bool inset = ctx.ui.videoFullscreenMpoInset;
    FollowInset(ctx.videoWindow.get(), inset);
    FollowInset(ctx.videoControlWindow.get(), inset);
    // A control window may be missing here, which FollowInset accepts as null.
    for (auto& extra : gExtraWindows) {
        FollowInset(extra->window.get(), inset);
        FollowInset(extra->controlWindow.get(), inset);
    }
}
