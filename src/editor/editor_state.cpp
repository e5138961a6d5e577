/*
 * Keeps the skin being edited together with its file path, its last saved text and the question
 * asked before unsaved changes are dropped. A request to start new, reload, open or close goes
 * through Ask, which acts at once on an unchanged document and otherwise notes the action in
 * pending. The dialog, called in each drawn frame, passes the answer on, and Carry then does the
 * noted action. A file is read into a separate document first and handed to TakeDocument only on
 * success, so a failed reload or open leaves the current one in place.
 */
#include "editor/editor_state.h"

#include "audio/engine/playlist_track.h"
#include "editor/skin_file.h"
#include "platform/files.h"
#include "ui/lang/translate.h"
#include "ui/skin/skin_renderer.h"

#include <cstring>
#include <sys/stat.h>

namespace Velloq {

namespace {

// Text that does not fit is cut: the 128-byte name field holds at most 127 bytes and the closing
// zero. size must be at least 1, since size - 1 would wrap around at 0.
void CopyToBuffer(char* buffer, size_t size, const std::string& text) {
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Every replacement of the document clears the selection and the panel's
// hold on an element and refills the name field.
void TakeDocument(EditorState& state, ui::SkinDocument&& document) {
    state.document = std::move(document);
    state.selected = -1;
    state.panelIndex = -2;
    // A rubber band still being drawn would otherwise add its rectangle to the new document on
    // release.
    state.gesture = CanvasGesture::Idle;
    CopyToBuffer(state.nameBuffer, sizeof state.nameBuffer, state.document.name);
    // Written from the document in memory, not taken from the file, so a file that is merely laid
    // out differently does not count as changed.
    state.savedText = WriteSkinJson(state.document);
}

ui::SkinDocument StarterDocument() {
    ui::SkinDocument doc;
    doc.name = "novy";
    doc.addElement(ui::kSkinRect, 0, 0);
    doc.addElement(ui::kSkinText, 20, 20);
    return doc;
}

// Does the action without asking. path matters only for Open. Close does not end anything here: it
// sets a flag that RequestClose and the main loop read.
void Carry(EditorState& state, PendingReplace action, const std::string& path) {
    switch (action) {
    case PendingReplace::New:
        NewDocument(state);
        break;
    case PendingReplace::Reload:
        ReloadDocument(state);
        break;
    case PendingReplace::Open:
        OpenDocument(state, path);
        break;
    case PendingReplace::Close:
        state.closeConfirmed = true;
        break;
    case PendingReplace::None:
        break;
    }
}

void Ask(EditorState& state, PendingReplace action, const std::string& path) {
    if (!IsDirty(state)) {
        Carry(state, action, path);
        return;
    }
    // There is room for one waiting action, so a later request takes the place of an earlier one.
    state.pending = action;
    state.pendingPath = path;
}

} // namespace

void InitEditor(EditorState& state, const std::vector<std::string>& arguments) {
    std::string requested;
    for (const std::string& argument : arguments)
        if (platform::HasExtension(argument, ".json")) requested = argument;
    state.context = ui::SkinContext{};
    // The context points into state itself, so state must stay at this address while the context
    // is in use. The pointer is set before the default bindings are built from the context.
    state.context.ui = &state.uiState;
    ui::BuildDefaultBindings(state.defaultBindings, state.context);
    ui::BuildPreviewBindings(state.previewBindings);
    state.actionNames = state.defaultBindings.actionNames();
    // The empty entry lets the panel's list offer "no action" like any other choice.
    state.actionNames.insert(state.actionNames.begin(), std::string());
    state.valueNames = state.defaultBindings.valueNames();
    state.valueNames.insert(state.valueNames.begin(), std::string());

    ui::SkinDocument doc;
    if (!requested.empty() && ui::LoadSkinFile(requested, doc, &state.lastError)) {
        state.documentPath = requested;
        TakeDocument(state, std::move(doc));
        state.status = "Nacteno: " + requested;
    } else {
        // A requested file that is not there yet is where "Ulozit" creates it;
        // one that is there but unreadable is never overwritten by the starter document.
        struct stat info {};
        // When the load has failed but stat succeeds, the file exists and could not be read. Its
        // path is then dropped, and with an empty path SaveDocument goes on to SaveDocumentAs.
        const bool damaged = !requested.empty() && ::stat(requested.c_str(), &info) == 0;
        state.documentPath = requested.empty() ? ui::SkinsFolder() + "/editor.json" : damaged ? "" : requested;
        // TakeDocument also records the starter as the saved text, so closing it untouched asks
        // nothing.
        TakeDocument(state, StarterDocument());
        state.status = requested.empty() ? "Novy skin" : "Novy (soubor nenacten: " + state.lastError + ")";
    }
    state.textBuffer[0] = state.imageBuffer[0] = '\0';
    state.pendingImagePick = -1;
}

bool IsDirty(const EditorState& state) {
    // Compares the whole written form, so a change that has been set back by hand no longer counts
    // as one.
    return WriteSkinJson(state.document) != state.savedText;
}

void RequestNew(EditorState& state) {
    Ask(state, PendingReplace::New, std::string());
}

void RequestReload(EditorState& state) {
    Ask(state, PendingReplace::Reload, std::string());
}

void RequestOpen(EditorState& state, const std::string& path) {
    Ask(state, PendingReplace::Open, path);
}

bool RequestClose(EditorState& state) {
    if (state.closeConfirmed) return true;
    Ask(state, PendingReplace::Close, std::string());
    // For an unchanged document Ask has just set the flag, so this is true at once. Otherwise it
    // is false now, and the dialog's answer may set the flag in a later frame, where the main loop
    // finds it.
    return state.closeConfirmed;
}

void NewDocument(EditorState& state) {
    ui::SkinDocument doc;
    doc.name = "novy";
    TakeDocument(state, std::move(doc));
    // A new document belongs to no file yet: saving it must not overwrite the previous skin.
    state.documentPath.clear();
    state.status = "Novy skin";
}

bool ReloadDocument(EditorState& state) {
    if (state.documentPath.empty()) {
        state.status = std::string("Nacteni selhalo: ") + ui::Translate("skin ještě nebyl uložen");
        return false;
    }
    ui::SkinDocument doc;
    if (!ui::LoadSkinFile(state.documentPath, doc, &state.lastError)) {
        state.status = "Nacteni selhalo: " + state.lastError;
        return false;
    }
    TakeDocument(state, std::move(doc));
    state.status = "Nacteno: " + state.documentPath;
    return true;
}

bool OpenDocument(EditorState& state, const std::string& path) {
    ui::SkinDocument doc;
    if (!ui::LoadSkinFile(path, doc, &state.lastError)) {
        state.status = "Otevreni selhalo: " + state.lastError;
        return false;
    }
    TakeDocument(state, std::move(doc));
    // Set only after the load has succeeded, so a failed open leaves "Ulozit" writing to the file
    // of the document still shown.
    state.documentPath = path;
    state.status = "Otevreno: " + path;
    return true;
}

bool SaveDocument(EditorState& state) {
    if (state.documentPath.empty()) return SaveDocumentAs(state);
    state.document.name = state.nameBuffer;
    if (!SaveSkinFile(state.documentPath, state.document)) {
        state.status = "Ulozeni selhalo";
        return false;
    }
    // Renewed only after the file has been written; a failed save must not mark the changes as
    // saved.
    state.savedText = WriteSkinJson(state.document);
    state.status = "Ulozeno: " + state.documentPath;
    return true;
}

bool SaveDocumentAs(EditorState& state) {
    const std::string name = SanitizeSkinName(state.nameBuffer);
    // The sanitised name goes back into the field, so the user sees what the file is called.
    CopyToBuffer(state.nameBuffer, sizeof state.nameBuffer, name);
    state.document.name = state.nameBuffer;
    const std::string path = ui::SkinsFolder() + "/" + name + ".json";
    if (!SaveSkinFile(path, state.document)) {
        state.status = "Ulozeni selhalo: " + path;
        return false;
    }
    state.documentPath = path;
    state.savedText = WriteSkinJson(state.document);
    state.status = "Ulozeno jako: " + path;
    return true;
}

void AnswerUnsavedChanges(EditorState& state, UnsavedAnswer answer) {
    // Both are copied before they are cleared, because Carry still needs them. Clearing first
    // means that Cancel and a failed save leave no question waiting.
    const PendingReplace action = state.pending;
    const std::string path = state.pendingPath;
    state.pending = PendingReplace::None;
    state.pendingPath.clear();
    if (answer == UnsavedAnswer::Cancel) return;
    // A failed save keeps the changes and the question's cause undone.
    if (answer == UnsavedAnswer::Save && !SaveDocument(state)) return;
    Carry(state, action, path);
}

void DrawUnsavedChangesDialog(EditorState& state) {
    const char* title = ui::Translate("Neuložené změny");
    // The popup is opened from pending here, not by the request, since RequestClose is called
    // outside an ImGui frame. The IsPopupOpen test keeps it from being opened anew in each frame.
    if (state.pending != PendingReplace::None && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(ui::Translate("Skin má neuložené změny. Uložit je?"));
    ImGui::Spacing();
    UnsavedAnswer answer = UnsavedAnswer::Cancel;
    bool answered = false;
    if (ImGui::Button(ui::Translate("Uložit"))) answer = UnsavedAnswer::Save, answered = true;
    ImGui::SameLine();
    if (ImGui::Button(ui::Translate("Zahodit změny"))) answer = UnsavedAnswer::Discard, answered = true;
    ImGui::SameLine();
    if (ImGui::Button(ui::Translate("Zrušit")) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        answer = UnsavedAnswer::Cancel, answered = true;
    // Also closes the popup when nothing is pending any more, so the modal window does not go on
    // blocking the editor without a question.
    if (answered || state.pending == PendingReplace::None) {
        ImGui::CloseCurrentPopup();
        if (answered) AnswerUnsavedChanges(state, answer);
    }
    ImGui::EndPopup();
}

ImTextureID ImageLoader(EditorState& state, const std::string& name, int& width, int& height) {
    // Zeroed first, so a name without a path reports a size of 0 x 0 along with the null texture.
    width = height = 0;
    const std::string path = ui::SkinAssetPath(name);
    if (path.empty()) return nullptr;
    return state.textures.get(platform::CurrentShareGroup(), path, width, height);
}

void DrawEditorFrame(EditorState& state) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("editorhost", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse);
    DrawToolbar(state);
    ImGui::Separator();
    DrawCanvas(state);
    // Puts the panel to the right of the canvas, in the 330 pixels DrawCanvas left free for it.
    ImGui::SameLine();
    DrawPropertyPanel(state);
    HandleDeleteKey(state);
    DrawUnsavedChangesDialog(state);
    ImGui::End();
}

} // namespace Velloq
