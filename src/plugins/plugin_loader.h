#pragma once

#include "plugins/plugin_instance.h"

#include <memory>
#include <string>

// Checking and loading one plug-in file: VST2 shared objects (".so") and VST3 bundles (".vst3"), picked by the
// extension (ASCII case-insensitive).
//
// Threads: UI thread (the checks are pure and may run anywhere). Failures: null / a reason text, with one log line
// for a refused path; the format loaders log nothing more.
namespace vst {

// Why a plug-in path is refused, or null when it is acceptable: "prazdna cesta" (empty), "cesta obsahuje .."
// (".." anywhere), "sitova cesta (DLL z ciziho stroje)" (a network path), "neni .so ani .vst3" (another extension).
const char* PathRejectReason(const std::string& path);
// The same test for a scan folder, without the extension rule.
const char* FolderRejectReason(const std::string& folder);
// The file name ends with a plug-in extension (".so" or ".vst3", any ASCII case).
bool HasPluginExtension(const std::string& path);
bool IsVst3Path(const std::string& path);

// Checks the path (logging "plugin ODMITNUT (reason): path" when refused) and loads it with the given settings.
// Null when refused or when the plug-in cannot be loaded.
std::unique_ptr<PluginInstance> LoadPlugin(const std::string& path, const std::string& vst3Class, double sampleRate,
                                           int channels, int maxBlock);

} // namespace vst
