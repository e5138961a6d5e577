#pragma once

#include <string>

namespace vst {

// One plug-in of the catalogue: one audio class of a VST3 file, or one VST2 file.
struct PluginInfo {
    std::string name;
    std::string format; // "VST3" or "VST2"
    std::string path;   // the file it comes from (UTF-8)
    std::string uid;    // VST3 class as 32 hex digits; empty for VST2
    std::string vendor;
    std::string category; // VST3: the sub-categories joined with "|"; VST2: "Instrument" or empty
    bool instrument = false;

    bool operator==(const PluginInfo&) const = default;
};

} // namespace vst
