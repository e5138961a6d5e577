/*
 * Looks texts up by content in a hash map that SetLanguage refills from the built-in table,
 * keeping the selected language, the map and the miss count in one function-local state. A text
 * without an entry comes back unchanged, so a missing translation shows as Czech.
 */
#include "ui/lang/translate.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace ui {

namespace {

// 64-bit FNV-1a over the text's bytes.
struct FnvHash {
    size_t operator()(std::string_view text) const noexcept {
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : text) {
            h ^= c;
            h *= 1099511628211ull;
        }
        return static_cast<size_t>(h);
    }
};

struct LanguageState {
    int current = 0;
    int misses = 0;
    // The keys view the table's own strings, so the table must outlive the map.
    std::unordered_map<std::string_view, const char*, FnvHash> map;
};

LanguageState& State() {
    static LanguageState state;
    return state;
}

} // namespace

const char* Translate(const char* czech) {
    LanguageState& s = State();
    if (s.current == 0 || !czech) return czech;
    auto it = s.map.find(std::string_view(czech));
    if (it != s.map.end()) return it->second;
    ++s.misses;
    return czech;
}

void SetLanguage(int id) {
    LanguageState& s = State();
    s.current = id == 1 ? 1 : 0;
    s.misses = 0;
    s.map.clear();
    if (s.current != 1) return;
    int count = 0;
    const LanguagePair* table = LanguageTable(count);
    s.map.reserve(static_cast<size_t>(count));
    // emplace keeps the first of two pairs with the same Czech text and drops the later one.
    for (int i = 0; i < count; ++i)
        s.map.emplace(std::string_view(table[i].czech), table[i].english);
}

int CurrentLanguage() {
    return State().current;
}

const LanguageInfo* LanguageList(int& count) {
    static const LanguageInfo list[] = {{0, "Čeština"}, {1, "English"}};
    count = 2;
    return list;
}

int TranslationMissCount() {
    return State().misses;
}

} // namespace ui
