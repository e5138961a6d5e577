// The track table's context menu, clicked through in the running player: a right click on a row, an entry, and
// what the user then sees (a dialog that stays and takes typing, a file renamed, a track loaded or copied).

#include "clickthrough.h"
#include "net/emby/emby_login_store.h"
#include "platform/fake_file_manager.h"
#include "platform/file_transfer.h"
#include "platform/private_bus.h"
#include "platform/show_in_folder.h"
#include "support/emby_test_server.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace clickthrough {
namespace {

using nlohmann::json;

// The lines of the track menu that stand in while something is looked up: the file's audio streams and subtitles,
// whether an ffmpeg program is there.
const char* const kLookupLines[] = {"Zvuková stopa — zjišťuje se…", "Titulky (zjišťuji…)",
                                    "Externí ffmpeg dekodér — zjišťuje se…"};

// The track menu with its entries in their places: the lines that stand in while something is looked up are gone
// (the entries below them move up when they go).
class TrackMenu : public ClickThrough {
protected:
    bool open(const std::string& row, const std::string& entry) { return openMenu(row, entry) && lookedUp(); }
    // Waits until the open menu shows none of the lines that stand in while something is looked up.
    bool lookedUp() {
        for (const char* line : kLookupLines)
            if (!waitTextGone(line, "popup")) {
                ADD_FAILURE() << "'" << line << "' stayed; on screen:\n" << screen().describe();
                return false;
            }
        return true;
    }
    // The stored state of one playlist "Sal" holding the tracks as stored (a path and the keys a track keeps),
    // and of an empty playlist for each further name.
    void storeTracks(const json& tracks, const std::vector<std::string>& others = {}) {
        json playlists = json::array({{{"name", "Sal"}, {"tracks", tracks}}});
        for (const std::string& name : others)
            playlists.push_back({{"name", name}, {"tracks", json::array()}});
        writeState(json{{"version", 1}, {"selected", 0}, {"playlists", playlists}}.dump());
    }
    // Selects the rows as a user does: a click on the first, a Ctrl+click on each further one.
    bool select(const std::vector<std::string>& rows) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (!clickText(rows[i], "hlavni", 1, i ? std::vector<std::string>{"ctrl"} : std::vector<std::string>{}))
                return false;
        return true;
    }
    // The text in the window is drawn above the other (their rows in that order).
    bool above(const std::string& upper, const std::string& lower, const std::string& window) {
        return Poll(
            [&] {
                const Screen s = screen();
                const auto a = s.find(upper, window), b = s.find(lower, window);
                return a.size() == 1 && b.size() == 1 && a[0].cy() < b[0].cy();
            },
            5000);
    }
    // The popup window still shows the entry a while later, and none of the texts it would show had the entry acted.
    bool staysWithout(const std::string& entry, const std::vector<std::string>& absent) {
        return !Poll(
            [&] {
                const Screen s = screen();
                if (s.find(entry, "popup").empty()) return true;
                for (const std::string& text : absent)
                    if (!s.find(text, "popup").empty()) return true;
                return false;
            },
            1000);
    }
    // Signed in to the server from the saved sign-in, with one playlist "Sal" holding the server's film "Pelisky" at
    // the server's address (a path on it), stored by the run before: started, and the film's address renewed.
    bool startWithServersFilm(const testsupport::EmbyTestServer& server, const std::string& address, double length) {
        if (!net::SaveEmbyLogin(testsupport::EmbyTestServer::kToken, testsupport::EmbyTestServer::kUserId,
                                server.baseUrl())) {
            ADD_FAILURE() << "the sign-in was not saved";
            return false;
        }
        const json film = {{"path", server.baseUrl() + address},
                           {"stream", true},
                           {"streamSource", "EMBY"},
                           {"streamItemId", "film1"},
                           {"streamLive", false},
                           {"title", "Pelisky"},
                           {"length", length}};
        writeState(json{{"version", 1},
                        {"selected", 0},
                        {"embyServerUrl", server.baseUrl()},
                        {"embyUserName", testsupport::EmbyTestServer::kUserName},
                        {"embyMaxBitrateKbps", 8000},
                        {"playlists", json::array({{{"name", "Sal"}, {"tracks", json::array({film})}}})}}
                       .dump());
        if (!start()) return false;
        if (!Poll([&] { return log().find("emby: stopy toku zapsany") != std::string::npos; }, 15000)) {
            ADD_FAILURE() << "the film's address was not renewed:\n" << log();
            return false;
        }
        return true;
    }
};

