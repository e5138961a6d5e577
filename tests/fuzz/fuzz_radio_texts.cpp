// The internet-radio text parsers over arbitrary bytes: playlists (M3U, PLS), web pages, the ICY framing and the
// directory's JSON answer. Every candidate must be a valid http(s) address at most once in a list of at most 50,
// titles well-formed UTF-8 of at most 120 bytes; the directory never keeps more than 60 stations.
#include "net/http_open.h"
#include "net/radio/icy_metadata.h"
#include "net/radio/radio_directory.h"
#include "net/radio/radio_lists.h"
#include "net/radio/radio_resolver.h"
#include "platform/text_convert.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

void Check(const std::vector<net::RadioStreamCandidate>& list) {
    if (list.size() > net::kMaxRadioCandidates) std::abort();
    std::set<std::string> seen;
    for (const net::RadioStreamCandidate& c : list) {
        if (!net::IsValidHttpUrl(c.url) || !seen.insert(c.url).second) std::abort();
        if (c.title.size() > 120 || !platform::IsWellFormedUtf8(c.title)) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string base = "http://radio.example/dir/list.pls?x=1";
    Check(net::ParseM3uCandidates(text, base));
    Check(net::ParsePlsCandidates(text, base));
    Check(net::FindMediaLinksInPage(text, base));
    Check(net::FindStreamLinksInPage(text, base));
    if (net::ExtractSrcAttributes(text).size() > 200) std::abort();
    (void)net::ClassifyRadioResponse(text.substr(0, 64), text);
    if (net::ParseRadioStations(text, 60).size() > 60) std::abort();

    // The ICY framing with a small interval, fed in two pieces.
    net::IcyMetadataSplitter splitter;
    splitter.reset(size > 0 ? 1 + data[0] % 64 : 16);
    std::vector<uint8_t> audio;
    const auto onTitle = [](const std::string& title) {
        if (title.empty()) std::abort();
    };
    const size_t half = size / 2;
    splitter.split(data, half, audio, onTitle);
    splitter.split(data + half, size - half, audio, onTitle);
    if (audio.size() > size) std::abort();
    return 0;
}
