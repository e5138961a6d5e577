/*
 * Moves the queued loads of all chains forward by one step per call: it takes over one finished
 * load, stops if one is still in flight, and otherwise starts the first request found in chain
 * order.
 */
#include "plugins/plugin_load_service.h"

#include "platform/log.h"
#include "plugins/plugin_chain.h"

namespace vst {

bool PluginLoadService::service(const std::vector<PluginChain*>& chains) {
    bool handedOver = false;
    for (PluginChain* chain : chains) {
        if (chain == nullptr || !chain->applyLoaded()) continue;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadingSince_).count();
        if (ms > 300.0)
            platform::Log("POMALE nahrani pluginu %.0f ms (UI vlakno) - %s", ms, loadingPluginName_.c_str());
        handedOver = true;
        break;
    }
    for (PluginChain* chain : chains)
        if (chain != nullptr && chain->loadInFlight()) return handedOver;
    for (PluginChain* chain : chains) {
        if (chain == nullptr) continue;
        const auto pending = chain->pendingRequests();
        if (pending.empty()) continue;
        loadingPluginName_ = pending.front().path;
        // Name and time are set before startNextLoad because the load runs inside that call and
        // the logged time must include it.
        loadingSince_ = std::chrono::steady_clock::now();
        chain->startNextLoad();
        return true;
    }
    return handedOver;
}

} // namespace vst
