// The effect rack's menu clicked through in the running player: a built-in effect chosen from "Přidat vestavěný
// efekt" joins the playlist's chain and is stored with it.

#include "clickthrough.h"

namespace clickthrough {
namespace {

class EffectRack : public ClickThrough {};

TEST_F(EffectRack, ABuiltInEffectChosenFromItsMenuJoinsThePlaylistsChain) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Efekty a pluginy..."));
    ASSERT_TRUE(clickText("Efekty a pluginy...", "popup"));
    const std::string title = "Ulvo — Efekty a pluginy: Sal";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    ASSERT_TRUE(clickText("Přidat vestavěný efekt", title));
    ASSERT_TRUE(clickText("Parametrický ekvalizér (6 pásem)", title));
    // One of the two empty sections ("(žádné)" before and after the plug-ins) now holds the effect.
    EXPECT_TRUE(Poll([&] { return screen().find("(žádné)", title).size() == 1; }, 10000))
        << "no slot in the chain; on screen:\n"
        << screen().describe();
    EXPECT_EQ(quit(), 0);
    EXPECT_NE(testsupport::ReadFile(statePath()).find("peq6"), std::string::npos)
        << state()["playlists"][0].dump().substr(0, 600);
}

} // namespace
} // namespace clickthrough
