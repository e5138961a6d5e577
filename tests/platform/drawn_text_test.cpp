// Texts read back from a frame's draw data: what a test clicking the real program relies on to find an entry.

#include "platform/drawn_text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace {

// One widget as ImGui laid it out: its label and its rectangle in screen coordinates, which the
// tests compare with where the text was read back.
struct Item {
    std::string label;
    ImVec2 min, max;
};

class DrawnTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        // GTEST_SKIP returns from here before a context exists. TearDown still runs after a skip,
        // which is why it tests context_ for null.
        if (!std::filesystem::exists(font)) GTEST_SKIP() << "needs fonts-dejavu-core";
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file ImGui neither loads window positions left by an earlier run nor
        // writes its own into the working directory.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        // A zero-terminated list of first and last code points. Up to 0x17F it takes in the
        // accented Czech letters of the labels. It is static because ImGui keeps the pointer and
        // reads the ranges when the atlas is built.
        static const ImWchar ranges[] = {0x20, 0x17F, 0};
        // The font added first is ImGui's default, so plain text is 17 pixels high and big_
        // appears only between PushFont and PopFont.
        io.Fonts->AddFontFromFileTTF(font, 17.0f, nullptr, ranges);
        big_ = io.Fonts->AddFontFromFileTTF(font, 26.0f, nullptr, ranges);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the atlas. No renderer does it here, and NewFrame needs
        // built fonts; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override {
        if (context_) ImGui::DestroyContext(context_);
    }
    // Two frames of body (the second one with settled sizes); the texts of the second.
    std::vector<platform::DrawnText> draw(const std::function<void()>& body) {
        for (int i = 0; i < 2; ++i) {
            // Drops what the first frame noted, so that items and the returned texts both describe
            // the second frame.
            items.clear();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(700, 500));
            ImGui::Begin("okno", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
            ImGui::Render();
        }
        // The draw data stays valid until the next NewFrame, so it is read right after Render.
        return platform::ReadDrawnText(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts);
    }
    // Must directly follow the widget it records, because ImGui reports the rectangle of the last
    // item submitted.
    void note(const std::string& label) { items.push_back({label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}); }

    // Gives the first text that matches in full, or null. The pointer leads into texts and lasts
    // no longer than that vector.
    static const platform::DrawnText* Find(const std::vector<platform::DrawnText>& texts, const std::string& text) {
        for (const auto& t : texts)
            if (t.text == text) return &t;
        return nullptr;
    }
    // Joins the texts in brackets for failure messages, so that a label split in two or missing a
    // space shows at once.
    static std::string All(const std::vector<platform::DrawnText>& texts) {
        std::string s;
        for (const auto& t : texts)
            s += "[" + t.text + "] ";
        return s;
    }

    ImGuiContext* context_ = nullptr;
    ImFont* big_ = nullptr;
    std::vector<Item> items;
};

