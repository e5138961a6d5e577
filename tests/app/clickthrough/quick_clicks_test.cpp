// Clicks as a touch screen or a quick hand makes them: the pointer jumps onto the target and the button goes down and
// up there at once, with no moment of rest on it (xdotool mousemove X Y click 1). Each kind of target (a playlist
// tab, a sampler pad, a menu entry, a dialog's button) takes ten such clicks in a row, each waited for until the user
// sees what it did.

#include "clickthrough.h"

#include <filesystem>
#include <string>

namespace clickthrough {
namespace {

class QuickClicks : public ClickThrough {
protected:
    // Once the text stays in its place, uncovered: the pointer moved onto it, pressed and let go there in one burst.
    bool jumpClick(const std::string& text, const std::string& window, int button = 1) {
        const std::optional<Text> t = steadyText(text, window);
        if (!t || !uncovered(*t, 5000)) return false;
        return x11_->movePointer(t->cx(), t->cy()) && x11_->setButton(button, true) && x11_->setButton(button, false);
    }
};

// Straight from one tab to the other and back: each click shows the clicked playlist's tracks.
TEST_F(QuickClicks, EachJumpToAPlaylistTabOpensIt) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}, {"Bar", {tone("druha.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitText("prvni.wav", "hlavni"));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("click " + std::to_string(i + 1));
        const bool toBar = i % 2 == 0;
        ASSERT_TRUE(jumpClick(toBar ? "Bar" : "Sal", "hlavni"));
        ASSERT_TRUE(waitText(toBar ? "druha.wav" : "prvni.wav", "hlavni", 5000)) << screen().describe();
        ASSERT_TRUE(waitTextGone(toBar ? "prvni.wav" : "druha.wav", "hlavni", 5000));
    }
}

// A pad's right click opens its settings window; that window's own "Zavřít" closes it.
TEST_F(QuickClicks, EachJumpToAPadAndToItsWindowsButtonActs) {
    const std::string gong = tone("gong.wav", 3, 660);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}},
                  "\"sampler\": {\"visible\": true, \"pads\": [{\"path\": \"" + gong + "\", \"label\": \"Gong\"}]}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(padLoaded("Gong", 1));
    const std::optional<Text> away = steadyText("Sampler", "hlavni");
    ASSERT_TRUE(away && pointAt(away->cx(), away->cy())); // the first click jumps to the pad as well
    const std::string title = "Ulvo — Nastavení samplu";
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("click " + std::to_string(i + 1));
        ASSERT_TRUE(jumpClick("Gong", "hlavni", 3));
        ASSERT_TRUE(waitWindow(title, 5000)) << "the pad did not take the click";
        ASSERT_TRUE(jumpClick("Zavřít", title));
        ASSERT_TRUE(waitWindowGone(title, 5000)) << "the window's button did not take the click";
    }
}

// From the row to the entry of its menu, and from there to the dialog's button.
TEST_F(QuickClicks, EachJumpToAMenuEntryAndToADialogButtonActs) {
    playlistState({{"Sal", {tone("prvni.wav", 5), tone("druha.wav", 5)}}});
    ASSERT_TRUE(start());
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("click " + std::to_string(i + 1));
        ASSERT_TRUE(openMenu("druha.wav", "Přejmenovat soubor..."));
        ASSERT_TRUE(jumpClick("Přejmenovat soubor...", "popup"));
        ASSERT_TRUE(waitText("Nový název souboru (včetně přípony)", "popup", 5000)) << "the entry did not take it";
        ASSERT_TRUE(jumpClick("Zavřít", "popup"));
        ASSERT_TRUE(waitWindowGone("popup", 5000)) << "the dialog's button did not take it";
    }
    EXPECT_TRUE(std::filesystem::exists(media() / "druha.wav"));
}

} // namespace
} // namespace clickthrough
