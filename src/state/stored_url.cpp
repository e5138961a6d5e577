/*
 * Removes sign-in data from an address by cutting text. The part before the query is copied first,
 * then the query's parameters are appended one by one, each only if its decoded name is not on the
 * credential list. No state is kept between calls.
 */
#include "state/stored_url.h"

#include "platform/text_convert.h"

#include <algorithm>
#include <cctype>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool IsCredentialQueryKey(const std::string& name) {
    std::string decoded;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // An escape counts only with two hex digits behind it; otherwise the '%' stays as it is.
        // "%74oken" gives 7 * 16 + 4 = 116, the letter t, and so matches token.
        if (c == '%' && i + 2 < name.size()) {
            const int hi = HexValue(name[i + 1]), lo = HexValue(name[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        decoded.push_back(platform::LowerAscii(c));
    }
    for (const char* key : {"api_key", "apikey", "token", "access_token", "ticket", "x-emby-token"})
        if (decoded == key) return true;
    return false;
}

std::string RedactStoredUrl(const std::string& u) {
    const size_t q = u.find('?');
    const size_t h = u.find('#');
    // npos is the largest size_t, so min picks whichever mark comes first, or the whole text.
    std::string r = u.substr(0, std::min(q, h));

    // User information before the host; an '@' in the path stays.
    if (r.size() >= 3) {
        const size_t s = r.find("://");
        const size_t a = r.find('@');
        if (s != std::string::npos && a != std::string::npos && a > s) {
            const size_t slash = r.find('/', s + 3);
            if (slash == std::string::npos || a < slash) r.erase(s + 3, a - (s + 3) + 1);
        }
    }

    // A '?' behind the '#' belongs to the fragment, so there is no query to copy.
    if (q == std::string::npos || (h != std::string::npos && h < q)) return r;

    const size_t end = h == std::string::npos ? u.size() : h;
    size_t p = q + 1;
    while (p < end) {
        size_t amp = u.find('&', p);
        const size_t stop = amp != std::string::npos && amp <= end ? amp : end;
        const std::string param = u.substr(p, stop - p);
        if (!param.empty()) {
            const std::string name = param.substr(0, param.find('='));
            if (!IsCredentialQueryKey(name)) {
                // The first parameter kept gets the '?', whatever was dropped before it:
                // "?token=x&a=1&b=2" becomes "?a=1&b=2".
                r.push_back(r.find('?') == std::string::npos ? '?' : '&');
                r += param;
            }
        }
        p = stop + 1;
    }
    return r;
}

std::string RedactIfUrl(const std::string& text) {
    if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) return RedactStoredUrl(text);
    return text;
}
