/*
 * Turns an M3U text into a list of channels and groups, from a file or an http(s) address.
 * LoadIptvList picks the source and hands the text to ParseIptvM3u, which collects details from #
 * lines and spends them on the next address line. IptvListLoader runs this on a worker: the worker
 * fills a shared State and then sets done, and poll() moves the list out. Errors travel inside the
 * list, so both paths report them alike.
 */
#include "net/iptv_list.h"

#include "net/async_http.h"
#include "net/http_request.h"
#include "net/m3u8_playlist.h"
#include "net/net_workers.h"
#include "net/url_join.h"
#include "platform/text_convert.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <unordered_set>

namespace net {

namespace {

bool IsBlankChar(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string TrimBlanks(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlankChar(text[b]))
        ++b;
    while (e > b && IsBlankChar(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Changes bytes in place and never the length; IptvAttribute relies on this to use offsets found
// in the lowered copy on the original text.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

IptvList Failed(const std::string& error) {
    IptvList list;
    list.error = error;
    return list;
}

// A list refused part-way keeps the count of entries it had skipped so far.
IptvList Refused(IptvList list, const char* error) {
    list.channels.clear();
    list.groups.clear();
    list.ok = false;
    list.error = error;
    return list;
}

} // namespace

// The order matters: control bytes become spaces first so that the trim removes them at the ends,
// and the text is repaired before the cut so that the cut works on whole characters.
std::string CleanIptvText(const std::string& text, size_t limit) {
    std::string out = text;
    for (char& c : out) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and count as control
        // bytes, which would destroy UTF-8 letters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return platform::TruncateUtf8(platform::SanitizeUtf8(TrimBlanks(out)), limit);
}

// Searches the lowered copy but takes the value from the original, so the value keeps its case.
// The name must be passed in lower case.
std::string IptvAttribute(const std::string& attributes, const std::string& name) {
    const std::string lower = LowerAscii(attributes);
    const std::string pattern = name + "=\"";
    for (size_t at = lower.find(pattern); at != std::string::npos; at = lower.find(pattern, at + 1)) {
        // The name must start the text or follow a blank; otherwise a search for "name" would stop
        // inside tvg-name="...".
        if (at != 0 && !IsBlankChar(lower[at - 1])) continue;
        const size_t from = at + pattern.size();
        const size_t close = attributes.find('"', from);
        if (close == std::string::npos) return {};
        return attributes.substr(from, close - from);
    }
    return {};
}

// The first 8 characters are dropped unchecked, so the caller must have matched the prefix. The
// title comes back untrimmed; ParseIptvM3u cleans it later.
IptvExtinf ParseIptvExtinf(const std::string& line) {
    IptvExtinf out;
    const std::string rest = line.size() > 8 ? line.substr(8) : std::string();
    bool quoted = false;
    size_t comma = std::string::npos;
    for (size_t i = 0; i < rest.size(); ++i) {
        // Commas inside quotes do not end the attributes: in -1 group-title="News, Sport",Channel
        // 1 the title is "Channel 1". If a quote is never closed, no comma counts after it and the
        // title stays empty.
        if (rest[i] == '"') quoted = !quoted;
        if (rest[i] == ',' && !quoted) {
            comma = i;
            break;
        }
    }
    std::string head = comma == std::string::npos ? rest : rest.substr(0, comma);
    if (comma != std::string::npos) out.title = rest.substr(comma + 1);
    head = TrimBlanks(head);
    size_t end = 0;
    while (end < head.size() && !IsBlankChar(head[end]))
        ++end;
    const std::string token = head.substr(0, end);
    if (!token.empty()) {
        char* stop = nullptr;
        const double d = std::strtod(token.c_str(), &stop);
        // The whole token must be a number. "-1", "0" and "12abc" all leave the duration at 0,
        // which stands for live.
        if (stop == token.c_str() + token.size() && d > 0 && d < 10000000) out.duration = d;
    }
    out.attributes = TrimBlanks(head.substr(end));
    return out;
}

// Title, names, group and duration wait in local variables until an address line uses them. A
// refusal returns no channels at all, never a partial list.
IptvList ParseIptvM3u(const std::string& text, const std::string& base) {
    if (text.size() > kIptvMaxBytes) return Failed("seznam je vetsi nez 16 MB - to neni seznam kanalu");
    IptvList list;
    std::unordered_set<std::string> keys, groups;
    std::string title, tvgName, group;
    double duration = 0;
    // Skips a UTF-8 byte order mark, which would otherwise hide the # of the first line.
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    static const char* const kHlsTags[] = {"#ext-x-targetduration",
                                           "#ext-x-media-sequence",
                                           "#ext-x-stream-inf",
                                           "#ext-x-endlist",
                                           "#ext-x-key",
                                           "#ext-x-map"};
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = TrimBlanks(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty()) continue;
        if (line[0] == '#') {
            for (const char* tag : kHlsTags)
                if (platform::StartsWithAsciiNoCase(line, tag))
                    return Refused(std::move(list), "tohle je playlist HLS (jeden tok), ne seznam kanalu - pridej "
                                                    "ho pres 'Pridat video z adresy'");
            if (platform::StartsWithAsciiNoCase(line, "#extinf:")) {
                const IptvExtinf e = ParseIptvExtinf(line);
                title = e.title;
                tvgName = IptvAttribute(e.attributes, "tvg-name");
                duration = e.duration;
                const std::string g = IptvAttribute(e.attributes, "group-title");
                // An empty or absent group-title leaves a group from an earlier #EXTGRP line in
                // place; a later #EXTGRP line replaces either.
                if (!g.empty()) group = g;
            } else if (platform::StartsWithAsciiNoCase(line, "#extgrp:")) {
                group = line.substr(8);
            }
            continue;
        }
        const std::string url = JoinUrl(base, line);
        if (url.empty()) {
            // The pending details are still cleared below, so the name of a skipped entry does not
            // pass to the next channel.
            ++list.skipped;
        } else {
            IptvChannel channel;
            channel.url = url;
            channel.name = CleanIptvText(title, 120);
            // Falls back from the title to tvg-name and then to the address. The test follows the
            // cleaning, so a title of blanks counts as missing.
            if (channel.name.empty()) channel.name = CleanIptvText(tvgName, 120);
            if (channel.name.empty()) channel.name = CleanIptvText(url, 120);
            channel.group = CleanIptvText(group, 60);
            channel.duration = duration;
            // A duplicate has the same address and the same name; one address under two names is
            // kept twice. The cleaned name holds no line feed, so the joined key is unambiguous.
            if (keys.insert(channel.url + "\n" + channel.name).second) {
                // Tested after the duplicate check, so repeats do not use up the limit. The 5001st
                // distinct channel refuses the whole list.
                if (list.channels.size() >= kIptvMaxChannels)
                    return Refused(std::move(list), "seznam ma vic nez 5000 kanalu - rozdel ho, nebo pouzij mensi");
                // Past the group limit a channel keeps its group text, but the group is not
                // listed. The size test comes before the insert so that the set stops growing too.
                if (!channel.group.empty() && groups.size() < kIptvMaxGroups && groups.insert(channel.group).second)
                    list.groups.push_back(channel.group);
                list.channels.push_back(std::move(channel));
            }
        }
        title.clear();
        tvgName.clear();
        group.clear();
        duration = 0;
    }
    if (list.channels.empty()) {
        list.ok = false;
        list.error = list.skipped > 0
                         ? "v seznamu neni zadna pouzitelna adresa (jen http a https; cesty na disk se preskakuji)"
                         : "v seznamu nejsou zadne kanaly";
        return list;
    }
    list.ok = true;
    return list;
}

// text is emptied on failure, so a partly read file does not reach the parser.
bool ReadIptvListFile(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "soubor se nepodarilo otevrit";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file);
        if (got == 0) break;
        text.append(buffer, got);
        // Tested after each block, so memory use passes the limit by at most one 64 KiB block.
        if (text.size() > kIptvMaxBytes) {
            std::fclose(file);
            text.clear();
            error = "soubor je vetsi nez 16 MB - to neni seznam kanalu";
            return false;
        }
    }
    // A folder opens on Linux but cannot be read; a read error is no empty list either.
    const bool readFailed = std::ferror(file) != 0;
    // The error flag had to be read before this, as the stream cannot be used after fclose.
    std::fclose(file);
    if (readFailed) {
        text.clear();
        error = "soubor se nepodarilo otevrit";
        return false;
    }
    return true;
}

IptvList LoadIptvList(const std::string& input) {
    const std::string source = TrimBlanks(input);
    if (source.empty()) return Failed("zadej soubor nebo adresu seznamu");
    if (platform::StartsWithAsciiNoCase(source, "http://") || platform::StartsWithAsciiNoCase(source, "https://")) {
        HttpRequest request;
        request.method = "GET";
        request.url = source;
        request.timeoutMs = 8000;
        request.maxResponseBytes = kIptvMaxBytes;
        HttpResponse response;
        if (!SendHttpRequest(request, response))
            return Failed(response.error.empty() ? "spojeni se nepovedlo" : response.error);
        if (response.status != 200) return Failed("server odpovedel HTTP " + std::to_string(response.status));
        // Relative entries are resolved against the address that finally answered, so a redirect
        // to another folder or host still gives the right channels.
        return ParseIptvM3u(response.body, response.finalUrl.empty() ? source : response.finalUrl);
    }
    std::string text, error;
    if (!ReadIptvListFile(source, text, error)) return Failed(error);
    return ParseIptvM3u(text, std::string());
}

void IptvListLoader::start(const std::string& pathOrUrl) {
    auto state = std::make_shared<State>();
    // The worker's lambda moves the local pointer away; state_ keeps its own share for poll() and
    // for the catch below. Replacing it drops an older load, whose worker still owns its State.
    state_ = state;
    try {
        // The list's request runs under the worker's token: the exit cancels and joins the load.
        StartNetWorker(std::make_shared<HttpCancel>(),
                       [state = std::move(state), pathOrUrl] { IptvListLoader::run(state, pathOrUrl); });
    } catch (const std::system_error&) {
        // A thread that cannot start is reported through the same State, so the caller learns of
        // it from poll().
        state_->list = Failed("vlakno se nepodarilo spustit");
        state_->done.store(true, std::memory_order_release);
    }
}

bool IptvListLoader::poll(IptvList& out) {
    // The acquire pairs with the release store in run(): once done reads true, the list is
    // completely written. An idle loader also gives false.
    if (!state_ || !state_->done.load(std::memory_order_acquire)) return false;
    out = std::move(state_->list);
    state_.reset();
    return true;
}

// Static and given its own share of the State, so it touches no loader object, which may be gone
// or busy with another load.
void IptvListLoader::run(std::shared_ptr<State> state, std::string pathOrUrl) {
    IptvList list;
    try {
        list = LoadIptvList(pathOrUrl);
    } catch (const std::exception&) {
        // An exception must not leave the worker function, and without a result poll() would stay
        // false for good.
        list = Failed("seznam se nepodarilo nacist (nedostatek pameti)");
    }
    // The list has to be stored before done is set, because poll() may move it out right after.
    state->list = std::move(list);
    state->done.store(true, std::memory_order_release);
}

} // namespace net
