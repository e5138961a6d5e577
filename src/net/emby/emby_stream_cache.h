#pragma once

#include "net/emby/emby_item.h"

#include <cstdint>
#include <string>
#include <vector>

// What the player knows about one media-server (Emby) stream address that it
// wrote into a playlist row, and cannot ask the server for at play time: the
// audio and subtitle streams, the chosen audio stream and the versions of the
// film. Plus the labels of streams and versions shown in menus.
//
// The cache is one process-wide list of at most 16 addresses in insertion
// order behind one mutex; entries are copied in and out. Its users run on the
// UI thread; EmbyStreamCacheKey and QueryParamValue are pure and may be
// called from any thread. Nothing here fails loudly: an empty key makes every
// cache operation do nothing.
namespace net {

struct EmbyStreamCacheEntry {
    std::string itemId;
    std::string mediaSourceId;
    std::vector<EmbyMediaStream> streams;  // audio and subtitle streams in server order
    int32_t audioStreamIndex = -1;         // -1 = the server's default
    std::vector<EmbyMediaSource> versions; // only entries with an id
};

// "cze — AC3 5.1", "eng — SUBRIP (SDH) [vychozi]", ...
std::string EmbyStreamLabel(const EmbyMediaStream& stream);
// "Film — MKV, 1.5 GB, 1080p"; the id when nothing else is known.
std::string EmbyMediaSourceLabel(const EmbyMediaSource& source);
// The streams whose type equals `type` exactly, in order.
std::vector<EmbyMediaStream> FilterEmbyStreams(const std::vector<EmbyMediaStream>& streams, const std::string& type);

// The undecoded value of the first query parameter `name` (before any '#');
// empty when absent.
std::string QueryParamValue(const std::string& address, const std::string& name);
// The address without query and fragment, "|", its MediaSourceId: addresses
// of one stream that differ in api_key, PlaySessionId, StartTimeTicks or
// AudioStreamIndex share a key. Empty for an empty address or base.
std::string EmbyStreamCacheKey(const std::string& address);

void CacheEmbyStreams(const std::string& address, const EmbyStreamCacheEntry& entry);
bool FindCachedEmbyStreams(const std::string& address, EmbyStreamCacheEntry& out);
void ClearEmbyStreamCache();

} // namespace net
