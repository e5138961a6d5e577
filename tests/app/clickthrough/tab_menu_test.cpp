// The playlist tab's context menu, clicked through in the running player: a right click on the tab, an entry, and
// what the user then sees (the tab renamed, a window opened, a setting stored).

#include "clickthrough.h"
#include "net/emby/emby_login_store.h"
#include "support/emby_test_server.h"
#include "support/http_test_server.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace clickthrough {
namespace {

using nlohmann::json;

class TabMenu : public ClickThrough {
protected:
    // Signed in to the media server in an earlier run: its login kept, its address and user in the stored state,
    // one empty playlist "Sal".
    void signedInTo(const testsupport::EmbyTestServer& server) {
        ASSERT_TRUE(net::SaveEmbyLogin(testsupport::EmbyTestServer::kToken, testsupport::EmbyTestServer::kUserId,
                                       server.baseUrl()));
        writeState(json{{"version", 1},
                        {"selected", 0},
                        {"embyServerUrl", server.baseUrl()},
                        {"embyUserName", testsupport::EmbyTestServer::kUserName},
                        {"playlists", json::array({{{"name", "Sal"}, {"tracks", json::array()}}})}}
                       .dump());
    }
    // The rows of the track table from the top, named by their files. The player pane above the table names the
    // loaded track too; a row is the lowest text of its name.
    std::vector<std::string> rows(const std::vector<std::string>& names) {
        const Screen s = screen();
        std::vector<std::pair<int, std::string>> at;
        for (const std::string& name : names) {
            const std::vector<Text> found = s.find(name, "hlavni");
            if (found.empty()) return {};
            int y = found.front().y0;
            for (const Text& t : found)
                y = std::max(y, t.y0);
            at.emplace_back(y, name);
        }
        std::sort(at.begin(), at.end());
        std::vector<std::string> order;
        for (const auto& [y, name] : at)
            order.push_back(name);
        return order;
    }
    bool waitRows(const std::vector<std::string>& expected) {
        return Poll([&] { return rows(expected) == expected; }, 10000);
    }
    // An entry of the tab's menu, reached through its submenus (each hovered until the next one shows).
    bool chooseFromMenu(const std::string& tab, const std::vector<std::string>& path) {
        if (!openMenu(tab, path.front())) return false;
        for (size_t i = 0; i + 1 < path.size(); ++i)
            if (!hoverText(path[i], "popup", path[i + 1])) return false;
        return clickText(path.back(), "popup");
    }
    // The tab's fill, at a point inside the tab just right of the top of its (short) name, away from the frame of the
    // open tab and from the menu, which opens under the tab; -1s when the tab is not on the screen.
    std::array<int, 3> tabFill(const std::string& tab) {
        const std::vector<Text> found = screen().find(tab, "hlavni");
        if (found.empty()) return {-1, -1, -1};
        return x11_->screenPixel(found.front().x1 + 8, found.front().y0 + 2);
    }
    // Near enough for the eye: the window's colour handling moves a preset's components by a few steps.
    static bool near(std::array<int, 3> a, std::array<int, 3> b) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(a[c] - b[c]) > 30) return false;
        return true;
    }
    // Waits until the tab shows the colour, or (shows false) until it shows another one.
    bool tabShows(const std::string& tab, std::array<int, 3> colour, bool shows = true) {
        std::array<int, 3> seen{};
        const bool ok = Poll(
            [&] {
                seen = tabFill(tab);
                return seen[0] >= 0 && near(seen, colour) == shows;
            },
            5000);
        if (!ok)
            ADD_FAILURE() << "the tab '" << tab << "' shows " << testing::PrintToString(seen)
                          << (shows ? ", not " : ", still ") << testing::PrintToString(colour);
        return ok;
    }
    // Clicks the text field under a dialog's label and types into it.
    bool typeUnder(const std::string& label, const std::string& text) {
        const std::optional<Text> at = steadyText(label, "hlavni");
        return at && clickAt(at->x0 + 60, at->y1 + (at->y1 - at->y0) * 3 / 4) && type(text);
    }
};

TEST_F(TabMenu, RenamesThePlaylistInPlace) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Přejmenovat"));
    ASSERT_TRUE(clickText("Přejmenovat", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    // The tab becomes a field holding the name, with the keyboard.
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("Jeviste"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitText("Jeviste", "hlavni"));
    EXPECT_TRUE(waitTextGone("Sal", "hlavni"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["name"], "Jeviste") << state()["playlists"].dump();
}

// Letters the keyboard layout lacks, typed as xdotool and on-screen keyboards type them (each bound to a spare key
// for a moment), arrive whole in the tab's name field.
TEST_F(TabMenu, ANameTypedWithLettersOutsideTheLayoutArrivesWhole) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Přejmenovat"));
    ASSERT_TRUE(clickText("Přejmenovat", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("Sál hlavní"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitText("Sál hlavní", "hlavni")) << screen().describe();
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["name"], "Sál hlavní");
}

TEST_F(TabMenu, TurnsParallelPlayingOnAndTheSettingIsStored) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Paralelní přehrávání"));
    ASSERT_TRUE(clickText("Paralelní přehrávání", "popup"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["parallel"], true) << state()["playlists"].dump();
}

TEST_F(TabMenu, OpensTheEffectRackWhichClosesFromItsWindow) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", "Efekty a pluginy..."));
    ASSERT_TRUE(clickText("Efekty a pluginy...", "popup"));
    const std::string title = "Ulvo — Efekty: Sal";
    const std::optional<Window> rack = waitWindow(title);
    ASSERT_TRUE(rack) << screen().describe();
    EXPECT_TRUE(waitText("Přidat vestavěný efekt", title));
    EXPECT_TRUE(staysOpen(title, 1000));
    // The window manager's close button.
    ASSERT_TRUE(x11_->requestClose(rack->xid));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(running());
    EXPECT_TRUE(waitText("Sal", "hlavni"));
}

// The tab's "FX" badge opens the rack of that playlist, as often as the user asks: after the window manager closed
// the rack, the badge opens it again.
TEST_F(TabMenu, TheFxBadgeOpensTheEffectRackAgainAfterItWasClosed) {
    writeState(R"({"version": 1, "selected": 0, "playlists": [{"name": "Sal", "tracks": [{"path": ")" +
               tone("prvni.wav") + R"("}], "builtinEffects": [{"type": "peq6"}]}]})");
    ASSERT_TRUE(start());
    const std::string title = "Ulvo — Efekty: Sal";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("opened from the badge, time " + std::to_string(round));
        ASSERT_TRUE(clickText("FX", "hlavni"));
        const std::optional<Window> rack = waitWindow(title);
        ASSERT_TRUE(rack) << screen().describe();
        EXPECT_TRUE(waitText("Parametrický ekvalizér (6 pásem)", title));
        EXPECT_TRUE(staysOpen(title, 1000));
        ASSERT_TRUE(x11_->requestClose(rack->xid));
        ASSERT_TRUE(waitWindowGone(title));
    }
    EXPECT_TRUE(running());
}

