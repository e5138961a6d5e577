#include "platform/message_box.h"

#include "platform/file_dialogs_gtk.h"
#include "platform/gui_window.h"
#include "platform/log.h"

#include <SDL.h>

namespace platform {

namespace {

std::function<void(MessageBoxKind, const std::string&, const std::string&)>& Handler() {
    static std::function<void(MessageBoxKind, const std::string&, const std::string&)> handler;
    return handler;
}

} // namespace

void ShowMessageBox(GuiWindow* owner, MessageBoxKind kind, const std::string& title, const std::string& text) {
    if (Handler()) {
        Handler()(kind, title, text);
        return;
    }
    // The desktop's box keeps the windows drawing while it is up; the system's own box, the stand-in where it cannot
    // be shown, holds them still.
    if (RunGtkMessageBox(owner, kind == MessageBoxKind::Warning, title, text)) return;
    const Uint32 flags = kind == MessageBoxKind::Warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    if (SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), owner ? owner->window : nullptr) != 0)
        Log("okno: zpravu '%s' nejde zobrazit: %s", title.c_str(), SDL_GetError());
}

void SetMessageBoxHandlerForTesting(
    std::function<void(MessageBoxKind kind, const std::string& title, const std::string& text)> handler) {
    Handler() = std::move(handler);
}

} // namespace platform
