#pragma once

#include <string>

// The plug-in browser: the scanned catalogue (vst::PluginCatalog) with a sidebar of groups (all, instruments,
// effects, by format, by category, by vendor), a name and vendor filter, and the list; choosing a plug-in leaves an
// add request in AppUiState (vstAddRequest, vstAddRack, vstAddPath, vstAddClass) that the frame body carries out.
// The shell picker: a modal popup of the main window choosing one class of a .vst3 module that holds several; the
// choice goes to vstShellChosen.
//
// Threads: UI thread only; the catalogue is copied under its own lock once per frame.
struct AppUiState;
namespace vst {
struct PluginInfo;
}

namespace ui {

void DrawVstBrowserWindow(AppUiState& ui);
void DrawVstShellPicker(AppUiState& ui);

// One selectable sidebar row: shown selected when vstBrowserGroup equals key; a click selects the group.
void VstGroupRow(AppUiState& ui, const char* label, const std::string& key);
// Membership of a group key: "" all, "@inst" instruments, "@fx" the others, "@fmt:" + format, "@cat:" + a
// subcategory, "@vendor:" + a vendor (exact comparisons); any other key holds every entry.
bool VstEntryInGroup(const std::string& group, const vst::PluginInfo& entry);
// The part of a category after its first "|"; empty without one.
std::string VstSubcategory(const std::string& category);

} // namespace ui
