/*
 * Draws two plug-in choosers and records the choice in AppUiState, loading nothing itself. The
 * browser works on a copy of the catalogue made for the frame, narrows it by a group key and a
 * folded text filter, and files an add request after its window has ended. The selection is an
 * index into that copy, so it is checked against the current count before use. The shell picker
 * shows while vstShellClasses has entries, and emptying that list ends it.
 */
#include "ui/tools/vst_browser.h"

#include "plugins/plugin_catalog.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/tools/editor_controls.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>
#include <vector>

namespace ui {
namespace {

// On a match, rest gets what follows the prefix: "@cat:Reverb" with "@cat:" gives "Reverb".
// Without a match rest is left as it was. A text shorter than the prefix simply does not match.
bool StartsWith(const std::string& text, const char* prefix, std::string& rest) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (text.compare(0, n, prefix) != 0) return false;
    rest = text.substr(n);
    return true;
}

// Empty names go first, as they would make a sidebar row without a label. Sorting has to precede
// unique, which drops only neighbouring equals: {"Delay", "", "Reverb", "Delay"} becomes {"Delay",
// "Reverb"}. The order is by bytes, so capitals come before small letters.
std::vector<std::string> SortedUnique(std::vector<std::string> names) {
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// There is room for one request: a second one filed before the first is carried out replaces it.
void RequestAdd(AppUiState& ui, const vst::PluginInfo& entry) {
    ui.vstAddRequest = true;
    ui.vstAddRack = ui.vstBrowserRack;
    ui.vstAddPath = entry.path;
    ui.vstAddClass = entry.uid;
}

} // namespace

std::string VstSubcategory(const std::string& category) {
    // Only the first bar counts: "Fx|Reverb|Hall" gives "Reverb|Hall".
    const size_t bar = category.find('|');
    return bar == std::string::npos ? std::string() : category.substr(bar + 1);
}

bool VstEntryInGroup(const std::string& group, const vst::PluginInfo& entry) {
    std::string rest;
    if (group == "@inst") return entry.instrument;
    if (group == "@fx") return !entry.instrument;
    if (StartsWith(group, "@fmt:", rest)) return entry.format == rest;
    // The whole remainder is compared, so "@cat:Reverb" holds "Fx|Reverb" but not
    // "Fx|Reverb|Hall", which has a sidebar row of its own.
    if (StartsWith(group, "@cat:", rest)) return VstSubcategory(entry.category) == rest;
    if (StartsWith(group, "@vendor:", rest)) return entry.vendor == rest;
    return true;
}

void VstGroupRow(AppUiState& ui, const char* label, const std::string& key) {
    // ImGui hides the text from "##" on but uses it for the id, so a category and a vendor with
    // the same name stay separate rows.
    const std::string id = std::string(label) + "##grp:" + key;
    if (ImGui::Selectable(id.c_str(), ui.vstBrowserGroup == key)) ui.vstBrowserGroup = key;
    ProbeItem(("group:" + key).c_str());
}

void DrawVstBrowserWindow(AppUiState& ui) {
    vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
    // The copy keeps the indices and references used below valid for the whole frame, even when a
    // running scan changes the catalogue meanwhile.
    const std::vector<vst::PluginInfo> entries = catalog.entries();
    const int count = static_cast<int>(entries.size());
    BeginHostWindow("##vstbrowserhost");

    if (catalog.scanRunning.load()) {
        ImGui::TextUnformatted(Translate("Skenuji pluginy..."));
        ImGui::SameLine();
        ImGui::ProgressBar(catalog.progress.load(), ImVec2(200, 0));
    } else {
        // The translated text is itself the format, so each translation must keep exactly one %d
        // for count.
        ImGui::Text(Translate("%d pluginů v katalogu"), count);
        ImGui::SameLine();
        ImGui::TextDisabled("%s", Translate("(složky a sken: Nastavení -> Pluginy)"));
    }
    ImGui::Separator();

    // Leaves one row of buttons below the panes: 500 available with a row of 27 gives 473.
    const float height = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("vstgroups", ImVec2(190, height), true);
    VstGroupRow(ui, Translate("Vše"), "");
    VstGroupRow(ui, Translate("Nástroje"), "@inst");
    VstGroupRow(ui, Translate("Efekty"), "@fx");
    ImGui::Separator();
    VstGroupRow(ui, "VST3", "@fmt:VST3");
    ImGui::Separator();
    std::vector<std::string> categories, vendors;
    // Collected from all entries, not the filtered ones, so the sidebar rows stay put while the
    // user types or switches groups.
    for (const vst::PluginInfo& e : entries) {
        categories.push_back(VstSubcategory(e.category));
        vendors.push_back(e.vendor);
    }
    ImGui::TextDisabled("%s", Translate("Kategorie"));
    for (const std::string& name : SortedUnique(std::move(categories)))
        VstGroupRow(ui, name.c_str(), "@cat:" + name);
    ImGui::Separator();
    ImGui::TextDisabled("%s", Translate("Výrobci"));
    for (const std::string& name : SortedUnique(std::move(vendors)))
        VstGroupRow(ui, name.c_str(), "@vendor:" + name);
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::BeginChild("vstlistpane", ImVec2(0, height), false);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##vstbfilter", Translate("Filtr názvu / výrobce..."), ui.vstBrowserFilter,
                             sizeof ui.vstBrowserFilter);
    ProbeItem("filter");
    ImGui::BeginChild("vstlist", ImVec2(0, 0), true);
    const std::string filter = FoldForSearch(ui.vstBrowserFilter);
    int listed = 0, doubleClicked = -1;
    for (int i = 0; i < count; ++i) {
        const vst::PluginInfo& e = entries[i];
        if (!VstEntryInGroup(ui.vstBrowserGroup, e)) continue;
        // The row is dropped only when both name and vendor miss the filter. Both sides go through
        // FoldForSearch so that they are compared in the same form.
        if (!filter.empty() && FoldForSearch(e.name).find(filter) == std::string::npos &&
            FoldForSearch(e.vendor).find(filter) == std::string::npos)
            continue;
        ++listed;
        char text[256];
        // Text beyond 255 bytes is cut; snprintf still terminates it.
        std::snprintf(text, sizeof text, "%s  [%s]%s%s", e.name.c_str(), e.format.c_str(),
                      e.vendor.empty() ? "" : "  — ", e.vendor.c_str());
        // The index in the unfiltered list is the id, so entries with equal text stay distinct and
        // a row keeps its id when the filter changes.
        ImGui::PushID(i);
        if (ImGui::Selectable(text, ui.vstBrowserSelected == i, ImGuiSelectableFlags_AllowDoubleClick)) {
            ui.vstBrowserSelected = i;
            // The first click selects the row; the second reports it again because of
            // AllowDoubleClick and is only noted here, to be acted on after the window has ended.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) doubleClicked = i;
        }
        ProbeItem(("row:" + std::to_string(i)).c_str());
        ImGui::PopID();
    }
    if (count == 0)
        ImGui::TextDisabled("%s", Translate("Katalog je prázdný — naskenuj složky v Nastavení -> Pluginy."));
    else if (listed == 0)
        ImGui::TextDisabled("%s", Translate("Nic neodpovídá filtru."));
    ImGui::EndChild();
    ImGui::EndChild();

