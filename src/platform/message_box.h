#pragma once

#include <functional>
#include <string>

// Small modal message boxes (warnings and notes after a request of the frame
// body). UI thread only; each call returns when the user closes the box, and
// the windows go on drawing meanwhile (through the dialogs' render callback).
namespace platform {

class GuiWindow;

enum class MessageBoxKind { Information, Warning };

// Shows text under title, owned by owner when it has a window (null: no owner).
void ShowMessageBox(GuiWindow* owner, MessageBoxKind kind, const std::string& title, const std::string& text);

// Replaces the system box (tests): every ShowMessageBox goes to handler
// instead; an empty handler restores the system box.
void SetMessageBoxHandlerForTesting(
    std::function<void(MessageBoxKind kind, const std::string& title, const std::string& text)> handler);

} // namespace platform
