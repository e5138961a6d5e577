#include "app/rebuild_interface.h"

#include "app/frame_body.h"
#include "app/state_io.h"
#include "app/tool_windows.h"
#include "ui/emby/emby_posters.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/fonts.h"
#include "ui/style/style.h"

#include <cstdio>
#include <imgui.h>
#include <memory>

namespace {

// What the interface forgets with a window it throws away, so that nothing
// reopens it by itself; windows not listed here keep their flags.
struct SlotReset {
    WindowSlot slot;
    void (*reset)(AppUiState&);
};
const SlotReset kSlotResets[] = {
    {&FrameContext::popupWindow,
     [](AppUiState& ui) {
         ui.popupRequest = nullptr;
         ui.popupActiveContent = nullptr;
     }},
    {&FrameContext::playlistWindow, [](AppUiState& ui) { ui.playlistDetached = false; }},
    {&FrameContext::helpWindow, [](AppUiState& ui) { ui.openHelpRequest = false; }},
    {&FrameContext::recorderWindow, [](AppUiState& ui) { ui.recorderWindowOpen = false; }},
    {&FrameContext::lightingWindow, [](AppUiState& ui) { ui.lightingOpen = false; }},
    {&FrameContext::vstBrowserWindow, [](AppUiState& ui) { ui.vstBrowserOpen = false; }},
    {&FrameContext::embyWindow,
     [](AppUiState& ui) {
         // Its posters' textures go with it.
         ui::EmbyReleaseTextures();
         ui.embyWindowOpen = false;
     }},
    {&FrameContext::effectRackWindow,
     [](AppUiState& ui) { ui.fxRackPlaylist = ui.fxRackInput = ui.fxRackBus = -1; }},
    {&FrameContext::eqEditorWindow, [](AppUiState& ui) { ui.eqEditorRack = ui.eqEditorSlot = -1; }},
    {&FrameContext::normEditorWindow, [](AppUiState& ui) { ui.normEditorRack = ui.normEditorSlot = -1; }},
};

} // namespace

bool RebuildInterface(FrameContext& ctx) {
    std::fputs("[CrashGuard] obnova UI: vytvarim cerstve okno\n", stderr);
    platform::GuiWindow& main = ctx.mainWindow;
    AppUiState& ui = ctx.ui;
    int x = 0, y = 0, width = 0, height = 0;
    const bool hadPlace = main.window && main.outerRect(x, y, width, height) && width > 0 && height > 0;

    // The windows of the slot table go; what belongs to one that existed is cleared.
    for (const SlotReset& r : kSlotResets)
        if (ctx.*r.slot) r.reset(ui);
    // The picture windows and the sampler pad settings stay: they keep drawing through the rebuild.
    for (const WindowSlotEntry& entry : AllWindowSlots()) {
        if (entry.role == SlotRole::Picture || entry.slot == &FrameContext::samplerPadWindow) continue;
        if (auto& slot = ctx.*entry.slot) {
            slot->destroy();
            slot.reset();
        }
    }

    main.destroy();
    if (!main.create("Ulvo", 1100, 700, true)) return false;
    main.acceptsShowExisting = true;
    main.makeCurrent();
    ImGui::StyleColorsDark();
    ui::ApplyDefaultPalette();
    ui.largeBoldFont = ui::UseInterfaceFonts(false);
    // The live-render callback of start-up (every window); without one, the main window alone.
    if (ctx.liveRender)
        main.liveRender = ctx.liveRender;
    else if (ctx.drawMainWindowFrame)
        main.liveRender = [&ctx] { ctx.drawMainWindowFrame(); };
    main.lockHeight = false;
    if (hadPlace) {
        main.setOuterRect(x, y, width, height);
    } else {
        PlaceMainWindow(main, WindowPlacement{});
    }
    // A skin-shaped main window is shaped again in the next pass.
    ctx.lastSkinFullWindow = false;
    return main.ready;
}
