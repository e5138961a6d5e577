// The playlist tab's output submenu clicked through in the running player while a JACK server runs: the server's
// channels 3 and 4 chosen from "Výstupní zařízení", confirmed, and the playlist's route stored as the user set it.

#include "audio/engine/jack/jack_fixture.h"
#include "clickthrough.h"

namespace clickthrough {
namespace {

class TabMenuJack : public ClickThrough {};

TEST_F(TabMenuJack, RoutesThePlaylistToChannelsThreeAndFourOfAServer) {
    jacktest::JackServer server("click");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Výstupní zařízení"));
    const std::string row = "JACK: " + server.name() + "...";
    ASSERT_TRUE(hoverText("Výstupní zařízení", "popup", row)) << screen().describe();
    ASSERT_TRUE(clickText(row, "popup"));
    // The channels, once the program has counted them.
    ASSERT_TRUE(waitText("Out 3 / Out 4", "popup", 20000)) << screen().describe();
    ASSERT_TRUE(clickText("Out 3 / Out 4", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    ASSERT_TRUE(waitText("Playlist \"Sal\" bude hrát na: JACK: " + server.name() + " (Out 3+)", "hlavni"))
        << screen().describe();
    ASSERT_TRUE(clickText("Ano, přepnout", "hlavni"));
    EXPECT_TRUE(waitTextGone("Ano, přepnout", "hlavni"));
    EXPECT_EQ(quit(), 0);
    const nlohmann::json output = state()["playlists"][0]["output"];
    EXPECT_EQ(output["kind"], "asio") << output.dump();
    EXPECT_EQ(output["name"], server.name());
    EXPECT_EQ(output["startChannel"], 2);
    EXPECT_EQ(output["mono"], false);
}

} // namespace
} // namespace clickthrough
