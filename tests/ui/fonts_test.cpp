#include "platform/fonts.h"
#include "ui/lang/translate.h"
#include "ui/style/fonts.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_reports;
void CollectReport(const char* text) {
    g_reports.emplace_back(text);
}

// A context of its own per case, as every window has.
class FontAtlas : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        g_reports.clear();
        ui::SetFontLogCallback(CollectReport);
    }
    void TearDown() override {
        ui::SetFontLogCallback(nullptr);
        ImGui::DestroyContext(context_);
    }
    ImFontAtlas* build() {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        return ImGui::GetIO().Fonts;
    }
    ImGuiContext* context_ = nullptr;
};

// The interface fonts: regular 17, bold 26 (the result), bold 17, each with
// every Czech letter baked, so diacritics do not fall back to '?'.
TEST_F(FontAtlas, InterfaceFontsCarryCzechLetters) {
    ImFont* large = ui::LoadFonts(false);
    ImFontAtlas* atlas = build();
    ASSERT_EQ(atlas->Fonts.Size, 3);
    ASSERT_NE(large, nullptr) << "no bold face installed (fonts-roboto or fonts-dejavu-core)";
    EXPECT_EQ(large, atlas->Fonts[1]);
    EXPECT_FLOAT_EQ(atlas->Fonts[0]->FontSize, 17.0f);
    EXPECT_FLOAT_EQ(large->FontSize, 26.0f);
    EXPECT_FLOAT_EQ(atlas->Fonts[2]->FontSize, 17.0f);
    const ImWchar czech[] = {0x00E1, 0x010D, 0x010F, 0x00E9, 0x011B, 0x00ED, 0x0148, 0x00F3, 0x0159, 0x0161, 0x0165,
                             0x00FA, 0x016F, 0x00FD, 0x017E, 0x010C, 0x0158, 0x0160, 0x017D, 0x016E, 0x2014, 0x2026};
    for (ImFont* font : atlas->Fonts)
        for (ImWchar c : czech)
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << int(c);
    EXPECT_TRUE(g_reports.empty());
}

// Fonts made ready on the preparing thread are the ones a window loads itself, pixel for pixel and glyph for glyph;
// a window that comes when none is ready (all taken) loads them itself.
TEST_F(FontAtlas, PreparedInterfaceFontsAreTheLoadedOnes) {
    ui::LoadFonts(false);
    ImFontAtlas* loaded = build();
    unsigned char* loadedPixels = nullptr;
    int loadedW = 0, loadedH = 0;
    loaded->GetTexDataAsRGBA32(&loadedPixels, &loadedW, &loadedH);

    ui::PrepareInterfaceFonts(1);
    for (const bool wait : {true, false}) {
        ImGuiContext* window = ImGui::CreateContext();
        ImGui::SetCurrentContext(window);
        ImFont* large = ui::UseInterfaceFonts(wait);
        EXPECT_EQ(ImGui::GetIO().Fonts->IsBuilt(), wait) << "a prepared atlas comes built, a loaded one is built later";
        ImFontAtlas* atlas = build();
        ASSERT_EQ(atlas->Fonts.Size, loaded->Fonts.Size) << "wait " << wait;
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(large, atlas->Fonts[1]);
        for (int i = 0; i < atlas->Fonts.Size; ++i) {
            EXPECT_FLOAT_EQ(atlas->Fonts[i]->FontSize, loaded->Fonts[i]->FontSize);
            ASSERT_EQ(atlas->Fonts[i]->Glyphs.Size, loaded->Fonts[i]->Glyphs.Size);
            for (ImWchar c : {ImWchar('A'), ImWchar(0x0159), ImWchar(0x25B6)}) {
                const ImFontGlyph* g = atlas->Fonts[i]->FindGlyphNoFallback(c);
                const ImFontGlyph* l = loaded->Fonts[i]->FindGlyphNoFallback(c);
                ASSERT_EQ(g == nullptr, l == nullptr) << "U+" << std::hex << int(c);
                if (g) {
                    EXPECT_TRUE(g->U0 == l->U0 && g->V0 == l->V0 && g->X0 == l->X0 && g->AdvanceX == l->AdvanceX);
                }
            }
        }
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
        ASSERT_EQ(w, loadedW);
        ASSERT_EQ(h, loadedH);
        EXPECT_TRUE(std::equal(pixels, pixels + size_t(w) * h * 4, loadedPixels)) << "wait " << wait;
        ImGui::DestroyContext(window);
    }
    ImGui::SetCurrentContext(context_);
}

