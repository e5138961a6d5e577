// The playlist area in a window of its own, under a window manager: dragged out of the main window by its handle
// it follows the pointer and stays where it is let go, dragged back under the main window it docks, and a window
// stored as detached comes back detached and stays so.

#include "clickthrough.h"

namespace clickthrough {
namespace {

class DetachedPlaylist : public ClickThrough {};

TEST_F(DetachedPlaylist, DraggedOutItFollowsThePointerStaysWhereLetGoAndDocksWhenDraggedBack) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    const std::optional<Text> handle = steadyText("##detach_handle", "hlavni");
    ASSERT_TRUE(handle);
    ASSERT_TRUE(drag(handle->cx(), handle->cy(), handle->cx(), handle->cy() + 260));
    const std::optional<Window> detached = waitWindow("playlist");
    ASSERT_TRUE(detached) << screen().describe();
    EXPECT_TRUE(waitText("druha.wav", "playlist"));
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
