// The section "Téma": the player-pane style, the live palette with built-in
// and saved palettes and the eyedropper, the playlist-tab colour presets, the
// interface border, the alternative icons and the skin player.

#include "ui/tools/settings_theme.h"

#include "audio/engine/file_look_worker.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "platform/text_convert.h"
#include "ui/lang/translate.h"
#include "ui/main/track_display.h"
#include "ui/main/widgets.h"
#include "ui/skin/skin_document.h"
#include "ui/state/app_ui_state.h"
#include "ui/style/style.h"
#include "ui/tools/settings_sections.h"
#include "ui/tools/settings_widgets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <imgui.h>
#include <memory>
#include <optional>
#include <system_error>

namespace ui {

namespace {

// The rgb channels are floats from 0 to 1 in the order ImVec4 and ui.borderColor use, so
// InterfaceLook can draw a swatch from them and copy them over without converting.
struct QuickColor {
    const char* name;
    float rgb[3];
};

// InterfaceLook passes each name to ImGui::ColorButton as the button's ID as well as to the
// tooltip, so two entries must not share a name, or ImGui would mix up their clicks.
const QuickColor kBorderColors[] = {
    {"Světle šedá", {0.55f, 0.57f, 0.6f}}, {"Bílá", {0.9f, 0.9f, 0.92f}},     {"Zelená", {0.36f, 0.72f, 0.3f}},
    {"Modrá", {0.32f, 0.56f, 0.86f}},      {"Azurová", {0.3f, 0.75f, 0.8f}},  {"Oranžová", {0.9f, 0.55f, 0.2f}},
    {"Červená", {0.82f, 0.32f, 0.32f}},    {"Fialová", {0.62f, 0.42f, 0.8f}}, {"Tmavě šedá", {0.3f, 0.3f, 0.32f}},
};

// Shared by both branches of PaletteTable, so that the eyedropper button explains itself the same
// way on automatic and on fixed colours.
constexpr const char* kEyedropperTip = "Nabere skutečnou barvu libovolného bodu na obrazovce\n(i mimo Ulvo - jiná "
                                       "aplikace, obrázek...). Klikem vybereš,\nEsc nebo pravým tlačítkem zrušíš.";

// NoInputs leaves just the swatch and its label on the row. The width estimate in PaletteTable
// counts on that: with number fields shown, its rows would be wider than it assumes.
constexpr ImGuiColorEditFlags kRgbFlags = ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_PickerHueBar;

// Function-local state, one set per process: the palette choice (>= 0 a saved
// palette; < 0 built-in theme -choice - 1) and the name buffer for saving.
struct ThemeSectionState {
    // With this coding 1 is the second saved palette and -2 the built-in theme at index 1. The
    // value records the last pick and does not follow later edits of the live palette. It can
    // outlive the palette it names, so PaletteChoice checks it against both lists before using it.
    int choice = -1;
    // Zero-terminated, so it holds at most 63 bytes of UTF-8; an accented Czech letter takes two
    // of them.
    char paletteName[64] = {};
    // The skins folder's files, read on the section's first frame and on request.
    bool skinsListed = false;
    std::vector<std::string> skins;
    // Whether the skin editor lies beside the program, looked at on a thread of its own (the program's folder may
    // be a share that stopped answering) while the section is shown, again every few seconds; unknown until the
    // first answer.
    std::unique_ptr<FileLookWorker> editorLook;
    std::optional<bool> editorPresent;
    // The time of the last question, not of its answer. An answer that took longer than
    // kEditorLookRefreshMs is therefore followed by a new question in the frame that receives it.
    int64_t editorAskedMs = 0;
};
ThemeSectionState g_theme;

constexpr int64_t kEditorLookRefreshMs = 2000;

// Whether the file of this name beside the program is a regular file, as a fingerprint that is empty when it is
// not (only its emptiness is read).
FileFingerprint LookAtSkinEditor(const std::string& name) {
    // The overload with an error code reports a missing file or an unreadable folder as false
    // instead of throwing, so such a failure ends up as an empty fingerprint.
    std::error_code error;
    return std::filesystem::is_regular_file(platform::ExecutableFolder() + "/" + name, error) ? FileFingerprint{1, 0}
                                                                                              : FileFingerprint{};
}

FileLookWorker::Look& SkinEditorLook() {
    // Returned by reference, so SetSkinEditorLookForTesting can put another function in its place.
    // The static is set up on the first call.
    static FileLookWorker::Look look = LookAtSkinEditor;
    return look;
}

// Takes the last answer about the skin editor and asks again when it is old; never waits.
void PollSkinEditor() {
    // One step of a polling cycle run from SkinPlayer each frame: create the worker if there is
    // none, collect an answer, then maybe ask again. The answer is collected before the age check,
    // so a first answer that came quickly fills editorPresent and no second question follows in
    // the same frame.
    ThemeSectionState& t = g_theme;
    if (!t.editorLook) t.editorLook = std::make_unique<FileLookWorker>(SkinEditorLook());
    FileLooks looks;
    if (t.editorLook->take(&looks)) t.editorPresent = !looks["velloq"].empty();
    const int64_t now = platform::NowMs();
    // At most one question is open at a time. While nothing is known yet, the age does not matter
    // and the first question goes out at once. Afterwards a question asked at 10000 ms is repeated
    // from 12000 ms on, provided the worker is no longer waiting.
    if (!t.editorLook->waiting() && (!t.editorPresent || now - t.editorAskedMs >= kEditorLookRefreshMs)) {
        t.editorAskedMs = now;
        t.editorLook->start({"velloq"});
    }
}

// Only leaves a request in the UI state; no colour changes here. The target is remembered so that
// StorePickedColor can later put the picked colour in the right place, and a newer request
// replaces the older target.
void RequestEyedropper(AppUiState& ui, int target) {
    ui.paletteEyedropper = 1;
    ui.paletteEyedropperTarget = target;
}

void SkinStyleButtons(AppUiState& ui) {
    using namespace settings;
    Heading("Skin přehrávače");
    // The position in this array is the number stored in ui.playerSkin, so reordering the labels
    // would change what a stored value selects.
    const char* labels[] = {Translate("Původní"), Translate("Záře"), "Graphite"};
    const ImU32 accent = GetThemeColors()->accent;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        // Kept in a variable because the click below changes ui.playerSkin. Testing the field
        // again before PopStyleColor would pop three colours that were never pushed when another
        // button is clicked, and leave three on the stack when the current one loses its place.
        const bool current = ui.playerSkin == i;
        if (current) {
            ImGui::PushStyleColor(ImGuiCol_Button, accent);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, LerpColorChannels(accent, 0.15f, 255.0f));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, LerpColorChannels(accent, 0.12f, 0.0f));
        }
        if (ImGui::Button(labels[i], ImVec2(110.0f, 0.0f))) {
            ui.playerSkin = i;
            // Picking one of these looks, even the current one, also leaves the skin-file player.
            // The full-window mode goes with it, since it is allowed only while that player is on.
            ui.useSkinPlayer = false;
            ui.skinFullWindow = false;
        }
        if (current) ImGui::PopStyleColor(3);
    }
    Dimmed("Záře: panely, pady sampleru a seznam dostanou svítící akcentní rám. Barva se bere z palety.");
    ImGui::TextWrapped("%s", Translate("Graphite: tmavé karty, tyrkysový akcent a matné ovládání. Původní paleta "
                                       "zůstane uložená; ostatní okna se nemění."));
}

