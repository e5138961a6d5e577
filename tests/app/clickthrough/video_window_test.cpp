// The video window's menu clicked through in the running player: the window opened from the track menu, its right
// click menu keeps it above the other windows (a setting that is stored) and closes it.

#include "clickthrough.h"

namespace clickthrough {
namespace {

class VideoWindow : public ClickThrough {};

TEST_F(VideoWindow, ItsMenuKeepsItOnTopAndClosesIt) {
    playlistState({{"Sal", {tone("prvni.wav", 10)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("prvni.wav", "Otevřít okno s obrazem"));
    ASSERT_TRUE(clickText("Otevřít okno s obrazem", "popup"));
    std::optional<Window> video = waitWindow("obraz");
    ASSERT_TRUE(video) << screen().describe();
    // Its menu, a right click anywhere in the picture.
    auto openVideoMenu = [&](const std::string& entry) {
        video = waitWindow("obraz");
        return video && clickAt(video->x + video->width / 2, video->y + video->height / 2, 3) &&
               waitText(entry, "obraz").has_value();
    };
    ASSERT_TRUE(openVideoMenu("Vždy navrchu"));
    ASSERT_TRUE(clickText("Vždy navrchu", "obraz"));
    EXPECT_TRUE(waitTextGone("Vždy navrchu", "obraz"));
    ASSERT_TRUE(openVideoMenu("Zavřít obraz"));
    ASSERT_TRUE(clickText("Zavřít obraz", "obraz"));
    EXPECT_TRUE(waitWindowGone("obraz"));
    EXPECT_TRUE(running());
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["windowGeom"]["videoAlwaysOnTop"], true);
}

} // namespace
} // namespace clickthrough
