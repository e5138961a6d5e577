#pragma once

#include <functional>
#include <string>
#include <vector>

// The file and folder dialogs of the player: media files to add, documents to
// import and export, M3U lists, plug-in files, a program and folders. Each
// dialog is the desktop's file chooser (GTK 3), run modally on the UI thread;
// while it is open a 33 ms timer calls the render callback so the player's
// windows keep drawing (sound runs on its own threads and is never touched).
//
// GTK starts lazily on the first dialog, with its own connection to the
// display (the windows keep theirs). Without a display, or when GTK cannot
// start, every dialog answers empty.
//
// Threads: every function here belongs to the UI thread. Failure convention:
// a cancelled or failed dialog answers an empty path or an empty list; nothing
// throws and a cancel is not logged.
namespace platform {

class GuiWindow;

// One entry of a dialog's type list: the text shown and its patterns joined
// by ';' ("*.m3u;*.m3u8"). Patterns match without regard to ASCII case.
struct FileDialogFilter {
    std::string description;
    std::string patterns;
    bool executables = false; // matches executable files instead of patterns (programs have no extension here)
    bool operator==(const FileDialogFilter&) const = default;
};

enum class FileDialogKind { OpenFiles, OpenFile, SaveFile, PickFolder };

// Everything a back-end needs to show one dialog.
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    std::vector<FileDialogFilter> filters; // in order; the first is selected; empty for folders
    std::string suggestedName;             // save dialogs: the offered name, already made safe
    std::string defaultExtension;          // save dialogs: without the dot; empty for none
    std::string startFolder;               // folder dialogs: the folder shown first; empty for the home folder
    GuiWindow* owner = nullptr;            // the dialog stays above this window; may be null
};

// Shows one dialog and answers the chosen paths (UTF-8, absolute, in the
// order the chooser gave them); empty on cancel or failure.
using FileDialogBackend = std::function<std::vector<std::string>(const FileDialogRequest&)>;

// The title the desktop's chooser shows for a dialog of this kind: the
// desktop's own word for opening ("Open") or saving ("Save As"), in its
// language; folders are opened.
std::string FileDialogTitle(FileDialogKind kind);

// Replaces the GTK back-end (tests answer with chosen paths and look at the
// request); an empty function brings the GTK back-end back.
void SetFileDialogBackendForTesting(FileDialogBackend backend);
// Tests of the GTK back-end, from the render callback: the open save dialog
// takes the name in the folder and is accepted as by its button (false when
// none is open or a question is); the open "replace?" question is answered.
bool AcceptSaveDialogForTesting(const std::string& folder, const std::string& name);
bool AnswerReplaceQuestionForTesting(bool replace);

// The callback that draws the player's windows while a dialog is open;
// replaces the stored one, an empty function clears it. The entry installs
// it once the windows exist and clears it before they are destroyed. It must
// not open another dialog.
void SetDialogRenderCallback(std::function<void()> callback);
// One tick of the dialog timer: calls the stored callback unless there is
// none or it is still running (a tick that arrives from inside the callback
// is skipped).
void DialogRenderTick();
// Closes an open dialog as if the user cancelled it; nothing when none is open.
void CancelOpenFileDialog();

// A file name offered in a save dialog: every \ / : * ? " < > | becomes '_'
// and the result is cut to 259 characters (never inside a character). Empty
// stays empty.
std::string MakeDefaultFileName(const std::string& utf8Name);

// The name a save dialog answers: the default extension (without dot) is
// added when the chosen file name has none; an empty path stays empty.
std::string ApplyDefaultExtension(const std::string& path, const std::string& extension);

// The type lists of the dialogs (the media list names every playable
// extension, then the picture extensions).
std::vector<FileDialogFilter> MediaFileFilters();

// Open dialogs. PickMediaFiles allows several files.
std::vector<std::string> PickMediaFiles(GuiWindow* owner);
std::string PickProgramFile(GuiWindow* owner);
std::string PickPlaylistFile(GuiWindow* owner);
std::string PickM3uFile(GuiWindow* owner);
std::string PickBankFile(GuiWindow* owner);
std::string PickSettingsFile(GuiWindow* owner);
std::string PickPluginFile(GuiWindow* owner);
// A picture (the skin editor's template and element pictures).
std::string PickImageFile(GuiWindow* owner);

// Save dialogs; they ask before overwriting. The suggested name (a playlist's
// or bank's name) passes through MakeDefaultFileName; settings always suggest
// "Ulvo - nastaveni".
std::string SavePlaylistFileAs(GuiWindow* owner, const std::string& suggestedName);
std::string SaveBankFileAs(GuiWindow* owner, const std::string& suggestedName);
std::string SaveSettingsFileAs(GuiWindow* owner);

// A folder on the file system; the dialog shows startFolder first (the home folder when it is empty or missing).
std::string PickFolder(GuiWindow* owner, const std::string& startFolder = "");

} // namespace platform