TEST_F(TabMenu, ClosesThePlaylistAndTheOthersStay) {
    playlistState({{"Sal", {tone("prvni.wav")}}, {"Bar", {tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Bar", "Zavřít playlist"));
    EXPECT_TRUE(screen().find("Emby (filmy a seriály)…", "popup").empty()) << "offered without a sign-in";
    ASSERT_TRUE(clickText("Zavřít playlist", "popup"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(waitTextGone("Bar", "hlavni")) << screen().describe();
    EXPECT_TRUE(waitText("Sal", "hlavni"));
    EXPECT_EQ(quit(), 0);
    const json lists = state()["playlists"];
    ASSERT_EQ(lists.size(), 1u) << lists.dump();
    EXPECT_EQ(lists[0]["name"], "Sal");
    EXPECT_TRUE(std::filesystem::exists(media() / "druha.wav")) << "closing a playlist leaves its files";
}

// "Seřadit skladby": every key, in one direction in one case and in the other in the next, on four tracks whose
// keys order them differently, the keys taken in an order in which every click moves a row. What each click must
// give is the stable sort of the rows shown before it.
struct SortTrack {
    std::string file;
    double seconds;
    std::string
        title; // folded as the program folds it; the file name when the file has no title, and what its row shows
    int number;
};
const SortTrack kSortTracks[] = {
    {"a.flac", 3, "zima", 2},
    {"b.wav", 1, "b.wav", 0},
    {"c.flac", 4, "jaro", 1},
    {"d.wav", 2, "d.wav", 0},
};
const char* const kSortKeys[] = {"Podle názvu",     "Podle názvu souboru", "Podle délky",
                                 "Podle velikosti", "Podle přípony",       "Podle čísla tracku"};

class TabMenuSort : public TabMenu {
protected:
    void SetUp() override {
        TabMenu::SetUp();
        std::vector<std::string> paths;
        for (const char* file : {"d.wav", "c.flac", "b.wav", "a.flac"})
            for (const SortTrack& t : kSortTracks)
                if (t.file == file) {
                    std::vector<std::string> tags;
                    if (t.number > 0) tags = {"TITLE=" + t.title, "TRACKNUMBER=" + std::to_string(t.number)};
                    paths.push_back(tone(t.file, t.seconds, 440, tags));
                }
        playlistState({{"Sal", paths}});
        shown = {"d.wav", "jaro", "b.wav", "zima"};
    }
    // The key's value of a track, as text or as a number.
    std::pair<std::string, double> keyOf(int key, const std::string& row) {
        for (const SortTrack& t : kSortTracks) {
            if (t.title != row) continue;
            switch (key) {
            case 0:
                return {t.title, 0};
            case 1:
                return {t.file, 0};
            case 2:
                return {"", t.seconds};
            case 3:
                return {"", static_cast<double>(std::filesystem::file_size(media() / t.file))};
            case 4:
                return {t.file.substr(t.file.find('.') + 1), 0};
            default:
                return {"", static_cast<double>(t.number)};
            }
        }
        return {};
    }
    void sortBy(int key, bool ascending) {
        SCOPED_TRACE(std::string(kSortKeys[key]) + (ascending ? " vzestupně" : " sestupně"));
        std::vector<std::string> expected = shown;
        std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
            return ascending ? keyOf(key, a) < keyOf(key, b) : keyOf(key, b) < keyOf(key, a);
        });
        ASSERT_NE(expected, shown) << "the tracks are chosen so that every sort moves a row";
        ASSERT_TRUE(chooseFromMenu("Sal", {"Seřadit skladby", kSortKeys[key], ascending ? "Vzestupně" : "Sestupně"}));
        EXPECT_TRUE(waitWindowGone("popup"));
        EXPECT_TRUE(waitRows(expected)) << "rows: " << testing::PrintToString(rows(expected));
        shown = expected;
    }
    bool startSorted() {
        // The titles, lengths and track numbers are the files' own: the rows show them once read.
        return start() && waitText("0:03", "hlavni") && waitText("0:04", "hlavni") && waitRows(shown);
    }
    std::vector<std::string> shown; // the rows as they are now
};

TEST_F(TabMenuSort, EveryKeyAscending) {
    ASSERT_TRUE(startSorted()) << screen().describe();
    for (int key : {0, 3, 1, 4, 2, 5})
        ASSERT_NO_FATAL_FAILURE(sortBy(key, true));
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(std::filesystem::path(tracks[i]["path"].get<std::string>()).filename(), keyOf(1, shown[i]).first)
            << i;
}

TEST_F(TabMenuSort, EveryKeyDescendingAndShuffled) {
    ASSERT_TRUE(startSorted()) << screen().describe();
    for (int key : {0, 1, 2, 4, 5, 3})
        ASSERT_NO_FATAL_FAILURE(sortBy(key, false));
    ASSERT_TRUE(chooseFromMenu("Sal", {"Seřadit skladby", "Náhodně"}));
    EXPECT_TRUE(waitWindowGone("popup"));
    // Shuffled, every row is still there once.
    std::vector<std::string> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(Poll(
        [&] {
            std::vector<std::string> now = rows(shown);
            std::sort(now.begin(), now.end());
            return now == sorted;
        },
        5000));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["tracks"].size(), 4u);
}

// "Barva záložky": a swatch paints the tab at once and leaves the menu open; "Bez barvy" takes the colour away and
// closes it; the colour is stored.
TEST_F(TabMenu, TabColourFromASwatchAndBackToNone) {
    writeState(
        R"({"version": 1, "selected": 0, "playlists": [{"name": "Sal", "tabColorIdx": 1, "tracks": [{"path": ")" +
        tone("prvni.wav") + R"("}]}]})");
    ASSERT_TRUE(start());
    const std::array<int, 3> orange = {230, 140, 50}, green = {90, 180, 80};
    ASSERT_TRUE(tabShows("Sal", orange)) << "the stored colour";
    ASSERT_TRUE(chooseFromMenu("Sal", {"Barva záložky", "Bez barvy"}));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_TRUE(tabShows("Sal", orange, false));

    ASSERT_TRUE(openMenu("Sal", "Barva záložky"));
    ASSERT_TRUE(hoverText("Barva záložky", "popup", "##tab_colour:Zelená"));
    ASSERT_TRUE(clickText("##tab_colour:Zelená", "popup"));
    EXPECT_TRUE(tabShows("Sal", green));
    EXPECT_TRUE(staysOpen("popup", 1000)) << "a swatch leaves the menu open";
    EXPECT_TRUE(waitText("Bez barvy", "popup"));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitWindowGone("popup"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["tabColorIdx"], 3) << state()["playlists"][0].dump().substr(0, 400);
}