TEST_F(TrackMenu, LoadsTheClickedTrackWithoutPlayingIt) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Načíst soubor"));
    EXPECT_TRUE(screen().find("Zvuková stopa", "popup").empty()) << "a file with one audio stream has no choice";
    ASSERT_TRUE(clickText("Načíst soubor", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    // The player pane names the loaded track above the table, which names it too.
    EXPECT_TRUE(waitTextCount("druha.wav", "hlavni", 2)) << screen().describe();
    EXPECT_TRUE(waitTextCount("prvni.wav", "hlavni", 1)) << screen().describe();
    EXPECT_EQ(quit(), 0);
    const json s = state();
    EXPECT_EQ(s["playlists"][0]["current"], 1) << s["playlists"].dump();
}

// The menu opens above its row (there is no room below it). The lines standing in while something is looked up go
// or turn into their entries a moment later, and the menu's window then shrinks to its entries: the entries above
// those lines stay where the user first saw them, so a click aimed at one lands on it whenever it comes.
TEST_F(TrackMenu, OpenedAboveItsRowItsEntriesStayWhereTheyShowedWhileItShrinks) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    const std::optional<Text> row = steadyText("druha.wav", "hlavni");
    ASSERT_TRUE(row);
    ASSERT_TRUE(clickAt(row->cx(), row->cy(), 3));
    // Every place the first entry was seen in, in readings where the menu's window is where the map says it was
    // drawn, until the window is as large as drawn and hugs its entries (less than a line below the lowest one),
    // with no lookup line left.
    std::vector<std::string> places;
    Window menu;
    const bool settled = Poll(
        [&] {
            const Screen s = screen();
            const Window* w = s.window("popup");
            const auto entry = s.find("Načíst soubor", "popup");
            int x = 0, y = 0, width = 0, height = 0;
            if (!w || entry.empty() || !x11_->geometry(w->xid, x, y, width, height) || x != w->x || y != w->y)
                return false;
            menu = *w;
            const Text& first = entry.back();
            const std::string place = std::to_string(first.x0) + "," + std::to_string(first.y0);
            if (places.empty() || places.back() != place) places.push_back(place);
            int lowest = 0;
            for (const Text& t : s.texts)
                if (t.in("popup")) lowest = std::max(lowest, t.y1);
            for (const char* line : kLookupLines)
                if (!s.find(line, "popup").empty()) return false;
            return width == w->width && height == w->height && w->y + w->height - lowest < first.y1 - first.y0;
        },
        15000);
    ASSERT_TRUE(settled) << "the menu did not come to fit its entries; on screen:\n" << screen().describe();
    EXPECT_LE(menu.y + menu.height, row->cy() + 1) << "the menu did not open above its row";
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.size(), 1u) << "'Načíst soubor' moved (left, top): " << testing::PrintToString(places);
    EXPECT_TRUE(textStays("Načíst soubor", "popup", 500));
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
// A file whose name holds a line break is drawn on its own row, one line high, the break shown as a mark; the file
// keeps its name.
TEST_F(TrackMenu, ANameWithALineBreakStaysOnItsOneRow) {
    const std::string odd = tone("nl\nname.wav", 5);
    playlistState({{"Sal", {odd, tone("druha.wav", 5), tone("treti.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(steadyText("treti.wav", "hlavni"));
    // The rows are the lowest texts of their names (the player pane above names the loaded track too).
    const auto row = [&](const std::string& name) {
        std::optional<Text> lowest;
        for (const Text& t : screen().find(name, "hlavni"))
            if (!lowest || t.y0 > lowest->y0) lowest = t;
        return lowest;
    };
    ASSERT_TRUE(waitText("nl↵name.wav", "hlavni")) << screen().describe();
    const std::optional<Text> first = row("nl↵name.wav"), second = row("druha.wav"), third = row("treti.wav");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->y1 - first->y0, second->y1 - second->y0) << "the name is drawn on more than one line";
    // Rows lie on fractional pixels: one may be drawn a pixel taller than the next.
    EXPECT_NEAR(second->y0 - first->y0, third->y0 - second->y0, 1) << "its row is not one row high";
    EXPECT_LE(first->y1, second->y0) << "the name spills into the row below";
    EXPECT_TRUE(screen().find("name.wav", "hlavni").empty()) << screen().describe();
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(std::filesystem::exists(odd));
    EXPECT_EQ(state()["playlists"][0]["tracks"][0].value("path", ""), odd);
}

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

// The rename dialog's field takes letters the keyboard layout lacks, typed as xdotool and on-screen keyboards type
// them (each bound to a spare key for a moment).
TEST_F(TrackMenu, RenameDialogTakesLettersOutsideTheLayoutWhole) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Přejmenovat soubor..."));
    ASSERT_TRUE(clickText("Přejmenovat soubor...", "popup"));
    ASSERT_TRUE(dialogStays("Nový název souboru (včetně přípony)"));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("Zvonění ěščř.wav"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitText("Zvonění ěščř.wav", "hlavni")) << screen().describe();
    EXPECT_TRUE(std::filesystem::exists(media() / "Zvonění ěščř.wav"));
}

TEST_F(TrackMenu, RenumberDialogStaysAndPadsTheNumbers) {
    // The first track is the one the player holds open, which keeps its name: it carries no number.
    playlistState({{"Sal", {tone("uvod.wav", 5), tone("1 a.wav", 5), tone("10 b.wav", 5)}}});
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

// With several rows selected, the entries for the selection act on all of them and on nothing else.
TEST_F(TrackMenu, SelectionIsCopiedAsFilesMarkedUnplayedAndGivenAFadeInOneGo) {
    std::vector<std::string> paths;
    json tracks = json::array();
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        paths.push_back(tone(name, 5));
        tracks.push_back({{"path", paths.back()}, {"played", true}});
    }
    storeTracks(tracks);
    ASSERT_TRUE(start());
    ASSERT_TRUE(select({"b.wav", "c.wav"}));

    // Another program pasting gets both files.
    ASSERT_TRUE(open("c.wav", "Kopírovat soubory (2)"));
    ASSERT_TRUE(clickText("Kopírovat soubory (2)", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    std::vector<std::string> pasted;
    EXPECT_TRUE(Poll(
        [&] {
            pasted = platform::ReadClipboardFiles();
            return pasted == std::vector<std::string>{paths[1], paths[2]};
        },
        5000))
        << "the clipboard holds " << json(pasted).dump();

    ASSERT_TRUE(open("c.wav", "Označit jako nepřehranou"));
    ASSERT_TRUE(clickText("Označit jako nepřehranou", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));

    ASSERT_TRUE(open("c.wav", "Start, konec a fady... (2)"));
    ASSERT_TRUE(clickText("Start, konec a fady... (2)", "popup"));
    ASSERT_TRUE(dialogStays("Hromadné nastavení: 2 vybraných skladeb"));
    ASSERT_TRUE(clickText("Fade-in (nabíhání)", "popup"));
    ASSERT_TRUE(clickText("Použít", "popup"));
    EXPECT_TRUE(waitWindowGone("popup")) << "the dialog closes once its settings are applied";

    EXPECT_EQ(quit(), 0);
    const json stored = state()["playlists"][0]["tracks"];
    ASSERT_EQ(stored.size(), 4u) << stored.dump();
    for (size_t row : {0u, 3u}) {
        EXPECT_TRUE(stored[row].value("played", false)) << "row " << row << " was not selected: " << stored.dump();
        EXPECT_FALSE(stored[row].contains("fadeInSec")) << "row " << row << ": " << stored.dump();
    }
    for (size_t row : {1u, 2u}) {
        EXPECT_FALSE(stored[row].value("played", false)) << "row " << row << ": " << stored.dump();
        EXPECT_EQ(stored[row].value("fadeInSec", 0.0), 1.0) << "row " << row << ": " << stored.dump();
    }
}

TEST_F(TrackMenu, SelectionIsCopiedToAnotherPlaylistAndDeletedTogether) {
    std::vector<std::string> paths;
    json tracks = json::array();
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        paths.push_back(tone(name, 5));
        tracks.push_back({{"path", paths.back()}});
    }
    storeTracks(tracks, {"Bar"});
    ASSERT_TRUE(start());
    ASSERT_TRUE(select({"b.wav", "c.wav"}));

    ASSERT_TRUE(open("c.wav", "Kopírovat vybrané do playlistu"));
    ASSERT_TRUE(hoverText("Kopírovat vybrané do playlistu", "popup", "Bar"));
    ASSERT_TRUE(clickText("Bar", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));

    // The menu of a row outside the selection: the file copy still names the selection, the copy to a playlist
    // takes the clicked row alone.
    ASSERT_TRUE(open("a.wav", "Kopírovat soubory (2)"));
    ASSERT_TRUE(hoverText("Kopírovat vybrané do playlistu", "popup", "Bar"));
    ASSERT_TRUE(clickText("Bar", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));

    ASSERT_TRUE(open("c.wav", "Odstranit"));
    ASSERT_TRUE(clickText("Odstranit", "popup"));
    ASSERT_TRUE(dialogStays("Odstranit 2 vybraných skladeb z playlistu?"));
    ASSERT_TRUE(clickText("Ano, odstranit", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitTextGone("b.wav", "hlavni"));
    EXPECT_TRUE(waitTextGone("c.wav", "hlavni"));
    EXPECT_TRUE(std::filesystem::exists(paths[1]) && std::filesystem::exists(paths[2])) << "the files stay";

    EXPECT_EQ(quit(), 0);
    const json playlists = state()["playlists"];
    ASSERT_EQ(playlists.size(), 2u) << playlists.dump();
    const auto pathsOf = [](const json& list) {
        std::vector<std::string> out;
        for (const json& t : list["tracks"])
            out.push_back(t.value("path", ""));
        return out;
    };
    EXPECT_EQ(pathsOf(playlists[0]), (std::vector<std::string>{paths[0], paths[3]})) << playlists.dump();
    EXPECT_EQ(pathsOf(playlists[1]), (std::vector<std::string>{paths[1], paths[2], paths[0]})) << playlists.dump();
}

TEST_F(TrackMenu, RenumberOfTheSelectionRenamesOnlyTheSelectedFiles) {
    playlistState({{"Sal", {tone("1 a.wav", 5), tone("2 b.wav", 5), tone("10 c.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(select({"2 b.wav", "10 c.wav"}));
    ASSERT_TRUE(open("10 c.wav", "Sjednotit číslování názvů..."));
    ASSERT_TRUE(clickText("Sjednotit číslování názvů...", "popup"));
    ASSERT_TRUE(dialogStays("Sjednotit číslování názvů souborů"));
    EXPECT_TRUE(waitText("02 b.wav", "popup"));
    EXPECT_TRUE(screen().find("1 a.wav", "popup").empty()) << "a row outside the selection is offered";
    ASSERT_TRUE(clickText("Přejmenovat vybrané", "popup"));
    EXPECT_TRUE(waitText("Přejmenováno 1 souborů.", "popup"));
    EXPECT_TRUE(waitText("02 b.wav", "hlavni"));
    for (const char* name : {"1 a.wav", "02 b.wav", "10 c.wav"})
        EXPECT_TRUE(std::filesystem::exists(media() / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(media() / "2 b.wav"));
}

// The file manager on the session bus shows the file selected in its folder and its properties; when none answers
// there, both open the file's folder with xdg-open (here a stand-in that notes what it was given).
TEST_F(TrackMenu, FileManagerShowsTheFileAndItsPropertiesAndXdgOpenStandsInForIt) {
    platformtest::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    auto manager = std::make_unique<platformtest::FakeFileManager>(bus.address());
    ASSERT_TRUE(manager->ok());
    testsupport::TempDir tools("ulvo-click-tools");
    const std::string opened = (tools / "opened").string();
    testsupport::WriteFile(tools / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened + ".tmp'\nmv '" +
                                                   opened + ".tmp' '" + opened + "'\n");
    chmod((tools / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    programEnv("PATH", tools.str() + ":" + (path ? path : "/usr/bin:/bin"));
    const std::string track = tone("druhá skladba.wav", 5);
    playlistState({{"Sal", {tone("prvni.wav", 5), track}}});
    ASSERT_TRUE(start());
    const std::string uri = platform::FileUri(std::filesystem::canonical(track).string());

    ASSERT_TRUE(open("druhá skladba.wav", "Otevřít umístění souboru"));
    ASSERT_TRUE(clickText("Otevřít umístění souboru", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(Poll([&] { return manager->shown() == std::vector<std::string>{"ShowItems " + uri}; }, 5000))
        << json(manager->shown()).dump();

    ASSERT_TRUE(open("druhá skladba.wav", "Vlastnosti souboru"));
    ASSERT_TRUE(clickText("Vlastnosti souboru", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    const std::vector<std::string> both{"ShowItems " + uri, "ShowItemProperties " + uri};
    EXPECT_TRUE(Poll([&] { return manager->shown() == both; }, 5000)) << json(manager->shown()).dump();

    // Without a file manager both entries open the file's folder.
    manager.reset();
    const std::string folder = std::filesystem::canonical(media().path()).string() + "\n";
    for (const char* entry : {"Otevřít umístění souboru", "Vlastnosti souboru"}) {
        std::filesystem::remove(opened);
        ASSERT_TRUE(open("druhá skladba.wav", entry));
        ASSERT_TRUE(clickText(entry, "popup"));
        EXPECT_TRUE(waitWindowGone("popup"));
        EXPECT_TRUE(Poll([&] { return std::filesystem::exists(opened); }, 5000)) << entry << ": xdg-open not started";
        EXPECT_EQ(testsupport::ReadFile(opened), folder) << entry;
    }
    EXPECT_TRUE(running());
    EXPECT_EQ(quit(), 0);
}

// A film's own entries: which of its audio streams plays, the external decoder, and its subtitles (a side file,
// or none at all); each is kept with the track.
TEST_F(TrackMenu, AudioStreamExternalDecoderAndSubtitlesOfAFilmAreChosenAndStored) {
    const std::vector<std::string> twoStreams = {"-f",
                                                 "lavfi",
                                                 "-i",
                                                 "sine=frequency=440:duration=8",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "sine=frequency=660:duration=8",
                                                 "-map",
                                                 "0",
                                                 "-map",
                                                 "1",
                                                 "-ac",
                                                 "2",
                                                 "-c:a",
                                                 "flac",
                                                 "-metadata:s:a:0",
                                                 "language=cze",
                                                 "-metadata:s:a:1",
                                                 "language=eng",
                                                 "-metadata:s:a:1",
                                                 "title=Komentar"};
    const std::string film = ffmpeg("film.mka", twoStreams);
    const std::string other = ffmpeg("druhy.mka", twoStreams);
    const std::string subtitles = (media() / "film.srt").string();
    testsupport::WriteFile(subtitles, "1\n00:00:01,000 --> 00:00:03,000\nDobry vecer\n");
    testsupport::WriteFile(media() / "druhy.srt", "1\n00:00:01,000 --> 00:00:03,000\nDobry vecer\n");
    playlistState({{"Sal", {film, other}}});
    ASSERT_TRUE(start());

    ASSERT_TRUE(open("film.mka", "Zvuková stopa"));
    ASSERT_TRUE(hoverText("Zvuková stopa", "popup", "Výchozí (první použitelná)"));
    EXPECT_TRUE(waitText("1. FLAC, cze, 2 ch", "popup"));
    ASSERT_TRUE(clickText("2. FLAC, eng - Komentar, 2 ch", "popup"));
    EXPECT_TRUE(waitTextGone("2. FLAC, eng - Komentar, 2 ch", "popup")) << "a chosen stream closes the submenu";
    // The menu stays for the next choice.
    ASSERT_TRUE(clickText("Vynutit externí ffmpeg dekodér", "popup"));
    ASSERT_TRUE(hoverText("Titulky", "popup", "Automaticky (podle jazyka)"));
    ASSERT_TRUE(clickText("soubor (srt)", "popup"));
    EXPECT_TRUE(waitTextGone("soubor (srt)", "popup"));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitWindowGone("popup"));

    ASSERT_TRUE(open("druhy.mka", "Titulky"));
    ASSERT_TRUE(hoverText("Titulky", "popup", "Vypnuto"));
    ASSERT_TRUE(clickText("Vypnuto", "popup"));
    EXPECT_TRUE(waitTextGone("Vypnuto", "popup"));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitWindowGone("popup"));

    EXPECT_EQ(quit(), 0);
    const json stored = state()["playlists"][0]["tracks"];
    ASSERT_EQ(stored.size(), 2u) << stored.dump();
    EXPECT_EQ(stored[0].value("audioTrack", -1), 1) << stored.dump();
    EXPECT_TRUE(stored[0].value("forceExternalDecoder", false)) << stored.dump();
    EXPECT_EQ(stored[0].value("subtitleSel", ""), subtitles) << stored.dump();
    EXPECT_EQ(stored[1].value("subtitleSel", ""), "off") << stored.dump();
    EXPECT_FALSE(stored[1].contains("audioTrack")) << stored.dump();
    EXPECT_FALSE(stored[1].contains("forceExternalDecoder")) << stored.dump();
}

// MP4 films whose second stream our own MP4 reader does not decode but the system decoder does: AAC (the common
// case), DTS and E-AC-3. Each second stream reads as playable and can be chosen (it was a disabled entry marked as
// not playable).
TEST_F(TrackMenu, TheSecondStreamOfAnMp4FilmThatTheSystemDecoderPlaysCanBeChosen) {
    struct Film {
        const char* name;
        std::vector<std::string> second; // the encoder of the second stream
        const char* entry;
    };
    const Film films[] = {{"aac.mp4", {"aac"}, "2. AAC, pol, 2 ch"},
                          {"dts.mp4", {"dca", "-strict", "-2"}, "2. DTS, pol, 2 ch"},
                          {"eac3.mp4", {"eac3"}, "2. E-AC-3, pol, 2 ch"}};
    std::vector<std::string> paths;
    for (const Film& f : films) {
        std::vector<std::string> arguments = {
            "-f",    "lavfi", "-i",     "sine=frequency=440:duration=8:sample_rate=48000",
            "-f",    "lavfi", "-i",     "sine=frequency=660:duration=8:sample_rate=48000",
            "-map",  "0",     "-map",   "1",
            "-ac",   "2",     "-c:a:0", "aac",
            "-c:a:1"};
        arguments.insert(arguments.end(), f.second.begin(), f.second.end());
        for (const char* metadata : {"-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=pol"})
            arguments.push_back(metadata);
        paths.push_back(ffmpeg(f.name, arguments));
    }
    playlistState({{"Sal", paths}});
    ASSERT_TRUE(start());

    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(open(f.name, "Zvuková stopa"));
        ASSERT_TRUE(hoverText("Zvuková stopa", "popup", "Výchozí (první použitelná)"));
        // Both entries read as playable (a disabled one would carry " (neumíme přehrát)").
        EXPECT_TRUE(waitText("1. AAC, eng, 2 ch", "popup"));
        ASSERT_TRUE(clickText(f.entry, "popup")) << screen().describe();
        EXPECT_TRUE(waitTextGone(f.entry, "popup")) << "a chosen stream closes the submenu";
        ASSERT_TRUE(key("Escape"));
        EXPECT_TRUE(waitWindowGone("popup"));
    }

    EXPECT_EQ(quit(), 0);
    const json stored = state()["playlists"][0]["tracks"];
    ASSERT_EQ(stored.size(), std::size(films)) << stored.dump();
    for (const json& track : stored)
        EXPECT_EQ(track.value("audioTrack", -1), 1) << stored.dump();
}

// A film whose sound is DTS, which only the external FFmpeg plays, while that is switched off: played, its row is
// marked as not playable, and the mark's tip names the cause (sound without a decoder).
TEST_F(TrackMenu, ADtsFilmWithoutTheFfmpegFallbackSaysWhyOnItsRow) {
    const std::string film = ffmpeg("dts.mkv", {"-f", "lavfi", "-i", "sine=frequency=440:duration=4:sample_rate=48000",
                                                "-ac", "2", "-c:a", "dca", "-strict", "-2"});
    playlistState({{"Sal", {film}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(steadyText("dts.mkv", "hlavni"));
    ASSERT_TRUE(key("space"));
    const std::optional<Text> mark = waitText("×", "hlavni", 20000);
    ASSERT_TRUE(mark) << screen().describe();
    ASSERT_TRUE(pointAt(mark->cx(), mark->cy()));
    EXPECT_TRUE(waitTextStarting("Příčina: zvuk v souboru je, ale nemame na nej dekoder")) << screen().describe();
    EXPECT_EQ(quit(), 0);
}

// A picture's entries set how long the selected pictures stay and how they change to the next one.
TEST_F(TrackMenu, PictureEntriesSetTimesAndTransitionsOfTheSelectedPictures) {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1"};
    playlistState({{"Sal", {ffmpeg("a.png", picture), ffmpeg("b.png", picture), ffmpeg("c.png", picture)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(select({"a.png", "b.png"}));
    ASSERT_TRUE(open("b.png", "Doba zobrazení (s)"));
    // The fields show 5.0 s and 0.5 s; each takes a typed number.
    for (const auto& [shown, typed] : {std::pair<const char*, const char*>{"5.0", "12"}, {"0.5", "2"}}) {
        ASSERT_TRUE(clickText(shown, "popup"));
        ASSERT_TRUE(key("a", {"ctrl"}));
        ASSERT_TRUE(type(typed));
        ASSERT_TRUE(key("Return"));
    }
    ASSERT_TRUE(hoverText("Přechod na další obrázek", "popup", "Náhodný výběr přechodů"));
    ASSERT_TRUE(hoverText("Náhodný výběr přechodů", "popup", "Žádný"));
    ASSERT_TRUE(clickText("Žádný", "popup"));
    ASSERT_TRUE(hoverText("Pruhy a dílky", "popup", "šachovnice"));
    ASSERT_TRUE(clickText("šachovnice", "popup"));
    // Pointing back at the picture's own submenu closes the random set's.
    const std::optional<Text> random = steadyText("Náhodný (z výběru níže)", "popup");
    ASSERT_TRUE(random && pointAt(random->cx(), random->cy()));
    ASSERT_TRUE(waitTextGone("Žádný", "popup"));
    ASSERT_TRUE(hoverText("Setření", "popup", "setření shora"));
    ASSERT_TRUE(clickText("setření shora", "popup"));
    EXPECT_TRUE(waitTextGone("setření shora", "popup")) << "a chosen transition closes the submenus";
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitWindowGone("popup"));

    // Alone, the third picture changes at random.
    ASSERT_TRUE(select({"c.png"}));
    ASSERT_TRUE(open("c.png", "Přechod na další obrázek"));
    ASSERT_TRUE(hoverText("Přechod na další obrázek", "popup", "Náhodný (z výběru níže)"));
    ASSERT_TRUE(clickText("Náhodný (z výběru níže)", "popup"));
    EXPECT_TRUE(waitTextGone("Náhodný (z výběru níže)", "popup"));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitWindowGone("popup"));

    EXPECT_EQ(quit(), 0);
    const json stored = state()["playlists"][0]["tracks"];
    ASSERT_EQ(stored.size(), 3u) << stored.dump();
    for (size_t row : {0u, 1u}) {
        EXPECT_EQ(stored[row].value("imageSeconds", 5.0), 12.0) << "row " << row << ": " << stored.dump();
        EXPECT_EQ(stored[row].value("imageTransitionMs", 500), 2000) << "row " << row << ": " << stored.dump();
        EXPECT_EQ(stored[row].value("imageTransition", 1), 10) << "setření shora; row " << row << ": " << stored.dump();
        EXPECT_EQ(stored[row].value("imageRandomMask", uint64_t{0}), uint64_t{1} << 26)
            << "šachovnice alone; row " << row << ": " << stored.dump();
    }
    EXPECT_EQ(stored[2].value("imageTransition", 1), -1) << stored.dump();
    EXPECT_FALSE(stored[2].contains("imageSeconds")) << stored.dump();
    EXPECT_FALSE(stored[2].contains("imageRandomMask")) << stored.dump();
}

TEST_F(TrackMenu, SortsThePlaylistAndTheRefreshDropsAFileGoneFromTheDisk) {
    const std::string a = tone("a.wav", 5), b = tone("b.wav", 5), c = tone("c.wav", 5);
    playlistState({{"Sal", {a, b, c}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("b.wav", "Seřadit skladby"));
    ASSERT_TRUE(hoverText("Seřadit skladby", "popup", "Podle názvu souboru"));
    ASSERT_TRUE(hoverText("Podle názvu souboru", "popup", "Sestupně"));
    ASSERT_TRUE(clickText("Sestupně", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(above("c.wav", "b.wav", "hlavni")) << screen().describe();

    std::filesystem::remove(b);
    ASSERT_TRUE(open("c.wav", "Obnovit seznam souborů"));
    ASSERT_TRUE(clickText("Obnovit seznam souborů", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    ASSERT_TRUE(waitText("Odstranit z playlistu", "hlavni"));
    ASSERT_TRUE(clickText("Odstranit z playlistu", "hlavni"));
    EXPECT_TRUE(waitTextGone("b.wav", "hlavni"));

    EXPECT_EQ(quit(), 0);
    const json stored = state()["playlists"][0]["tracks"];
    ASSERT_EQ(stored.size(), 2u) << stored.dump();
    EXPECT_EQ(stored[0].value("path", ""), c);
    EXPECT_EQ(stored[1].value("path", ""), a);
}

TEST_F(TrackMenu, LoadingAnotherTrackWhileThePlaylistPlaysAsksFirst) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(clickText("prvni.wav", "hlavni"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(open("druha.wav", "Načíst soubor"));
    ASSERT_TRUE(clickText("Načíst soubor", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    ASSERT_TRUE(waitText("Načtením skladby \"druha.wav\" se přehrávání ZASTAVÍ.", "hlavni"));
    ASSERT_TRUE(clickText("Ano, načíst (zastaví hraní)", "hlavni"));
    EXPECT_TRUE(waitTextGone("Ano, načíst (zastaví hraní)", "hlavni"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["current"], 1) << state()["playlists"].dump();
}

// Entries that do not apply to a radio station, or with a single playlist, are there but do nothing.
TEST_F(TrackMenu, EntriesThatDoNotApplyToARadioStationAreShownButDoNothing) {
    storeTracks(json::array({{{"path", "http://127.0.0.1:9/radio"}, {"radio", true}, {"title", "Radio Test"}},
                             {{"path", tone("prvni.wav", 5)}}}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("[RADIO] Radio Test", "Kopírovat soubor"));
    EXPECT_TRUE(screen().find("Otevřít okno s obrazem", "popup").empty()) << screen().describe();
    for (const char* entry : {"Přejmenovat soubor...", "Otevřít umístění souboru", "Sjednotit číslování názvů...",
                              "Kopírovat soubor", "Kopírovat vybrané do playlistu"}) {
        ASSERT_TRUE(clickText(entry, "popup")) << entry;
        EXPECT_TRUE(staysWithout(entry, {"Nový název souboru (včetně přípony)", "Sjednotit číslování názvů souborů"}))
            << entry << " acted; on screen:\n"
            << screen().describe();
    }
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(running());
}

// A film from the media server (signed in from the saved sign-in): the server has it in two versions with two audio
// streams each; for a row that is not playing, each choice only rewrites the row's address.
TEST_F(TrackMenu, MediaServerFilmGetsTheChosenAudioStreamAndVersion) {
    testsupport::EmbyTestServer server;
    const json source = {{"Container", "mkv"},
                         {"SupportsTranscoding", true},
                         {"MediaStreams",
                          {{{"Type", "Video"}, {"Codec", "h264"}, {"Index", 0}},
                           {{"Type", "Audio"}, {"Codec", "aac"}, {"Language", "cze"}, {"Channels", 2}, {"Index", 1}},
                           {{"Type", "Audio"}, {"Codec", "aac"}, {"Language", "eng"}, {"Channels", 2}, {"Index", 2}}}}};
    json info = {{"PlaySessionId", "ps-fresh"}, {"MediaSources", json::array()}};
    for (const char* id : {"ms1", "ms2"}) {
        json version = source;
        version["Id"] = id;
        version["Name"] = std::string(id) == "ms1" ? "Kino" : "Rezijni verze";
        version["TranscodingUrl"] = std::string("/videos/film1/master.m3u8?MediaSourceId=") + id +
                                    "&PlaySessionId=ps-fresh&api_key=" + testsupport::EmbyTestServer::kToken;
        info["MediaSources"].push_back(version);
    }
    testsupport::HttpScript playbackInfo;
    playbackInfo.body = info.dump();
    server.answer("/Items/film1/PlaybackInfo", playbackInfo);
    // The address of the last run is renewed first; the menu then knows the film's versions and streams.
    ASSERT_TRUE(
        startWithServersFilm(server, "/emby/videos/film1/master.m3u8?MediaSourceId=ms1&PlaySessionId=old", 6900));
    const std::string row = "[EMBY] Pelisky";

    ASSERT_TRUE(open(row, "Zvuková stopa (Emby)"));
    ASSERT_TRUE(hoverText("Zvuková stopa (Emby)", "popup", "cze — AAC 2 ch"));
    ASSERT_TRUE(clickText("eng — AAC 2 ch", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    const auto pathOfRow = [](const json& s) { return s["playlists"][0]["tracks"][0].value("path", ""); };
    EXPECT_TRUE(waitState([&](const json& s) { return pathOfRow(s).find("AudioStreamIndex=2") != std::string::npos; }))
        << pathOfRow(state());

    ASSERT_TRUE(open(row, "Verze filmu (Emby)"));
    ASSERT_TRUE(hoverText("Verze filmu (Emby)", "popup", "Kino — MKV"));
    ASSERT_TRUE(clickText("Rezijni verze — MKV", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_EQ(quit(), 0);
    const std::string stored = pathOfRow(state());
    EXPECT_NE(stored.find("MediaSourceId=ms2"), std::string::npos) << stored;
    EXPECT_EQ(stored.find(testsupport::EmbyTestServer::kTokenEncoded), std::string::npos)
        << "the sign-in is not stored";
}

// The table of the playlist in a window of its own has the same menu: it opens at the pointer there, and the dialog
// it turns into stays and takes typing.
TEST_F(TrackMenu, OpensInTheDetachedPlaylistAtThePointerAndItsRenameDialogStays) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}},
                  "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                  "\"playlist\": {\"x\": 100, \"y\": 400, \"w\": 900, \"h\": 300}}");
    ASSERT_TRUE(start());
    const std::optional<Text> row = steadyText("druha.wav", "playlist");
    ASSERT_TRUE(row) << screen().describe();
    ASSERT_TRUE(clickAt(row->cx(), row->cy(), 3));
    ASSERT_TRUE(waitText("Přejmenovat soubor...", "popup"));
    // Where the menu opened (it shrinks once the lookups are done, keeping its top where it is).
    const std::optional<Window> menu = waitWindow("popup");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(lookedUp());
    // Beside the pointer (above or below it, as the screen leaves room), not where the main window would put it.
    EXPECT_LT(std::abs(menu->x - row->cx()), 40)
        << "menu at " << menu->x << "," << menu->y << ", clicked at " << row->cx() << "," << row->cy();
    EXPECT_TRUE(menu->y - 40 <= row->cy() && row->cy() <= menu->y + menu->height + 40)
        << "menu at " << menu->x << "," << menu->y << " (" << menu->height << " high), clicked at " << row->cy();
    ASSERT_TRUE(clickText("Přejmenovat soubor...", "popup"));
    ASSERT_TRUE(dialogStays("Nový název souboru (včetně přípony)"));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("nova.wav"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitText("nova.wav", "playlist"));
    EXPECT_TRUE(std::filesystem::exists(media() / "nova.wav"));
    EXPECT_TRUE(staysOpen("playlist", 200)) << "the detached window docked";
}

// The playing film switched to another audio stream: the server's slow answer holds up neither the menu nor the
// window, and the stream is then reopened with the chosen one.
TEST_F(TrackMenu, MediaServerFilmPlayingSwitchesItsAudioStreamWithoutHoldingTheWindow) {
    testsupport::EmbyTestServer server;
    const std::string token = testsupport::EmbyTestServer::kTokenEncoded;
    // The transcode as the server sends it: a master list, a media list and two-second segments.
    ffmpeg("index.m3u8",
           {"-f", "lavfi", "-i", "sine=frequency=440:duration=40", "-c:a", "aac", "-b:a", "128k", "-f", "hls",
            "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_filename", (media() / "seg%d.ts").string()});
    std::string list;
    {
        std::istringstream lines(testsupport::ReadFile(media() / "index.m3u8"));
        for (std::string line; std::getline(lines, line);)
            list += line + (line.empty() || line[0] == '#' ? "" : "?api_key=" + token) + "\n";
    }
    for (const char* folder : {"a", "b"}) {
        testsupport::HttpScript master, media;
        master.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nmain.m3u8?api_key=" + token + "\n";
        server.answer(std::string("/videos/film1/") + folder + "/master.m3u8", master);
        media.body = list;
        server.answer(std::string("/videos/film1/") + folder + "/main.m3u8", media);
        for (int i = 0; std::filesystem::exists(this->media() / ("seg" + std::to_string(i) + ".ts")); ++i) {
            testsupport::HttpScript segment;
            segment.body = testsupport::ReadFile(this->media() / ("seg" + std::to_string(i) + ".ts"));
            server.answer(std::string("/videos/film1/") + folder + "/seg" + std::to_string(i) + ".ts", segment);
        }
    }
    // PlaybackInfo names the transcode of a folder; the switch's answer comes two seconds late.
    const auto answerPlaybackInfo = [&](const std::string& folder, const std::string& extra, int delayMs) {
        const json stream = {{"Type", "Audio"}, {"Codec", "aac"}, {"Channels", 2}};
        json cze = stream, eng = stream;
        cze.update({{"Language", "cze"}, {"Index", 1}});
        eng.update({{"Language", "eng"}, {"Index", 2}});
        const json info = {
            {"PlaySessionId", "ps-" + folder},
            {"MediaSources",
             {{{"Id", "ms1"},
               {"Container", "ts"},
               {"SupportsTranscoding", true},
               {"TranscodingUrl", "/videos/film1/" + folder + "/master.m3u8?MediaSourceId=ms1&PlaySessionId=ps-" +
                                      folder + extra + "&api_key=" + token},
               {"MediaStreams", {cze, eng}}}}}};
        testsupport::HttpScript reply;
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.body = info.dump();
        reply.headerDelayMs = delayMs;
        server.answer("/Items/film1/PlaybackInfo", reply);
    };
    answerPlaybackInfo("a", "", 0);
    ASSERT_TRUE(
        startWithServersFilm(server, "/emby/videos/film1/a/master.m3u8?MediaSourceId=ms1&PlaySessionId=old", 40));
    const std::string row = "[EMBY] Pelisky";
    ASSERT_TRUE(clickText(row, "hlavni"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitText(">", "hlavni")) << "the film does not play";

    answerPlaybackInfo("b", "&AudioStreamIndex=2", 2500);
    ASSERT_TRUE(open(row, "Zvuková stopa (Emby)"));
    ASSERT_TRUE(hoverText("Zvuková stopa (Emby)", "popup", "eng — AAC 2 ch"));
    ASSERT_TRUE(clickText("eng — AAC 2 ch", "popup"));
    const auto asked = std::chrono::steady_clock::now();
    // While the server thinks, the menu goes and the window goes on drawing (its clock moves on).
    EXPECT_TRUE(waitWindowGone("popup", 1500)) << "the menu stayed while the server was asked";
    std::string clock;
    for (const Text& t : screen().texts)
        if (t.window == "hlavni" && t.text.size() == 8 && t.text[2] == ':' && t.text[5] == ':') clock = t.text;
    ASSERT_FALSE(clock.empty()) << screen().describe();
    EXPECT_TRUE(Poll(
        [&] {
            for (const Text& t : screen().texts)
                if (t.window == "hlavni" && t.text.size() == 8 && t.text[2] == ':' && t.text[5] == ':' &&
                    t.text != clock)
                    return std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(2300);
            return false;
        },
        2300))
        << "the window stood still while the server was asked";
    EXPECT_TRUE(Poll([&] { return log().find("emby: zvukova stopa prepnuta na 2") != std::string::npos; }, 15000))
        << log();
    EXPECT_TRUE(waitText(">", "hlavni")) << "the film plays on";
    // Closing the window while the film plays asks first.
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main && x11_->requestClose(main->xid));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
    const std::string stored = state()["playlists"][0]["tracks"][0].value("path", "");
    EXPECT_NE(stored.find("/videos/film1/b/master.m3u8"), std::string::npos) << stored;
    EXPECT_NE(stored.find("AudioStreamIndex=2"), std::string::npos) << stored;
}

// Escape closes a menu walked with the arrow keys, and the delete confirmation chosen with them answers its own keys:
// Enter takes the answer the dialog shows chosen, whatever the arrow keys did, and Left chooses the removal.
TEST_F(TrackMenu, KeysCloseTheMenuAndAnswerTheDeleteConfirmationChosenWithThem) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}, {"Bar", {}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(open("druha.wav", "Odstranit"));
    const std::optional<Window> menu = waitWindow("popup");
    ASSERT_TRUE(menu && waitInFront(menu->xid)) << "the menu did not get the keyboard";
    ASSERT_TRUE(keyBurst({"Down", "Escape"}));
    EXPECT_TRUE(waitWindowGone("popup"));

    // The entry for the played mark is disabled for a track not played: the arrow keys pass over it.
    const std::vector<std::string> disabled = {"Označit jako nepřehranou"};
    ASSERT_TRUE(open("druha.wav", "Odstranit"));
    ASSERT_TRUE(walkMenuTo("Odstranit", "Return", disabled));
    ASSERT_TRUE(dialogStays("Ano, odstranit")) << screen().describe();
    // Down chooses the removal and Up the cancel again: Enter then takes the cancel, as the dialog shows it.
    ASSERT_TRUE(keyBurst({"Down", "Up", "Return"}));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(textStays("druha.wav", "hlavni", 1000))
        << "Enter removed the row while the dialog showed Zrušit chosen";

    ASSERT_TRUE(open("druha.wav", "Odstranit"));
    ASSERT_TRUE(walkMenuTo("Odstranit", "Return", disabled));
    ASSERT_TRUE(dialogStays("Ano, odstranit")) << screen().describe();
    ASSERT_TRUE(keyBurst({"Left", "Return"}));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitTextGone("druha.wav", "hlavni"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["tracks"].size(), 1u) << state()["playlists"].dump();
}

// The menu walked with the keyboard alone while the show plays: Down goes from the first entry on, Enter (either
// one) or Space chooses, and the dialog chosen takes the typing. None of the keys reaches the window the menu was
// opened from, where Space would pause the show and Enter start the track under the cursor.
struct MenuWalk {
    const char* name;
    const char* choose; // the key that chooses, as xdotool names it
    bool detached;      // started with the playlist stored in a window of its own
};

void PrintTo(const MenuWalk& c, std::ostream* os) {
    *os << c.name;
}

class TrackMenuByKeys : public TrackMenu, public ::testing::WithParamInterface<MenuWalk> {
protected:
    // The playing track's time left as the top bar shows it ("/ -1:57"), in seconds; -1 when none shows.
    int secondsLeft() {
        for (const Text& t : screen().texts) {
            int minutes = 0, seconds = 0;
            if (t.in("hlavni") && std::sscanf(t.text.c_str(), "/ -%d:%d", &minutes, &seconds) == 2)
                return minutes * 60 + seconds;
        }
        return -1;
    }
};

TEST_P(TrackMenuByKeys, TheChosenRenameDialogTakesTheTypingAndTheShowGoesOn) {
    const MenuWalk& c = GetParam();
    playlistState({{"Sal", {tone("prvni.wav", 120), tone("druha.wav")}}},
                  c.detached ? "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                               "\"playlist\": {\"x\": 100, \"y\": 420, \"w\": 900, \"h\": 300}}"
                             : "");
    ASSERT_TRUE(start());
    const std::string rows = c.detached ? "playlist" : "hlavni";
    ASSERT_TRUE(waitText("druha.wav", rows)) << screen().describe();
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main);
    ASSERT_TRUE(raiseWindow("hlavni"));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(Poll([&] { return secondsLeft() > 0 && secondsLeft() < 120; }, 10000))
        << "the playlist did not start:\n"
        << screen().describe();
    const int leftBefore = secondsLeft();

    ASSERT_TRUE(clickText("druha.wav", rows, 3));
    ASSERT_TRUE(waitText("Přejmenovat soubor...", "popup")) << screen().describe();
    ASSERT_TRUE(lookedUp());
    ASSERT_TRUE(walkMenuTo("Přejmenovat soubor...", c.choose));
    ASSERT_TRUE(dialogStays("Nový název souboru (včetně přípony)")) << screen().describe();
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("nova.wav"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitText("nova.wav", rows));
    EXPECT_TRUE(std::filesystem::exists(media() / "nova.wav"));

    // The show goes on: the time left still runs, on from where it was.
    const int left = secondsLeft();
    EXPECT_TRUE(Poll([&] { return secondsLeft() >= 0 && secondsLeft() != left; }, 8000))
        << "the playlist stopped with " << left << " s left";
    EXPECT_LT(secondsLeft(), leftBefore);

    // Closing the main window while the track plays asks first; the question is answered.
    ASSERT_TRUE(x11_->requestClose(main->xid));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, TrackMenuByKeys,
                         ::testing::Values(MenuWalk{"Return", "Return", false},
                                           MenuWalk{"KeypadEnter", "KP_Enter", false},
                                           MenuWalk{"Space", "space", false},
                                           MenuWalk{"ReturnInTheStoredDetachedPlaylist", "Return", true}),
                         [](const ::testing::TestParamInfo<MenuWalk>& info) { return std::string(info.param.name); });

} // namespace
} // namespace clickthrough