TEST_F(DrawnTextTest, EachLabelComesWholeWithItsSpacesAndLettersAndLiesOnItsItem) {
    // The labels carry accents, commas, trailing dots and a double space, where a reader working
    // from glyph positions could split or shorten a text.
    const std::vector<std::string> labels = {"Přejmenovat soubor...", "Ano, odstranit", "Start, konec a fady...",
                                             "Sjednotit  číslování", "Zrušit"};
    const auto texts = draw([&] {
        ImGui::Button(labels[0].c_str());
        note(labels[0]);
        ImGui::Selectable(labels[1].c_str());
        note(labels[1]);
        ImGui::MenuItem(labels[2].c_str(), "F4");
        note(labels[2]);
        ImGui::TextUnformatted(labels[3].c_str());
        note(labels[3]);
        bool on = true;
        ImGui::Checkbox(labels[4].c_str(), &on);
        note(labels[4]);
    });
    for (const Item& item : items) {
        const platform::DrawnText* t = Find(texts, item.label);
        ASSERT_NE(t, nullptr) << item.label << " not among " << All(texts);
        // The text's middle is a point of the item: a click there reaches it.
        const float cx = (t->x0 + t->x1) / 2, cy = (t->y0 + t->y1) / 2;
        EXPECT_TRUE(cx > item.min.x && cx < item.max.x && cy > item.min.y && cy < item.max.y)
            << item.label << " at " << t->x0 << "," << t->y0 << "-" << t->x1 << "," << t->y1 << " item " << item.min.x
            << "," << item.min.y << "-" << item.max.x << "," << item.max.y;
    }
    // A label whose lower edge its frame cuts off (the comma's tail below a low button) still reads whole.
    const auto cut = draw([&] {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float size = ImGui::GetFontSize();
        // With the 17 pixel font the clip ends 13.6 pixels below the top of the line, so the
        // comma's tail is cut while the letters stay mostly visible.
        const ImVec4 clip(at.x - 4, at.y, at.x + 300, at.y + size * 0.8f);
        ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), size, at, 0xFFFFFFFF, "Ano, odstranit", nullptr, 0.0f,
                                            &clip);
    });
    EXPECT_NE(Find(cut, "Ano, odstranit"), nullptr) << All(cut);
    // The menu item's shortcut is a text of its own, right of the label.
    const platform::DrawnText* shortcut = Find(texts, "F4");
    ASSERT_NE(shortcut, nullptr) << All(texts);
    // The label's text can be dereferenced unchecked, since the loop above has asserted that it
    // was found.
    EXPECT_GT(shortcut->x0, Find(texts, labels[2])->x1);
}

TEST_F(DrawnTextTest, TextsApartLinesAndSizesAreSeparate) {
    const auto texts = draw([&] {
        ImGui::TextUnformatted("Vlevo");
        // Puts the second text at x offset 300 on the same line; the wide gap must end the first
        // text.
        ImGui::SameLine(300);
        ImGui::TextUnformatted("Vpravo");
        ImGui::TextUnformatted("první řádek\ndruhý řádek");
        ImGui::TextUnformatted("malé");
        // Zero spacing leaves no gap between the two words, so the change of font size alone has
        // to separate them.
        ImGui::SameLine(0, 0);
        ImGui::PushFont(big_);
        ImGui::TextUnformatted("VELKÉ");
        ImGui::PopFont();
    });
    for (const char* text : {"Vlevo", "Vpravo", "první řádek", "druhý řádek", "malé", "VELKÉ"})
        EXPECT_NE(Find(texts, text), nullptr) << text << " not among " << All(texts);
    // Asserted again although the loop looked for both, because EXPECT lets the test go on and the
    // last line dereferences the pointers.
    ASSERT_NE(Find(texts, "první řádek"), nullptr);
    ASSERT_NE(Find(texts, "druhý řádek"), nullptr);
    EXPECT_GT(Find(texts, "druhý řádek")->y0, Find(texts, "první řádek")->y0);
}

TEST_F(DrawnTextTest, TextScrolledOutOfAListIsNotOffered) {
    const auto texts = draw([&] {
        // With 17 pixel text and ImGui's default spacing of 4, a row takes 21 pixels. Row 0 fits
        // in the 60 pixel list, while row 15 starts some 315 pixels down.
        ImGui::BeginChild("seznam", ImVec2(300, 60), true);
        for (int i = 0; i < 20; ++i)
            ImGui::Text("Položka %d", i);
        ImGui::EndChild();
    });
    EXPECT_NE(Find(texts, "Položka 0"), nullptr) << All(texts);
    EXPECT_EQ(Find(texts, "Položka 15"), nullptr) << All(texts);
    // The window starts at y = 10 and the list is 60 high; the further 20 leaves room for the
    // window's padding above the list.
    for (const auto& t : texts)
        EXPECT_LT(t.y0, 10 + 60 + 20) << t.text << " lies below the list";
}

} // namespace