// "Vrátit playlist do výchozího nastavení" asks first; confirmed, the playlist's settings go back to their defaults
// while its name and tracks stay.
TEST_F(TabMenu, ResetAsksAndPutsTheSettingsBack) {
    writeState(R"({"version": 1, "selected": 0, "playlists": [{"name": "Sal", "parallel": true, "tabColorIdx": 2,
        "crossfade": true, "loop": true, "tracks": [{"path": ")" +
               tone("prvni.wav") + R"("}]}]})");
    ASSERT_TRUE(start());
    // "Zrušit" leaves everything as it was: the tab keeps the parallel marker before its name.
    ASSERT_TRUE(chooseFromMenu("#Sal", {"Vrátit playlist do výchozího nastavení"}));
    ASSERT_TRUE(textStays("Ano, vrátit výchozí", "hlavni"));
    ASSERT_TRUE(clickText("Zrušit", "hlavni"));
    EXPECT_TRUE(waitTextGone("Ano, vrátit výchozí", "hlavni"));
    ASSERT_TRUE(steadyText("#Sal", "hlavni"));
    ASSERT_TRUE(chooseFromMenu("#Sal", {"Vrátit playlist do výchozího nastavení"}));
    ASSERT_TRUE(textStays("Ano, vrátit výchozí", "hlavni"));
    ASSERT_TRUE(clickText("Ano, vrátit výchozí", "hlavni"));
    EXPECT_TRUE(waitTextGone("Ano, vrátit výchozí", "hlavni"));
    EXPECT_TRUE(waitText("Sal", "hlavni")) << "the tab without the parallel marker";
    EXPECT_EQ(quit(), 0);
    const json list = state()["playlists"][0];
    EXPECT_EQ(list["name"], "Sal");
    EXPECT_EQ(list["tracks"].size(), 1u);
    for (const char* flag : {"parallel", "crossfade", "loop"})
        EXPECT_EQ(list[flag], false) << flag;
    EXPECT_EQ(list["tabColorIdx"], -1);
}

// "Obnovit seznam souborů" reports what it found: with every file in place it says so; with a file gone it names it
// and removes its row when asked.
TEST_F(TabMenu, RefreshReportsAndRemovesTheMissingFile) {
    playlistState({{"Sal", {tone("prvni.wav"), tone("druha.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Obnovit seznam souborů"}));
    ASSERT_TRUE(textStays("Seznam obnoven — všechny soubory jsou na svém místě.", "hlavni"));
    ASSERT_TRUE(clickText("OK", "hlavni"));
    EXPECT_TRUE(waitTextGone("Seznam obnoven — všechny soubory jsou na svém místě.", "hlavni"));

    // A file gone: "Ponechat" keeps its row, "Odstranit z playlistu" removes it.
    std::filesystem::remove(media() / "druha.wav");
    ASSERT_TRUE(chooseFromMenu("Sal", {"Obnovit seznam souborů"}));
    ASSERT_TRUE(textStays("Odstranit z playlistu", "hlavni"));
    ASSERT_TRUE(clickText("Ponechat", "hlavni"));
    EXPECT_TRUE(waitTextGone("Odstranit z playlistu", "hlavni"));
    EXPECT_TRUE(waitText("druha.wav", "hlavni"));
    ASSERT_TRUE(chooseFromMenu("Sal", {"Obnovit seznam souborů"}));
    ASSERT_TRUE(textStays("Odstranit z playlistu", "hlavni"));
    ASSERT_TRUE(clickText("Odstranit z playlistu", "hlavni"));
    EXPECT_TRUE(waitTextGone("druha.wav", "hlavni"));
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][0]["tracks"].size(), 1u);
}

