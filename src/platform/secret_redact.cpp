#include "platform/secret_redact.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

constexpr size_t kMaxSecrets = 16;
constexpr size_t kSecretBytes = 256;
constexpr size_t kMinSecret = 6;

// Registered values. A slot is written under the mutex and published through
// its length (release); readers (possibly in a signal handler) only load.
struct SecretSlot {
    std::atomic<size_t> length{0};
    char bytes[kSecretBytes];
};
SecretSlot g_slots[kMaxSecrets];
std::atomic<size_t> g_nextSlot{0};
std::mutex g_registerMutex;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Equals(const char* a, size_t n, const char* b) {
    return std::strlen(b) == n && std::memcmp(a, b, n) == 0;
}

bool EndsWith(const char* a, size_t n, const char* suffix) {
    const size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(a + n - m, suffix, m) == 0;
}

// Ends a parameter's name or value.
bool IsDelimiter(char c) {
    return c == '&' || c == '#' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
           c == '\'' || c == '<' || c == '>' || c == ',' || c == ')' || c == ']' || c == '}';
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '%';
}

// Ends the authority part of an address.
bool EndsAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
           c == '\'' || c == '<' || c == '>';
}

class Out {
public:
    Out(char* b, size_t cap) : b_(b), cap_(cap) {}
    void put(char c) {
        if (len_ + 1 < cap_) b_[len_++] = c;
    }
    void add(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            put(s[i]);
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    size_t finish() {
        if (cap_) b_[len_] = 0;
        return len_;
    }

private:
    char* b_;
    size_t cap_;
    size_t len_ = 0;
};

// Length of the registered secret that starts at text[i], 0 when none does.
size_t RegisteredAt(std::string_view text, size_t i) {
    for (SecretSlot& slot : g_slots) {
        const size_t n = slot.length.load(std::memory_order_acquire);
        if (n == 0 || i + n > text.size()) continue;
        if (std::memcmp(text.data() + i, slot.bytes, n) == 0) return n;
    }
    return 0;
}

// Header names whose "Name: value" form carries a secret.
bool IsHeaderName(std::string_view name) {
    if (name.size() < 2) return false;
    const bool extension = Lower(name[0]) == 'x' && name[1] == '-';
    char lower[16];
    if (name.size() == 13) {
        for (size_t k = 0; k < 13; ++k)
            lower[k] = Lower(name[k]);
        if (std::memcmp(lower, "authorization", 13) == 0) return true;
    }
    return extension;
}

} // namespace

bool IsSecretParameterName(std::string_view name) {
    // Compared as written: a percent-encoded name is another name, as in the addresses' own redaction.
    char lower[64];
    size_t n = 0;
    for (const char c : name) {
        if (n == sizeof lower) return false; // no credential name is that long
        lower[n++] = Lower(c);
    }
    if (n == 0) return false;
    static const char* const kNames[] = {"api_key",   "apikey",      "api-key",    "token",
                                         "access_token", "auth_token", "refresh_token", "ticket",
                                         "auth",         "authorization", "password",  "passwd",
                                         "pass",         "pwd",           "pw",         "key",
                                         "secret",       "sig",           "signature",  "x-emby-token",
                                         "x-mediabrowser-token", "mediabrowsertoken", "accesstoken"};
    for (const char* k : kNames)
        if (Equals(lower, n, k)) return true;
    return EndsWith(lower, n, "token") || EndsWith(lower, n, "key") || EndsWith(lower, n, "secret") ||
           EndsWith(lower, n, "password");
}

