// The playlist tab's output submenu clicked through in the running player while a JACK server runs: the server's
// channels 3 and 4 chosen from "Výstupní zařízení", confirmed, the track played there (heard on those channels
// only), then the server's second channel alone, and the playlist's route stored as the user set it.

#include "audio/engine/jack/jack_fixture.h"
#include "clickthrough.h"
#include "support/wait.h"

#include <cmath>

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
    // The program's client comes once the route is taken over; a listener on the server hears the played track on
    // channels 3 and 4 only.
    jacktest::Recorder listener;
    ASSERT_TRUE(listener.open(server.name()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return listener.listenTo("ulvo"); }, 15000)) << log();
    ASSERT_TRUE(clickText("prvni.wav", "hlavni"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return std::fabs(listener.last(2)) > 1e-4f && std::fabs(listener.last(3)) > 1e-4f; }, 15000))
        << log();
    for (int channel : {0, 1, 4, 5})
        EXPECT_EQ(listener.last(channel), 0.0f) << "channel " << channel + 1;

    // Again, now to a single channel: the server's row names the route it has, "< Zpět" leads back to the devices,
    // and the row again to the channels.
    ASSERT_TRUE(openMenu("Sal", "Výstupní zařízení"));
    ASSERT_TRUE(hoverText("Výstupní zařízení", "popup", "Výchozí zařízení"));
    std::optional<Text> routed;
    ASSERT_TRUE(Poll(
        [&] {
            for (const Text& t : screen().texts)
                if (t.window == "popup" && t.text.rfind("JACK: " + server.name(), 0) == 0 &&
                    t.text.find("(Out 3+)") != std::string::npos)
                    routed = t;
            return routed.has_value();
        },
        10000))
        << screen().describe();
    ASSERT_TRUE(clickText(routed->text, "popup"));
    ASSERT_TRUE(clickText("< Zpět", "popup"));
    ASSERT_TRUE(waitText("Výchozí zařízení", "popup"));
    ASSERT_TRUE(clickText(routed->text, "popup"));
    ASSERT_TRUE(waitText("Out 2", "popup", 20000)) << screen().describe();
    ASSERT_TRUE(clickText("Out 2", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    ASSERT_TRUE(waitText("Playlist \"Sal\" bude hrát na: JACK: " + server.name() + " (Out 2 mono)", "hlavni"))
        << screen().describe();
    ASSERT_TRUE(clickText("Ano, přepnout", "hlavni"));
    EXPECT_TRUE(waitTextGone("Ano, přepnout", "hlavni"));
    // Ending while the track plays asks first; the user answers "Ukončit".
    quit(std::chrono::milliseconds(0));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
    // The listener leaves after the program's client: closing a JACK client while the server tells it of another
    // client's end can hang both.
    EXPECT_TRUE(listener.waitForOthersToGo(20000));
    const nlohmann::json output = state()["playlists"][0]["output"];
    EXPECT_EQ(output["kind"], "asio") << output.dump();
    EXPECT_EQ(output["name"], server.name());
    EXPECT_EQ(output["startChannel"], 1);
    EXPECT_EQ(output["mono"], true);
}

} // namespace
} // namespace clickthrough
