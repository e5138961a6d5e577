/*
 * Keeps the main window's size, the detached playlist window, the tray icon and the skin outline
 * in step with the interface state, once per frame. Menus and buttons only raise request flags in
 * AppUiState or on the window; UpdateMainWindowShape and its helpers clear each flag and act on
 * it. The steps run in a fixed order, so a request raised by an early step can be served by a
 * later one in the same pass. The FrameContext holds the playlist window and remembers what was
 * hidden in the tray and which skin mode was last applied.
 */
#include "app/main_window_shape.h"

#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "app/window_frames.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/system_info.h"
#include "platform/window_rules.h"
#include "ui/lang/translate.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>

#ifndef ULVO_VERSION
// Used when the build defines no version; the tray tooltip then starts with "Ulvo v1.0.0".
#define ULVO_VERSION "1.0.0"
#endif

namespace {

constexpr int kDefaultPlaylistHeight = 300;

bool MeasurementShown(const AppUiState& ui) {
    return ui.measurement.source != 0;
}

// Returns 0 when the size cannot be read. Stored in fullMainHeight, 0 means no remembered height,
// and the callers that restore it then leave the window alone.
int WindowHeight(platform::GuiWindow& window) {
    int x = 0, y = 0, w = 0, h = 0;
    return window.clientRect(x, y, w, h) ? h : 0;
}

void ResizeKeepingWidth(platform::GuiWindow& window, int height) {
    int x = 0, y = 0, w = 0, h = 0;
    if (height > 0 && window.clientRect(x, y, w, h)) window.setClientSize(w, height);
}

// Does nothing without a window, so callers need not check first. The placement has to be read
// before destroy, while the window still exists.
void DestroyPlaylistWindow(FrameContext& ctx, bool saveRect) {
    if (!ctx.playlistWindow) return;
    if (saveRect) SaveWindowPlacement(ctx.playlistWindow.get(), ctx.ui.windowGeom.playlist);
    ctx.playlistWindow->destroy();
    ctx.playlistWindow.reset();
}

// Makes the playlist window and shrinks the main window to the player. If creation fails, it
// returns before touching the interface state, and the caller drops the request, so there is no
// retry in every frame.
void DetachPlaylist(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    auto window = platform::GuiWindow::Make();
    if (!CreateToolWindow(*window,
                          ToolWindowSpec{.stepName = "playlist",
                                         .fixedTitle = "Ulvo — Playlisty",
                                         .defaultWidth = 560,
                                         .defaultHeight = 480,
                                         .alwaysDefaultSize = true,
                                         .usesPlacement = false},
                          nullptr, &main)) {
        window->destroy();
        return;
    }
    ui.playlistDetached = true;
    window->liveRender = ctx.liveRender;
    // The callback holds ctx by reference, so the frame context must outlive the playlist window.
    window->dragRender = [&ctx] { DrawPlaylistWindowFrame(ctx); };
    ctx.playlistWindow = std::move(window);
    const int playerHeight = static_cast<int>(ui.playerOnlyWindowHeight);
    if (!ui.skinFullWindow) {
        const int height = WindowHeight(main);
        // The height is remembered only when it clearly exceeds the player's: with a player of
        // 250, a window of 700 is stored, but one of 255 is not, so an already compact height does
        // not replace the full one.
        if (height > playerHeight + 8) ui.fullMainHeight = height;
        ResizeKeepingWidth(main, playerHeight);
    }
    // Directly below the main window, as wide, with the remembered height.
    int x = 0, y = 0, w = 0, h = 0;
    if (main.clientRect(x, y, w, h)) {
        const int stored = ui.windowGeom.playlist.h;
        ctx.playlistWindow->setClientSize(w, stored >= 1 ? stored : kDefaultPlaylistHeight);
        // Outside full-window mode the offset is at most the player's height: with a player of
        // 250, the playlist goes to y + 250 even if clientRect still reports the 700 from before
        // the resize.
        ctx.playlistWindow->setPosition(x, y + (ui.skinFullWindow ? h : std::min(h, playerHeight)));
    }
    ctx.playlistWindow->dockAnchor = &main;
    // Detached by dragging the handle: the drag goes on as a move of the new window.
    if (ui.detachAtMouseRequest) ctx.playlistWindow->beginMoveDrag();
}

void UpdateTray(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    main.minimizeToTray = ui.trayIcon && ui.trayMinimize;
    // A new taskbar no longer has the old icon. Dropping it here lets the code below add it again.
    if (main.taskbarCreated) {
        main.taskbarCreated = false;
        ctx.tray.remove();
        ctx.trayTooltip.clear();
    }
    if (ui.trayIcon) {
        const std::string tooltip = TrayTooltip(ctx.player);
        if (ctx.tray.added()) {
            if (tooltip != ctx.trayTooltip) {
                ctx.trayTooltip = tooltip;
                ctx.tray.setTooltip(tooltip);
            }
        } else {
            const int64_t now = platform::NowMs();
            // A failed add is tried again after at least 1000 ms, not in every frame. A
            // trayAttemptMs of 0 means no attempt yet; switching the icon off resets it, so
            // switching it on again adds the icon at once.
            if (ctx.trayAttemptMs == 0 || now - ctx.trayAttemptMs > 999) {
                ctx.trayAttemptMs = now;
                ctx.trayTooltip = tooltip;
                if (ctx.tray.add(&main, tooltip)) {
                    ui.trayUnavailable = false;
                    platform::Log("ikona v oznamovaci oblasti pridana");
                } else {
                    ui.trayUnavailable = true;
                }
            }
        }
    } else {
        if (ctx.tray.added()) {
            // Without the icon a hidden window could not be brought back from the tray, so it is
            // shown again; HandleTrayEvents serves the flag later in this pass.
            if (ctx.mainHiddenInTray) main.showExistingRequested = true;
            ctx.tray.remove();
            ctx.trayTooltip.clear();
        }
        ctx.trayAttemptMs = 0;
    }
    ctx.tray.poll();
}

// The branches that bring the window back only set showExistingRequested. It is tested last, so a
// click, a menu choice or an icon switched off all restore the window in the same pass and through
// the same code.
void HandleTrayEvents(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    if (main.trayShowRequested) {
        main.trayShowRequested = false;
        switch (
            platform::TrayClickAction(ctx.mainHiddenInTray, main.isVisible(), main.isMinimized(), main.hasFocus())) {
        case 0:
            main.showExistingRequested = true;
            break;
        case 2:
            HideToTray(ctx);
            break;
        default:
            main.raise();
            break;
        }
    }
    if (main.minimizedEvent) {
        main.minimizedEvent = false;
        // HideToTray does nothing unless the icon was really added, so without one the window
        // stays minimized in the ordinary way.
        if (ui.trayIcon && ui.trayMinimize) HideToTray(ctx);
    }
    if (main.trayMenuRequested) {
        main.trayMenuRequested = false;
        int x = 0, y = 0;
        platform::PointerPosition(x, y);
        ui.popupAnchorX = static_cast<float>(x);
        ui.popupAnchorY = ui.popupAnchorBottomY = static_cast<float>(y);
        // Copied into the callback, so the open menu keeps the entry it was opened with even if
        // the window's state changes meanwhile. The state itself is reached by pointer and must
        // outlive the popup.
        const bool hidden = ctx.mainHiddenInTray;
        AppUiState* state = &ui;
        ui.popupRequest = [state, hidden] { DrawTrayMenu(*state, hidden); };
        ui.popupRequestClosesOnDeactivate = true;
    }
    if (ui.trayMenuShowRequested) {
        ui.trayMenuShowRequested = false;
        main.showExistingRequested = true;
    }
    if (ui.trayMenuHideRequested) {
        ui.trayMenuHideRequested = false;
        HideToTray(ctx);
    }
    if (ui.trayMenuQuitRequested) {
        ui.trayMenuQuitRequested = false;
        // The restore below runs before this pass ends, so the window is back and the hidden flags
        // are cleared when closeRequested takes effect.
        if (ctx.mainHiddenInTray) main.showExistingRequested = true;
        platform::Log("tray: ukonceni z nabidky u ikony");
        main.closeRequested = true;
    }
    if (main.showExistingRequested) {
        main.showExistingRequested = false;
        main.restore();
        // Only a playlist window that HideToTray itself hid is shown again.
        if (ctx.playlistHiddenWithMain && ctx.playlistWindow) ctx.playlistWindow->showIfHidden();
        ctx.mainHiddenInTray = false;
        ctx.playlistHiddenWithMain = false;
    }
}

} // namespace

