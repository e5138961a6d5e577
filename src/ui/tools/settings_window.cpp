/*
 * Lays out one frame of the settings window: sidebar, content of the chosen section, then the
 * close button. The section id in AppUiState steers it: a sidebar click writes the id and
 * DrawSection switches on it later in the same frame, so the content follows at once. A
 * function-local static remembers the section last shown and the scroll positions between frames.
 * Restoring the defaults is driven by a pending flag that holds a modal question open until it is
 * answered.
 */
#include "ui/tools/settings_window.h"

#include "platform/gui_window.h"
#include "ui/lang/translate.h"
#include "ui/main/shortcuts.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_shortcuts.h"

#include <algorithm>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>

namespace ui {

namespace {

// The host is placed over its whole viewport in each frame, so the user must not move, resize or
// fold it, and there is no position worth keeping in ImGui's ini file.
constexpr ImGuiWindowFlags kHostFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoSavedSettings;

// The row order is the sidebar order and is independent of the ids. A new section needs a row here
// and a case in DrawSection; with the row alone it can be chosen but shows an empty area.
const SettingsSectionEntry kSections[] = {
    {"Obecné", kSectionGeneral},
    {"Vzhled", kSectionAppearance},
    {"Téma", kSectionTheme},
    {"Playlist", kSectionPlaylist},
    {"Waveform", kSectionWaveform},
    {"Měření", kSectionMeasurement},
    {"Klávesové zkratky", kSectionShortcuts},
    {"Přehrávání", kSectionPlayback},
    {"Nahrávání", kSectionRecording},
    {"Pluginy", kSectionPlugins},
    {"Osvětlovač", kSectionLighting},
    {"Vývojář", kSectionDeveloper},
    {"O aplikaci", kSectionAbout},
};

// The measurement and recorder pointers are passed on unchecked, so the sections that take them
// have to handle null.
void DrawSection(Player& player, AppUiState& ui, audio::MeasurementService* measurement, audio::Recorder* recorder) {
    using namespace settings;
    switch (ui.settingsSection) {
    case kSectionGeneral:
        DrawGeneralSection(ui);
        break;
    case kSectionAppearance:
        DrawAppearanceSection(ui);
        break;
    case kSectionPlaylist:
        DrawPlaylistSection(ui);
        break;
    case kSectionWaveform:
        DrawWaveformSection(player, ui);
        break;
    case kSectionMeasurement:
        DrawMeasurementSection(ui, measurement);
        break;
    case kSectionShortcuts:
        DrawShortcutsSection(ui);
        break;
    case kSectionPlayback:
        DrawPlaybackSection(player, ui);
        break;
    case kSectionRecording:
        DrawRecordingSection(ui, recorder);
        break;
    case kSectionPlugins:
        DrawPluginsSection(ui);
        break;
    case kSectionDeveloper:
        DrawDeveloperSection(ui);
        break;
    case kSectionAbout:
        DrawAboutSection(ui);
        break;
    case kSectionTheme:
        DrawThemeSection(ui);
        break;
    case kSectionLighting:
        DrawLightingSection(ui);
        break;
    default:
        break; // an unknown id shows an empty content area
    }
}

// The section shown last and the scroll position of every section shown.
struct SectionScroll {
    // -1 means that nothing was shown yet, which sends the first section drawn through the scroll
    // restore as well.
    int shown = -1;
    std::map<int, float> positions;
};

// Returns a reference to the single instance, so that ResetSettingsWindowState can overwrite it in
// place.
SectionScroll& Scroll() {
    static SectionScroll scroll;
    return scroll;
}

void DrawRestoreDefaultsPopup(AppUiState& ui, audio::MeasurementService* measurement) {
    if (!ui.restoreDefaultsPending) return;
    const char* title = Translate("Obnovit výchozí nastavení?");
    // OpenPopup is called only while the popup is closed. If something else closes it while the
    // flag is still set, the next frame opens it again, so only an answer ends the question.
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // EndPopup may be called only after a begin that returned true, hence the plain return.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextWrapped("%s", Translate("Vrátí VŠECHNO nastavení appky na tovární výchozí\nhodnoty - jako po nové "
                                       "instalaci (vzhled, barvy,\nvelikosti písma, klávesové zkratky, měření, "
                                       "nahrávání,\nplaylist, přehrávání, pluginy...). Vlastní uložené\npalety i "
                                       "předvolby barev záložek se ztratí stejně\njako na čerstvé instalaci.\n\n"
                                       "Playlisty, skladby a sampler (pady/skupiny) NEJSOU\nnastavení a zůstanou "
                                       "beze změny. Akci nelze vzít zpět."));
    ImGui::Spacing();
    // 0 means no button was pressed in this frame, 1 is yes, and any other value counts as cancel.
    const int answer = YesNoButtons(Translate("Ano, obnovit výchozí"), Translate("Zrušit"), 160.0f, 160.0f);
    if (answer == 1) ui.restoreDefaults(measurement);
    if (answer != 0) {
        // Cleared after the restore, so the flag ends up false whatever the restore does to the
        // other settings.
        ui.restoreDefaultsPending = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

const SettingsSectionEntry* SettingsSections(int& count) {
    count = static_cast<int>(sizeof kSections / sizeof kSections[0]);
    return kSections;
}

void DrawSettingsWindow(Player& player, AppUiState& ui, platform::GuiWindow& window,
                        audio::MeasurementService* measurement, audio::Recorder* recorder) {
    // 17 px draws at scale 1; the window's own context keeps this scale.
    ImGui::GetIO().FontGlobalScale = ui.settingsFontSize / 17.0f;
    // Position and size are set anew in each frame, so the host follows its OS window when that is
    // resized.
    ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("##settingshost", nullptr, kHostFlags);
    // Escape closes an open list (a combo) before anything else sees it.
    CloseOpenListOnEscape();
    // While a shortcut slot waits for a key, the key belongs to the slot.
    if (settings::ShortcutCaptureSlot() < 0) ProcessShortcutsAndSamplerKeys(player, ui);

    // Room below for the separator and the close button; the sidebar as wide as its longest label needs.
    const ImGuiStyle& style = ImGui::GetStyle();
    // With 600 pixels available, a frame row of 27 and a spacing of 4, the panes get 600 - 27 - 1
    // - 4 = 568.
    const float height =
        ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - 1.0f - style.ItemSpacing.y;
    // 140 is the least width. A longest label of 150 with a padding of 8 and a border of 1 on both
    // sides gives 150 + 16 + 2 = 168.
    float sidebar = 140.0f;
    for (const SettingsSectionEntry& entry : kSections)
        sidebar = std::max(sidebar, ImGui::CalcTextSize(Translate(entry.label)).x + 2.0f * style.WindowPadding.x +
                                        2.0f * style.ChildBorderSize);
    ImGui::BeginChild("SettingsSidebar", ImVec2(sidebar, height), true);
    for (const SettingsSectionEntry& entry : kSections)
        if (ImGui::Selectable(Translate(entry.label), ui.settingsSection == entry.id)) ui.settingsSection = entry.id;
    ImGui::EndChild();
    ImGui::SameLine();
    // Each section keeps its own scroll position: a section chosen again
    // comes back where it was left, one chosen for the first time at its top.
    SectionScroll& scroll = Scroll();
    if (scroll.shown != ui.settingsSection) {
        const auto it = scroll.positions.find(ui.settingsSection);
        // Must come before BeginChild, as it applies to the next window begun. The -1 leaves the
        // horizontal scroll alone. Doing this only on a change of section leaves the user free to
        // scroll in the frames between.
        ImGui::SetNextWindowScroll(ImVec2(-1.0f, it != scroll.positions.end() ? it->second : 0.0f));
        scroll.shown = ui.settingsSection;
    }
    ImGui::BeginChild("SettingsContent", ImVec2(0.0f, height), false);
    DrawSection(player, ui, measurement, recorder);
    // Read before EndChild, while the content child is still the current window; after it, the
    // host's scroll would be stored instead.
    scroll.positions[ui.settingsSection] = ImGui::GetScrollY();
    ImGui::EndChild();

    DrawRestoreDefaultsPopup(ui, measurement);

    ImGui::Separator();
    // Only raises a flag on the window object; the rest of this frame is still drawn and ended
    // normally.
    if (ImGui::Button(Translate("Zavřít"))) window.closeRequested = true;
    ImGui::End();
}

void ResetSettingsWindowState() {
    Scroll() = SectionScroll{};
    settings::ResetShortcutsSectionState();
    settings::ResetThemeSectionState();
    settings::ResetPlaybackSectionState();
    settings::ResetMeasurementSectionState();
    settings::ResetDeveloperSectionState();
}

} // namespace ui