// Every text of the language table, Czech and English, and the characters that names of files, tracks, playlists
// and devices carry are drawn with glyphs of every font a window loads (the interface faces, the big bold one and
// the normaliser's brand sizes): no code point falls back. A character no face has is drawn as the replacement
// character, never as a '?' that reads as part of the name.
TEST_F(FontAtlas, EveryTextAndNameHasItsGlyphsInEveryFont) {
    ui::LoadFonts(true);
    ImFontAtlas* atlas = build();
    std::vector<unsigned> points;
    auto collect = [&points](const char* text) {
        for (const char* p = text; p && *p;) {
            unsigned c = 0;
            const int n = ImTextCharFromUtf8(&c, p, nullptr);
            if (n <= 0) break;
            p += n;
            if (c >= 0x20 && std::find(points.begin(), points.end(), c) == points.end()) points.push_back(c);
        }
    };
    int count = 0;
    const ui::LanguagePair* table = ui::LanguageTable(count);
    for (int i = 0; i < count; ++i)
        for (const char* text : {table[i].czech, table[i].english})
            collect(text);
    ASSERT_GT(points.size(), 100u);
    const char* names[] = {
        "Příliš žluťoučký kůň úpěl ďábelské ódy – ŽLUŤOUČKÝ KŮŇ",
        "Ärger über Öl · Çà et là · Łódź · Şarkı · Ørsted · Știri · ß",
        "„Koncert“ — ‚živě‘ «live» ‹A› … “quoted” ‘single’ • † ‰ ′ ″",
        "Vstupné 250 Kč / 12 € / £9 / $5 / ¥300 / ₽ / ¢",
        "Track™ ℗ 2024 © ® № ½ ¼ ° ± × ÷ − ≤ ≥",
        "↵ □ ■ ▶ ◀ ▲ ▼ ● ○ ★ ☆ ♪ ♫ ← → ↑ ↓ ⇄",
    };
    for (const char* name : names)
        collect(name);
    ASSERT_GE(atlas->Fonts.Size, 3);
    for (ImFont* font : atlas->Fonts) {
        for (unsigned c : points)
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "U+" << std::hex << c << " missing in the font of size " << std::dec << font->FontSize;
        EXPECT_EQ(font->FallbackChar, 0xFFFD) << "font of size " << font->FontSize;
    }
}

TEST_F(FontAtlas, BrandFontsAddTwentySizesAndReportThem) {
    ui::LoadFonts(true);
    const std::string folder = ui::FindFontsFolder();
    ImFontAtlas* atlas = build();
    if (folder.empty()) {
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0], "fonty Vyx: assets\\fonts nenalezeno - editor pouzije vychozi font");
        EXPECT_EQ(atlas->Fonts.Size, 3);
        return;
    }
    ASSERT_EQ(atlas->Fonts.Size, 23);
    EXPECT_FLOAT_EQ(atlas->Fonts[3]->FontSize, 7.0f * 1.2f);
    EXPECT_FLOAT_EQ(atlas->Fonts[12]->FontSize, 20.0f * 1.2f);
    EXPECT_FLOAT_EQ(atlas->Fonts[13]->FontSize, 7.0f * 1.2f);
    EXPECT_NE(atlas->Fonts[13]->FindGlyphNoFallback(0x0159), nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].rfind("fonty Vyx: 20 velikosti za ", 0), 0u);
    EXPECT_NE(g_reports[0].find(folder), std::string::npos);
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(InstalledFonts, OneEntryPerFamilySortedWithoutItalics) {
    auto fonts = platform::ListInstalledFonts();
    ASSERT_FALSE(fonts.empty());
    auto dejavu = std::find_if(fonts.begin(), fonts.end(), [](const auto& f) { return f.name == "DejaVu Sans"; });
    ASSERT_NE(dejavu, fonts.end());
    EXPECT_NE(dejavu->regularFile.find("DejaVuSans.ttf"), std::string::npos);
    EXPECT_NE(dejavu->boldFile.find("DejaVuSans-Bold.ttf"), std::string::npos);
    for (size_t i = 1; i < fonts.size(); ++i) {
        EXPECT_LE(Lower(fonts[i - 1].name), Lower(fonts[i].name));
        EXPECT_NE(fonts[i - 1].name, fonts[i].name);
    }
    for (const auto& f : fonts) {
        EXPECT_EQ(Lower(f.regularFile).find("italic"), std::string::npos) << f.regularFile;
        EXPECT_EQ(Lower(f.boldFile).find("oblique"), std::string::npos) << f.boldFile;
    }
}

// The subtitle font is stored as the font list hands it out (a full path), or as a bare file name: both name the
// installed file; a path that is not an installed font never becomes one.
TEST(InstalledFonts, SystemFontPathTakesBareNamesAndInstalledFullPaths) {
    const std::string path = platform::SystemFontPath("DejaVuSans.ttf");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(path.size() - 15), "/DejaVuSans.ttf");
    const auto fonts = platform::ListInstalledFonts();
    const auto mono =
        std::find_if(fonts.begin(), fonts.end(), [](const auto& f) { return f.name == "DejaVu Sans Mono"; });
    ASSERT_NE(mono, fonts.end());
    EXPECT_EQ(platform::SystemFontPath(mono->regularFile), mono->regularFile);
    EXPECT_EQ(platform::SystemFontPath(path), path);
    EXPECT_EQ(platform::SystemFontPath("/nowhere/DejaVuSans.ttf"), path) << "a moved font is found by its name";
    for (const std::string& bad :
         std::vector<std::string>{"", "../DejaVuSans.ttf", "dejavu/DejaVuSans.ttf", "C:DejaVuSans.ttf",
                                  "a\\DejaVuSans.ttf", std::string(129, 'a'), "nic-takoveho.ttf", "/etc/passwd",
                                  "/usr/share/fonts/../DejaVuSans.ttf", "/", "/usr/share/fonts/"}) {
        EXPECT_EQ(platform::SystemFontPath(bad), "") << bad;
        // Only the two that are file names of the right form, just not installed fonts, pass the name test.
        EXPECT_EQ(platform::HasFontFileNameForm(bad), bad == "nic-takoveho.ttf" || bad == "/etc/passwd") << bad;
    }
}

} // namespace
