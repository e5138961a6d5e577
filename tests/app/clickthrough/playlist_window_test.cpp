// The playlist area in a window of its own, under a window manager: dragged out of the main window by its handle
// it follows the pointer and stays where it is let go, dragged back under the main window it docks, and a window
// stored as detached comes back detached and stays so.

#include "clickthrough.h"

#include <algorithm>
#include <cstdlib>

namespace clickthrough {
namespace {

class DetachedPlaylist : public ClickThrough {};

// The share of the window's pixels that are black: the program's colours never are, so these are parts of the window
// no frame of it was shown in (a picture made for another size, copied where it does not belong). 1 when the
// window cannot be read.
double BlackShare(testsupport::X11Display& x11, unsigned long xid) {
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = x11.grab(xid, w, h);
    if (rgb.empty() || w <= 0 || h <= 0) return 1.0;
    size_t black = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        black += rgb[i] <= 4 && rgb[i + 1] <= 4 && rgb[i + 2] <= 4;
    return static_cast<double>(black) / (static_cast<double>(w) * h);
}

TEST_F(DetachedPlaylist, DraggedOutItFollowsThePointerStaysWhereLetGoAndDocksWhenDraggedBack) {
    // A remembered height that keeps the dropped window on the screen, where its pixels can be read.
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}},
                  "\"windowGeom\": {\"playlistDetached\": false, \"playlistVisible\": true, "
                  "\"playlist\": {\"x\": 100, \"y\": 400, \"w\": 900, \"h\": 200}}");
    ASSERT_TRUE(start());
    const std::optional<Text> handle = steadyText("##detach_handle", "hlavni");
    ASSERT_TRUE(handle);
    ASSERT_TRUE(drag(handle->cx(), handle->cy(), handle->cx(), handle->cy() + 260));
    const std::optional<Window> detached = waitWindow("playlist");
    ASSERT_TRUE(detached) << screen().describe();
    EXPECT_TRUE(waitText("druha.wav", "playlist"));
    // Drawn whole at its size from its first frames on, not only once it is moved by hand.
    EXPECT_TRUE(Poll([&] { return BlackShare(*x11_, detached->xid) < 0.01; }, 3000))
        << "black blocks in the new window: " << BlackShare(*x11_, detached->xid) * 100 << " % of it";
    EXPECT_TRUE(staysOpen("playlist", 1500)) << "the detached window docked again";
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main);
    const std::optional<Window> dropped = waitWindow("playlist");
    ASSERT_TRUE(dropped);
    // Let go 260 pixels below where the drag began: the window's top is well below the (now short) main window.
    EXPECT_GT(dropped->y, main->y + main->height + 150) << "the window did not follow the pointer";

    // Back by its title bar until its top meets the main window's bottom.
    const int grabX = dropped->x + 80, grabY = dropped->y - 8;
    ASSERT_TRUE(drag(grabX, grabY, grabX, grabY - (dropped->y - (main->y + main->height)) + 10));
    EXPECT_TRUE(waitWindowGone("playlist")) << "dragged back under the main window, it stayed detached";
    EXPECT_TRUE(waitText("druha.wav", "hlavni"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["windowGeom"]["playlistDetached"], false);
}

