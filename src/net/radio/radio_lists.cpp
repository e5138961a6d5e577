/*
 * Extracts candidate stream addresses from M3U and PLS playlists and from web pages, and resolves
 * them against the address the text came from. The parsers and link finders all deliver through
 * AddStreamCandidate, which drops unusable and repeated addresses and holds the list to
 * kMaxRadioCandidates. Pages are searched as plain text rather than parsed as HTML: matching is
 * done on a lower-cased copy, while links are cut from the original because paths can be
 * case-sensitive. The two page finders complement each other, one taking links with a media
 * extension and the other taking links without one that merely look like streams.
 */
#include "net/radio/radio_lists.h"

#include "net/http_open.h"
#include "platform/files.h"
#include "platform/text_convert.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace net {

namespace {

// Entries here and in the two tables below are lower case and compared byte for byte, so the text
// tested has to be lower-cased first.
constexpr const char* kMediaExtensions[] = {".mp3", ".aac", ".ogg", ".opus", ".flac", ".wav", ".m3u", ".m3u8", ".pls"};
constexpr const char* kWebAssetExtensions[] = {".js",  ".css", ".png",  ".jpg",  ".jpeg",  ".gif",
                                               ".svg", ".ico", ".webp", ".woff", ".woff2", ".ttf",
                                               ".eot", ".map", ".html", ".htm",  ".xml"};
constexpr const char* kStreamHints[] = {"stream", "/live", "listen", "icecast", "shoutcast",
                                        "/mount", ":8000", ":8080",  ":9000",   "/;"};
// Being half of kMaxPageLinks, this leaves at least 200 places for absolute links after the src
// values.
constexpr size_t kMaxSrcValues = 200;
constexpr size_t kMaxPageLinks = 400;
constexpr size_t kMaxLinkBytes = 2000;

bool EndsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    // The size test must come first: with a suffix longer than the text the subtraction would wrap
    // around.
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string CutQueryAndFragment(const std::string& text) {
    // When neither mark is present, find_first_of gives npos and substr returns the whole text.
    return text.substr(0, text.find_first_of("?#"));
}

// Bytes that end a link in raw page text: blanks, quotes and tag brackets. The backslash covers
// links inside script strings, where an escaped quote follows the address.
bool IsLinkTerminator(char c) {
    switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '\\':
        return true;
    default:
        return false;
    }
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls found(link) for every absolute link of the page, in page order, until it returns false.
template <typename Found> void ScanAbsoluteLinks(const std::string& page, const std::string& lower, Found found) {
    // lower must be the lower-cased page with the same byte positions, since offsets found in one
    // are used in the other.
    size_t pos = 0;
    while ((pos = lower.find("http", pos)) != std::string::npos) {
        size_t end = pos;
        while (end < page.size() && !IsLinkTerminator(page[end]))
            ++end;
        if (!found(page.substr(pos, end - pos))) return;
        pos = end;
    }
}

} // namespace

std::string TrimLine(const std::string& text) {
    return platform::Trim(text, " \t\n\r");
}

// Cutting at 120 bytes can split a multi-byte character, so the UTF-8 repair comes after it, and
// the limit is then applied again to the repaired text. Trimming is last because the cut may leave
// a blank at the end.
std::string CleanRadioTitle(const std::string& text) {
    constexpr size_t kMax = 120;
    std::string kept;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) continue;
        kept.push_back(c);
        if (kept.size() >= kMax) break;
    }
    return TrimLine(platform::TruncateUtf8(platform::SanitizeUtf8(kept), kMax));
}

bool HasRadioMediaExtension(const std::string& text) {
    const std::string cut = CutQueryAndFragment(text);
    for (const char* ext : kMediaExtensions)
        if (EndsWith(cut, ext)) return true;
    return false;
}

