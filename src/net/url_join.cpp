/*
 * Builds an absolute address from a base and a reference by cutting strings, without a full URL
 * parser. JoinUrl tries the forms from most to least complete: full address, foreign scheme,
 * "//host", "/path", then a path relative to the base's directory. Whatever it builds must pass
 * IsUsableAddress, so faults inherited from the base are caught as well.
 */
#include "net/url_join.h"

#include "io/byte_source.h"
#include "platform/text_convert.h"

namespace net {

namespace {

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "scheme:" at the start: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool HasScheme(const std::string& text) {
    // A single letter counts as a scheme, so "C:\a.mp3" is refused. A '/' ends the search, so
    // "live/a:b" stays a relative path.
    if (text.empty() || !IsLetter(text[0])) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return true;
        if (!IsLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool IsUsableAddress(const std::string& url) {
    if (url.empty() || url.size() > 2000 || !io::IsHttpUrl(url)) return false;
    const size_t hostStart = url.find("://") + 3;
    if (hostStart >= url.size()) return false;
    const char first = url[hostStart];
    if (first == '/' || first == '?' || first == '#') return false;
    for (char c : url) {
        // Unsigned, because UTF-8 bytes from 0x80 up could be negative as char and would fail the
        // test as control bytes.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return platform::IsWellFormedUtf8(url);
}

} // namespace

std::string JoinUrl(const std::string& base, const std::string& reference) {
    if (reference.empty()) return {};
    std::string out;
    if (io::IsHttpUrl(reference)) {
        out = reference;
    } else if (HasScheme(reference)) {
        return {};
    } else if (reference.compare(0, 2, "//") == 0) {
        const size_t sep = base.find("://");
        if (sep == std::string::npos) return {};
        out = base.substr(0, sep) + ":" + reference;
    } else {
        const size_t sep = base.find("://");
        if (sep == std::string::npos) return {};
        if (reference[0] == '/') {
            const size_t slash = base.find('/', sep + 3);
            out = (slash == std::string::npos ? base : base.substr(0, slash)) + reference;
        } else {
            std::string dir = base.substr(0, base.find_first_of("?#"));
            const size_t last = dir.rfind('/');
            if (last == std::string::npos || last < sep + 3) {
                dir += '/';
            } else {
                dir.resize(last + 1);
            }
            out = dir + reference;
        }
    }
    return IsUsableAddress(out) ? out : std::string();
}

} // namespace net
