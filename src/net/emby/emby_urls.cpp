/*
 * Turns ids, tokens and server-given paths into complete Emby addresses, and edits single query
 * parameters of addresses that already exist. The builders test their input first and answer the
 * empty text on refusal, then join the stored server address, an "/emby" path and the query, with
 * the token encoded last. This relies on the server address being stored without a trailing slash
 * or "/emby", which the normalizer takes care of. The rewriters remove a parameter before adding
 * its new value, so repeated edits do not pile up. The last functions decide which subtitles count
 * as text and word the HTTP failures.
 */
#include "net/emby/emby_urls.h"

#include "net/emby/emby_client.h"
#include "net/emby/emby_item.h"
#include "net/percent_encode.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace net {

namespace {

bool IsAlnumLower(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Tests the raw form of a server address: length, scheme, a host that is not empty, no blanks or
// control bytes, and UTF-8. It does not look for '?' or '#'; the normalizer does that itself.
bool PassesServerCheck(const std::string& url) {
    if (url.empty() || url.size() > 2000) return false;
    size_t scheme = 0;
    if (platform::StartsWithAsciiNoCase(url, "http://"))
        scheme = 7;
    else if (platform::StartsWithAsciiNoCase(url, "https://"))
        scheme = 8;
    else
        return false;
    const size_t hostEnd = url.find_first_of("/?#", scheme);
    if ((hostEnd == std::string::npos ? url.size() : hostEnd) == scheme) return false;
    for (char ch : url) {
        // Where char is signed, bytes above 127 are negative and would pass for control bytes in
        // the comparison below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 32 || c == 127) return false;
    }
    return platform::IsWellFormedUtf8(url);
}

void TrimTrailingSlashes(std::string& url) {
    while (url.size() > 8 && url.back() == '/')
        url.pop_back();
}

// The parameter must arrive already encoded. Joining with '&' once a '?' exists keeps the address
// to one query.
std::string AppendParam(const std::string& address, const std::string& param) {
    return address + (address.find('?') != std::string::npos ? "&" : "?") + param;
}

} // namespace

// The set holds no '/', '?', '&' or '%', so an id put into a path unencoded can neither end its
// segment nor start a parameter.
bool IsValidEmbyId(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool IsValidEmbyListParam(const std::string& text) {
    if (text.size() > 256) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '_'))
            return false;
    return true;
}

std::string NormalizeEmbyServerUrl(const std::string& text) {
    size_t b = 0, e = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    std::string url = text.substr(b, e - b);
    if (!PassesServerCheck(url)) return std::string();
    TrimTrailingSlashes(url);
    if (url.size() > 5 && platform::ToLowerAscii(url.substr(url.size() - 5)) == "/emby") {
        url.resize(url.size() - 5);
        TrimTrailingSlashes(url);
    }
    if (url.find_first_of("?#") != std::string::npos) return std::string();
    return PassesServerCheck(url) ? url : std::string();
}

std::string EmbyAbsoluteUrl(const EmbyClient& client, const std::string& address) {
    if (address.empty() || address.size() > 4096) return std::string();
    for (char ch : address) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 32 || c == 127) return std::string();
    }
    // A complete address is returned before the client is looked at, so it works without a
    // configured server.
    if (platform::StartsWithAsciiNoCase(address, "http://") || platform::StartsWithAsciiNoCase(address, "https://"))
        return address;
    if (client.serverUrl.empty()) return std::string();
    // The closing slash belongs to the test: "/embyx/a" is an ordinary path and gets "/emby" put
    // in front of it.
    if (platform::StartsWithAsciiNoCase(address, "/emby/")) return client.serverUrl + address;
    if (address[0] == '/') return client.serverUrl + "/emby" + address;
    return client.serverUrl + "/emby/" + address;
}

std::string EmbyUrlWithApiKey(const EmbyClient& client, const std::string& address, const std::string& token) {
    const std::string url = EmbyAbsoluteUrl(client, address);
    // An empty address passes through as empty, so callers need to test only the result. An
    // address that already carries a key keeps it, as a second one would be ambiguous.
    if (url.empty() || token.empty() || url.find("api_key=") != std::string::npos) return url;
    return AppendParam(url, "api_key=" + PercentEncode(token));
}