namespace ui {

// At scale 1 with the measurement shown, no seek buttons and the other buttons on, the width is
// 304 + 132 + 54 = 490. The base of ten button widths already includes loop, shuffle, end-of-track
// and crossfade, so hiding these subtracts, while the seek buttons add.
float PlayerPaneMinWidth(float scale, bool measurementShown, bool showSeekButtons, bool showLoopShuffleButtons,
                         bool showEndOfTrackButton, bool showCrossfadeButton) {
    const float d = scale * 30.4f;
    float width = 10 * d;
    if (measurementShown) width += 118 * scale + 14;
    if (showSeekButtons) width += 2 * d + 12;
    if (!showLoopShuffleButtons) width -= 2 * d + 12;
    if (!showEndOfTrackButton) width -= d + 12;
    if (!showCrossfadeButton) width -= d + 12;
    return width + 54;
}

} // namespace ui

MainWindowLimits ComputeMainWindowLimits(const AppUiState& ui, float playerHeight, bool detachedWindowExists) {
    MainWindowLimits limits;
    // The detached flag counts only while its window exists; if the window could not be made, the
    // main window is not squeezed to the player's height.
    limits.compact = !ui.playlistVisible || (ui.playlistDetached && detachedWindowExists);
    limits.lockHeight = limits.compact && !ui.skinFullWindow;
    if (ui.skinFullWindow) return limits;
    const bool measure = MeasurementShown(ui);
    const float pane = ui::PlayerPaneMinWidth(ui.controlScale, measure, ui.showSeekButtons, ui.showLoopShuffleButtons,
                                              ui.showEndOfTrackButton, ui.showCrossfadeButton);
    const float transport = measure ? 118 * ui.controlScale + 14 + 198 : 198;
    // A pane of 490 gives a minimum of 540. The transport row is the floor for small scales: at
    // 0.8 with no measurement and all optional buttons hidden, the pane needs about 164, so 198
    // wins and the limit is 248.
    limits.minWidth = static_cast<int>(std::max(pane, transport) - 490 + 540);
    float height = playerHeight;
    // Adds nothing at scale 1 and 12.8 at 1.5. With a player of 250 and the playlist in the main
    // window, scale 1.5 gives 250 + 12.8 + 101, cut to 363.
    if (!limits.compact) height += ui.controlScale * 25.6f - 25.6f;
    if (ui.playlistVisible && !ui.playlistDetached) height += 101;
    limits.minHeight = std::max(0, static_cast<int>(height));
    return limits;
}