// "Výstupní zařízení" -> "Výchozí zařízení" for a playlist routed to a device that is not connected: asked, confirmed,
// the playlist plays on the default device and is stored so.
TEST_F(TabMenu, OutputBackToTheDefaultDevice) {
    writeState(
        R"({"version": 1, "selected": 0, "playlists": [{"name": "Sal", "device": "Pult USB", "tracks": [{"path": ")" +
        tone("prvni.wav") + R"("}]}]})");
    ASSERT_TRUE(start());
    // Asked and answered "Zrušit", the route stays: the menu still names the device that is not connected.
    for (const char* answer : {"Zrušit", "Ano, přepnout"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(openMenu("Sal", "Výstupní zařízení"));
        ASSERT_TRUE(hoverText("Výstupní zařízení", "popup", "Výchozí zařízení"));
        EXPECT_TRUE(waitText("Pult USB (nepřipojeno)", "popup"));
        ASSERT_TRUE(clickText("Výchozí zařízení", "popup"));
        EXPECT_TRUE(waitWindowGone("popup"));
        ASSERT_TRUE(textStays("Playlist \"Sal\" bude hrát na: Výchozí zařízení", "hlavni")) << screen().describe();
        ASSERT_TRUE(clickText(answer, "hlavni"));
        EXPECT_TRUE(waitTextGone("Ano, přepnout", "hlavni"));
    }
    EXPECT_EQ(quit(), 0);
    const json list = state()["playlists"][0];
    EXPECT_EQ(list["device"], "") << list.dump().substr(0, 400);
}

// A sound card whose default device cannot be opened (SDL's disk driver writing into a folder that does not exist):
// the playlist on the default device says so on its tab and in the player pane and the log names the device; play
// tries none of the items (they are not at fault) and no list is reported run out.
TEST_F(TabMenu, ADefaultDeviceThatCannotBeOpenedIsShownLoggedAndPlayTriesNoItem) {
    programEnv("SDL_AUDIODRIVER", "disk");
    programEnv("SDL_DISKAUDIOFILE", (media().path() / "neni" / "vystup.raw").string());
    playlistState({{"Sal", {tone("prvni.wav", 5), tone("druha.wav", 5), tone("treti.wav", 5)}}});
    ASSERT_TRUE(start());
    const std::optional<Text> mark = waitText("nepřipojeno", "hlavni");
    ASSERT_TRUE(mark) << screen().describe();
    bool underTheName = false;
    for (const Text& name : screen().find("Sal", "hlavni"))
        underTheName =
            underTheName || (std::abs(mark->x0 - name.x0) <= 4 && mark->cy() > name.y1 - 4 && mark->y0 - name.y1 < 16);
    EXPECT_TRUE(underTheName) << "the mark is not on the tab, under its name:\n" << screen().describe();
    EXPECT_TRUE(waitText("Výstup: Výchozí zařízení (nepřipojeno)", "hlavni")) << screen().describe();
    EXPECT_NE(log().find("vystup: playlist 'Sal' nema zarizeni - vychozi zarizeni nejde otevrit"), std::string::npos)
        << log();

    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(Poll([&] { return log().find("prehravani: playlist 'Sal' nema vystup") != std::string::npos; }, 10000))
        << log();
    const std::string written = log();
    EXPECT_EQ(written.find("zadna skladba v playlistu"), std::string::npos) << written;
    EXPECT_EQ(written.find("nejde otevrit, zkousim dalsi skladbu"), std::string::npos) << written;
    EXPECT_TRUE(textStays("Výstup: Výchozí zařízení (nepřipojeno)", "hlavni", 500));
    EXPECT_EQ(quit(), 0);
}

