/*
 * Screens a plug-in path and hands it to the VST2 or VST3 class that its extension selects. The
 * folder rules come first, then the extension rule, and no library is opened before both have
 * passed. An instance whose load fails is dropped here, so a caller gets a loaded plug-in or null.
 */
#include "plugins/plugin_loader.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/network_path.h"
#include "plugins/vst2_plugin.h"
#include "plugins/vst3_plugin.h"

namespace vst {

const char* FolderRejectReason(const std::string& folder) {
    if (folder.empty()) return "prazdna cesta";
    // Matches two dots in a row anywhere, so a folder named "a..b" is refused as well.
    if (folder.find("..") != std::string::npos) return "cesta obsahuje ..";
    if (platform::IsNetworkPath(folder)) return "sitova cesta (DLL z ciziho stroje)";
    return nullptr;
}

bool IsVst3Path(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back(); // a bundle folder may be named with its trailing slash
    // The suffix alone has 5 characters: a bare ".vst3" fails, while "a.vst3/" passes once its
    // slash is gone.
    return p.size() > 5 && platform::HasExtension(p, ".vst3");
}

bool HasPluginExtension(const std::string& path) {
    return IsVst3Path(path) || platform::HasExtension(path, ".so");
}

const char* PathRejectReason(const std::string& path) {
    if (const char* reason = FolderRejectReason(path)) return reason;
    if (!HasPluginExtension(path)) return "neni .so ani .vst3";
    return nullptr;
}

std::unique_ptr<PluginInstance> LoadPlugin(const std::string& path, const std::string& vst3Class, double sampleRate,
                                           int channels, int maxBlock) {
    if (const char* reason = PathRejectReason(path)) {
        platform::Log("plugin ODMITNUT (%s): %s", reason, path.c_str());
        return nullptr;
    }
    if (IsVst3Path(path)) {
        auto plugin = Vst3Plugin::create();
        if (!plugin->load(path, sampleRate, channels, maxBlock, vst3Class)) return nullptr;
        return plugin;
    }
    // Only ".so" can reach this point.
    auto plugin = Vst2Plugin::create();
    if (!plugin->load(path, sampleRate, maxBlock)) return nullptr;
    return plugin;
}

} // namespace vst
