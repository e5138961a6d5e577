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

// Whether text equals the lower-case word, ignoring ASCII case.
bool EqualsFolded(std::string_view text, const char* word) {
    const size_t n = std::strlen(word);
    if (text.size() != n) return false;
    for (size_t k = 0; k < n; ++k)
        if (Lower(text[k]) != word[k]) return false;
    return true;
}

// Whether text ends in the lower-case word, ignoring ASCII case.
bool EndsWithFolded(std::string_view text, const char* word) {
    const size_t n = std::strlen(word);
    return text.size() >= n && EqualsFolded(text.substr(text.size() - n), word);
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

// Ends an address that stands in a line of text: a blank, a quote, an angle bracket or a closing bracket of the
// text around it.
bool EndsAddress(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == ')' || c == ']' || c == '}';
}

// Copies text[from, to) into o; registered values that lie within it become "...".
void CopyHidingRegistered(std::string_view text, size_t from, size_t to, Out& o) {
    while (from < to) {
        const size_t n = RegisteredAt(text, from);
        if (n > 0 && from + n <= to) {
            o.add("...");
            from += n;
        } else {
            o.put(text[from++]);
        }
    }
}

// The rest of an address from i (after the password of its user information) to its end, in the form addresses
// are written into the log: in the query, the parameters between "&" up to the fragment, the value of each whose
// name (the text before its first "=") names a secret becomes "...", an empty one too; everything else, the
// fragment after "#" included, stays as it is. Returns where the address ends.
size_t CopyAddressRest(std::string_view text, size_t i, Out& o) {
    size_t end = i;
    while (end < text.size() && !EndsAddress(text[end]))
        ++end;
    const size_t q = text.substr(0, end).find('?', i);
    if (q == std::string_view::npos) {
        CopyHidingRegistered(text, i, end, o);
        return end;
    }
    CopyHidingRegistered(text, i, q + 1, o);
    size_t f = text.substr(0, end).find('#', q);
    if (f == std::string_view::npos) f = end;
    for (size_t p = q + 1;;) {
        size_t e = text.substr(0, f).find('&', p);
        if (e == std::string_view::npos) e = f;
        const std::string_view parameter = text.substr(p, e - p);
        const size_t eq = parameter.find('=');
        if (eq != std::string_view::npos && IsAddressParameterSecret(parameter.substr(0, eq))) {
            o.add(parameter.data(), eq + 1);
            o.add("...");
        } else {
            CopyHidingRegistered(text, p, e, o);
        }
        if (e >= f) break;
        o.put('&');
        p = e + 1;
    }
    CopyHidingRegistered(text, f, end, o);
    return end;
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

bool IsAddressParameterSecret(std::string_view name) {
    // Compared as written: a percent-encoded name is another name.
    if (name.empty()) return false;
    static const char* const kNames[] = {"api_key",      "apikey",        "api-key",   "token",
                                         "access_token", "auth_token",    "refresh_token", "ticket",
                                         "auth",         "authorization", "password",  "pass",
                                         "pwd",          "key",           "secret",    "sig",
                                         "signature",    "x-emby-token",  "x-mediabrowser-token", "mediabrowsertoken"};
    for (const char* k : kNames)
        if (EqualsFolded(name, k)) return true;
    return EndsWithFolded(name, "token") || EndsWithFolded(name, "key") || EndsWithFolded(name, "secret") ||
           EndsWithFolded(name, "password");
}

bool IsSecretParameterName(std::string_view name) {
    return IsAddressParameterSecret(name) || EqualsFolded(name, "passwd") || EqualsFolded(name, "pw");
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
            i = CopyAddressRest(text, i, o);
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
