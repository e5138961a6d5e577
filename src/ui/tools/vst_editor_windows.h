#pragma once

// Plug-in editor windows: a hosted plug-in with an editor of its own draws it into a plain X11 top-level window
// (platform/editor_host_window.h), not into an ImGui window. One window per plug-in, listed in order of opening; the
// per-frame service gives the editors their idle calls, follows their size requests, and notices a window the user
// closed or a plug-in that left every chain.
//
// A plug-in is always told that its view is going away (VST3 `removed`, VST2 effEditClose, through
// `vst::PluginInstance::closeEditor`) before its window is destroyed: when the user closes the window, and when the
// program shuts down with editors open. A plug-in that left its chain was destroyed there, and its destructor closed
// its editor while the window still existed; only the window is left to destroy then.
//
// No structured-exception guard exists here: a C++ exception thrown by the plug-in while its editor opens is caught
// and written to crash.log under "OpenVstEditor" (the window is hidden and kept, never destroyed under the faulty
// plug-in); a processor fault inside the plug-in's code is caught by the crash guard's signal handler, recorded
// under "OpenVstEditor", and ends the program once no track plays (at most 900 s later); nothing recovers from it.
//
// Threads: UI thread only. The list never owns the plug-ins; it compares pointers with the chains' slots.
class Player;
namespace vst {
class PluginInstance;
}

namespace ui {

// Opens the plug-in's editor in a window of its own, or shows and raises the window that shows it already.
// Failures are logged with the plug-in's name and leave nothing listed.
void OpenVstEditor(vst::PluginInstance* plugin);
// Once per frame: idles every editor and applies its size requests; closes the editors whose window the user closed
// (the plug-in first, then the window); destroys the windows of plug-ins no longer hosted.
void UpdateVstEditors(Player& player);
// Shutdown: closes every editor (the plug-in first, when it is still hosted by the player's chains), destroys the
// windows and empties the list. Without a player every listed plug-in counts as alive.
void CloseAllVstEditors(Player* player = nullptr);
// Gives a window a client area of width × height (the window stays where it is).
void SetVstEditorClientSize(unsigned long window, int width, int height);
// True when the pointer is the instance of a slot of any plug-in chain: every playlist's, and the racks of the mix's
// input strips and buses.
bool IsPluginHosted(Player& player, const vst::PluginInstance* plugin);
// The number of listed editor windows, and the window of a plug-in (0 when none); for tests and diagnostics.
int OpenVstEditorCount();
unsigned long VstEditorWindowOf(const vst::PluginInstance* plugin);

} // namespace ui
