/*
 * Draws the editor's toolbar with Dear ImGui, anew on each call, and turns clicks into calls or
 * changes on the shared EditorState. Before most items Next gets the width of what follows and
 * decides whether it stays on the row, so that width must match what is then drawn. The controls
 * for the template picture come last because they depend on a loaded texture.
 */
#include "audio/engine/playlist_track.h"
#include "editor/editor_state.h"
#include "ui/main/widgets.h"

#include <cstdio>
#include <cstring>

namespace Velloq {

namespace {

// Refers to the item submitted last, so it must directly follow the item it explains.
void Hint(const char* text) {
    if (ImGui::IsItemHovered()) ui::Tooltip("%s", text);
}

void DrawOpenCombo(EditorState& state) {
    const std::string shown = state.documentPath.empty() ? std::string() : FileNameFromPath(state.documentPath);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##openskin", shown.c_str())) {
        // The folder is listed only while the combo is open, on each frame.
        const std::vector<std::string> files = ui::ListSkinFiles(ui::SkinsFolder());
        if (files.empty()) ImGui::TextUnformatted("(zadne skiny ve slozce)");
        std::string chosen;
        for (const std::string& path : files) {
            const std::string name = FileNameFromPath(path);
            if (ImGui::Selectable(name.c_str(), path == state.documentPath)) chosen = path;
        }
        ImGui::EndCombo();
        // Acts after the loop and EndCombo, so the request cannot change the document path while
        // the list is still being compared with it.
        if (!chosen.empty()) RequestOpen(state, chosen);
    }
    Hint("Otevri ulozeny skin ze slozky skins.");
}

// The toolbar wraps: the next item stays on the row only when it still fits
// in the window, else it starts a new row (at 1100 px nothing lies outside).
float ButtonWidth(const char* label) {
    // The true argument leaves out the part of a label after "##", which ImGui does not draw. The
    // padding counts for both sides.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// A checkbox is a square of frame height, a gap and the label.
float CheckboxWidth(const char* label) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

void Next(float width, float spacing = -1.0f) {
    const float gap = spacing >= 0.0f ? spacing : ImGui::GetStyle().ItemSpacing.x;
    const float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // With a gap of 8, a width of 100 and a limit of 1100, an item after a right edge of 900 ends
    // at 1008 and stays. After 1000 it would end at 1108, so SameLine is not called and ImGui
    // starts a new row.
    if (ImGui::GetItemRectMax().x + gap + width <= limit) ImGui::SameLine(0, gap);
}

} // namespace

void DrawToolbar(EditorState& state) {
    if (ImGui::Button("Novy")) RequestNew(state);
    Next(ButtonWidth("Nacist"));
    if (ImGui::Button("Nacist")) RequestReload(state);
    // Label and combo are measured together so that they wrap as one. The 150 must equal the width
    // set in DrawOpenCombo.
    Next(ImGui::CalcTextSize("Otevrit:").x + ImGui::GetStyle().ItemSpacing.x + 150.0f);
    ImGui::TextUnformatted("Otevrit:");
    ImGui::SameLine();
    DrawOpenCombo(state);
    Next(ButtonWidth("Ulozit"));
    if (ImGui::Button("Ulozit")) SaveDocument(state);
    Next(ImGui::CalcTextSize("Nazev:").x + ImGui::GetStyle().ItemSpacing.x + 140.0f, 12);
    ImGui::TextUnformatted("Nazev:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140);
    // True only on a frame in which the text was edited, so the document's name is not overwritten
    // by the buffer at other times.
    if (ImGui::InputText("##skinname", state.nameBuffer, sizeof state.nameBuffer))
        state.document.name = state.nameBuffer;
    Next(ButtonWidth("Ulozit jako"));
    if (ImGui::Button("Ulozit jako")) SaveDocumentAs(state);
    Hint("Ulozi skin do slozky skins pod zadanym nazvem (nazev.json).\nPotom ho v Ulvou vyberes v Nastaveni -> "
         "Vzhled -> Aktivni skin.");
    Next(ImGui::CalcTextSize("Pridat:").x, 20);
    ImGui::TextUnformatted("Pridat:");
    // The order is bound to the element type numbers: entry i creates type i + 1, so "+ Rect"
    // passes 1 and "+ Image" passes 9.
    static const char* const kAdd[9] = {"+ Rect", "+ Text",  "+ Button", "+ SPL",  "+ Wave",
                                        "+ VU",   "+ Fader", "+ List",   "+ Image"};
    for (int i = 0; i < 9; ++i) {
        Next(ButtonWidth(kAdd[i]));
        if (ImGui::Button(kAdd[i])) state.selected = state.document.addElement(i + 1, 20, 20);
    }
    Next(ImGui::CalcTextSize(state.status.c_str()).x, 20);
    // Drawn unformatted, so a '%' in a file name or error text is shown as it is.
    ImGui::TextUnformatted(state.status.c_str());

    if (ImGui::Button("Predloha...")) state.templateRequested = true;
    Hint("Nacte obrazek (screenshot jineho prehravace) jako podklad,\npres ktery obkreslis prvky. PNG/JPG/BMP...");
    Next(CheckboxWidth("Nahled (ukazkova data)"), 20);
    ImGui::Checkbox("Nahled (ukazkova data)", &state.preview);
    Hint("Zap: prvky (vlnovka/VU/fader/seznam/SPL/texty) se vykresli\ns ukazkovymi daty misto sedych obrysu - blizsi "
         "vysledku.");
    TemplatePicture& t = state.tmpl;
    if (!t.texture) return;
    Next(CheckboxWidth("Ukazat##bg"));
    ImGui::Checkbox("Ukazat##bg", &t.shown);
    Next(110.0f + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("Pruhlednost").x);
    ImGui::SetNextItemWidth(110);
    // The clamp flag also holds values typed in with Ctrl+click to the range.
    ImGui::SliderFloat("Pruhlednost", &t.opacity, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    Next(CheckboxWidth("Auto obrys"));
    ImGui::Checkbox("Auto obrys", &t.tracing);
    Hint("Zap: klik do prvku v predloze sam najde jeho obrys a vytvori ramecek.\nVyp: tazenim mysi nakreslis "
         "obdelnik rucne.");
    if (t.tracing) {
        Next(110.0f + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("Tolerance").x);
        ImGui::SetNextItemWidth(110);
        ImGui::SliderInt("Tolerance", &t.tolerance, 0, 200, "%d", ImGuiSliderFlags_AlwaysClamp);
        Hint("Jak moc se smi barva lisit, aby se jeste brala jako soucast prvku.\nMensi = presnejsi (jen skoro stejna "
             "barva), vetsi = zabere vic okoli.");
    }
    char size[48];
    std::snprintf(size, sizeof size, "%dx%d px", t.width, t.height);
    Next(ImGui::CalcTextSize(size).x);
    ImGui::TextUnformatted(size);
}

} // namespace Velloq
