#pragma once

#include <string>

// Where the program keeps its files. Paths are UTF-8. The functions read the
// environment on every call (so tests can point them elsewhere) and may be
// called from any thread; they never throw.
namespace platform {

// The data folder for logs, crash records and caches: $XDG_DATA_HOME/ulvo, or
// ~/.local/share/ulvo when XDG_DATA_HOME is unset, empty or relative. Created
// when missing (a failure to create it is not reported here). The current
// directory (".") when neither variable gives an absolute base.
std::string DataFolder();
// The same folder, or empty (nothing created) when neither variable gives an
// absolute base: for files that are better not kept at all than kept in the
// current directory.
std::string KnownDataFolder();

// The settings folder `name` under $XDG_CONFIG_HOME (default ~/.config; the
// current directory when neither gives an absolute base), created when missing. When it does not
// exist yet and a folder `oldName` exists beside it, that folder is renamed to
// `name` first (once: everything saved under the older name moves along; the
// rename never replaces an existing folder and its failure is ignored). When
// `name` already exists nothing is moved or created. Callers pass "ulvo" and
// "Vyx Player". oldName may be null.
std::string AppDataFolder(const char* name, const char* oldName);

} // namespace platform
