#pragma once

#include "platform/file_dialogs.h"

#include <string>
#include <vector>

// The GTK 3 back-end of the file dialogs (see file_dialogs.h). UI thread only.
namespace platform {

// Shows the chooser the request describes and answers the chosen paths; empty
// on cancel, without a display or when GTK cannot start.
std::vector<std::string> RunGtkFileDialog(const FileDialogRequest& request);
// Answers an open chooser with "cancel".
void CancelGtkFileDialog();

} // namespace platform
