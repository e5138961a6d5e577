// The recorder window clicked through in the running player: reached from the settings window's recording section,
// on the screen beside the other windows, and closed with its own button.

#include "clickthrough.h"

namespace clickthrough {
namespace {

class RecorderWindow : public ClickThrough {};

TEST_F(RecorderWindow, OpensFromTheSettingsAndClosesWithItsButton) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(clickText("##settings_gear", "hlavni"));
    ASSERT_TRUE(waitWindow("nastaveni")) << screen().describe();
    // A click that comes while the new window is still being mapped can be lost: a user clicks again.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        ASSERT_TRUE(clickText("Nahrávání", "nastaveni"));
        shown = Poll([&] { return !screen().find("Otevřít panel Nahrávání", "nastaveni").empty(); }, 3000);
    }
    ASSERT_TRUE(shown) << screen().describe();
    ASSERT_TRUE(clickText("Otevřít panel Nahrávání", "nastaveni"));
    const std::string title = "Ulvo — Nahrávání";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    EXPECT_TRUE(staysOpen(title, 1000));
    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(running());
}

} // namespace
} // namespace clickthrough
