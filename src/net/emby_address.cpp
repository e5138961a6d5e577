/*
 * Checks Emby ids, brings a typed server address into its stored form and sets the start position
 * in a stream address. The three public functions are independent of each other and keep no state,
 * so there is no order of calls to respect. Both address functions rebuild the text instead of
 * patching it in place. An address refused by the normalizer comes back as the empty text.
 */
#include "net/emby_address.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace net {

namespace {

// Counts code points; false for any byte sequence that is not UTF-8.
bool Utf8Length(const std::string& text, size_t& count) {
    // The count is of code points, so the 2000 limit of the normalizer is in characters, not
    // bytes.
    count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        // The last continuation byte must lie inside the text. A lead byte 0xC3 at the very end
        // has i + 1 equal to the size and is refused before text[i + k] is read.
        if (extra > 0 && i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Only the text is lowered, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    if (text.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = text[text.size() - s.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != s[i]) return false;
    }
    return true;
}

} // namespace

bool IsValidEmbyId(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

std::string NormalizeEmbyServerUrl(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    std::string url = text.substr(b, e - b);
    size_t length = 0;
    const size_t scheme = url.rfind("http://", 0) == 0 ? 7 : url.rfind("https://", 0) == 0 ? 8 : 0;
    if (scheme == 0) return std::string();
    if (!Utf8Length(url, length) || length > 2000) return std::string();
    if (url.find_first_of("?#") != std::string::npos) return std::string();
    for (;;) {
        while (url.size() > scheme && url.back() == '/')
            url.pop_back();
        if (EndsWithNoCase(url, "/emby"))
            url.resize(url.size() - 5);
        else
            break;
    }
    if (url.size() <= scheme) return std::string(); // no host
    return url;
}

// Splits the address into base, query and fragment, and joins them again with the new parameter at
// the end of the query. "/v?StartTimeTicks=5&a=1#x" at 2.5 seconds becomes
// "/v?a=1&StartTimeTicks=25000000#x".
std::string SetEmbyStartTimeTicks(const std::string& address, double positionSeconds) {
    const size_t q = address.find('?');
    const size_t h = address.find('#');
    const std::string fragment = h == std::string::npos ? std::string() : address.substr(h);
    // The base ends at whichever mark comes first; with neither, min gives npos and the base is
    // the whole address.
    const std::string base = address.substr(0, std::min(q, h));
    std::string query;
    // A '?' after the '#' is part of the fragment and starts no query.
    if (q != std::string::npos && (h == std::string::npos || q < h)) {
        const std::string params = address.substr(q + 1, (h == std::string::npos ? address.size() : h) - q - 1);
        size_t p = 0;
        while (p <= params.size()) {
            size_t amp = params.find('&', p);
            if (amp == std::string::npos) amp = params.size();
            const std::string param = params.substr(p, amp - p);
            const std::string name = param.substr(0, param.find('='));
            // Names are compared whole, up to the '='. Empty pieces are dropped, so "a=1&&b=2" is
            // rebuilt as "a=1&b=2".
            if (!param.empty() && name != "StartTimeTicks") query += (query.empty() ? "" : "&") + param;
            p = amp + 1;
        }
    }
    if (positionSeconds > 0.0 && std::isfinite(positionSeconds)) {
        const auto ticks = static_cast<long long>(std::llround(positionSeconds * 10000000.0));
        query += (query.empty() ? "" : "&") + std::string("StartTimeTicks=") + std::to_string(ticks);
    }
    // The base holds no '?', so it is put back only when some parameter remains.
    return base + (query.empty() ? "" : "?" + query) + fragment;
}

} // namespace net
