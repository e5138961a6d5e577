// The playlist tab's context menu, clicked through in the running player: a right click on the tab, an entry, and
// what the user then sees (the tab renamed, a window opened, a setting stored).

#include "clickthrough.h"

namespace clickthrough {
namespace {

using nlohmann::json;

class TabMenu : public ClickThrough {};

TEST_F(TabMenu, RenamesThePlaylistInPlace) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Přejmenovat"));
    ASSERT_TRUE(clickText("Přejmenovat", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    // The tab becomes a field holding the name, with the keyboard.
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("Jeviste"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitText("Jeviste", "hlavni"));
    EXPECT_TRUE(waitTextGone("Sal", "hlavni"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["name"], "Jeviste") << state()["playlists"].dump();
}

TEST_F(TabMenu, TurnsParallelPlayingOnAndTheSettingIsStored) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Paralelní přehrávání"));
    ASSERT_TRUE(clickText("Paralelní přehrávání", "popup"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["parallel"], true) << state()["playlists"].dump();
}

TEST_F(TabMenu, OpensTheEffectRackWhichClosesFromItsWindow) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Efekty a pluginy..."));
    ASSERT_TRUE(clickText("Efekty a pluginy...", "popup"));
    const std::string title = "Ulvo — Efekty a pluginy: Sal";
    const std::optional<Window> rack = waitWindow(title);
    ASSERT_TRUE(rack) << screen().describe();
    EXPECT_TRUE(waitText("Přidat vestavěný efekt", title));
    EXPECT_TRUE(staysOpen(title, 1000));
    // The window manager's close button.
    ASSERT_TRUE(x11_->requestClose(rack->xid));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(running());
    EXPECT_TRUE(waitText("Sal", "hlavni"));
}

// The tab's "FX" badge opens the rack of that playlist, as often as the user asks: after the window manager closed
// the rack, the badge opens it again.
TEST_F(TabMenu, TheFxBadgeOpensTheEffectRackAgainAfterItWasClosed) {
    writeState(R"({"version": 1, "selected": 0, "playlists": [{"name": "Sal", "tracks": [{"path": ")" +
               tone("prvni.wav") + R"("}], "builtinEffects": [{"type": "peq6"}]}]})");
    ASSERT_TRUE(start());
    const std::string title = "Ulvo — Efekty a pluginy: Sal";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("opened from the badge, time " + std::to_string(round));
        ASSERT_TRUE(clickText("FX", "hlavni"));
        const std::optional<Window> rack = waitWindow(title);
        ASSERT_TRUE(rack) << screen().describe();
        EXPECT_TRUE(waitText("Parametrický ekvalizér (6 pásem)", title));
        EXPECT_TRUE(staysOpen(title, 1000));
        ASSERT_TRUE(x11_->requestClose(rack->xid));
        ASSERT_TRUE(waitWindowGone(title));
    }
    EXPECT_TRUE(running());
}

} // namespace
} // namespace clickthrough
