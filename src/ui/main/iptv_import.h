#pragma once

#include "net/iptv_list.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AppUiState;
class Playlist;

// The state behind the IPTV import dialog of the track table: a channel list (an M3U file or its http(s) address)
// loaded in the background, the list last loaded, the group filter (AppUiState::iptvGroupIndex) and adding the
// filtered channels to a playlist as stream items. The list itself is read by the network layer's IPTV list loader
// (or a loader a test registers).
//
// Threads: every function runs on the UI thread; a load runs on a network worker (net/net_workers.h, cancelled and joined at exit) and publishes into a shared state
// (list first, then done with release ordering); a reset leaves a running load to finish unobserved.
namespace ui {

// The channel list as the network layer reads it (net/iptv_list.h).
using IptvImportChannel = net::IptvChannel;
using IptvImportList = net::IptvList;

// Reads and parses a list from a path or an address; blocking, called on the load's worker thread. Without one
// registered, net::LoadIptvList reads the list (tests register their own).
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