// Returns an empty string for whatever can't be turned into a valid http or https address. An
// absolute reference ignores base; the other forms need a base containing "://".
std::string ResolveRelativeUrl(const std::string& base, const std::string& reference) {
    if (reference.empty()) return {};
    const std::string lowerRef = platform::ToLowerAscii(reference);
    std::string candidate;
    if (StartsWith(lowerRef, "http://") || StartsWith(lowerRef, "https://")) {
        candidate = reference;
    } else {
        if (IsAsciiLetter(reference[0])) {
            for (char c : reference) {
                if (c == ':') return {}; // a scheme of its own (mailto:, javascript:, host:port/...)
                const bool schemeByte = IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                // The first byte that can't belong to a scheme ends the search, so a later colon
                // is harmless: "play/a:b" stops at the slash and is treated as relative.
                if (!schemeByte) break;
            }
        }
        const size_t p = base.find("://");
        if (StartsWith(reference, "//")) {
            if (base.size() <= 2 || p == std::string::npos) return {};
            candidate = base.substr(0, p) + ":" + reference;
        } else {
            if (base.size() < 3 || p == std::string::npos) return {};
            if (reference[0] == '/') {
                const size_t slash = base.find('/', p + 3);
                candidate = (slash == std::string::npos ? base : base.substr(0, slash)) + reference;
            } else {
                std::string dir = CutQueryAndFragment(base);
                const size_t last = dir.rfind('/');
                if (last == std::string::npos || last < p + 3)
                    dir += "/";
                else
                    dir.resize(last + 1);
                candidate = dir + reference;
            }
        }
    }
    return IsValidHttpUrl(candidate) ? candidate : std::string();
}

// Silently ignores a reference when the list is full, the address can't be resolved or it is
// already present. Duplicates are compared after resolving, so a relative and an absolute form of
// one address count as the same, and the first keeps its title and info.
void AddStreamCandidate(std::vector<RadioStreamCandidate>& list, const std::string& base, const std::string& reference,
                        const std::string& title, const std::string& info) {
    if (list.size() >= kMaxRadioCandidates) return;
    std::string url = ResolveRelativeUrl(base, TrimLine(reference));
    if (url.empty()) return;
    for (const RadioStreamCandidate& c : list)
        if (c.url == url) return;
    list.push_back({std::move(url), CleanRadioTitle(title), info});
}

std::vector<RadioStreamCandidate> ParseM3uCandidates(const std::string& text, const std::string& base) {
    std::vector<RadioStreamCandidate> list;
    std::string pendingTitle;
    size_t start = 0;
    // The <= lets a last line without a newline through: end becomes text.size(), start moves one
    // past it and the loop ends. Empty text gives one blank line, which is skipped.
    while (start <= text.size() && list.size() < kMaxRadioCandidates) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = TrimLine(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] != '#') {
            AddStreamCandidate(list, base, line, pendingTitle, {});
            // A title belongs only to the next address line. Clearing it, even if that address was
            // rejected, keeps it from sticking to a later one that has no title.
            pendingTitle.clear();
        } else if (StartsWith(platform::ToLowerAscii(line), "#extinf:")) {
            const size_t comma = line.find(',');
            // Only the first comma splits, so "#EXTINF:-1,Artist, Song" keeps "Artist, Song".
            // Other lines starting with '#' leave the pending title as it is.
            pendingTitle = comma == std::string::npos ? std::string() : line.substr(comma + 1);
        }
    }
    return list;
}

// Collects File and Title values by their number before adding candidates, because the two keys of
// an entry may come in either order. If a key is repeated, its last value wins.
std::vector<RadioStreamCandidate> ParsePlsCandidates(const std::string& text, const std::string& base) {
    struct Entry {
        int32_t number;
        std::string file;
        std::string title;
    };
    std::vector<Entry> entries;
    // The returned reference is valid only until the next call, since push_back may move the
    // entries, so it is used at once.
    auto entryFor = [&](int32_t number) -> Entry& {
        for (Entry& e : entries)
            if (e.number == number) return e;
        entries.push_back({number, {}, {}});
        return entries.back();
    };
    // The number after a key prefix, when the rest of the key is one or more decimal digits.
    auto numberAfter = [](const std::string& key, const char* prefix, int32_t& number) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (key.size() <= n || key.compare(0, n, prefix) != 0) return false;
        int64_t value = 0;
        for (size_t i = n; i < key.size(); ++i) {
            if (key[i] < '0' || key[i] > '9') return false;
            // Clamping at every digit keeps the next multiplication well within int64_t however
            // long the number is. "file12" gives 12, while "file" and "file1x" are refused.
            value = std::min<int64_t>(value * 10 + (key[i] - '0'), INT32_MAX);
        }
        number = static_cast<int32_t>(value);
        return true;
    };
    size_t start = 0;
    while (start <= text.size() && entries.size() < kMaxRadioCandidates) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = TrimLine(text.substr(start, end - start));
        start = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = platform::ToLowerAscii(TrimLine(line.substr(0, eq)));
        const std::string value = TrimLine(line.substr(eq + 1));
        int32_t number = 0;
        if (numberAfter(key, "file", number))
            entryFor(number).file = value;
        else if (numberAfter(key, "title", number))
            entryFor(number).title = value;
    }
    // Numeric order puts File2 before File10, whatever order the lines had. It also decides which
    // entry keeps its title when two share an address.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.number < b.number; });
    std::vector<RadioStreamCandidate> list;
    for (const Entry& e : entries)
        if (!e.file.empty()) AddStreamCandidate(list, base, e.file, e.title, {});
    return list;
}

