#pragma once

// The interface language. Every user-facing text in the code is a Czech
// UTF-8 literal; Translate turns it into the current language through a
// built-in table of Czech and English pairs. Log texts are never translated.
//
// UI thread only: SetLanguage rebuilds the lookup between frames.
namespace ui {

struct LanguagePair {
    const char* czech;
    const char* english;
};

struct LanguageInfo {
    int id;
    const char* name;
};

// With Czech selected, czech itself; otherwise the English text of the pair
// whose Czech text equals czech byte for byte, or czech itself when there is
// none (counted as a miss). The result lives as long as the argument.
const char* Translate(const char* czech);
// 0 Czech, 1 English; other values select Czech. Zeroes the miss counter.
void SetLanguage(int id);
int CurrentLanguage();
// {0, "Čeština"}, {1, "English"}; count is set to 2.
const LanguageInfo* LanguageList(int& count);
// Texts looked up since the last language change that had no English entry.
int TranslationMissCount();
// The whole table (for the settings window and for tests).
const LanguagePair* LanguageTable(int& count);

} // namespace ui
