#include "platform/build_paths.h"
#include "support/pattern.h"
#include "support/temp_dir.h"
#include "ui/lang/translate.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

class Translation : public ::testing::Test {
protected:
    void TearDown() override { ui::SetLanguage(0); }
};

TEST_F(Translation, EnglishLookupAndMissCounting) {
    ui::SetLanguage(1);
    EXPECT_EQ(ui::CurrentLanguage(), 1);
    EXPECT_STREQ(ui::Translate("Zrušit##radio"), "Cancel##radio");
    EXPECT_STREQ(ui::Translate("Vyber plugin ze shellu###vstpick"), "Select plugin from shell###vstpick");
    EXPECT_STREQ(ui::Translate("disk nestíhal, zahozeno %llu snímků"),
                 "the disk could not keep up, %llu frames dropped");
    EXPECT_EQ(ui::TranslationMissCount(), 0);

    // A text whose English equal is the same text is found, not missed.
    EXPECT_STREQ(ui::Translate("Stop"), "Stop");
    EXPECT_EQ(ui::TranslationMissCount(), 0);

    const char* unknown = "Tohle v tabulce není";
    EXPECT_EQ(ui::Translate(unknown), unknown);
    EXPECT_EQ(ui::TranslationMissCount(), 1);
    // A trailing blank makes another key.
    EXPECT_STREQ(ui::Translate("Zavřít Ulvo "), "Zavřít Ulvo ");
    EXPECT_EQ(ui::TranslationMissCount(), 2);

    ui::SetLanguage(1);
    EXPECT_EQ(ui::TranslationMissCount(), 0);
}

TEST_F(Translation, CzechReturnsTheArgumentItself) {
    ui::SetLanguage(0);
    const char* text = "Zavřít Ulvo";
    EXPECT_EQ(ui::Translate(text), text);
    EXPECT_EQ(ui::Translate("cokoli"), std::string("cokoli"));
    EXPECT_EQ(ui::TranslationMissCount(), 0);
    ui::SetLanguage(7); // unknown ids select Czech
    EXPECT_EQ(ui::CurrentLanguage(), 0);
}

TEST_F(Translation, LanguageList) {
    int count = 0;
    const ui::LanguageInfo* list = ui::LanguageList(count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].id, 0);
    EXPECT_STREQ(list[0].name, "Čeština");
    EXPECT_EQ(list[1].id, 1);
    EXPECT_STREQ(list[1].name, "English");
}

// printf conversions of a text in order ("%%" excluded).
std::vector<std::string> Conversions(const std::string& text) {
    static const testsupport::Pattern conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|z)?[diuxXfFeEgGcsp]");
    static const testsupport::Pattern percent("%%");
    std::vector<std::string> list;
    for (const testsupport::Groups& match : conversion.FindAll(percent.ReplaceAll(text, "")))
        list.push_back(match[0]);
    return list;
}

// Every pair keeps what the code relies on: distinct keys, the identifier
// after "##" unchanged, the same printf conversions in the same order.
TEST_F(Translation, TablePairsKeepIdentifiersAndPlaceholders) {
    int count = 0;
    const ui::LanguagePair* table = ui::LanguageTable(count);
    ASSERT_GT(count, 0);
    std::set<std::string> keys;
    for (int i = 0; i < count; ++i) {
        const std::string cz = table[i].czech, en = table[i].english;
        SCOPED_TRACE(cz);
        EXPECT_TRUE(keys.insert(cz).second) << "duplicate key";
        EXPECT_FALSE(en.empty());
        size_t czId = cz.find("##"), enId = en.find("##");
        EXPECT_EQ(czId == std::string::npos, enId == std::string::npos);
        if (czId != std::string::npos && enId != std::string::npos) {
            EXPECT_EQ(cz.substr(czId), en.substr(enId));
        }
        EXPECT_EQ(Conversions(cz), Conversions(en));
    }
}

// Every literal the interface code hands to Translate has an English pair, so
// no Czech text is left in English mode. Texts passed through variables are
// covered by the drawing test of the main window.
TEST_F(Translation, EveryTranslatedLiteralInTheSourcesHasAPair) {
    namespace fs = std::filesystem;
    const testsupport::Pattern call("Translate\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\)");
    ui::SetLanguage(1);
    int found = 0;
    for (const char* folder : {"src/ui", "src/app"}) {
        fs::path root = fs::path(ULVO_SOURCE_DIR) / folder;
        ASSERT_TRUE(fs::exists(root)) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().extension() != ".cpp" || entry.path().filename() == "language_table.cpp") continue;
            const std::string source = testsupport::ReadFile(entry.path());
            for (const testsupport::Groups& match : call.FindAll(source)) {
                // The literal as the compiler reads it: \n, \" and \\ unescaped.
                const std::string raw = match[1];
                std::string text;
                for (size_t i = 0; i < raw.size(); ++i) {
                    if (raw[i] == '\\' && i + 1 < raw.size()) {
                        ++i;
                        text += raw[i] == 'n' ? '\n' : raw[i];
                    } else {
                        text += raw[i];
                    }
                }
                ++found;
                const int before = ui::TranslationMissCount();
                ui::Translate(text.c_str());
                EXPECT_EQ(ui::TranslationMissCount(), before)
                    << "no English text for \"" << text << "\" in " << entry.path().filename();
            }
        }
    }
    EXPECT_GT(found, 10);
}

// Interface texts that once were written without their accents: the accented form is the one shown, in the
// table and in every literal of the interface code (labels compared without their "##" identifiers).
TEST_F(Translation, InterfaceTextsCarryTheirAccents) {
    namespace fs = std::filesystem;
    const struct {
        const char* bare;
        const char* accented;
    } texts[] = {
        {"Predchozi", "Předchozí"}, {"Prehrat", "Přehrát"}, {"Dalsi", "Další"},
        {"Nahodne", "Náhodně"},     {"Zrusit", "Zrušit"},
    };
    auto label = [](const std::string& text) { return text.substr(0, text.find("##")); };
    std::set<std::string> keys;
    int count = 0;
    const ui::LanguagePair* table = ui::LanguageTable(count);
    for (int i = 0; i < count; ++i)
        keys.insert(label(table[i].czech));
    std::set<std::string> literals;
    const testsupport::Pattern literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ULVO_SOURCE_DIR) / "src/ui")) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
        const std::string source = testsupport::ReadFile(entry.path());
        for (const testsupport::Groups& match : literal.FindAll(source))
            literals.insert(label(match[1]));
    }
    for (const auto& t : texts) {
        SCOPED_TRACE(t.accented);
        EXPECT_EQ(keys.count(t.bare), 0u);
        EXPECT_EQ(literals.count(t.bare), 0u);
        EXPECT_EQ(keys.count(t.accented), 1u);
    }
}

} // namespace
