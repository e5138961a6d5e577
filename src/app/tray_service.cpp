/*
 * Keeps the tray icon in step with the settings in AppUiState and turns what happens at the icon
 * into showing, hiding or closing the main window. Each pass first adds, updates or removes the
 * icon and polls it, then handles the one-shot flags left on the main window and by the tray menu.
 * The menu itself only sets flags. Both halves share mainHiddenInTray and playlistHiddenWithMain
 * in the FrameContext, which record what was hidden so that showing brings back just that.
 */
#include "app/tray_service.h"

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
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>

#ifndef ULVO_VERSION
#define ULVO_VERSION "1.0.0"
#endif

namespace {

void UpdateTray(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    platform::GuiWindow& main = ctx.mainWindow;
    main.minimizeToTray = ui.trayIcon && ui.trayMinimize;
    // A restarted taskbar has lost its icons, so the icon is dropped here and the branch below
    // adds it again, in this same pass if the last attempt is more than 999 ms old.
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
            // 0 means no attempt yet and lets the first one through at once. After a failed
            // attempt at 5000 ms the next comes at 6000, not at 5999.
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
            // The icon is the way back to a hidden window, so a hidden one is asked to show before
            // the icon goes; HandleTrayEvents does it later in the pass.
            if (ctx.mainHiddenInTray) main.showExistingRequested = true;
            ctx.tray.remove();
            ctx.trayTooltip.clear();
        }
        ctx.trayAttemptMs = 0;
    }
    ctx.tray.poll();
}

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
        if (ui.trayIcon && ui.trayMinimize) HideToTray(ctx);
    }
    if (main.trayMenuRequested) {
        main.trayMenuRequested = false;
        int x = 0, y = 0;
        platform::PointerPosition(x, y);
        ui.popupAnchorX = static_cast<float>(x);
        ui.popupAnchorY = ui.popupAnchorBottomY = static_cast<float>(y);
        // Taken once when the menu is asked for, so its show or hide entry stays the same while it
        // is open. The state is held by pointer and must outlive the request.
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
        if (ctx.mainHiddenInTray) main.showExistingRequested = true;
        platform::Log("tray: ukonceni z nabidky u ikony");
        main.closeRequested = true;
    }
    // Handled last, so a request set by the branches above is carried out in the same pass. When
    // hiding and showing meet in one pass, the window ends up shown.
    if (main.showExistingRequested) {
        main.showExistingRequested = false;
        main.restore();
        if (ctx.playlistHiddenWithMain && ctx.playlistWindow) ctx.playlistWindow->showIfHidden();
        ctx.mainHiddenInTray = false;
        ctx.playlistHiddenWithMain = false;
    }
}

} // namespace

std::string TrayTooltip(const Player& player) {
    std::string text = std::string("Ulvo v") + ULVO_VERSION;
    for (const auto& playlist : player.playlists) {
        if (!playlist->isPlaying()) continue;
        const int current = playlist->current;
        // A playing list whose current is -1 or past its last track has no title to give, so the
        // search goes on with the next list.
        if (current < 0 || current >= static_cast<int>(playlist->tracks.size())) continue;
        return text + " - " + playlist->tracks[static_cast<size_t>(current)].title;
    }
    return text;
}

void HideToTray(FrameContext& ctx) {
    if (!ctx.tray.added() || !ctx.mainWindow.window) return;
    ctx.mainWindow.hide();
    ctx.mainHiddenInTray = true;
    // The flag is set only when this call hides the playlist window. A second call finds that
    // window invisible and leaves the flag as it was.
    if (ctx.playlistWindow && ctx.playlistWindow->isVisible()) {
        ctx.playlistWindow->hide();
        ctx.playlistHiddenWithMain = true;
    }
}

void UpdateTrayIcon(FrameContext& ctx) {
    UpdateTray(ctx);
    HandleTrayEvents(ctx);
}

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
