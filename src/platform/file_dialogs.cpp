/*
 * Turns each kind of open, save and folder request into a FileDialogRequest and hands it to one
 * back-end, either the GTK chooser or a function installed by a test. The open helpers pass
 * through PickOne, the save helpers through SaveAs, and all of them end in RunDialog, which blocks
 * until the user answers. Cancelled and failed dialogs come back as an empty path or list. While a
 * dialog is open, its timer calls DialogRenderTick, which runs the stored render callback. The
 * back-end, the callback and its running flag are function-local statics without locks, so
 * everything here relies on staying on one thread.
 */
#include "platform/file_dialogs.h"

#include "platform/file_dialogs_gtk.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text_convert.h"

#include <climits>
#include <utility>

namespace platform {

namespace {

FileDialogBackend& TestBackend() {
    static FileDialogBackend backend;
    return backend;
}

std::function<void()>& RenderCallback() {
    static std::function<void()> callback;
    return callback;
}

bool& RenderRunning() {
    static bool running = false;
    return running;
}

// The GTK back-end compares against exactly "*.*" and turns it into "*", so files without a dot
// are listed too. Another spelling would be matched literally.
const FileDialogFilter kAllFiles{"Vsechny soubory", "*.*"};

std::vector<std::string> RunDialog(const FileDialogRequest& request) {
    // The main thread stays in the dialog while the user chooses: no hang.
    ModalWaitScope modal;
    // Looked up on every call, so installing an empty function switches back to GTK from the next
    // dialog on.
    if (TestBackend()) return TestBackend()(request);
    return RunGtkFileDialog(request);
}

std::string First(std::vector<std::string> paths) {
    return paths.empty() ? std::string() : std::move(paths.front());
}

std::string PickOne(GuiWindow* owner, std::vector<FileDialogFilter> filters) {
    FileDialogRequest request;
    request.kind = FileDialogKind::OpenFile;
    request.filters = std::move(filters);
    request.owner = owner;
    return First(RunDialog(request));
}

// Byte length of the first maxChars characters of text.
size_t Utf8CharsPrefix(const std::string& text, size_t maxChars) {
    size_t at = 0, chars = 0;
    while (at < text.size() && chars < maxChars) {
        // The lead byte is stepped over unconditionally, so malformed text still makes progress.
        // For "é" (C3 A9), at goes to 1 here, the inner loop skips A9 to reach 2, and one
        // character is counted.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
        ++chars;
    }
    return at;
}

std::string SaveAs(GuiWindow* owner, const std::string& name, FileDialogFilter filter, const char* extension) {
    FileDialogRequest request;
    request.kind = FileDialogKind::SaveFile;
    request.filters = {std::move(filter), kAllFiles};
    request.defaultExtension = extension;
    request.owner = owner;
    // The offered name carries its extension, so that the overwrite question
    // sees the file that will really be written; together they must fit the
    // file system's limit on one name.
    std::string safe = MakeDefaultFileName(name);
    // An empty name gets no suggestion; otherwise the dialog would offer a bare ".ulvobank".
    if (!safe.empty()) {
        const std::string suffix = std::string(".") + extension;
        // NAME_MAX counts bytes, not characters. With its usual value of 255 and ".ulvobank" (9
        // bytes), 246 bytes remain for the name itself.
        const size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
        // An extension already present is taken off first, so it is neither doubled nor cut in
        // half by the truncation.
        if (HasExtension(safe, suffix.c_str())) safe.resize(safe.size() - suffix.size());
        safe = TruncateUtf8(safe, room);
        request.suggestedName = safe + suffix;
    }
    // The user may have retyped the name without an extension. The GTK back-end asks about
    // overwriting after applying this same rule, so both places must keep agreeing on the final
    // path.
    return ApplyDefaultExtension(First(RunDialog(request)), extension);
}

} // namespace

void SetFileDialogBackendForTesting(FileDialogBackend backend) {
    TestBackend() = std::move(backend);
}

void SetDialogRenderCallback(std::function<void()> callback) {
    RenderCallback() = std::move(callback);
}

void DialogRenderTick() {
    // The running flag stops re-entry when the callback itself lets the dialog's timer fire again.
    if (!RenderCallback() || RenderRunning()) return;
    RenderRunning() = true;
    // A copy: the callback may replace the stored one while it runs.
    std::function<void()> callback = RenderCallback();
    try {
        callback();
    } catch (...) {
        // The windows' own guards report drawing failures; a throw must not
        // leave the flag set and stop every later tick.
    }
    RenderRunning() = false;
}

// Answers whatever is open with a cancel response, including a replace question or a message box;
// the blocked dialog call then returns by itself.
void CancelOpenFileDialog() {
    CancelGtkFileDialog();
}

std::string MakeDefaultFileName(const std::string& utf8Name) {
    std::string name = utf8Name;
    // Going byte by byte is sound for UTF-8, because bytes of multi-byte characters are all 0x80
    // or above and cannot equal these ASCII signs.
    for (char& c : name) {
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    // This limit is in characters, so the result can still exceed 255 bytes; SaveAs applies the
    // byte limit afterwards.
    name.resize(Utf8CharsPrefix(name, 259));
    return name;
}

std::string ApplyDefaultExtension(const std::string& path, const std::string& extension) {
    if (path.empty() || extension.empty()) return path;
    // Only the part after the last slash is searched, so a dot in a folder does not count:
    // "/a.b/list" with "ulvobank" becomes "/a.b/list.ulvobank". Any dot in the name does count, so
    // "mix.v2" is returned unchanged.
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path.find('.', nameStart) != std::string::npos) return path;
    return path + "." + extension;
}

std::vector<FileDialogFilter> MediaFileFilters() {
    std::string patterns;
    for (const std::string& extension : MediaExtensions()) {
        if (!patterns.empty()) patterns += ';';
        // The extensions must bring their own dot, since only the star is put in front.
        patterns += "*" + extension;
    }
    for (const char* picture : {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif", "*.tif", "*.tiff", "*.webp"}) {
        patterns += ';';
        patterns += picture;
    }
    return {{"Audio, video a obrazky", patterns}, kAllFiles};
}

std::vector<std::string> PickMediaFiles(GuiWindow* owner) {
    FileDialogRequest request;
    request.kind = FileDialogKind::OpenFiles;
    request.filters = MediaFileFilters();
    request.owner = owner;
    return RunDialog(request);
}

std::string PickProgramFile(GuiWindow* owner) {
    // Programs here carry no extension; the first entry lists executable files.
    return PickOne(owner, {{"Program", "", true}, kAllFiles});
}

// Opening also accepts a plain playlist.json, which the save dialog's filter does not list.
std::string PickPlaylistFile(GuiWindow* owner) {
    return PickOne(owner, {{"Playlist Ulvou (*.ulvoplaylist)", "*.ulvoplaylist;playlist.json"}, kAllFiles});
}

std::string PickM3uFile(GuiWindow* owner) {
    return PickOne(owner, {{"Seznamy (*.m3u, *.m3u8)", "*.m3u;*.m3u8"}, kAllFiles});
}

std::string PickBankFile(GuiWindow* owner) {
    return PickOne(owner, {{"Sample banka Ulvou (*.ulvobank)", "*.ulvobank;bank.json"}, kAllFiles});
}

std::string PickSettingsFile(GuiWindow* owner) {
    return PickOne(owner, {{"Nastaveni Ulvou (*.ulvosettings)", "*.ulvosettings"}, kAllFiles});
}

std::string PickPluginFile(GuiWindow* owner) {
    // Plug-in libraries here are shared objects (.so), VST3 plug-ins .vst3.
    return PickOne(owner, {{"VST pluginy (*.so, *.vst3)", "*.so;*.vst3"},
                           {"VST2 pluginy (*.so)", "*.so"},
                           {"VST3 pluginy (*.vst3)", "*.vst3"},
                           kAllFiles});
}

std::string PickImageFile(GuiWindow* owner) {
    return PickOne(owner, {{"Obrazky (*.png, *.jpg, *.bmp, ...)", "*.png;*.jpg;*.jpeg;*.bmp;*.gif;*.tif;*.tiff;*.webp"},
                           kAllFiles});
}

std::string SavePlaylistFileAs(GuiWindow* owner, const std::string& suggestedName) {
    return SaveAs(owner, suggestedName, {"Playlist Ulvou (*.ulvoplaylist)", "*.ulvoplaylist"}, "ulvoplaylist");
}

std::string SaveBankFileAs(GuiWindow* owner, const std::string& suggestedName) {
    return SaveAs(owner, suggestedName, {"Sample banka Ulvou (*.ulvobank)", "*.ulvobank"}, "ulvobank");
}

std::string SaveSettingsFileAs(GuiWindow* owner) {
    return SaveAs(owner, "Ulvo - nastaveni", {"Nastaveni Ulvou (*.ulvosettings)", "*.ulvosettings"}, "ulvosettings");
}

std::string PickFolder(GuiWindow* owner, const std::string& startFolder) {
    FileDialogRequest request;
    request.kind = FileDialogKind::PickFolder;
    request.owner = owner;
    request.startFolder = startFolder;
    return First(RunDialog(request));
}

} // namespace platform
