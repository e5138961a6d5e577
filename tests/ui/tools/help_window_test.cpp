// The help window without a display: the chapter table, the step buttons at both ends, an index out of range, and
// every chapter drawn in English with a translation for each of its texts.

#include "platform/gui_window.h"
#include "support/headless_imgui.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"
#include "ui/tools/help_window.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Each test sets the shared chapter index, draws a frame through the fixture, then reads back what
// the drawing left behind: the layout record, the index itself or the count of missing
// translations. The index and the language live outside the fixture, so teardown puts both back
// for the next test.
class HelpWindow : public ::testing::Test {
protected:
    void TearDown() override {
        // Language 0 is Czech, the language the chapter titles are written in; the English test
        // leaves it at 1.
        ui::SetLanguage(0);
        ui::HelpChapterIndex() = 0;
    }
    void frame() {
        imgui.frame([&] { ui::DrawHelpWindow(state, window); });
    }
    testsupport::HeadlessImGui imgui{900, 700};
    AppUiState state;
    platform::GuiWindow window; // never opened: only its close request is used
};

TEST_F(HelpWindow, TheTableHoldsTwentyFourChaptersWithTheirPictures) {
    const auto chapters = ui::HelpChapters();
    // This has to stop the test: the loop below indexes the 24-entry pictures array up to
    // chapters.size(), so a longer table would read past its end.
    ASSERT_EQ(chapters.size(), 24u);
    EXPECT_STREQ(chapters[0].title, "Vítej");
    EXPECT_STREQ(chapters[23].title, "Tipy a potíže");
    const int pictures[] = {0, 1, 1, 2, 0, 0, 0, 3, 5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0};
    for (size_t i = 0; i < chapters.size(); ++i) {
        EXPECT_EQ(chapters[i].illustration, pictures[i]) << chapters[i].title;
        EXPECT_FALSE(chapters[i].paragraphs.empty()) << chapters[i].title;
    }
}

TEST_F(HelpWindow, StepButtonsStopAtBothEndsAndABadIndexStartsAgain) {
    ui::HelpChapterIndex() = 0;
    frame();
    EXPECT_STREQ(ui::LastHelpWindowLayout().counter, "1 / 24");
    EXPECT_FALSE(ui::LastHelpWindowLayout().prevEnabled);
    EXPECT_TRUE(ui::LastHelpWindowLayout().nextEnabled);
    ui::HelpChapterIndex() = 23;
    frame();
    EXPECT_STREQ(ui::LastHelpWindowLayout().counter, "24 / 24");
    EXPECT_TRUE(ui::LastHelpWindowLayout().prevEnabled);
    EXPECT_FALSE(ui::LastHelpWindowLayout().nextEnabled);
    // One past the last valid index, 23: drawing writes 0 back to the stored index instead of
    // holding it at the last chapter.
    ui::HelpChapterIndex() = 24;
    frame();
    EXPECT_EQ(ui::HelpChapterIndex(), 0);
    EXPECT_FALSE(window.closeRequested);
}

TEST_F(HelpWindow, EveryChapterDrawsInEnglishWithoutAMissingTranslation) {
    ui::SetLanguage(1);
    const int count = static_cast<int>(ui::HelpChapters().size());
    for (int i = 0; i < count; ++i) {
        ui::HelpChapterIndex() = i;
        frame();
        // Checked after each frame so that a miss is reported with its chapter, numbered from 1
        // like the window's counter.
        EXPECT_EQ(ui::TranslationMissCount(), 0) << "chapter " << i + 1;
    }
    EXPECT_STREQ(ui::Translate("Vítej"), "Welcome");
    EXPECT_STREQ(ui::Translate("Pomaly nabeh"), "Slow start") << "fade names are looked up as written";
}

} // namespace