    // The index can date from a frame with a longer catalogue: 12 selected with 10 entries left
    // disables both add buttons instead of reading past the end.
    const bool valid = ui.vstBrowserSelected >= 0 && ui.vstBrowserSelected < count;
    ImGui::BeginDisabled(!valid);
    const bool add = ImGui::Button(Translate("Přidat"));
    ProbeItem("add");
    ImGui::SameLine();
    const bool addClose = ImGui::Button(Translate("Přidat a zavřít"));
    ProbeItem("addClose");
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(Translate("Zavřít"))) ui.vstBrowserOpen = false;
    ImGui::End();

    // A double click adds its row and closes the browser. Of the buttons, the plain add leaves it
    // open for further choices.
    if (doubleClicked >= 0) {
        RequestAdd(ui, entries[doubleClicked]);
        ui.vstBrowserOpen = false;
    } else if (valid && (add || addClose)) {
        RequestAdd(ui, entries[ui.vstBrowserSelected]);
        if (addClose) ui.vstBrowserOpen = false;
    }
}

void DrawVstShellPicker(AppUiState& ui) {
    if (ui.vstShellClasses.empty()) return;
    // With "###" ImGui derives the id only from that part on, so the popup stays the same one when
    // the translated title changes.
    static const char* const kId = "###vstpick";
    const std::string title = std::string(Translate("Vyber plugin ze shellu")) + kId;
    if (!ImGui::IsPopupOpen(title.c_str())) {
        ImGui::OpenPopup(title.c_str());
        // Set only in the frame that opens the popup, so a size the user drags it to later is
        // kept.
        ImGui::SetNextWindowSize(ImVec2(420, 460));
    }
    bool open = true;
    if (ImGui::BeginPopupModal(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextDisabled(Translate("%d pluginů v souboru. Vyber jeden:"),
                            static_cast<int>(ui.vstShellClasses.size()));
        // Only in the first frame; asking for the focus in each one would keep pulling it back to
        // the filter.
        if (ImGui::IsWindowAppearing()) FocusTextFieldHere();
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##vstfilter", Translate("Filtr názvu..."), ui.vstShellFilter,
                                 sizeof ui.vstShellFilter);
        ProbeItem("shellFilter");
        const std::string filter = FoldForSearch(ui.vstShellFilter);
        ImGui::BeginChild("vstlist", ImVec2(0, ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing()),
                          true);
        bool chosen = false;
        for (const vst::Vst3ClassEntry& entry : ui.vstShellClasses) {
            if (!filter.empty() && FoldForSearch(entry.name).find(filter) == std::string::npos) continue;
            // The uid after "##" keeps classes with the same name apart.
            const std::string label = entry.name + "##" + entry.uid;
            if (ImGui::Selectable(label.c_str())) {
                ui.vstShellChosen = entry.uid;
                chosen = true;
            }
            ProbeItem(("class:" + entry.uid).c_str());
        }
        ImGui::EndChild();
        const bool cancel = ImGui::Button(Translate("Zrušit"));
        ProbeItem("shellCancel");
        if (chosen || cancel) {
            ImGui::CloseCurrentPopup();
            open = false;
        }
        ImGui::EndPopup();
    }
    // Stands outside the popup block because the title bar's close button also clears open, and
    // BeginPopupModal may then return false. Clearing here, after the loop, also keeps the list
    // intact while entry refers into it. Cancelling leaves vstShellChosen untouched.
    if (!open) ui.vstShellClasses.clear();
}

} // namespace ui
