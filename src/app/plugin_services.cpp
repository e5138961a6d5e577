#include "app/plugin_services.h"

#include "app/frame_body.h"
#include "app/tool_windows.h"
#include "audio/engine/audio_mix.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/file_dialogs.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_chain.h"
#include "plugins/plugin_loader.h"
#include "plugins/vst3_plugin.h"
#include "state/state_document.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/effect_rack.h"
#include "ui/tools/vst_editor_windows.h"

int PendingPluginLoads(const Player& player) {
    size_t loads = 0;
    for (const auto& playlist : player.playlists)
        loads += playlist->engine.plugins().pendingCount();
    std::vector<vst::PluginChain*> racks;
    if (player.mix != nullptr) player.mix->appendRackChains(racks);
    for (const vst::PluginChain* chain : racks)
        loads += chain->pendingCount();
    return static_cast<int>(loads);
}

void StartPluginCatalog(std::vector<std::string>& storedFolders) {
    if (storedFolders.empty()) storedFolders = vst::DefaultPluginFolders();
    vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
    catalog.setCachePath(VstIndexPath());
    catalog.setScanFolders(storedFolders);
    catalog.loadCache();
    catalog.startScan(false);
}

void ApplyPluginFolders(Player& player, const std::vector<std::string>& folders, bool fullScan) {
    vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
    catalog.setScanFolders(folders);
    for (auto& playlist : player.playlists)
        playlist->engine.plugins().retryMissing();
    std::vector<vst::PluginChain*> racks;
    if (player.mix != nullptr) player.mix->appendRackChains(racks);
    for (vst::PluginChain* chain : racks)
        chain->retryMissing();
    catalog.startScan(fullScan);
}

void StopPluginServices(Player* player) {
    ClosePluginEditors(player);
    StopPluginCatalogScan();
}

void ClosePluginEditors(Player* player) {
    ui::CloseAllVstEditors(player);
}

void StopPluginCatalogScan() {
    platform::LogScope scope("ukonceni: katalog pluginu");
    vst::PluginCatalog::instance().stopScan();
}

namespace {

// Over the window the user asked from (the rack, the browser), not behind it.
void LoadFailed(FrameContext& ctx, const char* czechText) {
    platform::ShowMessageBox(&KeyboardWindow(ctx), platform::MessageBoxKind::Warning, "VST pluginy",
                             ui::Translate(czechText));
}

// Loads into the rack's plug-in chain at once; false when the plug-in did not load. A rack that no longer exists
// (its playlist was closed meanwhile) is only logged: there is nothing to load into.
bool LoadIntoRack(FrameContext& ctx, int rackId, const std::string& path, const std::string& classId) {
    const ui::EffectRackTarget rack = ui::ResolveEffectRack(ctx.player, ui::GetMixFxRack(), rackId);
    if (rack.plugins == nullptr) {
        platform::Log("vst: rack %d neexistuje - plugin %s nenacten", rackId, path.c_str());
        return true;
    }
    return rack.plugins->loadNow(path, classId) >= 0;
}

void TakePluginFile(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    const int rackId = ui.addPluginFileRack;
    if (rackId < 0) return;
    ui.addPluginFileRack = -1;
    // The dialog belongs to the rack it was asked from: in front of it and with the keyboard.
    const std::string path = platform::PickPluginFile(&KeyboardWindow(ctx));
    if (path.empty()) return;
    if (platform::HasExtension(path, ".vst3")) {
        std::vector<vst::Vst3ClassEntry> classes = vst::ListVst3Classes(path);
        if (classes.size() >= 2) {
            ui.vstShellRack = rackId;
            ui.vstShellPath = path;
            ui.vstShellClasses = std::move(classes);
            ui.vstShellFilter[0] = '\0';
            ui.vstShellChosen.clear();
            // The choice is a dialog of the main window, which comes in front of the rack with the keyboard.
            ctx.mainWindow.raise();
            return;
        }
    }
    if (!LoadIntoRack(ctx, rackId, path, ""))
        LoadFailed(ctx, "Plugin se nepodařilo načíst (není to VST2/VST3 efekt?).");
}

void TakeShellChoice(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (ui.vstShellChosen.empty()) return;
    const std::string classId = std::move(ui.vstShellChosen);
    const std::string path = std::move(ui.vstShellPath);
    const int rackId = ui.vstShellRack;
    ui.vstShellChosen.clear();
    ui.vstShellPath.clear();
    ui.vstShellRack = -1;
    if (!LoadIntoRack(ctx, rackId, path, classId)) LoadFailed(ctx, "Vybraný plugin ze shellu se nepodařilo načíst.");
}

// When the shell picker has ended (a choice or "Zrušit"), the rack it was asked from comes back in front of the main
// window with the keyboard.
void ReturnFromShellPicker(FrameContext& ctx) {
    static bool shown = false;
    const bool now = !ctx.ui.vstShellClasses.empty();
    if (shown && !now && ctx.effectRackWindow) ctx.effectRackWindow->raise();
    shown = now;
}

void TakeCatalogAdd(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    if (!ui.vstAddRequest) return;
    ui.vstAddRequest = false;
    const std::string path = std::move(ui.vstAddPath);
    const std::string classId = std::move(ui.vstAddClass);
    ui.vstAddPath.clear();
    ui.vstAddClass.clear();
    if (!LoadIntoRack(ctx, ui.vstAddRack, path, classId)) LoadFailed(ctx, "Plugin z katalogu se nepodařilo načíst.");
}

void TakeEditorRequest(FrameContext& ctx) {
    AppUiState& ui = ctx.ui;
    const int rackId = ui.pluginEditorRack, slot = ui.pluginEditorSlot;
    if (rackId < 0) return;
    ui.pluginEditorRack = ui.pluginEditorSlot = -1;
    const ui::EffectRackTarget rack = ui::ResolveEffectRack(ctx.player, ui::GetMixFxRack(), rackId);
    if (rack.plugins == nullptr || slot < 0 || slot >= static_cast<int>(rack.plugins->slots().size())) return;
    if (vst::PluginInstance* plugin = rack.plugins->slots()[slot].plugin.get()) ui::OpenVstEditor(plugin);
}

} // namespace

void CarryOutPluginRequests(FrameContext& ctx) {
    TakePluginFile(ctx);
    TakeShellChoice(ctx);
    ReturnFromShellPicker(ctx);
    TakeCatalogAdd(ctx);
    TakeEditorRequest(ctx);
    ui::UpdateVstEditors(ctx.player);
}
