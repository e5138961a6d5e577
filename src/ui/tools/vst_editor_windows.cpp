/*
 * Pairs each open plug-in editor with the native window it draws into. A pair is listed only after
 * the plug-in has opened its editor. The per-frame pass first looks the plug-in up in the chains
 * and only then calls it, because the stored pointer is not owned and can outlast the plug-in. It
 * then handles a close request, or else the idle call and a pending resize.
 */
#include "ui/tools/vst_editor_windows.h"

#include "audio/engine/audio_mix.h"
#include "audio/engine/player.h"
#include "audio/engine/playlist.h"
#include "platform/crash_guard.h"
#include "platform/editor_host_window.h"
#include "platform/log.h"
#include "plugins/plugin_chain.h"
#include "ui/tools/effect_rack.h"

#include <exception>
#include <string>
#include <vector>

namespace ui {
namespace {

struct EditorEntry {
    platform::EditorHostWindow window = 0;
    vst::PluginInstance* plugin = nullptr;
};

std::vector<EditorEntry>& Editors() {
    static std::vector<EditorEntry> editors;
    return editors;
}

// Compares addresses without following the pointer, so it also works for a plug-in that has been
// destroyed.
bool InChain(const vst::PluginChain& chain, const vst::PluginInstance* plugin) {
    for (const auto& slot : chain.slots())
        if (slot.plugin.get() == plugin) return true;
    return false;
}

// Tells the plug-in its view is going away, then destroys the window.
void CloseEntry(const EditorEntry& entry, bool pluginAlive) {
    // With pluginAlive false the pointer may be dangling and must not be followed; only the window
    // is destroyed.
    if (pluginAlive && entry.plugin != nullptr) entry.plugin->closeEditor();
    platform::DestroyEditorHostWindow(entry.window);
}

} // namespace

void SetVstEditorClientSize(unsigned long window, int width, int height) {
    platform::ResizeEditorHostWindow(window, width, height);
}

bool IsPluginHosted(Player& player, const vst::PluginInstance* plugin) {
    if (plugin == nullptr) return false;
    for (const auto& playlist : player.playlists)
        if (InChain(playlist->engine.plugins(), plugin)) return true;
    // Both the mix and its single racks can be null, and a null one counts as holding no plug-ins.
    if (audio::AudioMix* mix = GetMixFxRack()) {
        for (int s = 0; s < audio::AudioMix::kInputStrips; ++s)
            if (audio::MixFxRack* rack = mix->stripRack(s); rack && InChain(rack->plugins, plugin)) return true;
        for (int b = 0; b < audio::AudioMix::kBuses; ++b)
            if (audio::MixFxRack* rack = mix->busRack(b); rack && InChain(rack->plugins, plugin)) return true;
    }
    return false;
}

void OpenVstEditor(vst::PluginInstance* plugin) {
    if (plugin == nullptr) {
        platform::Log("vst: editor - zadny plugin (zadost prisla naprazdno)");
        return;
    }
    const std::string name = plugin->name();
    if (!plugin->hasEditor()) {
        platform::Log("vst: editor - plugin '%s' hlasi, ze GUI nema", name.c_str());
        return;
    }
    // Keeps the list at one entry per plug-in, which lets VstEditorWindowOf stop at the first
    // match.
    for (const EditorEntry& entry : Editors()) {
        if (entry.plugin != plugin) continue;
        platform::Log("vst: editor '%s' uz je otevreny - jen do popredi (viditelne=%d)", name.c_str(),
                      platform::EditorHostWindowVisible(entry.window) ? 1 : 0);
        platform::ShowEditorHostWindow(entry.window);
        return;
    }
    unsigned long windowError = 0;
    // 420 by 320 is only a starting size; the size reported by openEditor replaces it before the
    // window is shown.
    const platform::EditorHostWindow window = platform::CreateEditorHostWindow(name, 420, 320, &windowError);
    if (window == 0) {
        platform::Log("vst: editor - okno se nepodarilo vytvorit (chyba %lu) - %s", windowError, name.c_str());
        return;
    }
    platform::Log("vst: otviram editor '%s' - dal uz bezi kod pluginu", name.c_str());
    platform::MarkStep("vst: openEditor - uvnitr kodu pluginu");
    int width = 0, height = 0;
    // Declared outside the lambda and captured by reference, so the outcome can be read after
    // RunGuarded returns.
    bool opened = false, threw = false;
    // A fault inside the plug-in's code is recorded under this section by the crash guard.
    platform::RunGuarded(
        [&] {
            try {
                opened = plugin->openEditor(window, width, height);
            } catch (...) {
                threw = true;
            }
        },
        "OpenVstEditor");
    // Must be tested before opened: an exception leaves opened false as well, and that branch
    // would destroy the window.
    if (threw) {
        platform::LogGuardedException("OpenVstEditor", ("plugin spadl pri otevirani editoru: " + name).c_str());
        // Kept, hidden: destroying it could run the faulty plug-in's code again.
        platform::HideEditorHostWindow(window);
        // The window is not listed, so the per-frame pass leaves it alone, and a later attempt to
        // open this plug-in creates a new one.
        return;
    }
    if (!opened) {
        platform::Log("vst: editor se neotevrel - %s", name.c_str());
        platform::DestroyEditorHostWindow(window);
        return;
    }
    platform::MarkStep("vst: editor otevren, dokresluji");
    // Sized while still hidden, so the window first appears at the plug-in's own size.
    SetVstEditorClientSize(window, width, height);
    platform::ShowEditorHostWindow(window);
    Editors().push_back({window, plugin});
    platform::Log("vst: editor '%s' otevren (%dx%d)", name.c_str(), width, height);
}

void UpdateVstEditors(Player& player) {
    std::vector<EditorEntry>& editors = Editors();
    // The index advances only when the entry stays. Erasing B at 1 from A, B, C moves C to 1, and
    // stepping on would skip it.
    for (size_t i = 0; i < editors.size();) {
        // A copy, since erase would invalidate a reference into the vector.
        const EditorEntry entry = editors[i];
        // Comes first because the steps below call into the plug-in.
        const bool hosted = IsPluginHosted(player, entry.plugin);
        if (!hosted) {
            // The chain destroyed the plug-in, whose destructor let go of the window already.
            CloseEntry(entry, false);
            editors.erase(editors.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (platform::EditorHostCloseRequested(entry.window)) {
            CloseEntry(entry, true);
            editors.erase(editors.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        entry.plugin->idleEditor();
        int width = 0, height = 0;
        if (entry.plugin->takePendingResize(width, height)) SetVstEditorClientSize(entry.window, width, height);
        ++i;
    }
}

void CloseAllVstEditors(Player* player) {
    std::vector<EditorEntry> editors;
    // Empties the shared list before any plug-in code runs, so a lookup made during closing finds
    // no entry that is half torn down.
    editors.swap(Editors());
    // The plug-ins are still alive here (their chains are torn down later), unless one left its chain since the
    // last frame.
    for (const EditorEntry& entry : editors)
        CloseEntry(entry, player == nullptr || IsPluginHosted(*player, entry.plugin));
}

int OpenVstEditorCount() {
    return static_cast<int>(Editors().size());
}

unsigned long VstEditorWindowOf(const vst::PluginInstance* plugin) {
    for (const EditorEntry& entry : Editors())
        if (entry.plugin == plugin) return entry.window;
    return 0;
}

} // namespace ui
