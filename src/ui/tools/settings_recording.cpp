// The sections "Nahrávání" (the recorder's device, folder, format and the
// confirmation of the toggle) and "Pluginy" (the folders the plug-in
// catalogue scans).

#include "audio/recorder/recorder.h"
#include "plugins/plugin_catalog.h"
#include "ui/lang/translate.h"
#include "ui/main/output_drivers.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <algorithm>
#include <imgui.h>

namespace ui::settings {

namespace {

// The system-wide VST3 and VST2 folders of Linux distributions.
constexpr const char* kStandardFolders[] = {"/usr/lib/vst3", "/usr/lib/vst"};

} // namespace

// Edits go straight into ui.recording; the folder picker and the recorder panel are only asked for
// through flags in ui. recorder may be null: the section is still drawn, the device list then
// offers just the default input, and the refresh button does nothing.
void DrawRecordingSection(AppUiState& ui, audio::Recorder* recorder) {
    RecordingSettings& r = ui.recording;
    Heading("Nahrávání ze vstupů (např. digitální pult)");
    Dimmed("Vstupy se zaznamenají jako samostatné mono WAV soubory");
    Dimmed("(jeden na kanál) do podsložky s datem a časem.");
    ImGui::Spacing();
    const char* defaultInput = Translate("(výchozí vstup)");
    // A driver is kept under its stored name and shown under what stands for it here.
    const std::string shown = r.device.empty() ? defaultInput : InputDeviceLabel(r.device);
    if (ImGui::BeginCombo(Translate("Vstupní zařízení"), shown.c_str())) {
        // An empty r.device stands for the default input, so choosing this row clears the name
        // instead of storing the translated label. A stored device that is not in the recorder's
        // list keeps its name and still shows as the combo's preview; no row is highlighted then.
        if (ImGui::Selectable(defaultInput, r.device.empty())) r.device.clear();
        if (recorder)
            for (const audio::CaptureDeviceInfo& device : recorder->devices())
                if (ImGui::Selectable(InputDeviceLabel(device.name).c_str(), device.name == r.device))
                    r.device = device.name;
        ImGui::EndCombo();
    }
    // The button comes first in the condition so that it is drawn even without a recorder; with
    // the operands swapped it would vanish when recorder is null.
    if (ButtonBeside(Translate("Obnovit")) && recorder) recorder->refreshDevices();
    ImGui::Spacing();
    Heading("Cílová složka");
    if (r.folder.empty())
        ImGui::TextColored(ImVec4(0.95f, 0.6f, 0.3f, 1.0f), "%s", Translate("(nenastavena)"));
    else
        ImGui::TextWrapped("%s", r.folder.c_str());
    // Only raises a request; r.folder keeps its old value in this function.
    if (ImGui::Button(Translate("Vybrat složku..."))) ui.pickRecordingFolder = true;
    ImGui::Spacing();
    const char* formats[] = {Translate("WAV 24-bit PCM"), Translate("WAV 32-bit float")};
    // Every stored value other than 1 is shown as entry 0, so a stored 7 reads formats[0] and not
    // past the two-element array. r.format itself changes only when a row is picked.
    const int format = r.format == 1 ? 1 : 0;
    if (ImGui::BeginCombo(Translate("Formát"), formats[format])) {
        for (int i = 0; i < 2; ++i)
            if (ImGui::Selectable(formats[i], i == format)) r.format = i;
        ImGui::EndCombo();
    }
    Dimmed("24-bit = standard pro záznam; 32-bit float = bez rizika clipu.");
    ImGui::Spacing();
    ImGui::Checkbox(Translate("Ptát se před zapnutím a vypnutím nahrávání"), &r.confirmToggle);
    Tip("Levý klik na červenou ikonu v liště nahrávání spouští a zastavuje\nzáznam. S touto volbou se nejdřív zeptá: "
        "při startu ukáže počet\nkanálů, formát, volné místo a na jak dlouho vystačí, při stopu\nnahraný čas. "
        "Vypnuto = klik jedná hned (rychlejší, ale omylem\nspuštěný záznam zaplní disk a omylem zastavený přijde o "
        "konec koncertu).");
    ImGui::Spacing();
    Dimmed("Výběr kanálů (arm), jejich názvy a samotné REC/STOP");
    Dimmed("jsou v panelu Nahrávání (pravý klik na ikonu v liště).");
    if (ImGui::Button(Translate("Otevřít panel Nahrávání"))) ui.recorderWindowRaiseRequested = true;
}

// ui.vstScanFolders is the list being edited, and the catalogue is given it again after each
// change made here. Changing the list does not call startScan; only the scan button at the end
// does.
void DrawPluginsSection(AppUiState& ui) {
    vst::PluginCatalog& catalog = vst::PluginCatalog::instance();
    Heading("Katalog VST pluginů (prohlížeč u přidávání do racku)");
    Dimmed("Naskenované složky se prohledají na .vst3 a .so");
    Dimmed("(shelly jako Waves se rozbalí na jednotlivé pluginy).");
    ImGui::Spacing();
    // The translated text is used as the format string, so each translation has to keep exactly
    // one %d.
    ImGui::Text(Translate("V katalogu: %d pluginů"), catalog.entryCount());
    // Read once per frame, so the progress bar, the button's label and the guard on its click
    // agree even if the scan ends while the section is being drawn.
    const bool scanning = catalog.scanRunning.load();
    if (scanning) {
        ImGui::SameLine();
        ImGui::ProgressBar(catalog.progress.load(), ImVec2(160.0f, 0.0f));
    }
    ImGui::Spacing();
    Heading("Skenované složky:");
    // The removal waits until the loop is over, because erasing inside it would shift the entries
    // still to be drawn. With three folders, "x" on the second sets remove to 1, all three rows
    // are still drawn, and then index 1 is erased.
    int remove = -1;
    for (size_t i = 0; i < ui.vstScanFolders.size(); ++i) {
        // All the buttons are labelled "x"; the pushed index gives each its own ImGui ID.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::SmallButton("x")) remove = static_cast<int>(i);
        ImGui::SameLine();
        ImGui::TextUnformatted(ui.vstScanFolders[i].c_str());
        ImGui::PopID();
    }
    if (ui.vstScanFolders.empty()) Dimmed("(žádná složka — přidej alespoň jednu)");
    if (remove >= 0) {
        ui.vstScanFolders.erase(ui.vstScanFolders.begin() + remove);
        catalog.setScanFolders(ui.vstScanFolders);
    }
    ImGui::Spacing();
    if (ImGui::Button(Translate("Přidat složku..."))) ui.folderPickRequested = true;
    if (ButtonBeside(Translate("Přidat standardní"))) {
        // Folders are compared as exact strings and only those not yet listed are appended, so a
        // second click adds nothing. The catalogue is given the list only when it has really
        // grown.
        bool added = false;
        for (const char* standard : kStandardFolders)
            if (std::find(ui.vstScanFolders.begin(), ui.vstScanFolders.end(), standard) == ui.vstScanFolders.end()) {
                ui.vstScanFolders.emplace_back(standard);
                added = true;
            }
        if (added) catalog.setScanFolders(ui.vstScanFolders);
    }
    Tip("Přidá systémové složky pluginů /usr/lib/vst3 (VST3) a /usr/lib/vst (VST2).");
    ImGui::SameLine();
    // While a scan runs the button stays visible with another label, but its click is ignored, so
    // no second scan is started from here.
    if (ImGui::Button(scanning ? Translate("Skenuji...") : Translate("Skenovat")) && !scanning) {
        // The user's own scan describes every file again: a plug-in that once crashed or hung while being
        // described (and so stayed out of the catalogue) gets another try without its file having to change.
        catalog.setScanFolders(ui.vstScanFolders);
        catalog.startScan(true);
    }
    Dimmed("První sken chvíli trvá (načítá pluginy); pak se kešuje\na další skeny jsou skoro okamžité.");
}

} // namespace ui::settings