// Names the track of the first playing playlist whose current index is valid; a playing one with
// an index out of range is passed over. With none, the text is just the name and version.
std::string TrayTooltip(const Player& player) {
    std::string text = std::string("Ulvo v") + ULVO_VERSION;
    for (const auto& playlist : player.playlists) {
        if (!playlist->isPlaying()) continue;
        const int current = playlist->current;
        if (current < 0 || current >= static_cast<int>(playlist->tracks.size())) continue;
        return text + " - " + playlist->tracks[static_cast<size_t>(current)].title;
    }
    return text;
}

// A close request wins over a dock request. Closing hides the playlist but leaves playlistDetached
// set, so showing it again opens a window of its own; docking is only requested here and carried
// out by UpdateMainWindowShape.
void UpdatePlaylistWindow(FrameContext& ctx) {
    if (!ctx.playlistWindow) return;
    AppUiState& ui = ctx.ui;
    if (ctx.playlistWindow->closeRequested) {
        DestroyPlaylistWindow(ctx, true);
        ui.playlistVisible = false;
    } else if (ctx.playlistWindow->dockRequested) {
        ctx.playlistWindow->dockRequested = false;
        ui.playlistDockRequested = true;
    } else if (!ctx.playlistHiddenWithMain) {
        DrawPlaylistWindowFrame(ctx);
    }
}

void HideToTray(FrameContext& ctx) {
    // Hiding needs an icon that was really added, otherwise nothing would be left on screen to
    // bring the window back.
    if (!ctx.tray.added() || !ctx.mainWindow.window) return;
    ctx.mainWindow.hide();
    ctx.mainHiddenInTray = true;
    if (ctx.playlistWindow && ctx.playlistWindow->isVisible()) {
        ctx.playlistWindow->hide();
        ctx.playlistHiddenWithMain = true;
    }
}