TEST_F(DetachedPlaylist, AStoredDetachedWindowComesBackDetachedAndStaysSoThroughAnAutosave) {
    playlistState({{"Sal", {tone("prvni.wav")}}},
                  "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                  "\"playlist\": {\"x\": 100, \"y\": 400, \"w\": 900, \"h\": 300}}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitWindow("playlist")) << screen().describe();
    EXPECT_TRUE(waitText("prvni.wav", "playlist"));
    EXPECT_TRUE(staysOpen("playlist", 2000)) << "the restored window docked";
    // The program's own save (ours has no settings beyond the playlist and the window places).
    ASSERT_TRUE(waitState([](const nlohmann::json& s) { return s.contains("tabFontSize"); })) << "no autosave came";
    EXPECT_EQ(state()["windowGeom"]["playlistDetached"], true);
    EXPECT_TRUE(staysOpen("playlist", 200));
}

// Started again with the playlist detached, a main window height stored from another layout and the sampler strip
// shown: the program shortens its window for the detached layout while the window manager still holds it to the
// old minimum. What it draws must still fill the window the X server has, and a click must land on the control
// under the pointer.
TEST_F(DetachedPlaylist, AStoredDetachedLayoutWithTheSamplerDrawsWhereTheWindowIsAndTakesClicksThere) {
    const std::string gong = tone("gong.wav", 20, 660);
    playlistState({{"Sal", {tone("prvni.wav")}}},
                  "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                  "\"main\": {\"x\": 60, \"y\": 40, \"w\": 1100, \"h\": 451}}, "
                  "\"sampler\": {\"visible\": true, \"pads\": [{\"path\": " +
                      nlohmann::json(gong).dump() + ", \"label\": \"Gong\", \"group\": 0}]}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitWindow("playlist")) << screen().describe();
    // steadyText also waits until the X window is where and as large as the program says it drew it.
    const std::optional<Text> pad = steadyText("Gong", "hlavni");
    ASSERT_TRUE(pad) << screen().describe();
    // Everything drawn lies inside the window the server has, the lowest line close to its bottom, once the layout
    // has come to the window's size: one made for a smaller window would leave a band below it (or draw it shifted
    // down under a band above) for good.
    int x = 0, y = 0, width = 0, height = 0, lowest = 0;
    Screen drawn;
    const bool filled = Poll(
        [&] {
            drawn = screen();
            const Window* w = drawn.window("hlavni");
            if (!w || !x11_->geometry(w->xid, x, y, width, height) || w->width != width || w->height != height)
                return false;
            lowest = 0;
            for (const Text& t : drawn.texts)
                if (t.xid == w->xid) lowest = std::max(lowest, t.y1);
            return lowest > y + height - 80;
        },
        5000);
    const Window* w = drawn.window("hlavni");
    ASSERT_TRUE(w) << drawn.describe();
    EXPECT_EQ(w->height, height) << "drawn for " << w->width << "x" << w->height << ", the X window is "
                                 << geometryText(w->xid);
    EXPECT_EQ(w->width, width);
    for (const Text& t : drawn.texts)
        if (t.xid == w->xid) {
            EXPECT_GE(t.y0, y) << t.text;
            EXPECT_LE(t.y1, y + height) << t.text;
        }
    EXPECT_TRUE(filled) << "nothing drawn in the window's lowest part (the lowest line ends at " << lowest
                        << ", the window at " << y + height << "):\n"
                        << drawn.describe();

    // A click on the pad plays it: its group's editor lists it as playing.
    ASSERT_TRUE(clickAt(pad->cx(), pad->cy()));
    const std::optional<Text> groups = steadyText("Skupiny:", "hlavni");
    ASSERT_TRUE(groups);
    std::optional<Text> square; // the first group's square, right of the label
    for (const Text& t : screen().find("1", "hlavni"))
        if (std::abs(t.cy() - groups->cy()) <= 6 && t.x0 > groups->x1 && (!square || t.x0 < square->x0)) square = t;
    ASSERT_TRUE(square) << screen().describe();
    ASSERT_TRUE(clickAt(square->cx(), square->cy()));
    EXPECT_TRUE(waitText("Num1  Gong  <", "popup")) << "the click on the pad did not start it";
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitWindowGone("popup"));
    // A button at the strip's top hides it.
    ASSERT_TRUE(clickText("Skrýt", "hlavni"));
    EXPECT_TRUE(waitTextGone("Skupiny:", "hlavni")) << "the click on the hide button did nothing";
}

// "Exportovat playlist…" from the detached window's tab menu: the desktop's file chooser comes up in front of every
// window with the keyboard, takes the typed name and the playlist is written there.
TEST_F(DetachedPlaylist, TheExportChooserFromItsTabMenuComesInFrontWithTheKeyboard) {
    playlistState({{"Sal", {tone("prvni.wav")}}},
                  "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                  "\"playlist\": {\"x\": 100, \"y\": 400, \"w\": 900, \"h\": 300}}");
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitWindow("playlist")) << screen().describe();
    ASSERT_TRUE(raiseWindow("hlavni"));
    ASSERT_TRUE(clickText("Sal", "playlist", 3));
    ASSERT_TRUE(waitText("Exportovat playlist…", "popup")) << screen().describe();
    ASSERT_TRUE(clickText("Exportovat playlist…", "popup"));
    const unsigned long chooser = waitForFileDialog();
    ASSERT_NE(chooser, 0u) << "no file chooser came";
    EXPECT_TRUE(waitInFront(chooser)) << "the chooser is not in front with the keyboard";
    const std::filesystem::path target = media().path() / "export.ulvoplaylist";
    ASSERT_TRUE(answerFileDialog(target.string()));
    EXPECT_TRUE(Poll([&] { return std::filesystem::exists(target); }, 10000)) << "nothing was written";
    EXPECT_EQ(quit(), 0);
}

// As xdotool or a hurried hand drags: pressed, moved and let go between two of the program's frames.
TEST_F(DetachedPlaylist, AQuickDragOutDetachesItForGood) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    const std::optional<Text> handle = steadyText("##detach_handle", "hlavni");
    ASSERT_TRUE(handle);
    ASSERT_TRUE(x11_->movePointer(handle->cx(), handle->cy()));
    ASSERT_TRUE(x11_->setButton(1, true));
    ASSERT_TRUE(x11_->movePointer(handle->cx(), handle->cy() + 100));
    ASSERT_TRUE(x11_->movePointer(handle->cx(), handle->cy() + 260));
    ASSERT_TRUE(x11_->setButton(1, false));
    EXPECT_TRUE(waitWindow("playlist")) << screen().describe();
    EXPECT_TRUE(staysOpen("playlist", 1500)) << "the detached window docked again";
}

} // namespace
} // namespace clickthrough
