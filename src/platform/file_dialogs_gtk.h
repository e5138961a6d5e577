#pragma once

#include "platform/file_dialogs.h"

#include <string>
#include <vector>

// The GTK 3 back-end of the file dialogs (see file_dialogs.h). UI thread only.
namespace platform {

// Shows the chooser the request describes and answers the chosen paths; empty
// on cancel, without a display or when GTK cannot start.
std::vector<std::string> RunGtkFileDialog(const FileDialogRequest& request);
// Shows a message box with an OK button until the user closes it; the windows keep drawing meanwhile, as under a
// chooser. False (nothing shown) without a display, when GTK cannot start or while another dialog is open.
bool RunGtkMessageBox(GuiWindow* owner, bool warning, const std::string& title, const std::string& text);
// Answers an open chooser or message box with "cancel".
void CancelGtkFileDialog();

} // namespace platform
