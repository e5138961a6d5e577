/*
 * Shows a modal dialog about the damaged state file; the kept file's name in AppUiState is both
 * its content and its switch, since a non-empty name opens the popup again whenever it is closed.
 */
#include "ui/main/state_notice.h"

#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <imgui.h>

namespace ui {

const char* StateFileNoticeText(bool lastGoodLoaded) {
    return lastGoodLoaded ? "Soubor se stavem přehrávače (state.json) nešel přečíst. Playlisty a nastavení jsou "
                            "načtené z poslední dobré kopie (state.json.last-good)."
                          : "Soubor se stavem přehrávače (state.json) nešel přečíst. Playlisty a nastavení "
                            "začínají znovu od výchozích hodnot.";
}

void DrawStateFileNotice(AppUiState& ui) {
    if (ui.stateFileDamagedNotice.empty()) return;
    // ImGui takes the popup's identity from the part after ###, so the visible title can be
    // translated without changing it.
    const char* title = Translate("Uložený stav byl poškozený###statenotice");
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(Translate(StateFileNoticeText(ui.stateFileLastGoodLoaded)));
    ImGui::TextUnformatted(Translate("Poškozený soubor zůstal uložen jako:"));
    ImGui::TextUnformatted(ui.stateFileDamagedNotice.c_str());
    if (ImGui::Button(Translate("OK##statenotice"), ImVec2(120, 0))) {
        // Must be cleared along with closing, or the next frame would open the popup again.
        ui.stateFileDamagedNotice.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace ui