// Returns quoted values exactly as written, relative ones included. The match isn't tied to a tag
// or a whole attribute name, so "data-src=" is found too.
std::vector<std::string> ExtractSrcAttributes(const std::string& page) {
    std::vector<std::string> values;
    const std::string lower = platform::ToLowerAscii(page);
    size_t pos = 0;
    while (values.size() < kMaxSrcValues) {
        const size_t at = lower.find("src=", pos);
        if (at == std::string::npos) break;
        const size_t q = at + 4;
        if (q >= page.size()) break;
        const char quote = page[q];
        // An unquoted value is skipped and the search resumes right after the '='. An opening
        // quote that is never closed ends the search.
        if (quote != '"' && quote != '\'') {
            pos = q;
            continue;
        }
        if (q + 1 >= page.size()) break;
        const size_t close = page.find(quote, q + 1);
        if (close == std::string::npos) break;
        values.push_back(page.substr(q + 1, close - q - 1));
        pos = close + 1;
    }
    return values;
}

std::vector<RadioStreamCandidate> FindMediaLinksInPage(const std::string& page, const std::string& base) {
    std::vector<RadioStreamCandidate> list;
    ScanAbsoluteLinks(page, platform::ToLowerAscii(page), [&](const std::string& link) {
        if (link.size() >= 12 && link.size() <= kMaxLinkBytes && HasRadioMediaExtension(platform::ToLowerAscii(link)))
            AddStreamCandidate(list, base, link, {}, {});
        // Returning false once the list is full stops the scan, so the rest of a large page isn't
        // searched in vain.
        return list.size() < kMaxRadioCandidates;
    });
    return list;
}

// The src values go in first and so rank ahead of the other links when the result fills up. An
// absolute src is usually found again by the scan; AddStreamCandidate drops the repeat.
std::vector<RadioStreamCandidate> FindStreamLinksInPage(const std::string& page, const std::string& base) {
    std::vector<std::string> links = ExtractSrcAttributes(page);
    if (links.size() < kMaxPageLinks) {
        ScanAbsoluteLinks(page, platform::ToLowerAscii(page), [&](const std::string& link) {
            links.push_back(link);
            return links.size() < kMaxPageLinks;
        });
    }
    std::vector<RadioStreamCandidate> result;
    for (const std::string& link : links) {
        if (result.size() >= kMaxRadioCandidates) break;
        if (link.empty() || link.size() > kMaxLinkBytes) continue;
        const std::string lower = platform::ToLowerAscii(link);
        const std::string cut = CutQueryAndFragment(lower);
        bool asset = false;
        for (const char* ext : kWebAssetExtensions)
            asset = asset || EndsWith(cut, ext);
        // Asset extensions overrule the hints: "/live/player.js" contains "/live" but is dropped.
        // Media extensions are left to FindMediaLinksInPage.
        if (asset || HasRadioMediaExtension(lower)) continue;
        bool hinted = false;
        for (const char* hint : kStreamHints)
            hinted = hinted || lower.find(hint) != std::string::npos;
        if (hinted) AddStreamCandidate(result, base, link, {}, {});
    }
    return result;
}

} // namespace net
