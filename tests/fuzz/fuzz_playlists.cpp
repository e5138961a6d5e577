// The HLS playlist and IPTV list parsers over arbitrary bytes: they must not
// crash, and what they accept must keep their own limits (absolute http(s)
// addresses, list sizes, names of valid UTF-8 within their byte limits).
#include "io/byte_source.h"
#include "net/iptv_list.h"
#include "net/m3u8_playlist.h"
#include "platform/text_convert.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const net::HlsPlaylist p = net::ParseM3u8(text, "http://127.0.0.1/dir/list.m3u8?t=1");
    if (p.ok != p.error.empty()) std::abort();
    if (p.variants.size() > net::kM3u8MaxVariants || p.segments.size() > net::kM3u8MaxSegments) std::abort();
    for (const net::HlsSegment& s : p.segments)
        if (!io::IsHttpUrl(s.url) || s.duration < 0 || s.duration > 3600) std::abort();
    for (const net::HlsVariant& v : p.variants)
        if (!io::IsHttpUrl(v.url) || v.codecs.size() > 200) std::abort();
    double start = 0;
    net::FindHlsSegmentForTime(p, 12.5, &start);
    net::ChooseHlsVariant(p, 2000000);

    const net::IptvList list = net::ParseIptvM3u(text, size % 2 ? "http://127.0.0.1/lists/a.m3u" : "");
    if (list.ok != list.error.empty() || list.channels.size() > net::kIptvMaxChannels ||
        list.groups.size() > net::kIptvMaxGroups)
        std::abort();
    for (const net::IptvChannel& c : list.channels)
        if (!io::IsHttpUrl(c.url) || c.name.empty() || c.name.size() > 120 || c.group.size() > 60 ||
            !platform::IsWellFormedUtf8(c.name) || !platform::IsWellFormedUtf8(c.group))
            std::abort();
    return 0;
}
