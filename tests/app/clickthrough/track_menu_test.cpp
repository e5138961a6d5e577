// The track table's context menu, clicked through in the running player: a right click on a row, an entry, and
// what the user then sees (a dialog that stays and takes typing, a file renamed, a track loaded or copied).

#include "clickthrough.h"

#include <cstdlib>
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

// The dialogs the menu turns into stay until they are answered, and the keyboard is theirs.
TEST_F(TrackMenu, RenameFileDialogStaysAndRenamesTheFileToTheTypedName) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Přejmenovat soubor..."));
    ASSERT_TRUE(clickText("Přejmenovat soubor...", "popup"));
    ASSERT_TRUE(dialogStays("Nový název souboru (včetně přípony)"));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("nova.wav"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitText("nova.wav", "hlavni"));
    EXPECT_TRUE(std::filesystem::exists(media() / "nova.wav"));
    EXPECT_FALSE(std::filesystem::exists(media() / "druha.wav"));
}

TEST_F(TrackMenu, RenumberDialogStaysAndPadsTheNumbers) {
    playlistState({{"Sal", {tone("1 a.wav", 5), tone("10 b.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("1 a.wav", "Sjednotit číslování názvů (celý playlist)..."));
    ASSERT_TRUE(clickText("Sjednotit číslování názvů (celý playlist)...", "popup"));
    ASSERT_TRUE(dialogStays("Sjednotit číslování názvů souborů"));
    EXPECT_TRUE(waitText("01 a.wav", "popup"));
    ASSERT_TRUE(clickText("Přejmenovat vybrané", "popup"));
    EXPECT_TRUE(waitText("01 a.wav", "hlavni"));
    EXPECT_TRUE(std::filesystem::exists(media() / "01 a.wav"));
    EXPECT_TRUE(std::filesystem::exists(media() / "10 b.wav"));
}

TEST_F(TrackMenu, BulkSettingsDialogStaysAndSetsTheTypedStart) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Start, konec a fady..."));
    ASSERT_TRUE(clickText("Start, konec a fady...", "popup"));
    ASSERT_TRUE(dialogStays("Nastaví se jen zaškrtnuté položky."));
    ASSERT_TRUE(clickText("Start skladby", "popup"));
    // The start's fields read minutes ":" seconds "," hundredths; the seconds field is the first "0" right of the
    // first colon.
    ASSERT_TRUE(waitText(":", "popup"));
    const std::optional<Text> colon = screen().find(":", "popup").front();
    std::optional<Text> seconds;
    for (const Text& t : screen().find("0", "popup"))
        if (std::abs(t.cy() - colon->cy()) < 4 && t.x0 > colon->x1 && (!seconds || t.x0 < seconds->x0)) seconds = t;
    ASSERT_TRUE(seconds) << screen().describe();
    ASSERT_TRUE(clickAt(seconds->cx(), seconds->cy()));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("7"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(clickText("Použít", "popup"));
    EXPECT_TRUE(waitWindowGone("popup")) << "the dialog closes once its settings are applied";
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    EXPECT_EQ(tracks[1].value("startOffset", -1.0), 7.0) << tracks.dump();
    EXPECT_FALSE(tracks[0].contains("startOffset")) << tracks.dump();
}

TEST_F(TrackMenu, DeleteConfirmationStaysAndRemovesTheRowWhenConfirmed) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Odstranit"));
    ASSERT_TRUE(clickText("Odstranit", "popup"));
    ASSERT_TRUE(dialogStays("Ano, odstranit"));
    ASSERT_TRUE(clickText("Ano, odstranit", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitTextGone("druha.wav", "hlavni"));
    EXPECT_TRUE(std::filesystem::exists(media() / "druha.wav")) << "only the row goes, never the file";
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["tracks"].size(), 1u);
}

} // namespace
} // namespace clickthrough
