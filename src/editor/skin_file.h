#pragma once

#include "ui/skin/skin_document.h"

#include <string>

// The skin editor's side of the skin file: the writer (the editor is the only
// program that writes skins) and the file name "Ulozit jako" makes from a
// skin's name. Paths are UTF-8. UI thread only; nothing throws.
namespace Velloq {

// The document as JSON text: two-space indent, keys in byte order, every
// number as a floating-point value; "size" only when w > 0 or h > 0; zero
// numbers and empty strings left out (but "x", "y", "color", "bg" always).
// No newline at the end.
std::string WriteSkinJson(const ui::SkinDocument& document);

// Writes the text through the safe writer: true when the new file is in
// place; on failure an existing file keeps its content.
bool SaveSkinFile(const std::string& path, const ui::SkinDocument& document);

// A file name from a skin name: \ / : * ? " < > | become '_', blanks and
// tabs are trimmed from both ends, an empty result becomes "skin".
std::string SanitizeSkinName(const std::string& name);

} // namespace Velloq
