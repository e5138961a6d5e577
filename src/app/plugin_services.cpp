#include "app/plugin_services.h"

#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "plugins/plugin_catalog.h"
#include "plugins/plugin_chain.h"
#include "plugins/plugin_editor_window.h"
#include "plugins/plugin_load_service.h"
#include "state/state_document.h"

namespace {

std::vector<vst::PluginChain*> GatherChains(Player& player, vst::PluginChain* const* extra, int extraCount) {
    std::vector<vst::PluginChain*> chains;
    chains.reserve(player.playlists.size() + static_cast<size_t>(extraCount > 0 ? extraCount : 0));
    for (auto& playlist : player.playlists)
        chains.push_back(&playlist->engine.plugins());
    for (int i = 0; extra != nullptr && i < extraCount; ++i)
        if (extra[i] != nullptr) chains.push_back(extra[i]);
    return chains;
}

} // namespace

bool ServicePluginLoads(Player& player, vst::PluginChain* const* extraChains, int extraCount) {
    static vst::PluginLoadService service;
    return service.service(GatherChains(player, extraChains, extraCount));
}

void StartPluginCatalog(const std::vector<std::string>& storedFolders) {
    vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
    catalog.setCachePath(VstIndexPath());
    catalog.setScanFolders(storedFolders.empty() ? vst::DefaultPluginFolders() : storedFolders);
    catalog.loadCache();
    catalog.startScan(false);
}

void ApplyPluginFolders(Player& player, const std::vector<std::string>& folders, bool fullScan) {
    vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
    catalog.setScanFolders(folders);
    for (auto& playlist : player.playlists)
        playlist->engine.plugins().retryMissing();
    catalog.startScan(fullScan);
}

void StopPluginServices() {
    PluginEditors().closeAll();
    vst::PluginCatalog::instance().stopScan();
}

vst::PluginEditorWindows& PluginEditors() {
    static vst::PluginEditorWindows windows;
    return windows;
}

void TickPluginEditors(Player& player, vst::PluginChain* const* extraChains, int extraCount) {
    if (PluginEditors().count() > 0) PluginEditors().tick(GatherChains(player, extraChains, extraCount));
}