void UpdateMainWindowShape(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    const float playerHeight = ui.playerOnlyWindowHeight;

    // 1-3. Size limits, enforced; the compact window keeps the player's height.
    const MainWindowLimits limits = ComputeMainWindowLimits(ui, playerHeight, ctx.playlistWindow != nullptr);
    main.lockHeight = limits.lockHeight;
    main.minTrackWidth = limits.minWidth;
    main.minTrackHeight = limits.compact ? 0 : limits.minHeight;
    int x = 0, y = 0, w = 0, h = 0;
    if (!ui.skinFullWindow && !main.isMinimized() && main.clientRect(x, y, w, h)) {
        int wantW = std::max(w, limits.minWidth);
        int wantH = (limits.compact || h >= limits.minHeight) ? h : limits.minHeight;
        // One pixel of difference is tolerated, so rounding does not cause a resize in every
        // frame: with a player of 250, a height of 251 stays and 700 becomes 250.
        if (limits.compact && std::abs(h - static_cast<int>(playerHeight)) > 1) wantH = static_cast<int>(playerHeight);
        if (wantW != w || wantH != h) main.setClientSize(wantW, wantH);
    }

    // 4. The playlist pane shown or hidden.
    if (ui.playlistVisibleToggleRequested) {
        ui.playlistVisibleToggleRequested = false;
        // Read before the flip below, because the main window's full height is worth storing only
        // if the playlist was in it until now.
        const bool wasInMain = ui.playlistVisible && !ui.playlistDetached;
        ui.playlistVisible = !ui.playlistVisible;
        if (ui.playlistVisible) {
            if (ui.playlistDetached)
                ui.playlistDetachRequested = true;
            else if (!ui.skinFullWindow && ui.fullMainHeight > 0)
                ResizeKeepingWidth(main, ui.fullMainHeight);
        } else {
            DestroyPlaylistWindow(ctx, true);
            // The window still has its full height here; the limits of the next pass find it
            // compact and shrink it to the player.
            if (wasInMain && !ui.skinFullWindow) ui.fullMainHeight = WindowHeight(main);
        }
    }

    // 5-6. Detach and dock.
    if (ui.playlistDetachRequested && !ctx.playlistWindow) DetachPlaylist(ctx);
    // Cleared whether or not a window was made, so a failed or needless detach is not repeated.
    ui.playlistDetachRequested = false;
    ui.playlistWindowDragStart = false;
    ui.detachAtMouseRequest = false;
    if (ui.playlistDockRequested) {
        ui.playlistDockRequested = false;
        if (ctx.playlistWindow) {
            DestroyPlaylistWindow(ctx, true);
            ui.playlistDetached = false;
            // The lock was set at the start of this pass, while the playlist was still detached;
            // it is lifted before the window grows back to its full height.
            main.lockHeight = false;
            if (ui.fullMainHeight > 0) ResizeKeepingWidth(main, ui.fullMainHeight);
        }
    }

    // 7-8. Tray icon and its events.
    UpdateTray(ctx);
    // Runs after UpdateTray, so HideToTray sees whether the icon exists now.
    HandleTrayEvents(ctx);

    // 9-10. Window commands.
    if (ui.applyProcessPriority) {
        ui.applyProcessPriority = false;
        platform::SetProcessPriority(ui.raiseProcessPriority);
    }
    if (ui.minimizeMainRequested) {
        ui.minimizeMainRequested = false;
        main.minimize();
    }
    if (ui.closeMainRequested) {
        ui.closeMainRequested = false;
        main.closeRequested = true;
    }
    if (ui.exitFullWindowRequested) {
        ui.exitFullWindowRequested = false;
        // Only the flag changes here; the comparison at the end of the function notices it and
        // restores the normal window.
        ui.skinFullWindow = false;
    }

    // 11. The skin's shape follows the full-window mode.
    if (ui.skinFullWindow != ctx.lastSkinFullWindow) ApplySkinShape(ctx, ui.skinFullWindow);
}

