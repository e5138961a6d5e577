#include "net/url_redact.h"

#include "platform/secret_redact.h"

#include <algorithm>

namespace net {

bool IsSensitiveQueryKey(const std::string& key) {
    return platform::IsAddressParameterSecret(key);
}

std::string RedactUrlForLog(const std::string& address) {
    std::string s = address;

    // User information: only the password goes.
    size_t a = 0;
    if (s.size() >= 3) {
        size_t scheme = s.find("://");
        if (scheme != std::string::npos) a = scheme + 3;
    }
    size_t e = a < s.size() ? s.find_first_of("/?#", a) : std::string::npos;
    if (e == std::string::npos) e = s.size();
    if (!s.empty() && a < s.size()) {
        size_t limit = std::min(e, s.size() - 1);
        // The last '@' before the path, query or fragment ends the user information, so a password
        // that itself contains '@' is masked whole.
        size_t t = s.rfind('@', limit);
        if (t != std::string::npos && t >= a) {
            size_t c = s.find(':', a);
            if (c != std::string::npos && c < t) s.replace(c + 1, t - (c + 1), "...");
        }
    }

    size_t q = s.find('?');
    if (q == std::string::npos) return s;
    size_t f = s.find('#', q);
    if (f == std::string::npos) f = s.size();

    std::string r;
    size_t p = q + 1;
    for (;;) {
        size_t o = s.find('&', p);
        // An '&' inside the fragment separates no parameters; the last parameter ends where the
        // fragment begins.
        if (o == std::string::npos || o > f) o = f;
        std::string param = s.substr(p, o - p);
        size_t eq = param.find('=');
        if (!param.empty() && eq != std::string::npos && IsSensitiveQueryKey(param.substr(0, eq)))
            param = param.substr(0, eq + 1) + "...";
        r += param;
        if (o < f) {
            r += '&';
        } else {
            break;
        }
        p = o + 1;
        if (p > f) break;
    }
    return s.substr(0, q + 1) + r + s.substr(f);
}

} // namespace net
