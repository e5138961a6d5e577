/*
 * Builds the menu labels of streams and film versions, and remembers what is known about recent
 * stream addresses in one process-wide list. Storing and finding both reduce the address to a key
 * first, so a lookup still succeeds when the token or start position in the address has changed.
 * The key is worked out before the mutex is taken; the list itself is touched only while the mutex
 * is held. A miss or an empty key leaves the caller's entry as it was.
 */
#include "net/emby/emby_stream_cache.h"

#include "net/emby/emby_urls.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace net {

namespace {

constexpr size_t kMaxCachedStreams = 16;

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The divisors are powers of 1024: 1610612736 bytes give "1.5 GB" and 734003200 bytes give "700
// MB".
std::string SizeText(int64_t size) {
    char buf[32];
    const double gib = static_cast<double>(size) / 1073741824.0;
    if (gib >= 1.0)
        std::snprintf(buf, sizeof buf, "%.1f GB", gib);
    else
        std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(size) / 1048576.0);
    return buf;
}

struct StreamCache {
    std::mutex mutex;
    std::vector<std::pair<std::string, EmbyStreamCacheEntry>> pairs;
};

// The local static is constructed on the first call, and the language makes that construction
// thread-safe, so the mutex exists before anyone locks it.
StreamCache& Cache() {
    static StreamCache cache;
    return cache;
}

} // namespace

// A missing language shows as "?", so the label is never empty. For audio the layout wins over the
// channel count; 6 channels without a layout read "6 ch".
std::string EmbyStreamLabel(const EmbyMediaStream& stream) {
    std::string label = stream.language.empty() ? "?" : stream.language;
    if (!stream.codec.empty()) label += " \xE2\x80\x94 " + UpperAscii(stream.codec);
    if (stream.type == "Audio") {
        if (!stream.channelLayout.empty())
            label += " " + stream.channelLayout;
        else if (stream.channels > 0)
            label += " " + std::to_string(stream.channels) + " ch";
    } else if (stream.type == "Subtitle") {
        if (!stream.title.empty()) label += " (" + stream.title + ")";
        if (stream.isDefault) label += " [vychozi]";
        if (stream.isForced) label += " [jen napisy]";
        if (stream.isExternal) label += " [soubor vedle filmu]";
        if (!IsEmbyTextSubtitle(stream)) label += " [obrazkove, nejdou zobrazit]";
    }
    return label;
}

// Unknown parts are skipped together with their separators, so a source with only a height of 1080
// reads "1080p".
std::string EmbyMediaSourceLabel(const EmbyMediaSource& source) {
    std::string details = UpperAscii(source.container);
    if (source.size > 0) {
        if (!details.empty()) details += ", ";
        details += SizeText(source.size);
    }
    if (source.height > 0) {
        if (!details.empty()) details += ", ";
        details += std::to_string(source.height) + "p";
    }
    if (!source.name.empty() && !details.empty()) return source.name + " \xE2\x80\x94 " + details;
    if (!source.name.empty()) return source.name;
    if (!details.empty()) return details;
    return source.id;
}

std::vector<EmbyMediaStream> FilterEmbyStreams(const std::vector<EmbyMediaStream>& streams, const std::string& type) {
    std::vector<EmbyMediaStream> out;
    // Without this test an empty type would match the streams that carry no type.
    if (type.empty()) return out;
    for (const EmbyMediaStream& s : streams)
        if (s.type == type) out.push_back(s);
    return out;
}

std::string QueryParamValue(const std::string& address, const std::string& name) {
    if (address.empty() || name.empty()) return std::string();
    const size_t q = address.find('?');
    if (q == std::string::npos) return std::string();
    size_t end = address.find('#');
    if (end == std::string::npos) end = address.size();
    if (end < q) return std::string(); // the '?' belongs to the fragment
    const std::string prefix = name + "=";
    size_t pos = q + 1;
    while (pos <= end) {
        size_t amp = address.find('&', pos);
        if (amp == std::string::npos || amp > end) amp = end;
        // A match must start right after '?' or '&', so a search for "Id" does not hit
        // "MediaSourceId=". The second test keeps the match inside this parameter.
        if (address.compare(pos, prefix.size(), prefix) == 0 && pos + prefix.size() <= amp)
            return address.substr(pos + prefix.size(), amp - pos - prefix.size());
        pos = amp + 1;
    }
    return std::string();
}

// "/v?MediaSourceId=ab&api_key=k" gives "/v|ab"; without a MediaSourceId the key ends in "|".
std::string EmbyStreamCacheKey(const std::string& address) {
    if (address.empty()) return std::string();
    std::string base = address.substr(0, address.find('?'));
    base = base.substr(0, base.find('#'));
    if (base.empty()) return std::string();
    return base + "|" + QueryParamValue(address, "MediaSourceId");
}

void CacheEmbyStreams(const std::string& address, const EmbyStreamCacheEntry& entry) {
    const std::string key = EmbyStreamCacheKey(address);
    if (key.empty()) return;
    StreamCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto& pair : cache.pairs)
        if (pair.first == key) {
            // Overwriting keeps the entry's place in the list, so refreshing an address does not
            // delay its removal.
            pair.second = entry;
            return;
        }
    cache.pairs.emplace_back(key, entry);
    // The front holds the oldest insertion, so a 17th address pushes out the first.
    while (cache.pairs.size() > kMaxCachedStreams)
        cache.pairs.erase(cache.pairs.begin());
}

bool FindCachedEmbyStreams(const std::string& address, EmbyStreamCacheEntry& out) {
    const std::string key = EmbyStreamCacheKey(address);
    if (key.empty()) return false;
    StreamCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (const auto& pair : cache.pairs)
        if (pair.first == key) {
            // Copied under the lock, because a later insertion may move or erase the stored entry.
            out = pair.second;
            return true;
        }
    return false;
}

void ClearEmbyStreamCache() {
    StreamCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.pairs.clear();
}

} // namespace net