// "Uložit jako šablonu" keeps the playlist's settings under its name; the new-playlist button's right-click menu
// renames it, makes a playlist from it and deletes it; the button itself makes an empty one.
TEST_F(TabMenu, TemplateSavedUsedAndDeletedAndTheNewPlaylistButton) {
    writeState(
        R"({"version": 1, "selected": 0, "playlists": [{"name": "Sal", "crossfade": true, "tracks": [{"path": ")" +
        tone("prvni.wav") + R"("}]}]})");
    const std::filesystem::path templates = folders_->dataFolder() / "playlist_templates.json";
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Uložit jako šablonu"}));
    EXPECT_TRUE(waitWindowGone("popup"));
    ASSERT_TRUE(Poll([&] { return testsupport::ReadFile(templates).find("\"Sal\"") != std::string::npos; }, 5000))
        << testsupport::ReadFile(templates);

    // A click on the template's row makes a playlist from it, named after it (the menu's row is drawn after the tab).
    ASSERT_TRUE(clickText("+", "hlavni", 3));
    ASSERT_TRUE(waitText("Nový playlist ze šablony", "hlavni"));
    ASSERT_TRUE(clickText("Sal", "hlavni"));
    EXPECT_TRUE(waitTextGone("Nový playlist ze šablony", "hlavni"));
    EXPECT_TRUE(waitTextCount("Sal", "hlavni", 2)) << screen().describe();
    ASSERT_TRUE(clickText("+", "hlavni"));
    EXPECT_TRUE(waitText("Playlist 3", "hlavni"));

    ASSERT_TRUE(clickText("+", "hlavni", 3));
    ASSERT_TRUE(waitText("Nový playlist ze šablony", "hlavni"));
    const std::optional<Text> row = steadyText("Sal", "hlavni");
    ASSERT_TRUE(row);
    std::optional<Text> remove;
    for (const Text& t : screen().find("X", "hlavni"))
        if (std::abs(t.cy() - row->cy()) < 6 && t.x0 > row->x0) remove = t;
    ASSERT_TRUE(remove) << screen().describe();
    ASSERT_TRUE(clickAt(remove->cx(), remove->cy()));
    EXPECT_TRUE(Poll([&] { return testsupport::ReadFile(templates).find("\"Sal\"") == std::string::npos; }, 5000));
    // The menu says the list is empty, in full (it grows by that line at the window's right edge), and goes with a
    // click beside it (on the status line of the empty playlist).
    EXPECT_TRUE(waitText("(žádné šablony — ulož ji z menu záložky)", "hlavni"));
    ASSERT_TRUE(clickText("(0 skladeb)   Celkem 0:00   odehráno 0:00   zbývá 0:00", "hlavni"));
    EXPECT_TRUE(waitTextGone("Nový playlist ze šablony", "hlavni"));

    EXPECT_EQ(quit(), 0);
    const json lists = state()["playlists"];
    ASSERT_EQ(lists.size(), 3u) << lists.dump().substr(0, 600);
    EXPECT_EQ(lists[1]["name"], "Sal") << "named after its template";
    EXPECT_EQ(lists[1]["crossfade"], true) << "the template's settings";
    EXPECT_EQ(lists[1]["tracks"].size(), 0u);
    EXPECT_EQ(lists[2]["name"], "Playlist 3");
    EXPECT_EQ(lists[2]["crossfade"], false);
}

// The file entries answer the desktop's file chooser: files added, the playlist exported as a document and as a
// package with its files, and the document imported again from the new-playlist button's menu.
TEST_F(TabMenu, FilesAddedExportedPackedAndImportedThroughTheFileChooser) {
    const std::string second = tone("druha.wav", 5);
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Načíst soubory..."}));
    ASSERT_TRUE(answerFileDialog(second));
    EXPECT_TRUE(waitText("druha.wav", "hlavni"));

    const std::filesystem::path exported = media() / "sal.ulvoplaylist";
    ASSERT_TRUE(chooseFromMenu("Sal", {"Exportovat playlist…"}));
    // The chooser offers the playlist's name with the extension after it: the user types the path without it.
    ASSERT_TRUE(answerFileDialog((media() / "sal").string()));
    EXPECT_TRUE(Poll([&] { return testsupport::ReadFile(exported).find("druha.wav") != std::string::npos; }, 5000))
        << "no playlist document with both tracks";

    const std::filesystem::path package = media() / "balik" / "sal-se-soubory";
    std::filesystem::create_directories(package.parent_path());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Exportovat playlist se soubory…"}));
    ASSERT_TRUE(answerFileDialog(package.string()));
    EXPECT_TRUE(Poll([&] { return std::filesystem::exists(package / "sal-se-soubory.ulvoplaylist"); }, 5000))
        << "no packed playlist written";
    for (const char* file : {"prvni.wav", "druha.wav"})
        EXPECT_TRUE(std::filesystem::exists(package / "media" / file)) << file << " was not packed";

    ASSERT_TRUE(clickText("+", "hlavni", 3));
    ASSERT_TRUE(clickText("Importovat playlist ze souboru…", "hlavni"));
    ASSERT_TRUE(answerFileDialog(exported.string()));
    EXPECT_TRUE(waitTextCount("Sal", "hlavni", 2)) << screen().describe();
    EXPECT_EQ(quit(), 0);
    const json lists = state()["playlists"];
    ASSERT_EQ(lists.size(), 2u) << lists.dump().substr(0, 600);
    EXPECT_EQ(lists[0]["tracks"].size(), 2u);
    EXPECT_EQ(lists[1]["tracks"].size(), 2u) << "the imported playlist";
}

// The three dialogs that add addresses stay until answered and take what the user types into their fields.
TEST_F(TabMenu, VideoAddressDialogAddsTheTypedAddress) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Přidat video z adresy..."}));
    const std::string label = "Adresa videa nebo toku (http:// nebo https://):";
    ASSERT_TRUE(textStays(label, "hlavni"));
    // The dialog opens with the keyboard in its address field: typed without a click, the address goes there.
    ASSERT_TRUE(type("http://127.0.0.1:9/kino/film.mkv"));
    ASSERT_TRUE(waitText("http://127.0.0.1:9/kino/film.mkv", "hlavni")) << screen().describe();
    ASSERT_TRUE(typeUnder("Název (nepovinný):", "Film z kina"));
    ASSERT_TRUE(clickText("Přidat", "hlavni"));
    EXPECT_TRUE(waitTextGone(label, "hlavni"));
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), 2u) << tracks.dump();
    EXPECT_EQ(tracks[1]["path"], "http://127.0.0.1:9/kino/film.mkv");
    EXPECT_EQ(tracks[1].value("title", ""), "Film z kina") << tracks[1].dump();
}

