#pragma once

#include <string>
#include <vector>

// Font files of the system, found through fontconfig. UI thread or any
// thread (fontconfig is initialised on first use); failures give empty
// results, never an error.
namespace platform {

// One installed font family with its regular and bold face files (full
// paths; either may be empty).
struct InstalledFont {
    std::string name;
    std::string regularFile;
    std::string boldFile;
};

// Installed fonts (TrueType and OpenType only), one entry per family, sorted
// by name compared without ASCII case.
std::vector<InstalledFont> ListInstalledFonts();

// Full path of an installed font file given by its bare file name ("DejaVuSans.ttf") or
// by its full path (as ListInstalledFonts gives it), or empty. The file name must have 1
// to 128 characters without '\\', '/' and ':', and no ".." may occur. A full path is
// taken when fontconfig lists exactly that file, else the installed file of the same
// name is (a font package that moved its files); a file not installed gives empty.
std::string SystemFontPath(const std::string& file);
// Whether the name has the form SystemFontPath takes (a bare file name, or a full path of one), whether or not
// such a font is installed.
bool HasFontFileNameForm(const std::string& file);

// File of the first family in the list that fontconfig has installed under
// exactly that name, in the regular or bold weight; empty when none is.
std::string FindFontFile(const std::vector<std::string>& families, bool bold);

} // namespace platform
