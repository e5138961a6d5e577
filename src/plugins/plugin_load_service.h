#pragma once

#include <chrono>
#include <string>
#include <vector>

// The per-frame service of queued plug-in loads across every chain of the program: each call hands over at most one
// finished load and starts at most one new load, so a saved state with many plug-ins fills its chains over
// successive frames instead of blocking the first one. A load that took more than 300 ms from its start to its
// hand-over is logged with its path.
//
// Threads: UI thread only.
namespace vst {

class PluginChain;

class PluginLoadService {
public:
    // chains in gathering order (null entries are skipped). True when a load was handed over or started.
    bool service(const std::vector<PluginChain*>& chains);

    const std::string& loadingPluginName() const { return loadingPluginName_; }

private:
    std::string loadingPluginName_;
    std::chrono::steady_clock::time_point loadingSince_{};
};

} // namespace vst