void PaletteChoice(AppUiState& ui) {
    const std::vector<Theme>& themes = BuiltinThemes();
    const int saved = static_cast<int>(ui.savedPalettes.size());
    // Saved palettes may have been removed since the choice was made. With two of them left,
    // choice 2 is past the end and falls back to -1, the first built-in theme.
    if (g_theme.choice >= saved) g_theme.choice = -1;
    // The same check for the negative side: with three themes, choice -4 means index 3 and is
    // reset. The fallback -1 reads index 0, so BuiltinThemes must hold at least one theme.
    if (g_theme.choice < 0 && -g_theme.choice - 1 >= static_cast<int>(themes.size())) g_theme.choice = -1;
    const char* preview = g_theme.choice >= 0
                              ? ui.savedPalettes[static_cast<size_t>(g_theme.choice)].name.c_str()
                              : Translate(themes[static_cast<size_t>(-g_theme.choice - 1)].name.c_str());
    ImGui::SetNextItemWidth(240.0f);
    if (ImGui::BeginCombo(Translate("Uložená paleta"), preview)) {
        for (size_t i = 0; i < themes.size(); ++i) {
            // Themes get IDs -1, -2 and so on, saved palettes 0 and up. The two lists cannot
            // collide in PushID, even if a saved palette bears the name of a built-in theme.
            const int id = -static_cast<int>(i) - 1;
            ImGui::PushID(id);
            if (ImGui::Selectable(Translate(themes[i].name.c_str()), g_theme.choice == id)) {
                g_theme.choice = id;
                // Replaces the whole live palette, so edits that were not saved are gone. The
                // theme itself is not touched by later edits.
                ui.palette = themes[i].palette;
            }
            ImGui::PopID();
        }
        if (saved > 0) ImGui::Separator();
        for (int i = 0; i < saved; ++i) {
            ImGui::PushID(i);
            if (ImGui::Selectable(ui.savedPalettes[static_cast<size_t>(i)].name.c_str(), g_theme.choice == i)) {
                g_theme.choice = i;
                ui.palette = ui.savedPalettes[static_cast<size_t>(i)].palette;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    settings::Tip("Vestavěné palety (značková Vyx, klasická tmavá a světlá na slunečný\nden) a pod nimi tvoje uložené. "
                  "Výběr načte barvy do živé palety,\ndál je můžeš upravovat a uložit pod vlastním názvem.");
}

void PaletteTable(AppUiState& ui) {
    using namespace settings;
    // -1 matches no row index and so highlights nothing; a key past the table is treated the same
    // way.
    if (ui.inspectedPaletteKey >= kPaletteColorCount) ui.inspectedPaletteKey = -1;
    const PaletteKey* entries = PaletteKeys();
    // Two columns when the widest row (swatch, label, the eyedropper and the
    // "auto" buttons) fits twice across the window, else one.
    const ImGuiStyle& style = ImGui::GetStyle();
    float labels = 0.0f;
    for (int i = 0; i < kPaletteColorCount; ++i)
        labels = std::max(labels, ImGui::CalcTextSize(Translate(entries[i].label), nullptr, true).x);
    // The terms follow the widest row: a square swatch, the gap to its label, the longest label,
    // two gaps before the buttons, both button texts and the padding on either side of each
    // button. With 20 + 4 + 100 + 16 + 50 + 30 + 16 the row is 236 px; with cell padding 4, two
    // columns need 2 * (236 + 8) = 488 px. A new control in the row has to be added here too.
    const float row = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + labels + 2 * style.ItemSpacing.x +
                      ImGui::CalcTextSize(Translate("kapátko")).x + ImGui::CalcTextSize("auto").x +
                      4 * style.FramePadding.x;
    const int columns = ImGui::GetContentRegionAvail().x >= 2 * (row + 2 * style.CellPadding.x) ? 2 : 1;
    // ImGui wants EndTable only after a BeginTable that returned true, hence the early return.
    if (!ImGui::BeginTable("paletteColors", columns, ImGuiTableFlags_SizingStretchSame)) return;
    for (int i = 0; i < kPaletteColorCount; ++i) {
        const PaletteKey& entry = entries[i];
        // A reference into the live palette through the entry's member pointer: whatever is
        // assigned to c below takes effect at once, without an apply step.
        PaletteColor& c = ui.palette.*entry.member;
        ImGui::TableNextColumn();
        // The row index separates the eyedropper and "auto" buttons, whose texts repeat from row
        // to row.
        ImGui::PushID(i);
        if (i == ui.inspectedPaletteKey) ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, IM_COL32(255, 200, 60, 55));
        // An automatic colour holds no usable channels of its own, so this branch shows the
        // derived one. It edits a copy and assigns c only when the user changes something;
        // otherwise merely drawing the row would fix the colour and stop it following the palette.
        if (entry.mayBeAuto && c.isAutomatic()) {
            const PaletteColor derived = ShownPaletteColor(ui.palette, entry.member);
            float shown[3] = {derived.r, derived.g, derived.b};
            if (ImGui::ColorEdit3(Translate(entry.label), shown, kRgbFlags))
                c = PaletteColor{shown[0], shown[1], shown[2]};
            Tip("Zatím se odvozuje z palety (podle světlosti pozadí).\nVybráním barvy se zafixuje; tlačítkem \"auto\" "
                "vedle se\nvrátí zpět k odvozování.");
            if (settings::SmallButtonBeside(Translate("kapátko"))) RequestEyedropper(ui, i);
            Tip(kEyedropperTip);
        } else {
            float rgb[3] = {c.r, c.g, c.b};
            if (ImGui::ColorEdit3(Translate(entry.label), rgb, kRgbFlags)) c = PaletteColor{rgb[0], rgb[1], rgb[2]};
            if (settings::SmallButtonBeside(Translate("kapátko"))) RequestEyedropper(ui, i);
            Tip(kEyedropperTip);
            if (entry.mayBeAuto) {
                // Negative channels are the mark of an automatic colour. From the next frame the
                // row goes through the branch above and shows the derived colour.
                if (settings::SmallButtonBeside("auto")) c = PaletteColor{-1.0f, -1.0f, -1.0f};
                Tip("Vrátit barvu k odvozování z palety.");
            }
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void TabPresets(AppUiState& ui) {
    using namespace settings;
    ImGui::TextUnformatted(Translate("Předvolby barev záložek playlistu"));
    Tip("Nabídka \"Barva záložky\" v kontextovém menu\nzáložky playlistu. Uprav, přidej nebo smaž podle\npotřeby - "
        "POZOR: smazání/přeuspořádání barvy, kterou\nuž nějaký playlist používá, mu ji nahradí tou, co je\nteď na "
        "jejím "
        "místě v seznamu.");
    // Remembers the row to delete until the loop is over. Erasing inside it would leave the preset
    // reference dangling and make the loop skip the row that moves up.
    int erase = -1;
    for (size_t i = 0; i < ui.tabColorPresets.size(); ++i) {
        // Edits below go straight into the stored preset. Presets are known by their index alone:
        // the eyedropper target of the fourth is 100 + 3 = 103, clear of the palette targets,
        // which start at 0.
        TabColorPreset& preset = ui.tabColorPresets[i];
        ImGui::PushID(static_cast<int>(i));
        ImGui::ColorEdit3("##tabPresetColor", preset.color, kRgbFlags);
        if (settings::SmallButtonBeside(Translate("kapátko")))
            RequestEyedropper(ui, kEyedropperTabPreset + static_cast<int>(i));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(ui.controlScale * 160.0f);
        InputString("##tabPresetName", preset.name, 64);
        if (settings::SmallButtonBeside(Translate("Smazat"))) erase = static_cast<int>(i);
        ImGui::PopID();
    }
    if (erase >= 0) ui.tabColorPresets.erase(ui.tabColorPresets.begin() + erase);
    if (ImGui::Button(Translate("Přidat barvu")))
        ui.tabColorPresets.push_back({Translate("Nová barva"), {0.5f, 0.5f, 0.5f}});
    if (settings::ButtonBeside(Translate("Obnovit výchozí předvolby"))) ui.tabColorPresets = DefaultTabColorPresets();
}

void SavePalette(AppUiState& ui) {
    ImGui::SetNextItemWidth(200.0f);
    ImGui::InputTextWithHint("##palname", Translate("Název palety…"), g_theme.paletteName, sizeof g_theme.paletteName);
    ImGui::SameLine();
    // A palette cannot be saved without a name. Names are not compared, though: saving under an
    // existing one adds a second entry, which PaletteChoice keeps apart by index.
    ImGui::BeginDisabled(g_theme.paletteName[0] == '\0');
    if (ImGui::Button(Translate("Uložit jako novou"))) {
        ui.savedPalettes.push_back(SavedPalette{g_theme.paletteName, ui.palette});
        // Selects the new entry, so the overwrite and delete buttons below appear for it in this
        // same frame.
        g_theme.choice = static_cast<int>(ui.savedPalettes.size()) - 1;
        g_theme.paletteName[0] = '\0';
    }
    ImGui::EndDisabled();
    // Built-in themes have negative choices, so they can be neither overwritten nor deleted here.
    if (g_theme.choice >= 0 && g_theme.choice < static_cast<int>(ui.savedPalettes.size())) {
        if (settings::ButtonBeside(Translate("Přepsat vybranou")))
            ui.savedPalettes[static_cast<size_t>(g_theme.choice)].palette = ui.palette;
        if (settings::ButtonBeside(Translate("Smazat vybranou"))) {
            ui.savedPalettes.erase(ui.savedPalettes.begin() + g_theme.choice);
            // After the erase the old index would name the next palette or none at all. The live
            // palette keeps its colours; only the selection goes back to the first built-in theme.
            g_theme.choice = -1;
        }
    }
    if (settings::ButtonBeside(Translate("Obnovit tovární barvy"))) {
        // The factory colours are the first built-in theme, which is why choice -1 matches them.
        // Saved palettes stay.
        ui.palette = BuiltinThemes().front().palette;
        g_theme.choice = -1;
    }
}

void InterfaceLook(AppUiState& ui) {
    using namespace settings;
    Heading("Vzhled rozhraní");
    Dimmed("Experimentální volby vzhledu — mění se v celé aplikaci");
    Dimmed("(všechna okna a panely).");
    ImGui::Spacing();
    ImGui::Checkbox(Translate("Orámování (experimentální)"), &ui.experimentalBorders);
    Tip("Zvýrazní rámečky oken, panelů a ovládacích prvků\ntenkou linkou zvolené barvy. Výchozí téma má "
        "rámečky\ntmavé (splývají s pozadím). Projeví se hned ve všech\notevřených oknech. Persistuje se mezi "
        "spuštěními.");
    ImGui::Spacing();
    // With borders off the colour controls are greyed out but ui.borderColor keeps its value, so
    // switching them on again brings the same colour back.
    ImGui::BeginDisabled(!ui.experimentalBorders);
    ColorRgb("Barva orámování", ui.borderColor);
    Tip("Klik na barevný vzorek otevře výběr barvy.");
    Dimmed("Paleta:");
    for (const QuickColor& quick : kBorderColors) {
        ImGui::SameLine();
        if (ImGui::ColorButton(quick.name, ImVec4(quick.rgb[0], quick.rgb[1], quick.rgb[2], 1.0f),
                               ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip, ImVec2(20, 20)))
            std::copy(quick.rgb, quick.rgb + 3, ui.borderColor);
        Tip(quick.name);
    }
    ImGui::EndDisabled();
    GroupGap();
    ImGui::Checkbox(Translate("Alternativní ikony přehrávání"), &ui.altTransportIcons);
    Tip("Alternativní vzhled ikon Play a Pause.\nPersistuje se mezi spuštěními.");
}

void SkinPlayer(AppUiState& ui) {
    using namespace settings;
    Heading("Skiny (experimentální)");
    Dimmed("Vizuální editor skinů — navrhni vlastní vzhled z prvků.");
    ImGui::Spacing();
    // Asked from here, so the program's folder is looked at only while this page is being drawn.
    PollSkinEditor();
    // Not knowing yet counts as missing for the button, which stays disabled until a look has
    // found the editor.
    const bool editorPresent = g_theme.editorPresent.value_or(false);
    ImGui::BeginDisabled(!editorPresent);
    if (ImGui::Button(Translate("Otevřít editor skinů"))) ui.velloqLaunchRequested = true;
    ImGui::EndDisabled();
    // ImGui does not report a disabled item as hovered by default; the flag lets the tooltip
    // explain the button while it cannot be clicked.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        Tooltip("%s", Translate("Spustí samostatný editor skinů (velloq) ze složky\naplikace. Naklikaný skin ulož a "
                                "vyzkoušej v náhledu."));
    // An empty optional does not compare equal to false, so the "not found" note appears only
    // after a negative answer and does not flash up before the first one.
    if (g_theme.editorPresent == false) {
        ImGui::SameLine();
        Dimmed("(velloq nenalezen ve složce aplikace)");
    }
    ImGui::Spacing();
    ImGui::Checkbox(Translate("Použít skin jako přehrávač"), &ui.useSkinPlayer);
    Tip("Když je zapnuté a níže je vybraný platný skin, plocha\npřehrávače se vykreslí podle skinu (tlačítka ovládají "
        "reálné\npřehrávání, text ukazuje živý stav). Seznam skladeb pod ním\nzůstává. Projeví se hned. Prázdný "
        "výběr = normální vzhled.");
    // The separate flag matters when the folder holds no skins: testing for an empty list instead
    // would read the folder again every frame.
    if (!g_theme.skinsListed) {
        g_theme.skins = ListSkinFiles(SkinsFolder());
        g_theme.skinsListed = true;
    }
    // Taken from the active path rather than from the list, so the selected skin still shows its
    // name when the list no longer contains it.
    const std::string name = ui.activeSkinPath.empty() ? std::string() : FileNameFromPath(ui.activeSkinPath);
    ImGui::SetNextItemWidth(240);
    if (ImGui::BeginCombo(Translate("Aktivní skin"), name.empty() ? Translate("(žádný)") : name.c_str())) {
        if (ImGui::Selectable(Translate("(žádný)"), ui.activeSkinPath.empty())) ui.activeSkinPath.clear();
        for (const std::string& path : g_theme.skins)
            if (ImGui::Selectable(FileNameFromPath(path).c_str(), path == ui.activeSkinPath)) ui.activeSkinPath = path;
        ImGui::EndCombo();
    }
    if (settings::SmallButtonBeside(Translate("Obnovit seznam skinů"))) g_theme.skins = ListSkinFiles(SkinsFolder());
    if (ImGui::IsItemHovered())
        Tooltip("%s", Translate("Znovu načíst seznam skinů ze složky (po uložení nového v editoru)."));
    ImGui::Spacing();
    // Keeps the rule that full-window mode needs the skin player on and a skin chosen. The value
    // is cleared before the checkbox is drawn, because the checkbox is then disabled and the user
    // could not untick it.
    if (!ui.useSkinPlayer || ui.activeSkinPath.empty()) ui.skinFullWindow = false;
    ImGui::BeginDisabled(!ui.useSkinPlayer || ui.activeSkinPath.empty());
    ImGui::Checkbox(Translate("Skin přes celé okno (bez rámu)"), &ui.skinFullWindow);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        Tooltip("%s", Translate("Okno ztratí rám a dostane tvar skinu (podle průhlednosti jeho obrázku);\nplaylist se "
                                "přesune do vlastního okna. Bez titulkové lišty se z režimu\nodchází klávesou Esc, "
                                "pravým klikem (nabídka) nebo tlačítky skinu."));
}

} // namespace

ImU32 LerpColorChannels(ImU32 colour, float f, float v) {
    // Starts from the alpha byte alone; the loop then adds the three colour bytes at shifts 0, 8
    // and 16.
    ImU32 out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const float c = static_cast<float>((colour >> shift) & 0xFFu);
        // The cast drops the fraction: channel 100 with f 0.15 and v 255 gives 85 + 38.25, stored
        // as 123. The clamp below matters for f or v outside the usual range, where a result over
        // 255 would spill into the next channel.
        const int mixed = static_cast<int>(c * (1.0f - f) + f * v);
        out |= static_cast<ImU32>(std::clamp(mixed, 0, 255)) << shift;
    }
    return out;
}

// The other end of RequestEyedropper. The target is checked again here because the list of tab
// presets can shrink between the request and the pick: target 103 is ignored when only three
// presets remain.
void StorePickedColor(AppUiState& ui, int target, const float rgb[3]) {
    if (target >= 0 && target < kPaletteColorCount) {
        ui.palette.*(PaletteKeys()[target].member) = PaletteColor{rgb[0], rgb[1], rgb[2]};
    } else if (target >= kEyedropperTabPreset &&
               target - kEyedropperTabPreset < static_cast<int>(ui.tabColorPresets.size())) {
        std::copy(rgb, rgb + 3, ui.tabColorPresets[static_cast<size_t>(target - kEyedropperTabPreset)].color);
    }
}

namespace settings {

void ResetThemeSectionState() {
    // Also drops the worker, the typed name and the list of skins, so the next frame reads the
    // folder and asks about the editor afresh.
    g_theme = ThemeSectionState{};
}

void SetSkinEditorLookForTesting(FileLookWorker::Look look) {
    // An empty function selects the real look again. The existing worker was built with the
    // previous one, so it is discarded together with its answer, and PollSkinEditor creates
    // another on the next frame.
    SkinEditorLook() = look ? std::move(look) : FileLookWorker::Look(LookAtSkinEditor);
    g_theme.editorLook.reset();
    g_theme.editorPresent.reset();
    g_theme.editorAskedMs = 0;
}

// The order matters within a frame: PaletteChoice may replace the live palette, PaletteTable then
// shows and edits it, and SavePalette stores the result. The first and the last also share
// g_theme.choice, which PaletteChoice has brought into range by then.
void DrawThemeSection(AppUiState& ui) {
    SkinStyleButtons(ui);
    GroupGap();
    Heading("Barvy");
    Dimmed("Uprav barvy pozadí a prvků. Změny jsou vidět hned ve všech oknech.");
    ImGui::Spacing();
    PaletteChoice(ui);
    ImGui::Spacing();
    if (ImGui::Button(ui.paletteInspectorOn ? Translate("Ukončit výběr barvy myší") : Translate("Vybrat barvu myší")))
        ui.paletteInspectorOn = !ui.paletteInspectorOn;
    Tip("Zapne kapátko: v okně přehrávače najeď myší na prvek a on\nukáže, KTERÁ barva palety ho řídí. Klikem se barva "
        "níže\nzvýrazní (klik přitom nespustí funkci prvku). Ukončí Esc\nnebo stejné tlačítko.");
    // Read after the button, so the hint comes and goes in the frame of the click, while the
    // button's own text changes one frame later.
    if (ui.paletteInspectorOn) {
        ImGui::SameLine();
        Dimmed("(najeď myší na prvek přehrávače; Esc ukončí)");
    }
    ImGui::Spacing();
    PaletteTable(ui);
    ImGui::Spacing();
    ImGui::Separator();
    TabPresets(ui);
    ImGui::Spacing();
    SavePalette(ui);
    GroupGap();
    InterfaceLook(ui);
    GroupGap();
    SkinPlayer(ui);
}

} // namespace settings

} // namespace ui