TEST_F(TabMenu, ChannelListDialogLoadsTheTypedFileAndAddsItsChannels) {
    const std::filesystem::path list = media() / "kanaly.m3u";
    testsupport::WriteFile(list, "#EXTM3U\n"
                                 "#EXTINF:-1 group-title=\"Zpravy\",Kanal Jedna\nhttp://127.0.0.1:9/jedna.ts\n"
                                 "#EXTINF:-1 group-title=\"Zpravy\",Kanal Dva\nhttp://127.0.0.1:9/dva.ts\n");
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Importovat seznam kanálů IPTV (M3U)..."}));
    const std::string label = "Soubor M3U na disku nebo adresa seznamu (http:// nebo https://):";
    ASSERT_TRUE(textStays(label, "hlavni"));
    ASSERT_TRUE(typeUnder(label, list.string()));
    ASSERT_TRUE(clickText("Načíst seznam", "hlavni"));
    ASSERT_TRUE(waitText("Nalezeno 2 kanálů, 1 skupin", "hlavni"));
    EXPECT_TRUE(waitText("Kanal Dva", "hlavni"));
    ASSERT_TRUE(clickText("Přidat do playlistu", "hlavni"));
    EXPECT_TRUE(waitTextGone(label, "hlavni"));
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), 3u) << tracks.dump();
    EXPECT_EQ(tracks[1]["path"], "http://127.0.0.1:9/jedna.ts");
    EXPECT_EQ(tracks[2]["path"], "http://127.0.0.1:9/dva.ts");
}

TEST_F(TabMenu, RadioDialogChecksTheTypedAddressAndAddsItWhenTold) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Přidat internetové rádio..."}));
    const std::string label = "Adresa streamu (http:// nebo https://):";
    ASSERT_TRUE(textStays(label, "hlavni"));
    // Nothing answers there: the check says so and offers to add the address all the same. The address is typed
    // without a click: the dialog opens with the keyboard in its field.
    ASSERT_TRUE(type("http://127.0.0.1:9/radio"));
    ASSERT_TRUE(waitText("http://127.0.0.1:9/radio", "hlavni")) << screen().describe();
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(clickText("Přidat i tak", "hlavni"));
    EXPECT_TRUE(waitTextGone(label, "hlavni"));
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), 2u) << tracks.dump();
    EXPECT_EQ(tracks[1]["path"], "http://127.0.0.1:9/radio");
    EXPECT_EQ(tracks[1].value("radio", false), true);
}

// An HLS media playlist typed into the radio dialog is one station: the check lists no segments, "Přidat" adds the
// typed address, and the station plays. An address typed over a checked one is checked anew before it is added.
TEST_F(TabMenu, RadioDialogAddsAnHlsPlaylistAsOneStationByItsAddressAndItPlays) {
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=60 -c:a mp2 "
                                      "-b:a 128k -f hls -hls_time 2 -hls_list_size 0 -hls_segment_filename '" +
                                      (media() / "seg%d.ts").string() + "' '" + (media() / "radio.m3u8").string() +
                                      "'"),
              0);
    testsupport::HttpTestServer server;
    testsupport::HttpScript list;
    list.headers.emplace_back("Content-Type", "application/vnd.apple.mpegurl");
    list.body = testsupport::ReadFile(media() / "radio.m3u8");
    server.route("/hls/radio.m3u8", list);
    testsupport::HttpScript other = list;
    other.body = "#EXTM3U\n#EXTINF:-1,Jina stanice\nhttp://127.0.0.1:9/jina.mp3\n";
    other.headers = {{"Content-Type", "audio/x-mpegurl"}};
    server.route("/jine/stanice.m3u", other);
    for (int i = 0; std::filesystem::exists(media() / ("seg" + std::to_string(i) + ".ts")); ++i) {
        testsupport::HttpScript segment;
        segment.headers.emplace_back("Content-Type", "video/mp2t");
        segment.body = testsupport::ReadFile(media() / ("seg" + std::to_string(i) + ".ts"));
        server.route("/hls/seg" + std::to_string(i) + ".ts", segment);
    }
    playlistState({{"Sal", {}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Přidat internetové rádio..."}));
    const std::string label = "Adresa streamu (http:// nebo https://):";
    ASSERT_TRUE(textStays(label, "hlavni"));

    // First a list of stations, checked: its station is offered.
    const std::string first = server.url("/jine/stanice.m3u");
    ASSERT_TRUE(type(first));
    ASSERT_TRUE(waitText(first, "hlavni")) << screen().describe();
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitText("Na adrese je seznam — vyber stream:", "hlavni")) << screen().describe();
    ASSERT_TRUE(waitText("Jina stanice", "hlavni"));

    // The station's address typed over it, and Enter at once: the new address is checked, not the offered station
    // added.
    const std::string station = server.url("/hls/radio.m3u8");
    ASSERT_TRUE(clickText(first, "hlavni"));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type(station));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(waitTextGone("Jina stanice", "hlavni")) << screen().describe();
    ASSERT_TRUE(waitText("Přidat i tak", "hlavni")) << "the typed address was checked:\n" << screen().describe();
    EXPECT_TRUE(textStays(label, "hlavni")) << "a check never adds by itself";
    EXPECT_TRUE(screen().find("seg0.ts", "hlavni").empty()) << "no segments offered:\n" << screen().describe();
    EXPECT_TRUE(screen().find("Na adrese je seznam — vyber stream:", "hlavni").empty());
    ASSERT_TRUE(clickText("Přidat", "hlavni"));
    ASSERT_TRUE(waitTextGone(label, "hlavni"));
    ASSERT_TRUE(waitTextStarting("[RADIO]", "hlavni")) << screen().describe();

    // It plays: the station is fetched through its playlist and the player says so.
    ASSERT_TRUE(raiseWindow("hlavni"));
    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(Poll([&] { return server.requestsFor("/hls/seg3.ts").size() > 0; }, 30000))
        << "the station was not played:\n"
        << log();
    EXPECT_TRUE(Poll([&] { return log().find("radio: hraje pres externi FFmpeg") != std::string::npos; }, 30000))
        << log();
    EXPECT_EQ(log().find("se nepodarilo otevrit"), std::string::npos) << log();
    // Closing the window while the station plays asks first.
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main);
    ASSERT_TRUE(x11_->requestClose(main->xid));
    ASSERT_TRUE(clickText("Ukončit", "hlavni"));
    EXPECT_EQ(quit(), 0);
    const json tracks = state()["playlists"][0]["tracks"];
    ASSERT_EQ(tracks.size(), 1u) << tracks.dump();
    EXPECT_EQ(tracks[0]["path"], station);
    EXPECT_EQ(tracks[0].value("radio", false), true);
}

