#pragma once

#include "platform/texture_cache.h"
#include "ui/skin/binding_registry.h"
#include "ui/skin/skin_document.h"
#include "ui/state/app_ui_state.h"

#include <cstdint>
#include <imgui.h>
#include <string>
#include <vector>

namespace platform {
class GuiWindow;
}

// Velloq, the skin editor: one window with a toolbar, a canvas with the skin
// and a property panel, editing one skin document at a time. Everything here
// runs on the one UI thread, inside an ImGui frame where a function draws.
// Failures are shown on the status line; nothing throws.
namespace Velloq {

// A screenshot under the canvas to draw or trace elements over.
struct TemplatePicture {
    ImTextureID texture = nullptr; // owned; "loaded" means a texture is present
    std::vector<uint8_t> pixels;   // RGBA, rows top to bottom
    int width = 0, height = 0;
    bool shown = true;
    float opacity = 0.55f;
    bool tracing = true;
    int tolerance = 40;
};

enum class CanvasGesture { Idle = 0, Move = 1, Resize = 2, RubberBand = 3 };

// What asks before unsaved changes are dropped.
enum class PendingReplace { None, New, Reload, Open, Close };

struct EditorState {
    platform::GuiWindow* window = nullptr; // owner of dialogs; null in tests
    AppUiState uiState;
    ui::SkinContext context;
    ui::BindingRegistry defaultBindings;
    ui::BindingRegistry previewBindings;
    std::vector<std::string> actionNames; // with an empty entry first
    std::vector<std::string> valueNames;  // with an empty entry first

    ui::SkinDocument document;
    // The file "Ulozit" writes and "Nacist" reads; empty for a new document
    // that has never been saved ("Ulozit" then saves it under its name).
    std::string documentPath;
    std::string status;
    std::string lastError;
    // The document as last loaded or saved; unsaved changes differ from it.
    std::string savedText;

    int32_t selected = -1;
    int32_t panelIndex = -2;
    char nameBuffer[128] = {};
    char textBuffer[256] = {};
    char imageBuffer[256] = {};
    int32_t pendingImagePick = -1;
    bool templateRequested = false;
    TemplatePicture tmpl;
    platform::ImageTextureCache textures;
    bool preview = false;

    CanvasGesture gesture = CanvasGesture::Idle;
    float bandStartX = 0.0f, bandStartY = 0.0f;
    // Screen position of skin pixel 0, 0 in the last frame.
    ImVec2 canvasOrigin;

    // A replacement waiting for the unsaved-changes question, its path (Open)
    // and whether the window may now close.
    PendingReplace pending = PendingReplace::None;
    std::string pendingPath;
    bool closeConfirmed = false;
};

// Start-up: bindings and name lists, then the document: the last argument
// whose file part ends in ".json" (any case) is opened; without one, or when
// it cannot be read, a "novy" document with a rect and a text (an existing
// file that cannot be read is not kept as the path, so it is never overwritten).
void InitEditor(EditorState& state, const std::vector<std::string>& arguments);

// The document differs from the last loaded or saved one.
bool IsDirty(const EditorState& state);

// Replacing the document; each asks first when there are unsaved changes
// (answered through DrawUnsavedChangesDialog), else acts at once.
void RequestNew(EditorState& state);
void RequestReload(EditorState& state);
void RequestOpen(EditorState& state, const std::string& path);
// The window's close button: true when the editor may end now.
bool RequestClose(EditorState& state);

// The same without asking.
void NewDocument(EditorState& state);
bool ReloadDocument(EditorState& state);
bool OpenDocument(EditorState& state, const std::string& path);
// "Ulozit": to documentPath, or under the name in the skins folder when the
// document has no path yet.
bool SaveDocument(EditorState& state);
// "Ulozit jako": skins folder + sanitised name + ".json".
bool SaveDocumentAs(EditorState& state);

// Answers of the unsaved-changes question.
enum class UnsavedAnswer { Save, Discard, Cancel };
void AnswerUnsavedChanges(EditorState& state, UnsavedAnswer answer);

// Drawing, in the order of a frame.
void DrawToolbar(EditorState& state);
void DrawCanvas(EditorState& state);
void DrawPropertyPanel(EditorState& state);
void HandleDeleteKey(EditorState& state);
void DrawUnsavedChangesDialog(EditorState& state);
// The whole frame: host window with all of the above.
void DrawEditorFrame(EditorState& state);

// After the frame: the template and element picture dialogs.
void RunAfterFrame(EditorState& state);

// The picture callback for the renderer (textures of the skins folder).
ImTextureID ImageLoader(EditorState& state, const std::string& name, int& width, int& height);

// Links the picture at path to element index: copied into the skins folder
// under its name, or under a free name ("name-2.png" ...) when a different
// file has that name; a file already there is linked as it is. False (and a
// status naming the failure) when the copy fails; the element then stays.
bool LinkElementPicture(EditorState& state, int32_t index, const std::string& path);

// Loads a picture file as the template (decoded pixels and a texture).
bool LoadTemplate(EditorState& state, const std::string& path);
void ReleaseTemplate(EditorState& state);

// Flood fill (4-connected) from the seed over pixels within tolerance
// (|dR| + |dG| + |dB| to the seed's colour; alpha ignored); the bounding box.
// False for missing pixels, a non-positive size or a seed outside.
bool TraceRegion(const uint8_t* pixels, int width, int height, int seedX, int seedY, int tolerance, int& outX,
                 int& outY, int& outW, int& outH);

} // namespace Velloq
