/*
 * Pairs a plug-in's editor with a native host window until either side goes. Opening makes the
 * window first, because the editor needs a parent, and fits it to the reported size afterwards.
 * The window list holds raw plug-in pointers, so each frame first compares them with the chains'
 * slots, without dereferencing them, and only then ticks the windows that are left. Closed windows
 * are swept at the end of the frame.
 */
#include "plugins/plugin_editor_window.h"

#include "platform/editor_host_window.h"
#include "platform/log.h"
#include "plugins/plugin_chain.h"

#include <algorithm>

namespace vst {

std::unique_ptr<PluginEditorWindow> PluginEditorWindow::open(PluginInstance& plugin) {
    if (!plugin.hasEditor() || plugin.isEditorOpen()) return nullptr;
    const unsigned long window = platform::CreateEditorHostWindow(plugin.name(), 640, 400);
    if (window == 0) return nullptr;
    int width = 0, height = 0;
    if (!plugin.openEditor(window, width, height)) {
        // No object owns the window yet, so it has to be destroyed here.
        platform::DestroyEditorHostWindow(window);
        platform::Log("plugin: editor se nepodarilo otevrit - %s", plugin.path().c_str());
        return nullptr;
    }
    platform::ResizeEditorHostWindow(window, width, height);
    std::unique_ptr<PluginEditorWindow> w(new PluginEditorWindow());
    w->plugin_ = &plugin;
    w->window_ = window;
    return w;
}

PluginEditorWindow::~PluginEditorWindow() {
    close();
}

bool PluginEditorWindow::tick() {
    if (window_ == 0) return false;
    if (platform::EditorHostCloseRequested(window_)) {
        close();
        return false;
    }
    plugin_->idleEditor();
    int width = 0, height = 0;
    // Asked after idling, so a size requested during the idle call is followed in the same frame.
    if (plugin_->takePendingResize(width, height)) platform::ResizeEditorHostWindow(window_, width, height);
    return true;
}

void PluginEditorWindow::close(bool pluginGone) {
    if (window_ == 0) return;
    // The editor lets go of the window before the window goes away: plug-ins crash on a window destroyed under them.
    if (!pluginGone && plugin_ != nullptr) plugin_->closeEditor();
    platform::DestroyEditorHostWindow(window_);
    // Zero marks the window closed, so the destructor's own close does nothing afterwards.
    window_ = 0;
}

bool PluginEditorWindows::open(PluginChain& chain, int slot) {
    if (slot < 0 || slot >= static_cast<int>(chain.slots().size())) return false;
    PluginInstance* plugin = chain.slots()[slot].plugin.get();
    if (plugin == nullptr) return false;
    // Makes a repeated open succeed; PluginEditorWindow::open alone answers null for an editor
    // that is already open.
    for (const auto& w : windows_)
        if (w->plugin() == plugin && w->isOpen()) return true;
    auto window = PluginEditorWindow::open(*plugin);
    if (!window) return false;
    windows_.push_back(std::move(window));
    return true;
}

// A plug-in whose chain is left out of the list counts as destroyed and its editor is not told, so
// pass every chain that may have a window.
void PluginEditorWindows::tick(const std::vector<PluginChain*>& chains) {
    auto inChains = [&](const PluginInstance* p) {
        for (const PluginChain* chain : chains)
            if (chain != nullptr)
                for (const auto& s : chain->slots())
                    if (s.plugin.get() == p) return true;
        return false;
    };
    for (auto& w : windows_)
        if (!inChains(w->plugin())) w->close(true);
    for (auto& w : windows_)
        if (w->isOpen()) w->tick();
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const auto& w) { return !w->isOpen(); }),
                   windows_.end());
}

void PluginEditorWindows::closeAll() {
    for (auto& w : windows_)
        w->close();
    windows_.clear();
}

} // namespace vst