// Signed in to a media server (the sign-in of an earlier run), the menu offers its browser, which opens and closes.
TEST_F(TabMenu, MediaServerBrowserOpensWhenSignedIn) {
    testsupport::EmbyTestServer server;
    ASSERT_NO_FATAL_FAILURE(signedInTo(server));
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Emby (filmy a seriály)…"}));
    const std::optional<Window> browser = waitWindow("emby");
    ASSERT_TRUE(browser) << screen().describe();
    EXPECT_TRUE(waitText("Filmy", "emby")) << "the server's libraries";
    EXPECT_TRUE(staysOpen("emby", 1000));
    ASSERT_TRUE(x11_->requestClose(browser->xid));
    EXPECT_TRUE(waitWindowGone("emby"));
    EXPECT_TRUE(running());
}

// Signed out in the settings while its browser is open, the browser says so, and its "Otevřít Nastavení" opens the
// settings again after they were closed (the request comes from a window drawn after the settings window's turn).
TEST_F(TabMenu, SignedOutMediaServerBrowserOpensTheSettings) {
    testsupport::EmbyTestServer server;
    ASSERT_NO_FATAL_FAILURE(signedInTo(server));
    ASSERT_TRUE(start());
    ASSERT_TRUE(chooseFromMenu("Sal", {"Emby (filmy a seriály)…"}));
    ASSERT_TRUE(waitWindow("emby")) << screen().describe();
    ASSERT_TRUE(waitText("Filmy", "emby")) << "the server's libraries";
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Přehrávání", "Ruční start a konec skladby"));
    ASSERT_TRUE(scrollTo("odhlásit", "nastaveni"));
    ASSERT_TRUE(clickText("odhlásit", "nastaveni"));
    ASSERT_TRUE(waitText("Přihlásit k Emby", "nastaveni")) << "still signed in";
    const std::optional<Window> settings = waitWindow("nastaveni");
    ASSERT_TRUE(settings && x11_->requestClose(settings->xid));
    ASSERT_TRUE(waitWindowGone("nastaveni"));
    ASSERT_TRUE(clickText("Otevřít Nastavení", "emby")) << screen().describe();
    EXPECT_TRUE(waitWindow("nastaveni")) << "the browser's button opened no settings; log:\n" << log();
    EXPECT_TRUE(waitText("Ruční start a konec skladby", "nastaveni")) << "not the section of the media server";
    EXPECT_TRUE(running());
}

// The tab row's own controls: a double click renames a tab in place, the arrows scroll a row of more tabs than fit,
// and the magnifier opens the search box with the keyboard and closes it again.
TEST_F(TabMenu, TabRowRenamesOnDoubleClickScrollsAndOpensTheSearch) {
    std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        {"P1", {tone("prvni.wav", 5), tone("druha.wav", 5)}}};
    for (int i = 2; i <= 12; ++i)
        lists.push_back({"P" + std::to_string(i), {}});
    playlistState(lists);
    ASSERT_TRUE(start());

    const std::optional<Text> tab = steadyText("P2", "hlavni");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(clickAt(tab->cx(), tab->cy()) && clickAt(tab->cx(), tab->cy()));
    ASSERT_TRUE(steadyText("P2", "hlavni")); // the user sees the field, then types
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("Jeviste"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(waitText("Jeviste", "hlavni"));
    EXPECT_TRUE(waitTextGone("P2", "hlavni"));

    // The last tabs lie beyond the row's right end until the row is scrolled.
    ASSERT_TRUE(waitTextGone("P12", "hlavni", 2000)) << "all tabs fit; the row cannot scroll";
    for (int click = 0; click < 12 && screen().find("P12", "hlavni").empty(); ++click)
        ASSERT_TRUE(clickText("##tab_scroll_right", "hlavni"));
    EXPECT_TRUE(waitText("P12", "hlavni"));
    EXPECT_TRUE(waitTextGone("P1", "hlavni")) << "the first tab scrolled away";
    for (int click = 0; click < 12 && screen().find("P1", "hlavni").empty(); ++click)
        ASSERT_TRUE(clickText("##tab_scroll_left", "hlavni"));
    EXPECT_TRUE(waitText("P1", "hlavni"));

    ASSERT_TRUE(clickText("##tab_search", "hlavni"));
    ASSERT_TRUE(steadyText("Hledat v playlistu... (Esc zruší)", "hlavni")); // the user sees the box, then types
    ASSERT_TRUE(type("druha"));
    EXPECT_TRUE(waitText("druha", "hlavni")) << "the box has the keyboard";
    ASSERT_TRUE(clickText("##tab_search", "hlavni"));
    EXPECT_TRUE(waitTextGone("druha", "hlavni"));
    EXPECT_TRUE(screen().find("Hledat v playlistu... (Esc zruší)", "hlavni").empty());
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["playlists"][1]["name"], "Jeviste");
}

