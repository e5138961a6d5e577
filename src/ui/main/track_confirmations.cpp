#include "ui/main/track_confirmations.h"

#include "audio/engine/player.h"
#include "ui/lang/translate.h"
#include "ui/main/text_format.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/keyboard_owner.h"

#include <cstring>
#include <imgui.h>

namespace ui {

namespace {

constexpr size_t kRenameBufferSize = 260;

struct RenameState {
    char buffer[kRenameBufferSize] = {};
    std::string name;
    std::string error;
};

RenameState& Rename() {
    static RenameState state;
    return state;
}

void SetRenameBuffer(const std::string& name) {
    RenameState& r = Rename();
    r.name = TruncateUtf8(name, kRenameBufferSize - 1);
    std::memset(r.buffer, 0, sizeof r.buffer);
    std::memcpy(r.buffer, r.name.data(), r.name.size());
}

// A question of a confirmation, broken into lines only between words (a file name in it stays whole) at a width that
// suits a dialog, some fifty characters. The width depends on nothing the dialog's own size follows: the popup
// window is an OS window sized to its content.
void Question(const std::string& text) {
    const float width = 30.0f * ImGui::GetFontSize();
    ImGui::TextUnformatted(WrapToWidth(text, width).c_str());
}

void DeleteQuestion(const Playlist& playlist, const AppUiState& ui, int row, bool withPlaylistName) {
    if (playlist.selection.size() < 2) {
        const std::string name = TrackDisplayName(playlist.tracks[row], ui);
        if (withPlaylistName)
            Question(FormatText(Translate("Odstranit skladbu \"%s\" z playlistu \"%s\"?"), name.c_str(),
                                playlist.name.c_str()));
        else
            Question(FormatText(Translate("Odstranit skladbu \"%s\" z playlistu?"), name.c_str()));
    } else if (withPlaylistName) {
        Question(FormatText(Translate("Odstranit %d vybraných skladeb z playlistu \"%s\"?"),
                            static_cast<int>(playlist.selection.size()), playlist.name.c_str()));
    } else {
        Question(FormatText(Translate("Odstranit %d vybraných skladeb z playlistu?"),
                            static_cast<int>(playlist.selection.size())));
    }
}

void DrawDeleteModal(Playlist& playlist, AppUiState& ui) {
    int row = ui.deleteTrackConfirm;
    if (row >= 0 && !playlist.good(row)) ui.deleteTrackConfirm = row = -1;
    const char* title = Translate("Odstranit skladbu?");
    if (row >= 0 && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // A request withdrawn or gone invalid while the dialog is up closes it, so
    // no modal is left open to block the window.
    if (row < 0) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    DeleteQuestion(playlist, ui, row, true);
    ImGui::Spacing();
    const int choice = YesNoButtons(Translate("Ano, odstranit"), Translate("Zrušit"), 140, 100);
    if (choice == 1) RemoveTargetTracks(playlist, row);
    if (choice != 0) {
        ui.deleteTrackConfirm = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void DrawLoadModal(Playlist& playlist, AppUiState& ui) {
    int row = ui.loadConfirmTrack;
    if (row >= 0 && !playlist.good(row)) ui.loadConfirmTrack = row = -1;
    if (row >= 0 && !playlist.active) {
        playlist.loadTrack(row);
        ui.loadConfirmTrack = row = -1;
    }
    const char* title = Translate("Načíst jinou skladbu?");
    if (row >= 0 && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (row < 0) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const bool playing = playlist.isPlaying();
    std::string currentName =
        playlist.good(playlist.current) ? TrackDisplayName(playlist.tracks[playlist.current], ui) : std::string();
    if (currentName.empty()) currentName = "?";
    const std::string loadName = TrackDisplayName(playlist.tracks[row], ui);
    Question(FormatText(playing ? Translate("Playlist \"%s\" právě hraje \"%s\".")
                                : Translate("Playlist \"%s\" má pozastavenou skladbu \"%s\"."),
                        playlist.name.c_str(), currentName.c_str()));
    Question(FormatText(playing ? Translate("Načtením skladby \"%s\" se přehrávání ZASTAVÍ.")
                                : Translate("Načtením skladby \"%s\" se pozastavená skladba ZAHODÍ."),
                        loadName.c_str()));
    ImGui::Spacing();
    const char* confirm = playing ? Translate("Ano, načíst (zastaví hraní)") : Translate("Ano, načíst (zahodí pauzu)");
    const int choice = YesNoButtons(confirm, Translate("Zrušit"), 220, 100);
    if (choice == 1) playlist.loadTrack(row);
    if (choice != 0) {
        ui.loadConfirmTrack = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

std::string& RenameFileName() {
    return Rename().name;
}

std::string& RenameFileError() {
    return Rename().error;
}

void DrawTrackTableConfirmations(Playlist& playlist, AppUiState& ui) {
    DrawDeleteModal(playlist, ui);
    DrawLoadModal(playlist, ui);
}

void DrawTrackDeleteConfirm(Playlist& playlist, AppUiState& ui, int row) {
    if (!playlist.good(row)) {
        ui.popupCloseRequested = true;
        return;
    }
    DeleteQuestion(playlist, ui, row, false);
    ImGui::Spacing();
    const int choice = YesNoButtons(Translate("Ano, odstranit"), Translate("Zrušit"), 140, 100);
    if (choice == 1) RemoveTargetTracks(playlist, row);
    if (choice != 0) ui.popupCloseRequested = true;
}

void OpenTrackRenameFile(Player& player, Playlist& playlist, AppUiState& ui, int row, ImVec2 min, ImVec2 max) {
    if (!playlist.good(row) || !playlist.tracks[row].isFileItem()) return;
    SetRenameBuffer(FileNameFromPath(playlist.tracks[row].path));
    Rename().error.clear();
    ExpectTextField();
    AppUiState* state = &ui;
    OpenPlaylistPopup(player, ui, playlist, min, max,
                      [state, row](Playlist& p) { DrawTrackRenameFile(p, *state, row); });
}

bool ConfirmTrackRename(Playlist& playlist, AppUiState& ui, int row) {
    RenameState& r = Rename();
    if (r.name.empty()) {
        r.error = Translate("Zadej název souboru.");
        return false;
    }
    if (!playlist.renameTrackFile(row, r.name)) {
        r.error = Translate("Přejmenování se nepovedlo (název je obsazený,\nneplatný, nebo je soubor uzamčený).");
        return false;
    }
    ui.popupCloseRequested = true;
    return true;
}

void DrawTrackRenameFile(Playlist& playlist, AppUiState& ui, int row) {
    if (!playlist.good(row) || !playlist.tracks[row].isFileItem()) {
        ui.popupCloseRequested = true;
        return;
    }
    RenameState& r = Rename();
    ImGui::TextUnformatted(TrackDisplayName(playlist.tracks[row], ui).c_str());
    ImGui::Separator();
    ImGui::TextDisabled("%s", Translate("Nový název souboru (včetně přípony)"));
    ImGui::SetNextItemWidth(280);
    if (ImGui::IsWindowAppearing()) FocusTextFieldHere();
    const bool enter =
        ImGui::InputText("##renamefile", r.buffer, sizeof r.buffer, ImGuiInputTextFlags_EnterReturnsTrue);
    r.name = r.buffer;
    if (!r.error.empty()) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.45f, 1.0f), "%s", r.error.c_str());
    ImGui::Spacing();
    const bool pressed = ImGui::Button(Translate("Přejmenovat"));
    ImGui::SameLine();
    if (ImGui::Button(Translate("Zavřít"))) ui.popupCloseRequested = true;
    if (enter || pressed) ConfirmTrackRename(playlist, ui, row);
}

} // namespace ui