// Switches the main window between its normal frame and the skin's outline. Each way out sets
// lastSkinFullWindow equal to skinFullWindow, otherwise UpdateMainWindowShape would call this
// again in every pass.
void ApplySkinShape(FrameContext& ctx, bool on) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    if (!on) {
        main.setShape({});
        main.setBorderless(false);
        const WindowPlacement& stored = ui.windowGeom.main;
        // Width and height fall back separately: a stored 900 by 0 gives 900 by 700.
        main.setClientSize(stored.w > 0 ? stored.w : 1100, stored.h > 0 ? stored.h : 700);
        ctx.lastSkinFullWindow = false;
        return;
    }
    SkinOutline skin;
    // The loader is reached only when a skin is switched on and has a path. A failure turns
    // full-window mode off again instead of leaving it half applied.
    if (!ui.useSkinPlayer || ui.activeSkinPath.empty() || !ctx.loadSkinOutline || !ctx.loadSkinOutline(skin)) {
        ui.skinFullWindow = false;
        ctx.lastSkinFullWindow = false;
        return;
    }
    const int canvasW = skin.canvasWidth >= 1 ? skin.canvasWidth : 320;
    const int canvasH = skin.canvasHeight >= 1 ? skin.canvasHeight : 240;
    // The detach step of the current pass has already run when UpdateMainWindowShape calls this,
    // so the playlist gets its window in the next pass.
    if (!ui.playlistDetached && !ctx.playlistWindow) ui.playlistDetachRequested = true;
    std::vector<std::array<int, 4>> shape;
    // The buffer must hold four bytes for each pixel of the stated size, or the lookups below
    // would read past its end. Otherwise the shape stays empty, as when the mode is switched off.
    if (skin.pictureWidth > 0 && skin.pictureHeight > 0 &&
        skin.rgba.size() >= static_cast<size_t>(skin.pictureWidth) * skin.pictureHeight * 4) {
        // The picture's alpha scaled (nearest pixel) onto its rectangle of the canvas.
        std::vector<uint8_t> mask(static_cast<size_t>(canvasW) * canvasH * 4, 0);
        const int ew = skin.width > 0 ? skin.width : skin.pictureWidth;
        const int eh = skin.height > 0 ? skin.height : skin.pictureHeight;
        for (int row = 0; row < eh; ++row) {
            const int my = skin.y + row;
            // Parts of the picture outside the canvas are cut off, which also keeps the writes
            // inside the mask.
            if (my < 0 || my >= canvasH) continue;
            // A picture 100 high drawn 200 high takes row 151 from source row 100 * 151 / 200 =
            // 75.
            const int sy = std::min(skin.pictureHeight - 1, skin.pictureHeight * row / eh);
            for (int col = 0; col < ew; ++col) {
                const int mx = skin.x + col;
                if (mx < 0 || mx >= canvasW) continue;
                const int sx = std::min(skin.pictureWidth - 1, skin.pictureWidth * col / ew);
                // Only the fourth byte, the alpha, is copied. On a canvas 320 wide, the point 10,
                // 2 is pixel 650, so its alpha is byte 2603.
                mask[(static_cast<size_t>(my) * canvasW + mx) * 4 + 3] =
                    skin.rgba[(static_cast<size_t>(sy) * skin.pictureWidth + sx) * 4 + 3];
            }
        }
        shape = platform::ShapeFromAlphaMask(mask.data(), canvasW, canvasH, 8);
    }
    main.setBorderless(true);
    main.setClientSize(canvasW, canvasH);
    main.setShape(shape);
    ctx.lastSkinFullWindow = true;
}

// Only raises flags; HandleTrayEvents acts on them, so no window is hidden or closed while the
// menu is being drawn.
void DrawTrayMenu(AppUiState& ui, bool hiddenInTray) {
    if (hiddenInTray) {
        if (ImGui::MenuItem(ui::Translate("Zobrazit Ulvo"))) ui.trayMenuShowRequested = true;
    } else {
        if (ImGui::MenuItem(ui::Translate("Skrýt do oznamovací oblasti"))) ui.trayMenuHideRequested = true;
    }
    ImGui::Separator();
    if (ImGui::MenuItem(ui::Translate("Zavřít — vypnout Ulvo"))) ui.trayMenuQuitRequested = true;
    if (ui.trayMenuShowRequested || ui.trayMenuHideRequested || ui.trayMenuQuitRequested) ui.popupCloseRequested = true;
}
