// The sampler clicked through in the running player while a JACK server runs: the output choice's list in the popup
// window offers the default device and the server's mono channels and channel pairs; each choice closes the list,
// names the output on the strip's button and is stored. The keypad plays the pads, heard on the server, from the
// program's other windows too.

#include "audio/engine/jack/jack_fixture.h"
#include "clickthrough.h"
#include "support/wait.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace clickthrough {
namespace {

class SamplerOutputJack : public ClickThrough {
protected:
    // The entry nearest below the heading in the popup (every server lists the same channel entries). The list
    // scrolls: with other servers running (another program's) the server's part may lie below the list's lower
    // edge, and the wheel over the list brings it up. A busy program draws the turned wheel late, so each turn is
    // waited for until the list has moved (or for a while), and a list that went past the heading is turned back.
    std::optional<Text> below(const std::string& heading, const std::string& entry) {
        const std::optional<Text> top = steadyText("Výstup samplera (hraje současně s playlisty)", "popup");
        if (!top) return std::nullopt;
        pointAt(top->cx(), top->y1 + 80);
        std::optional<Text> found;
        bool headingSeen = false;
        std::vector<int> lastPlaces;
        auto turnedAt = std::chrono::steady_clock::time_point();
        Poll(
            [&] {
                const Screen s = screen();
                const std::vector<Text> h = s.find(heading, "popup");
                const std::vector<Text> entries = s.find(entry, "popup");
                if (!h.empty())
                    for (const Text& t : entries)
                        if (t.y0 >= h.front().y1 && (!found || t.y0 < found->y0)) found = t;
                if (found) return true;
                std::vector<int> places;
                for (const Text& t : entries)
                    places.push_back(t.y0);
                for (const Text& t : h)
                    places.push_back(-t.y0);
                const auto now = std::chrono::steady_clock::now();
                if (places == lastPlaces && now - turnedAt < std::chrono::milliseconds(1500)) return false;
                lastPlaces = places;
                // Down until the heading shows; once it has shown and gone again, the list went past it: back up.
                const bool up = h.empty() && headingSeen;
                headingSeen = headingSeen || !h.empty();
                const int button = up ? 4 : 5;
                x11_->setButton(button, true);
                x11_->setButton(button, false);
                turnedAt = now;
                return false;
            },
            20000);
        if (!found) ADD_FAILURE() << "no '" << entry << "' under '" << heading << "':\n" << screen().describe();
        return found;
    }
    bool clickBelow(const std::string& heading, const std::string& entry) {
        const std::optional<Text> t = below(heading, entry);
        // Where it came to rest once the list stopped scrolling.
        const std::optional<Text> steady = t ? below(heading, entry) : std::nullopt;
        return steady && clickAt(steady->cx(), steady->cy());
    }
};

TEST_F(SamplerOutputJack, TheOutputListRoutesTheSamplerToAServersChannels) {
    jacktest::JackServer server("sampler");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    const std::string gong = tone("gong.wav", 3, 660);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}},
                  "\"sampler\": {\"visible\": true, \"pads\": [{\"path\": \"" + gong + "\", \"label\": \"Gong\"}]}");
    ASSERT_TRUE(start());
    const std::string heading = "Výstup samplera (hraje současně s playlisty)";
    const std::string driver = "JACK: " + server.name();
    ASSERT_TRUE(clickText("Výstup: Výchozí zařízení", "hlavni"));
    ASSERT_TRUE(dialogStays(heading, 500));
    ASSERT_TRUE(clickText("Výchozí zařízení", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));

    ASSERT_TRUE(clickText("Výstup: Výchozí zařízení", "hlavni"));
    ASSERT_TRUE(below(driver, "Out 1 / Out 2")) << "the running server is not offered";
    ASSERT_TRUE(clickBelow(driver, "Out 2 (mono)"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitText("Výstup: " + driver + " / Out 2 mono", "hlavni"));

    ASSERT_TRUE(clickText("Výstup: " + driver + " / Out 2 mono", "hlavni"));
    ASSERT_TRUE(clickBelow(driver, "Out 3 / Out 4"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitText("Výstup: " + driver + " / Out 3+", "hlavni"));
    EXPECT_EQ(quit(), 0);
    const nlohmann::json sampler = state()["sampler"];
    EXPECT_EQ(sampler["outputKind"], "asio") << sampler.dump().substr(0, 400);
    EXPECT_EQ(sampler["outputName"], server.name());
    EXPECT_EQ(sampler["outputStartChannel"], 2);
    EXPECT_EQ(sampler["outputMono"], false);
}

// The pads answer the keypad from whichever of the program's windows has the keyboard: the detached playlist window
// and the lighting window, keys sent in one burst. Pads 4 and 5 hold constant levels (0.1 and 0.2), so the level the
// server hears on the sampler's channel says which pads play: both after KP_4 KP_5, none after the stop key (the
// keypad's decimal key), pad 5 alone after KP_5 in the lighting window. The set-up comes from the last good copy, as
// state.json is cut inside its sampler: the pads are those of the copy, and the save at the end keeps them in the
// active bank.
TEST_F(SamplerOutputJack, TheKeypadPlaysPadsFromTheDetachedPlaylistAndTheLightingWindow) {
    jacktest::JackServer server("padkeys");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    const std::string low = ffmpeg("low.wav", {"-f", "lavfi", "-i", "aevalsrc=0.1|0.1:s=48000:d=120"});
    const std::string high = ffmpeg("high.wav", {"-f", "lavfi", "-i", "aevalsrc=0.2|0.2:s=48000:d=120"});
    const nlohmann::json sampler{{"visible", true},
                                 {"outputKind", "asio"},
                                 {"outputName", server.name()},
                                 {"outputStartChannel", 0},
                                 {"outputMono", false},
                                 {"pads", nlohmann::json::array({nlohmann::json::object(),
                                                                 nlohmann::json::object(),
                                                                 nlohmann::json::object(),
                                                                 {{"path", low}, {"label", "Nizky"}},
                                                                 {{"path", high}, {"label", "Vysoky"}}})}};
    playlistState({{"Sal", {tone("prvni.wav", 5)}}},
                  "\"sampler\": " + sampler.dump() +
                      ", \"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                      "\"playlist\": {\"x\": 100, \"y\": 500, \"w\": 800, \"h\": 300}}");
    const std::string stored = testsupport::ReadFile(statePath());
    testsupport::WriteFile(statePath().string() + ".last-good", stored);
    testsupport::WriteFile(statePath(), stored.substr(0, stored.find("Nizky")));
    ASSERT_TRUE(start());
    // The user reads the notice and closes it.
    const std::optional<Text> notice = waitTextStarting("Soubor se stavem přehrávače (state.json) nešel přečíst. "
                                                        "Playlisty a nastavení jsou načtené z poslední dobré kopie");
    ASSERT_TRUE(notice) << screen().describe() << log();
    ASSERT_TRUE(clickText("OK", notice->window));
    ASSERT_TRUE(waitTextGone(notice->text, notice->window));
    // A pad plays once its sound is loaded (decoded whole; on a busy machine that takes a moment after its name shows):
    // until then a press does nothing, and the pad says so when pointed at.
    ASSERT_TRUE(padLoaded("Nizky", 4)) << log();
    ASSERT_TRUE(padLoaded("Vysoky", 5)) << log();
    jacktest::Recorder listener;
    ASSERT_TRUE(listener.open(server.name()));
    ASSERT_TRUE(testsupport::WaitFor([&] { return listener.listenTo("ulvo"); }, 15000)) << log();
    const auto hears = [&](float level) {
        return testsupport::WaitFor(
            [&] { return std::fabs(listener.last(0) - level) < 0.01f && std::fabs(listener.last(1) - level) < 0.01f; },
            15000);
    };
    ASSERT_TRUE(hears(0.0f));

    ASSERT_TRUE(waitText("prvni.wav", "playlist")) << screen().describe();
    ASSERT_TRUE(raiseWindow("playlist"));
    ASSERT_TRUE(keyBurst({"KP_4", "KP_5"}));
    EXPECT_TRUE(hears(0.3f)) << "from the detached playlist window the keypad played " << listener.last(0);
    ASSERT_TRUE(keyBurst({"KP_Decimal"}));
    EXPECT_TRUE(hears(0.0f)) << "the stop key left " << listener.last(0);

    // The lighting window, opened with its shortcut from the playlist window.
    ASSERT_TRUE(key("l", {"ctrl", "shift"}));
    ASSERT_TRUE(waitWindow("Ulvo — Osvětlovač")) << screen().describe();
    ASSERT_TRUE(raiseWindow("Ulvo — Osvětlovač"));
    ASSERT_TRUE(keyBurst({"KP_5"}));
    EXPECT_TRUE(hears(0.2f)) << "from the lighting window the keypad played " << listener.last(0);
    ASSERT_TRUE(keyBurst({"KP_Decimal"}));
    EXPECT_TRUE(hears(0.0f)) << "the stop key left " << listener.last(0);

    EXPECT_EQ(quit(), 0);
    // The listener leaves after the program's client (see WaitForOtherClientsToGo).
    EXPECT_TRUE(listener.waitForOthersToGo(20000));
    const nlohmann::json saved = state()["sampler"];
    ASSERT_EQ(saved["banks"].size(), 1u) << saved.dump().substr(0, 600);
    EXPECT_EQ(saved.value("activeBank", -1), 0);
    EXPECT_EQ(saved["banks"][0]["pads"][3].value("path", ""), low);
    EXPECT_EQ(saved["banks"][0]["pads"][4].value("path", ""), high);
}

} // namespace
} // namespace clickthrough