std::string EmbyStreamUrl(const EmbyClient& client, const std::string& itemId, const std::string& token,
                          const std::string& container, const std::string& mediaSourceId, bool isAudio) {
    if (client.serverUrl.empty() || !IsValidEmbyId(itemId)) return std::string();
    // A container may list several names; "MKV,webm" gives "mkv". Without a comma, find returns
    // npos and substr takes the whole text.
    std::string ext = platform::ToLowerAscii(container.substr(0, container.find(',')));
    // An unusable extension is dropped and the address is still built, because the path is
    // complete without it.
    if (ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), IsAlnumLower)) ext.clear();
    std::string url = client.serverUrl + (isAudio ? "/emby/Audio/" : "/emby/Videos/") + itemId + "/stream";
    if (!ext.empty()) url += "." + ext;
    url += "?static=true";
    // The source id is optional here, so an invalid one is left out. EmbySubtitleUrl needs it as a
    // path segment and refuses instead.
    if (IsValidEmbyId(mediaSourceId)) url += "&MediaSourceId=" + mediaSourceId;
    if (!token.empty()) url += "&api_key=" + PercentEncode(token);
    return url;
}

std::string EmbySubtitleUrl(const EmbyClient& client, const std::string& itemId, const std::string& mediaSourceId,
                            int32_t index, const std::string& token, const std::string& format) {
    if (client.serverUrl.empty() || !IsValidEmbyId(itemId) || !IsValidEmbyId(mediaSourceId) || index < 0 ||
        index > 4096)
        return std::string();
    std::string fmt = platform::ToLowerAscii(format);
    // Unlike the extension of a stream, the format cannot be left out of this path, so a bad one
    // is replaced.
    if (fmt.empty() || fmt.size() > 8 || !std::all_of(fmt.begin(), fmt.end(), IsAlnumLower)) fmt = "srt";
    std::string url = client.serverUrl + "/emby/Videos/" + itemId + "/" + mediaSourceId + "/Subtitles/" +
                      std::to_string(index) + "/Stream." + fmt;
    if (!token.empty()) url += "?api_key=" + PercentEncode(token);
    return url;
}

std::string EmbyImageUrl(const EmbyClient& client, const std::string& itemId, const std::string& token,
                         int32_t maxWidth) {
    if (client.serverUrl.empty() || !IsValidEmbyId(itemId)) return std::string();
    // The width is clamped, not refused: 0 asks for 16 and 9999 for 4096.
    std::string url = client.serverUrl + "/emby/Items/" + itemId +
                      "/Images/Primary?maxWidth=" + std::to_string(std::clamp<int32_t>(maxWidth, 16, 4096));
    if (!token.empty()) url += "&api_key=" + PercentEncode(token);
    return url;
}

// Each round removes one occurrence and searches again from the start, until none is left. The
// text shrinks every round, so the loop ends.
std::string RemoveUrlQueryParam(const std::string& address, const std::string& name) {
    if (address.size() <= 1) return address;
    const std::string key = name + "=";
    std::string url = address;
    for (;;) {
        size_t p = std::string::npos;
        for (size_t i = 0; i + 1 < url.size(); ++i) {
            // Requiring the separator before the name and '=' after it keeps longer names that
            // merely contain this one.
            if ((url[i] == '?' || url[i] == '&') && url.compare(i + 1, key.size(), key) == 0) {
                p = i;
                break;
            }
        }
        if (p == std::string::npos) break;
        const size_t e = url.find('&', p + 1);
        // After '&' the separator goes with its parameter: "?a=1&b=2&c=3" without b is "?a=1&c=3".
        // After '?' the mark stays and the following '&' goes instead, so removing a leaves
        // "?b=2&c=3". A lone parameter takes its '?' along.
        if (url[p] == '&')
            url.erase(p, (e == std::string::npos ? url.size() : e) - p);
        else if (e != std::string::npos)
            url.erase(p + 1, e - p);
        else
            url.erase(p);
    }
    return url;
}

std::string SetEmbyAudioStreamIndex(const std::string& address, int32_t index) {
    if (address.empty()) return std::string();
    const std::string url = RemoveUrlQueryParam(address, "AudioStreamIndex");
    // An index outside the range, such as -1, leaves the address without the parameter.
    if (index < 0 || index > 4096) return url;
    return AppendParam(url, "AudioStreamIndex=" + std::to_string(index));
}

std::string SetEmbyMinSegments(const std::string& address, int32_t count) {
    if (address.empty()) return std::string();
    const std::string url = RemoveUrlQueryParam(address, "MinSegments");
    if (count < 1 || count > 100) return url;
    return AppendParam(url, "MinSegments=" + std::to_string(count));
}