size_t RedactSecretsInto(std::string_view text, char* out, size_t capacity) {
    Out o(out, capacity);
    const size_t size = text.size();
    const char* s = text.data();
    size_t i = 0;
    while (i < size) {
        if (const size_t n = RegisteredAt(text, i)) {
            o.add("...");
            i += n;
            continue;
        }
        // User information before the host: "scheme://user:pass@host" keeps the user name and the colon;
        // user information without a colon stays as it is.
        if (s[i] == ':' && i + 2 < size && s[i + 1] == '/' && s[i + 2] == '/') {
            o.add("://");
            size_t a = i + 3, end = a;
            size_t at = static_cast<size_t>(-1);
            while (end < size && !EndsAuthority(s[end])) {
                if (s[end] == '@') at = end;
                ++end;
            }
            i = a;
            if (at != static_cast<size_t>(-1)) {
                const void* colon = std::memchr(s + a, ':', at - a);
                if (colon) {
                    o.add(s + a, static_cast<const char*>(colon) + 1 - (s + a));
                    o.add("...");
                    i = at; // the '@' and the host follow as they are
                }
            }
            continue;
        }
        // A parameter: after '?', '&', ';', a blank or at the start.
        const bool boundary = i == 0 || s[i - 1] == '?' || s[i - 1] == '&' || s[i - 1] == ';' || s[i - 1] == ' ' ||
                              s[i - 1] == '\t' || s[i - 1] == '\n' || s[i - 1] == '"' || s[i - 1] == '(';
        if (boundary && IsNameChar(s[i])) {
            size_t e = i;
            while (e < size && IsNameChar(s[e]))
                ++e;
            size_t v = e; // where the value starts, after '=' or ': '
            bool assigned = false;
            if (v < size && s[v] == '=') {
                ++v;
                assigned = true;
            } else if (v + 1 < size && s[v] == ':' && s[v + 1] == ' ' && IsHeaderName(text.substr(i, e - i))) {
                v += 2; // "X-Emby-Token: value"
                assigned = true;
            } else if (i > 0 && s[i - 1] == '"' && v + 1 < size && s[v] == '"' && s[v + 1] == ':') {
                v += 2; // JSON: "AccessToken": "value"
                while (v < size && s[v] == ' ')
                    ++v;
                assigned = true;
            }
            if (assigned && IsSecretParameterName(text.substr(i, e - i))) {
                size_t ve = v;
                if (ve < size && s[ve] == '"') { // a quoted value
                    ++ve;
                    while (ve < size && s[ve] != '"')
                        ++ve;
                    if (ve < size) ++ve;
                } else {
                    while (ve < size && !IsDelimiter(s[ve]))
                        ++ve;
                }
                o.add(s + i, v - i);
                if (ve > v) o.add(s[v] == '"' ? "\"...\"" : "...");
                i = ve;
                continue;
            }
            // Not a secret: copy the name whole, so that a name is never
            // looked at again from its middle (registered values still go).
            size_t k = i;
            while (k < e) {
                if (const size_t n = RegisteredAt(text, k)) {
                    o.add("...");
                    k += n;
                } else {
                    o.put(s[k++]);
                }
            }
            i = k;
            continue;
        }
        o.put(s[i]);
        ++i;
    }
    return o.finish();
}

std::string RedactSecrets(std::string_view text) {
    // Every "..." stands for at least one hidden byte: three times the length
    // is always room.
    std::string out(text.size() * 3 + 16, '\0');
    const size_t n = RedactSecretsInto(text, out.data(), out.size());
    out.resize(n);
    return out;
}

void RegisterSecret(std::string_view value) {
    if (value.size() < kMinSecret || value.size() >= kSecretBytes) return;
    std::lock_guard<std::mutex> lock(g_registerMutex);
    for (SecretSlot& slot : g_slots) {
        const size_t n = slot.length.load(std::memory_order_acquire);
        if (n == value.size() && std::memcmp(slot.bytes, value.data(), n) == 0) return;
    }
    SecretSlot& slot = g_slots[g_nextSlot.fetch_add(1) % kMaxSecrets];
    slot.length.store(0, std::memory_order_release);
    std::memcpy(slot.bytes, value.data(), value.size());
    slot.length.store(value.size(), std::memory_order_release);
}

void ForgetRegisteredSecrets() {
    std::lock_guard<std::mutex> lock(g_registerMutex);
    for (SecretSlot& slot : g_slots)
        slot.length.store(0, std::memory_order_release);
    g_nextSlot.store(0);
}

} // namespace platform
