// Media-server (Emby) reply parsers over arbitrary bytes. Every text they keep
// must be writable as JSON again (the writer throws on broken UTF-8), and
// nothing may throw out of a parser.
#include "net/emby/emby_item.h"
#include "net/emby/emby_replies.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Only collects the text: push_back does not check UTF-8, so a broken string shows up when the
// whole array is dumped at the end.
void Write(nlohmann::json& out, const std::string& text) {
    out.push_back(text);
}

// Shared by list items and playback sources, so streams from both parsers meet the same text and
// range checks.
void WriteStreams(nlohmann::json& out, const std::vector<net::EmbyMediaStream>& streams) {
    for (const net::EmbyMediaStream& s : streams) {
        for (const std::string* t :
             {&s.type, &s.codec, &s.language, &s.displayTitle, &s.title, &s.channelLayout, &s.deliveryUrl})
            Write(out, *t);
        // Index must lie in 0 to 4096 and channels in 0 to 64; a channel count of 0 is accepted.
        if (s.index < 0 || s.index > 4096 || s.channels < 0 || s.channels > 64) std::abort();
    }
}

} // namespace

// Nothing in the input selects a reply kind, so each parser gets the same body in turn, and one
// refusing it does not stop the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    nlohmann::json texts = nlohmann::json::array();

    net::EmbyItemList list;
    if (net::ParseEmbyItemList(body, list)) {
        for (const net::EmbyItem& item : list.items) {
            for (const std::string* t : {&item.id, &item.name, &item.type, &item.seriesName, &item.overview,
                                         &item.mediaSourceId, &item.container, &item.path, &item.videoCodec})
                Write(texts, *t);
            WriteStreams(texts, item.streams);
            for (const net::EmbyMediaSource& s : item.mediaSources) {
                Write(texts, s.name);
                Write(texts, s.container);
            }
        }
        // The total may exceed the items present, as with one page of a longer list: 50 items with
        // a total of 900 pass, with a total of 49 they abort.
        if (list.totalRecordCount < static_cast<int32_t>(list.items.size())) std::abort();
    }
    net::EmbyPlaybackInfo info;
    if (net::ParseEmbyPlaybackInfo(body, info)) {
        Write(texts, info.playSessionId);
        for (const net::EmbyPlaybackSource& s : info.sources) {
            for (const std::string* t :
                 {&s.name, &s.container, &s.protocol, &s.path, &s.directStreamUrl, &s.transcodingUrl})
                Write(texts, *t);
            WriteStreams(texts, s.streams);
        }
    }
    net::EmbyLoginResult login;
    if (net::ParseEmbyLogin(body, login)) Write(texts, login.userName);
    // Channels and programmes go into plain vectors, which are read only when their parser returns
    // true.
    std::vector<net::EmbyChannel> channels;
    int32_t total = 0;
    if (net::ParseEmbyChannels(body, channels, &total))
        for (const net::EmbyChannel& c : channels) {
            Write(texts, c.name);
            Write(texts, c.channelNumber);
        }
    std::vector<net::EmbyProgram> programmes;
    if (net::ParseEmbyPrograms(body, programmes))
        for (const net::EmbyProgram& p : programmes) {
            Write(texts, p.name);
            Write(texts, p.overview);
        }
    (void)texts.dump(); // throws, and so aborts the run, on a text that is not UTF-8
    return 0;
}
