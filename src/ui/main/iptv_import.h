#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AppUiState;
class Playlist;

// The state behind the IPTV import dialog of the track table: a channel list (an M3U file or its http(s) address)
// loaded in the background, the list last loaded, the group filter (AppUiState::iptvGroupIndex) and adding the
// filtered channels to a playlist as stream items. The list itself is read by the loader function the program
// registers (the IPTV list loader of the network layer); without one a load fails with a message.
//
// Threads: every function runs on the UI thread; a load runs on a detached worker and publishes into a shared state
// (list first, then done with release ordering); a reset leaves a running load to finish unobserved.
namespace ui {

struct IptvImportChannel {
    std::string url;     // absolute http(s) address
    std::string name;    // display name
    std::string group;   // may be empty
    double duration = 0; // seconds; 0 or less = a live channel
};

struct IptvImportList {
    std::vector<IptvImportChannel> channels;
    std::vector<std::string> groups; // distinct non-empty group names in order of first appearance
    uint64_t skipped = 0;            // entries without a usable http(s) address
    bool ok = false;                 // loaded, with at least one channel
    std::string error;               // Czech text when not ok
};

// Reads and parses a list from a path or an address; blocking, called on the load's worker thread.
using IptvListLoadFunction = std::function<IptvImportList(const std::string& pathOrAddress)>;
void SetIptvListLoader(IptvListLoadFunction load);

// Starts a load (false when one runs, or the text is blank: then iptvMessage asks for a source).
bool IptvStartLoad(AppUiState& ui, const std::string& text);
bool IptvIsLoading();
// Takes a finished load: a good list replaces the held one; a failure keeps it and shows and logs the error.
void IptvPollLoad(AppUiState& ui);
const IptvImportList& IptvLoadedList();
// Forgets the load and the list and resets the filter and the message.
void IptvResetImport(AppUiState& ui);
bool IptvChannelInGroup(const AppUiState& ui, const IptvImportChannel& channel);
int IptvCountInGroup(const AppUiState& ui);
// Adds the channels that pass the filter as stream items ("IPTV"; live when without a duration). False (with a
// message) when no list is loaded.
bool IptvAddChannels(AppUiState& ui, Playlist& playlist, int* added, int* refused);

} // namespace ui
