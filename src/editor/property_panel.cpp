/*
 * Shows the canvas size and the selected element as fields that write each edit straight into the
 * document, and links picture files to elements. The text and the picture name go through fixed
 * buffers in EditorState, which are refilled when panelIndex differs from the selection. The
 * picture button only notes the element's index; RunAfterFrame opens the file dialog once the
 * frame has ended. The picked file goes to LinkElementPicture, which sees that the skins folder
 * holds it and stores just its file name in the element.
 */
#include "audio/engine/playlist_track.h"
#include "editor/editor_state.h"
#include "platform/file_dialogs.h"
#include "platform/files.h"
#include "ui/main/widgets.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace Velloq {

namespace {

// The order must follow the type numbers, which start at 1: type t is kTypes[t - 1], so 1 is
// "rect" and 9 is "image".
const char* const kTypes[9] = {"rect", "text", "button", "spl", "waveform", "vu", "fader", "tracklist", "image"};

void CopyToField(char* buffer, size_t size, const std::string& text) {
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Red sits in the lowest byte and alpha in the highest: 0x80FF0040 gives red 64/255, green 0, blue
// 1 and alpha 128/255.
ImVec4 Unpack(uint32_t c) {
    return ImVec4((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f,
                  ((c >> 24) & 0xFF) / 255.0f);
}

uint32_t Pack(const float v[4]) {
    // The clamp keeps a value out of range from spilling into the next channel. Adding 0.5 rounds
    // to the nearest step, so 0.5 gives 128 and an unpacked byte comes back unchanged.
    auto channel = [](float f) { return static_cast<uint32_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return channel(v[0]) | channel(v[1]) << 8 | channel(v[2]) << 16 | channel(v[3]) << 24;
}

void ColorField(const char* label, uint32_t& colour) {
    const ImVec4 c = Unpack(colour);
    float v[4] = {c.x, c.y, c.z, c.w};
    if (ImGui::ColorEdit4(label, v, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar)) colour = Pack(v);
}

void NameCombo(const char* label, std::string& value, const std::vector<std::string>& names, const char* none) {
    if (!ImGui::BeginCombo(label, value.empty() ? none : value.c_str())) return;
    for (size_t i = 0; i < names.size(); ++i) {
        // The row number serves as the id, so rows stay distinct for ImGui even if two labels are
        // equal.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(names[i].empty() ? none : names[i].c_str(), names[i] == value)) value = names[i];
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// A file that cannot be read makes the two count as different, so LinkElementPicture moves on to
// another name instead of linking it.
bool SameFileContent(const std::string& a, const std::string& b) {
    std::string x, y;
    return platform::ReadWholeFile(a, x) && platform::ReadWholeFile(b, y) && x == y;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

void DrawPropertyPanel(EditorState& state) {
    ImGui::BeginChild("props", ImVec2(330, 0), true);
    ui::SkinDocument& doc = state.document;
    ImGui::TextUnformatted("Platno (cely skin):");
    ImGui::SetNextItemWidth(90);
    if (ImGui::InputFloat("sirka platna", &doc.w, 1, 10, "%.0f") && doc.w < 0) doc.w = 0;
    ImGui::SetNextItemWidth(90);
    if (ImGui::InputFloat("vyska platna", &doc.h, 1, 10, "%.0f") && doc.h < 0) doc.h = 0;
    if (ImGui::IsItemHovered())
        ui::Tooltip("%s", "Rozmer celeho skinu. V Ulvou urcuje velikost okna\nv rezimu \"skin pres cele okno\". 0 = "
                          "dopocita se z prvku.");
    ImGui::Separator();
    if (state.selected < 0 || state.selected >= static_cast<int32_t>(doc.elements.size())) {
        ImGui::TextWrapped("Klikni na prvek v platne (nebo pridej novy). Tazenim ho posunes.");
        ImGui::EndChild();
        return;
    }
    ui::SkinElement& e = doc.elements[static_cast<size_t>(state.selected)];
    // Refilling only on a change of selection keeps what is being typed. The value -2 matches
    // neither an index nor the -1 of no selection, so setting panelIndex to it forces a refill
    // even when the same index is selected again.
    if (state.selected != state.panelIndex) {
        CopyToField(state.textBuffer, sizeof state.textBuffer, e.text);
        CopyToField(state.imageBuffer, sizeof state.imageBuffer, e.image);
        state.panelIndex = state.selected;
    }
    // The fields live in the element's own id scope: a field being typed in
    // ends when another element is selected, instead of writing its text there.
    ImGui::PushID(state.selected);
    // The fields leave room for the widest thing beside them: the rounding's label with its "Kulate" button.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float beside = ImGui::CalcTextSize("zaobleni").x + ImGui::CalcTextSize("Kulate").x +
                         2.0f * style.FramePadding.x + 2.0f * style.ItemInnerSpacing.x + style.ItemSpacing.x;
    // The fields keep their usual width unless the panel is too narrow for it beside the label and
    // the button.
    ImGui::PushItemWidth(std::min(ImGui::CalcItemWidth(), ImGui::GetContentRegionAvail().x - beside));
    // A type outside 2 to 9 is shown as "rect", which also keeps the index inside kTypes. The
    // element's own value changes only when a row is chosen.
    if (ImGui::BeginCombo("typ", e.type >= 2 && e.type <= 9 ? kTypes[e.type - 1] : "rect")) {
        for (int t = 1; t <= 9; ++t)
            if (ImGui::Selectable(kTypes[t - 1], e.type == t)) e.type = t;
        ImGui::EndCombo();
    }
    ImGui::InputFloat("x", &e.x, 1, 10, "%.0f");
    ImGui::InputFloat("y", &e.y, 1, 10, "%.0f");
    ImGui::InputFloat("sirka", &e.w, 1, 10, "%.0f");
    ImGui::InputFloat("vyska", &e.h, 1, 10, "%.0f");
    ImGui::InputFloat("zaobleni", &e.rounding, 1, 4, "%.0f");
    ImGui::SameLine();
    // Half the shorter side turns the ends into half circles: 100 x 30 gives 15. A missing side
    // counts as 40 or 20, the same values EffectiveSize uses on the canvas, so with both missing
    // the result is 10.
    if (ImGui::SmallButton("Kulate")) e.rounding = std::min(e.w > 0 ? e.w : 40.0f, e.h > 0 ? e.h : 20.0f) * 0.5f;
    if (ImGui::IsItemHovered()) ui::Tooltip("%s", "Nastavi maximalni zaobleni -> kulate / pilulkove tlacitko.");
    ImGui::InputFloat("velikost fontu", &e.size, 1, 4, "%.0f");
    ColorField("barva", e.color);
    ColorField("pozadi (button)", e.bg);
    // The element takes the buffer only after an edit, so showing a text that was cut to fit the
    // field does not shorten the stored one.
    if (ImGui::InputText("text / popisek", state.textBuffer, sizeof state.textBuffer)) e.text = state.textBuffer;
    NameCombo("hodnota (text)", e.value, state.valueNames, "(zadna)");
    NameCombo("akce (onClick)", e.onClick, state.actionNames, "(zadna)");
    if (ImGui::BeginCombo("format cisla", e.format.empty() ? "(zadny)" : e.format.c_str())) {
        static const char* const kFormats[3] = {"", "mmss", "int"};
        for (const char* f : kFormats)
            if (ImGui::Selectable(*f ? f : "(zadny)", e.format == f)) e.format = f;
        ImGui::EndCombo();
    }
    if (e.type == ui::kSkinImage) {
        if (ImGui::InputText("obrazek (soubor)", state.imageBuffer, sizeof state.imageBuffer))
            e.image = state.imageBuffer;
        if (ImGui::Button("Vybrat obrazek...")) state.pendingImagePick = state.selected;
        if (ImGui::IsItemHovered())
            ui::Tooltip("%s", "Vybere obrazek (PNG/JPG/BMP), zkopiruje ho do slozky skins\na nastavi jako "
                              "grafiku/pozadi tohoto prvku.");
    }
    ImGui::PopItemWidth();
    ImGui::PopID();
    ImGui::Separator();
    if (ImGui::Button("Smazat prvek")) {
        // Removal comes after all the fields, because e refers to an element of this list and must
        // not be used once the list has changed.
        doc.removeElement(state.selected);
        state.selected = -1;
        state.panelIndex = -2;
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("(nebo klavesa Delete)");
    ImGui::EndChild();
}

bool LinkElementPicture(EditorState& state, int32_t index, const std::string& path) {
    if (path.empty() || index < 0 || index >= static_cast<int32_t>(state.document.elements.size())) return false;
    const std::string folder = ui::SkinsFolder();
    const std::string original = FileNameFromPath(path);
    const size_t dot = original.rfind('.');
    // The last dot splits the name: "logo.v2.png" gives "logo.v2" and ".png". A name without a
    // dot, or with its last dot in front, has no extension and is kept whole as the stem.
    const std::string stem = dot == std::string::npos || dot == 0 ? original : original.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : original.substr(dot);
    // A different picture of the same name is never overwritten: the copy takes a free name.
    std::string name = original;
    bool present = false;
    // Each round tests the current name and, if another picture has it, prepares the next. With
    // "logo.png" taken, the round with n = 2 sets "logo-2.png", which the round with n = 3 tests.
    // It ends at a free name or at a file with the same content.
    for (int n = 2; n < 1000; ++n) {
        const std::string target = folder + "/" + name;
        if (!Exists(target)) break;
        // A readable picture picked from the skins folder itself can end here too, and is then not
        // copied onto itself.
        if (SameFileContent(path, target)) {
            present = true;
            break;
        }
        name = stem + "-" + std::to_string(n) + extension;
    }
    const std::string target = folder + "/" + name;
    // The name set in the last round, ending in "-999", has not been tested by the loop, so Exists
    // is asked once more. If it is taken, linking fails rather than replacing that file.
    if (!present && (Exists(target) || !platform::CopyFileReplacing(path, target))) {
        state.status = "Kopirovani obrazku selhalo: " + original;
        return false;
    }
    ui::SkinElement& e = state.document.elements[static_cast<size_t>(index)];
    e.image = name;
    // The panel refills its buffer only when the selection changes, so a field already showing
    // this element needs the new name put in here.
    if (state.panelIndex == index) CopyToField(state.imageBuffer, sizeof state.imageBuffer, name);
    state.status = (present ? "Obrazek (uz ve slozce): " : "Obrazek: ") + name;
    return true;
}

void RunAfterFrame(EditorState& state) {
    if (state.templateRequested) {
        // Cleared before the dialog opens, so a cancelled choice does not bring the dialog up
        // again after the next frame.
        state.templateRequested = false;
        const std::string path = platform::PickImageFile(state.window);
        if (!path.empty()) LoadTemplate(state, path);
    }
    if (state.pendingImagePick >= 0) {
        const int32_t index = state.pendingImagePick;
        state.pendingImagePick = -1;
        const std::string path = platform::PickImageFile(state.window);
        // The index was noted while drawing, and the element may have been removed since;
        // LinkElementPicture checks the range before using it.
        if (!path.empty()) LinkElementPicture(state, index, path);
    }
}

} // namespace Velloq
