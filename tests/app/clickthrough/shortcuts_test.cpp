// Keyboard shortcuts typed into the running player: each chord does its own action and nothing else.

#include "clickthrough.h"

#include <chrono>
#include <thread>

namespace clickthrough {
namespace {

using nlohmann::json;

// L alone switches the loop region of the playing track; Ctrl+Shift+L opens the lighting window and leaves the loop
// region as it was.
TEST_F(ClickThrough, CtrlShiftLOpensTheLightingWindowAndLeavesTheLoopRegion) {
    // The track has a loop region, switched off.
    writeState("{\"version\": 1, \"selected\": 0, \"playlists\": [{\"name\": \"Sal\", \"tracks\": [{\"path\": " +
               json(tone("prvni.wav")).dump() +
               ", \"loopStart\": 20.0, \"loopEnd\": 25.0, \"loopEnabled\": false}]}]}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(key("space"));
    // Playing: the top bar shows the time left of the 30 s track (" / -0:29" and on).
    bool playing = false;
    for (int i = 0; i < 400 && !playing; ++i) {
        for (const Text& t : screen().texts)
            playing = playing || (t.in("hlavni") && t.text.rfind("/ -0:2", 0) == 0);
        if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(playing) << screen().describe();
    ASSERT_TRUE(key("l"));
    ASSERT_TRUE(key("l", {"ctrl", "shift"}));
    const std::optional<Window> lighting = waitWindow("Ulvo — Osvětlovač");
    ASSERT_TRUE(lighting) << screen().describe();
    // The lighting window closed first, with the window manager's close button; then closing the main window while
    // the track plays asks first (a Space typed here could reach the lighting window as it opens instead of
    // pausing), and the question is answered.
    ASSERT_TRUE(x11_->requestClose(lighting->xid));
    ASSERT_TRUE(waitWindowGone("Ulvo — Osvětlovač"));
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main && x11_->requestClose(main->xid));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), 1u) << state().dump();
    EXPECT_EQ(tracks[0].value("loopEnabled", false), true) << "the chord switched the loop region back off";
}

} // namespace
} // namespace clickthrough
