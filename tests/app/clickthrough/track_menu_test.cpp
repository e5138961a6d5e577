// The track table's context menu, clicked through in the running player: a right click on a row, an entry, and
// what the user then sees (a dialog that stays and takes typing, a file renamed, a track loaded or copied).

#include "clickthrough.h"

#include <filesystem>

namespace clickthrough {
namespace {

using nlohmann::json;

// The track menu with its entries in their places: the lines that stand in while the file's streams and subtitles
// are looked up are gone (the menu shrinks and moves when they go).
class TrackMenu : public ClickThrough {
protected:
    bool open(const std::string& row, const std::string& entry) {
        return openMenu(row, entry) && waitTextGone("Zvuková stopa — zjišťuje se…", "popup") &&
               waitTextGone("Titulky (zjišťuji…)", "popup");
    }
};

TEST_F(TrackMenu, LoadsTheClickedTrackWithoutPlayingIt) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Načíst soubor"));
    ASSERT_TRUE(clickText("Načíst soubor", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    // The player pane names the loaded track above the table, which names it too.
    EXPECT_TRUE(waitTextCount("druha.wav", "hlavni", 2)) << screen().describe();
    EXPECT_TRUE(waitTextCount("prvni.wav", "hlavni", 1)) << screen().describe();
    EXPECT_EQ(quit(), 0);
    const json s = state();
    EXPECT_EQ(s["playlists"][0]["current"], 1) << s["playlists"].dump();
}

TEST_F(TrackMenu, CopiesTheRowToAnotherPlaylist) {
    const std::string track = tone("druha.wav");
    playlistState({{"Sal", {tone("prvni.wav"), track}}, {"Bar", {}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Kopírovat vybrané do playlistu"));
    ASSERT_TRUE(hoverText("Kopírovat vybrané do playlistu", "popup", "Bar"));
    ASSERT_TRUE(clickText("Bar", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_EQ(quit(), 0);
    const json s = state();
    ASSERT_EQ(s["playlists"].size(), 2u) << s["playlists"].dump();
    ASSERT_EQ(s["playlists"][1]["tracks"].size(), 1u) << s["playlists"].dump();
    EXPECT_EQ(s["playlists"][1]["tracks"][0]["path"], track);
    EXPECT_EQ(s["playlists"][0]["tracks"].size(), 2u);
}

} // namespace
} // namespace clickthrough