// Dragging on the tab row: a tab dragged before another moves there and the order is stored; a track row dragged onto
// another playlist's tab and held there switches to that playlist, and let go there, it is copied into it.
TEST_F(TabMenu, TabsReorderedByDragAndATrackDroppedOnATab) {
    playlistState({{"Sal", {tone("prvni.wav", 5), tone("druha.wav", 5)}}, {"Bar", {}}, {"Kuchyn", {}}});
    ASSERT_TRUE(start());
    const std::optional<Text> sal = steadyText("Sal", "hlavni"), kuchyn = steadyText("Kuchyn", "hlavni");
    ASSERT_TRUE(sal && kuchyn);
    ASSERT_TRUE(drag(kuchyn->cx(), kuchyn->cy(), sal->x0, sal->cy()));
    EXPECT_TRUE(Poll(
        [&] {
            const Screen s = screen();
            const auto k = s.find("Kuchyn", "hlavni"), a = s.find("Sal", "hlavni");
            return !k.empty() && !a.empty() && k.front().x0 < a.front().x0;
        },
        5000))
        << "the dragged tab is not first";

    // Back on the first playlist (the dragged tab was opened by the drag), a row is held over another tab until that
    // tab's playlist shows (its status line), then let go.
    ASSERT_TRUE(clickText("Sal", "hlavni"));
    const std::optional<Text> row = steadyText("druha.wav", "hlavni"), bar = steadyText("Bar", "hlavni");
    ASSERT_TRUE(row && bar);
    ASSERT_TRUE(pointAt(row->cx(), row->cy()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(x11_->setButton(1, true));
    for (int i = 1; i <= 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        pointAt(row->cx() + (bar->cx() - row->cx()) * i / 20, row->cy() + (bar->cy() - row->cy()) * i / 20);
    }
    const bool switched =
        waitText("(0 skladeb)   Celkem 0:00   odehráno 0:00   zbývá 0:00", "hlavni", 5000).has_value();
    ASSERT_TRUE(x11_->setButton(1, false));
    EXPECT_TRUE(switched) << "holding the row over the tab did not switch to its playlist";
    EXPECT_TRUE(waitText("(1 skladeb)   Celkem 0:05   odehráno 0:00   zbývá 0:05", "hlavni")) << screen().describe();
    EXPECT_EQ(quit(), 0);
    const json s = state();
    EXPECT_EQ(s["playlistTabOrder"], json::array({2, 0, 1})) << s.value("playlistTabOrder", json()).dump();
    ASSERT_EQ(s["playlists"][1]["tracks"].size(), 1u) << s["playlists"][1].dump().substr(0, 400);
    EXPECT_EQ(std::filesystem::path(s["playlists"][1]["tracks"][0]["path"].get<std::string>()).filename(), "druha.wav");
    EXPECT_EQ(s["playlists"][0]["tracks"].size(), 2u) << "the dragged track stays where it was too";
}

// An entry of the tab's menu chosen with the keyboard alone (the arrow keys from the first entry down, then the
// choosing key), and what it opens: the tab's rename field taking the typing, the export chooser, the effect rack's
// window.
struct TabMenuWalk {
    const char* name;
    const char* entry;
    const char* choose; // as xdotool names the key
    std::vector<std::string> passedOver;
    enum Opens { RenameField, ExportChooser, EffectRack } opens;
};

void PrintTo(const TabMenuWalk& c, std::ostream* os) {
    *os << c.name;
}

class TabMenuByKeys : public TabMenu, public ::testing::WithParamInterface<TabMenuWalk> {};

TEST_P(TabMenuByKeys, TheChosenEntryOpensWhatItNames) {
    const TabMenuWalk& c = GetParam();
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("Sal", c.entry));
    ASSERT_TRUE(walkMenuTo(c.entry, c.choose, c.passedOver));
    switch (c.opens) {
    case TabMenuWalk::RenameField:
        EXPECT_TRUE(waitWindowGone("popup"));
        ASSERT_TRUE(key("a", {"ctrl"}));
        ASSERT_TRUE(type("Jeviste"));
        ASSERT_TRUE(key("Return"));
        EXPECT_TRUE(waitText("Jeviste", "hlavni")) << screen().describe();
        EXPECT_EQ(quit(), 0);
        EXPECT_EQ(state()["playlists"][0]["name"], "Jeviste") << state()["playlists"].dump();
        break;
    case TabMenuWalk::ExportChooser: {
        ASSERT_TRUE(answerFileDialog((media() / "sal").string()));
        const std::filesystem::path exported = media() / "sal.ulvoplaylist";
        EXPECT_TRUE(Poll([&] { return testsupport::ReadFile(exported).find("prvni.wav") != std::string::npos; }, 5000))
            << "no playlist document written";
        break;
    }
    case TabMenuWalk::EffectRack: {
        const std::string title = "Ulvo — Efekty: Sal";
        ASSERT_TRUE(waitWindow(title)) << screen().describe();
        EXPECT_TRUE(waitText("Přidat vestavěný efekt", title));
        EXPECT_TRUE(staysOpen(title, 1000));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TabMenuByKeys,
    ::testing::Values(TabMenuWalk{"RenameWithReturn", "Přejmenovat", "Return", {}, TabMenuWalk::RenameField},
                      TabMenuWalk{
                          "ExportWithKeypadEnter", "Exportovat playlist…", "KP_Enter", {}, TabMenuWalk::ExportChooser},
                      // Sorting is disabled for a playlist of one track, and below the parallel playing entry a
                      // line tells what it does: the arrow keys pass over both.
                      TabMenuWalk{"EffectRackWithSpace",
                                  "Efekty a pluginy...",
                                  "space",
                                  {"Seřadit skladby", "Hraje bez ohledu na ostatní playlisty"},
                                  TabMenuWalk::EffectRack}),
    [](const ::testing::TestParamInfo<TabMenuWalk>& info) { return std::string(info.param.name); });

} // namespace
} // namespace clickthrough
