/*
 * Loads a channel list on a worker thread and adds the channels of the chosen group to a playlist.
 * IptvStartLoad publishes a fresh LoadState and starts the worker, IptvPollLoad has to be called
 * repeatedly to collect the result, and the filter and adding functions then read the held list.
 * The worker and the UI thread share only that LoadState and the registered loader, which a mutex
 * guards.
 */
#include "ui/main/iptv_import.h"

#include "audio/engine/playlist.h"
#include "net/async_http.h"
#include "net/net_workers.h"
#include "platform/log.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ui {

namespace {

struct LoadState {
    // Until this reads true with acquire ordering, list belongs to the worker and must not be
    // touched.
    std::atomic<bool> done{false};
    IptvImportList list;
};

std::mutex gLoaderMutex;
IptvListLoadFunction gLoader;

std::shared_ptr<LoadState>& CurrentLoad() {
    static std::shared_ptr<LoadState> state;
    return state;
}

IptvImportList& HeldList() {
    static IptvImportList list;
    return list;
}

// Returns a copy, so the mutex is not held while a slow load runs.
IptvListLoadFunction Loader() {
    std::lock_guard<std::mutex> lock(gLoaderMutex);
    return gLoader;
}

} // namespace

void SetIptvListLoader(IptvListLoadFunction load) {
    std::lock_guard<std::mutex> lock(gLoaderMutex);
    gLoader = std::move(load);
}

bool IptvStartLoad(AppUiState& ui, const std::string& text) {
    if (IptvIsLoading()) return false;
    // Emptied before the text is checked, so a blank source also leaves no list held.
    HeldList() = IptvImportList{};
    ui.iptvGroupIndex = 0;
    ui.iptvMessage.clear();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        ui.iptvMessage = Translate("Zadej soubor nebo adresu seznamu.");
        return false;
    }
    auto state = std::make_shared<LoadState>();
    CurrentLoad() = state;
    // On a network worker: the list's request runs under its token, and the exit cancels and joins the load.
    net::StartNetWorker(std::make_shared<net::HttpCancel>(), [state, text, load = Loader()] {
        state->list = load ? load(text) : net::LoadIptvList(text);
        state->done.store(true, std::memory_order_release);
    });
    return true;
}

bool IptvIsLoading() {
    const auto& state = CurrentLoad();
    return state && !state->done.load(std::memory_order_acquire);
}

void IptvPollLoad(AppUiState& ui) {
    auto& state = CurrentLoad();
    if (!state || !state->done.load(std::memory_order_acquire)) return;
    IptvImportList list = std::move(state->list);
    // Dropping the state makes the next poll return at once, so a result is taken a single time.
    state.reset();
    if (list.ok) {
        HeldList() = std::move(list);
    } else {
        ui.iptvMessage = list.error;
        platform::Log("IPTV: seznam se nenacetl: %s", list.error.c_str());
    }
}

const IptvImportList& IptvLoadedList() {
    return HeldList();
}

void IptvResetImport(AppUiState& ui) {
    CurrentLoad().reset();
    HeldList() = IptvImportList{};
    ui.iptvGroupIndex = 0;
    ui.iptvMessage.clear();
}

// The group index counts from 1, and 0 or less means all groups: index 3 compares with groups[2].
// An index past the last group matches no channel.
bool IptvChannelInGroup(const AppUiState& ui, const IptvImportChannel& channel) {
    const IptvImportList& list = HeldList();
    if (ui.iptvGroupIndex < 1) return true;
    if (static_cast<size_t>(ui.iptvGroupIndex) > list.groups.size()) return false;
    return channel.group == list.groups[static_cast<size_t>(ui.iptvGroupIndex) - 1];
}

int IptvCountInGroup(const AppUiState& ui) {
    int n = 0;
    for (const IptvImportChannel& c : HeldList().channels)
        if (IptvChannelInGroup(ui, c)) ++n;
    return n;
}

bool IptvAddChannels(AppUiState& ui, Playlist& playlist, int* added, int* refused) {
    int a = 0, r = 0;
    const IptvImportList& list = HeldList();
    if (!list.ok) {
        ui.iptvMessage = Translate("Nejdřív načti seznam.");
        if (added != nullptr) *added = 0;
        if (refused != nullptr) *refused = 0;
        return false;
    }
    for (const IptvImportChannel& c : list.channels) {
        if (!IptvChannelInGroup(ui, c)) continue;
        const bool live = c.duration <= 0.0;
        // A negative result counts as refused, and the loop goes on with the next channel.
        if (playlist.addStream(c.url, c.name, live ? 0.0 : c.duration, live, "IPTV", "") >= 0)
            ++a;
        else
            ++r;
    }
    platform::Log("IPTV: do playlistu '%s' pridano %d kanalu, %d odmitnuto", playlist.name.c_str(), a, r);
    if (added != nullptr) *added = a;
    if (refused != nullptr) *refused = r;
    return true;
}

} // namespace ui
