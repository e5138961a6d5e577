// The skinned player in the main window: what a skin's elements show while a track plays.

#include "clickthrough.h"

namespace clickthrough {
namespace {

class SkinPlayer : public ClickThrough {};

// A skin's waveform: the part of the track already played in orange, the rest in grey, and the orange part grows as
// the track goes on.
TEST_F(SkinPlayer, TheWaveformShowsThePlayedPartInOrangeAndTheRestInGrey) {
    const std::string skin = (media() / "vlna.json").string();
    testsupport::WriteFile(skin, R"({"name": "vlna", "elements": [
                                      {"type": "waveform", "x": 0, "y": 0, "w": 400, "h": 80}]})");
    // The main window fits the screen, so that its picture can be read whole.
    playlistState(
        {{"Sal", {tone("prvni.wav", 12)}}},
        R"("windowGeom": {"main": {"x": 10, "y": 10, "w": 900, "h": 560}}, "useSkinPlayer": true, "activeSkinPath": )" +
            nlohmann::json(skin).dump());
    ASSERT_TRUE(start());
    ASSERT_TRUE(steadyText("prvni.wav", "hlavni"));
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main);
    const unsigned long xid = main->xid;
    ASSERT_TRUE(key("space"));

    const auto orange = [&] { return colourBox(xid, 242, 155, 56, 12); };
    const auto grey = [&] { return colourBox(xid, 90, 96, 110, 12); };
    std::optional<Box> played, rest;
    ASSERT_TRUE(Poll(
        [&] {
            played = orange();
            rest = grey();
            return played && rest && played->width() >= 4 && rest->x1 > played->x1;
        },
        20000))
        << "no orange played part beside a grey rest";
    EXPECT_LE(played->height(), 80);
    const int reached = played->x1;
    EXPECT_TRUE(Poll(
        [&] {
            const std::optional<Box> now = orange();
            return now && now->x1 >= reached + 10;
        },
        10000))
        << "the played part does not grow";
    // The track plays to its end (a player still playing asks before it quits).
    EXPECT_TRUE(Poll([&] { return log().find("'Sal': STOP") != std::string::npos; }, 20000));
    EXPECT_EQ(quit(), 0);
}

} // namespace
} // namespace clickthrough
