#pragma once

#include "plugins/plugin_instance.h"

#include <memory>
#include <vector>

// Plug-in editors in windows of their own: a plain native window sized to what the editor asks for, driven once
// per frame (idle calls, run-loop handlers, size requests, the user closing the window). Closing always tells the
// plug-in first (its editor lets go of the window) and destroys the window afterwards.
//
// Threads: UI thread only. Failures: `open` answers null when there is no display or the plug-in has no editor or
// refuses to open it; nothing is left behind then.
namespace vst {

class PluginChain;

class PluginEditorWindow {
public:
    static std::unique_ptr<PluginEditorWindow> open(PluginInstance& plugin);
    ~PluginEditorWindow();
    PluginEditorWindow(const PluginEditorWindow&) = delete;
    PluginEditorWindow& operator=(const PluginEditorWindow&) = delete;

    // One frame: idles the editor and follows its size requests. False once the window is closed (by the user,
    // or because `close` was called).
    bool tick();
    // Closes the plug-in's editor, then destroys the window. pluginGone: the plug-in was destroyed already (its
    // destructor closed its editor), so only the window is left to destroy.
    void close(bool pluginGone = false);

    PluginInstance* plugin() const { return plugin_; }
    unsigned long nativeWindow() const { return window_; }
    bool isOpen() const { return window_ != 0; }

private:
    PluginEditorWindow() = default;
    PluginInstance* plugin_ = nullptr;
    unsigned long window_ = 0;
};

// The open editor windows of the program. The windows recognise a plug-in that left its chain (and was destroyed)
// by searching the chains' slots for its pointer.
class PluginEditorWindows {
public:
    // Opens the editor of a chain's slot, or finds the window that shows it already. False when it cannot open.
    bool open(PluginChain& chain, int slot);
    // Per frame: drops windows whose plug-in is no longer in any of the chains, then ticks the others.
    void tick(const std::vector<PluginChain*>& chains);
    void closeAll();
    size_t count() const { return windows_.size(); }

private:
    std::vector<std::unique_ptr<PluginEditorWindow>> windows_;
};

} // namespace vst
