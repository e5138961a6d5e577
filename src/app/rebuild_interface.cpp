#include "app/rebuild_interface.h"

#include "app/app_ui_state.h"
#include "app/frame_body.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <cstdio>
#include <imgui.h>
#include <memory>

namespace {

void Destroy(std::unique_ptr<platform::GuiWindow>& slot) {
    if (!slot) return;
    slot->destroy();
    slot.reset();
}

} // namespace

bool RebuildInterface(FrameContext& ctx) {
    std::fputs("[CrashGuard] obnova UI: vytvarim cerstve okno\n", stderr);
    platform::GuiWindow& main = ctx.mainWindow;
    AppUiState& ui = ctx.ui;
    int x = 0, y = 0, width = 0, height = 0;
    const bool hadPlace = main.window && main.clientRect(x, y, width, height) && width > 0 && height > 0;

    if (ctx.popupWindow) {
        Destroy(ctx.popupWindow);
        ui.popupRequest = nullptr;
        ui.popupActiveContent = nullptr;
    }
    if (ctx.playlistWindow) {
        Destroy(ctx.playlistWindow);
        ui.playlistDetached = false;
    }
    Destroy(ctx.settingsWindow);
    if (ctx.helpWindow) {
        Destroy(ctx.helpWindow);
        ui.helpOpenRequested = false;
    }
    if (ctx.recorderWindow) {
        Destroy(ctx.recorderWindow);
        ui.recorderWindowOpen = false;
    }
    if (ctx.lightingWindow) {
        Destroy(ctx.lightingWindow);
        ui.lightingOpen = false;
    }
    if (ctx.vstBrowserWindow) {
        Destroy(ctx.vstBrowserWindow);
        ui.vstBrowserOpen = false;
    }
    if (ctx.embyWindow) {
        Destroy(ctx.embyWindow);
        ui.embyWindowOpen = false;
    }
    if (ctx.effectRackWindow) {
        Destroy(ctx.effectRackWindow);
        ui.effectRackPlaylist = ui.effectRackInput = ui.effectRackBus = ui.effectRackThird = -1;
    }
    if (ctx.eqEditorWindow) {
        Destroy(ctx.eqEditorWindow);
        ui.eqEditorRack = ui.eqEditorSlot = -1;
    }
    if (ctx.normEditorWindow) {
        Destroy(ctx.normEditorWindow);
        ui.normEditorRack = ui.normEditorSlot = -1;
    }

    main.destroy();
    if (!main.create("Ulvo", 1100, 700, true)) return false;
    main.acceptsShowExisting = true;
    main.makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();
    ui.largeBoldFont = ui::LoadFonts(false);
    if (ctx.drawMainWindowFrame) main.liveRender = [&ctx] { ctx.drawMainWindowFrame(); };
    main.lockHeight = false;
    if (hadPlace) {
        main.setPosition(x, y);
        main.setClientSize(width, height);
    }
    // A skin-shaped main window is shaped again in the next pass.
    ctx.lastSkinFullWindow = false;
    return main.ready;
}