std::string SetEmbyStartTimeTicks(const std::string& address, double positionSeconds) {
    if (address.empty()) return std::string();
    // A fragment is never sent to the server, so the parameter goes before it.
    const size_t hash = address.find('#');
    const std::string fragment = hash == std::string::npos ? std::string() : address.substr(hash);
    std::string url = RemoveUrlQueryParam(address.substr(0, hash), "StartTimeTicks");
    // NaN fails the first comparison and infinity the second test, so neither reaches llround.
    if (positionSeconds > 0.0 && std::isfinite(positionSeconds)) {
        // A tick is 100 ns, so 90.5 seconds become 905000000. The cap of 9.2e11 seconds gives
        // 9.2e18 ticks, just below the 64-bit limit of about 9.22e18.
        const auto ticks = std::llround(std::min(positionSeconds, 9.2e11) * 10000000.0);
        url = AppendParam(url, "StartTimeTicks=" + std::to_string(ticks));
    }
    return url + fragment;
}

// Walks the query piece by piece, collects what stays in kept and joins it again with '&'. Other
// parameters keep their order and exact text.
std::string DisableEmbySubtitleBurnIn(const std::string& address) {
    if (address.empty()) return std::string();
    const size_t q = address.find('?');
    if (q == std::string::npos) return address;
    std::vector<std::string> kept;
    bool sawSubtitle = false;
    size_t p = q + 1;
    // With p equal to the size the last piece is empty and skipped; p then passes the size and
    // ends the loop.
    while (p <= address.size()) {
        size_t amp = address.find('&', p);
        if (amp == std::string::npos) amp = address.size();
        const std::string piece = address.substr(p, amp - p);
        p = amp + 1;
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        const std::string name = piece.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        if (name == "SubtitleStreamIndex") {
            sawSubtitle = true;
            kept.push_back(value == "-1" ? piece : "SubtitleStreamIndex=-1");
        } else if (name == "SubtitleMethod") {
            sawSubtitle = true;
        } else if (name == "TranscodeReasons") {
            std::string reasons;
            size_t r = 0;
            while (r <= value.size()) {
                size_t comma = value.find(',', r);
                if (comma == std::string::npos) comma = value.size();
                const std::string reason = value.substr(r, comma - r);
                r = comma + 1;
                // "A,SubtitleCodecNotSupported,B" becomes "A,B". When no reason remains, the whole
                // parameter is dropped.
                if (reason.empty() || reason == "SubtitleCodecNotSupported") continue;
                reasons += (reasons.empty() ? "" : ",") + reason;
            }
            if (!reasons.empty()) kept.push_back("TranscodeReasons=" + reasons);
        } else {
            kept.push_back(piece);
        }
    }
    // Changed reasons alone do not count: without a subtitle parameter the collected pieces are
    // discarded.
    if (!sawSubtitle) return address;
    std::string out = address.substr(0, q + 1);
    for (size_t i = 0; i < kept.size(); ++i)
        out += (i ? "&" : "") + kept[i];
    return out;
}

bool IsEmbyTextSubtitle(const EmbyMediaStream& stream) {
    if (stream.type != "Subtitle") return false;
    // The server's flag is enough by itself; the codec list serves streams where the flag is not
    // set.
    if (stream.isTextSubtitleStream) return true;
    static const char* const kTextCodecs[] = {"subrip", "srt",      "ass",  "ssa",      "webvtt",
                                              "vtt",    "mov_text", "text", "microdvd", "subviewer",
                                              "ttml",   "smi",      "sami", "eia_608",  "subtitle"};
    const std::string codec = platform::ToLowerAscii(stream.codec);
    for (const char* name : kTextCodecs)
        if (codec == name) return true;
    return false;
}

// A 401 means wrong credentials during sign-in, but a login that is no longer valid on any other
// call, so the caller must say which it was.
std::string EmbyHttpStatusText(int32_t status, bool signIn) {
    switch (status) {
    case 401:
        return signIn ? "neplatne jmeno nebo heslo" : "prihlaseni k Emby uz neplati, prihlaste se znovu";
    case 403:
        return "server Emby to nedovolil (403)";
    case 404:
        return "polozka na serveru Emby neni (404)";
    default:
        return "server Emby odpovedel HTTP " + std::to_string(status);
    }
}

} // namespace net
