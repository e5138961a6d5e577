// The settings window, clicked through in the running player: opened with the gear of the top bar, a section
// chosen in its sidebar, and what the user then reads there.

#include "clickthrough.h"
#include "net/emby/emby_login_store.h"
#include "platform/build_paths.h"
#include "platform/key_codes.h"
#include "support/emby_test_server.h"
#include "support/parse_json.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace clickthrough {
namespace {

using nlohmann::json;

class Settings : public ClickThrough {
protected:
    // A slider set as a hand sets it: a click at the given share of its length (0 its left end, 1 its right end).
    // The slider is found by its label and the value it shows, which stands in the middle of its frame.
    bool clickSlider(const std::string& label, const std::string& value, double share) {
        const std::optional<Text> shown = steadyText(value, "nastaveni");
        if (!shown) return false;
        std::optional<Text> name;
        for (const Text& t : screen().find(label, "nastaveni"))
            if (std::abs(t.cy() - shown->cy()) <= 6 && t.x0 > shown->x1 && (!name || t.x0 < name->x0)) name = t;
        if (!name) {
            ADD_FAILURE() << "no slider '" << label << "' showing " << value << "; on screen:\n" << screen().describe();
            return false;
        }
        const int right = name->x0 - 5, left = 2 * shown->cx() - right;
        return clickAt(left + 2 + static_cast<int>((right - left - 4) * share), shown->cy());
    }
    // The column-th (from 0, left to right) text equal to text on the row of the label, in the settings window.
    std::optional<Text> onRow(const std::string& label, const std::string& text, size_t column) {
        const std::optional<Text> name = steadyText(label, "nastaveni");
        if (!name) return std::nullopt;
        std::vector<Text> row;
        for (const Text& t : screen().find(text, "nastaveni"))
            if (std::abs(t.cy() - name->cy()) <= 6 && t.x0 > name->x1) row.push_back(t);
        std::sort(row.begin(), row.end(), [](const Text& a, const Text& b) { return a.x0 < b.x0; });
        if (column >= row.size()) {
            ADD_FAILURE() << "no '" << text << "' in column " << column << " of the row '" << label << "'";
            return std::nullopt;
        }
        return row[column];
    }
    bool clickOnRow(const std::string& label, const std::string& text, size_t column) {
        const std::optional<Text> t = onRow(label, text, column);
        return t && clickAt(t->cx(), t->cy());
    }
    // The main window's title now.
    std::string mainTitle() {
        const Screen s = screen();
        const Window* w = s.window("hlavni");
        return w ? w->title : std::string();
    }
    bool waitMainTitle(const std::function<bool(const std::string&)>& check) {
        return Poll([&] { return check(mainTitle()); }, 10000);
    }
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The settings window opens off the transport (the seek row with its volume stays in sight) and, asked for again
// from the main window after the main window took the keyboard, comes to the front with the keyboard.
TEST_F(Settings, OpensOffTheTransportAndComesForwardWhenAskedAgain) {
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    const std::optional<Text> volume = waitText("100 %", "hlavni");
    ASSERT_TRUE(volume);
    ASSERT_TRUE(openSettings());
    const std::optional<Window> main = waitWindow("hlavni");
    const std::optional<Window> tool = waitWindow("nastaveni");
    ASSERT_TRUE(main && tool);
    const bool beside = tool->x >= main->x + main->width || tool->x + tool->width <= main->x;
    EXPECT_TRUE(beside || tool->y > volume->y1) << "the settings window at " << tool->x << "," << tool->y
                                                << " covers the transport (volume at " << volume->y1 << ")";

    auto becomesActive = [&](unsigned long xid) { return Poll([&] { return activeWindow() == xid; }, 5000); };
    ASSERT_TRUE(clickAt(volume->cx(), volume->cy()));
    ASSERT_TRUE(becomesActive(main->xid)) << "a click did not give the main window the keyboard";
    ASSERT_TRUE(openSettings());
    EXPECT_TRUE(becomesActive(tool->xid)) << "the open settings window stayed behind";
    const std::optional<Window> again = waitWindow("nastaveni");
    ASSERT_TRUE(again) << "the settings window went away";
    EXPECT_EQ(again->xid, tool->xid) << "a second settings window was made";
}

TEST_F(Settings, PluginsOfAFreshAccountListTheStandardFolders) {
    standardPluginFolders();
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Pluginy", "Skenované složky:"));
    for (const char* folder : {"/usr/lib/vst3", "/usr/lib/vst", "/usr/local/lib/vst3", "/usr/local/lib/vst"})
        EXPECT_TRUE(waitText(folder, "nastaveni")) << folder;
    EXPECT_TRUE(screen().find("(žádná složka — přidej alespoň jednu)", "nastaveni").empty());
    // The scan of those folders fills the catalogue (Debian's zam plug-ins are there) once it has described every
    // file, each in a process of its own: on a busy machine that takes minutes.
    EXPECT_TRUE(waitTextGone("V katalogu: 0 pluginů", "nastaveni", 240000)) << screen().describe();
    EXPECT_EQ(quit(), 0);
    const json folders = state()["vstScanFolders"];
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/lib/vst"), folders.end()) << folders.dump();
}

TEST_F(Settings, SignInSaysTheTypedAddressIsNoServerAddress) {
    playlistState({{"Sal", {tone("prvni.wav")}}}, "\"embyUserName\": \"divadlo\"");
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Přehrávání", "Ruční start a konec skladby"));
    ASSERT_TRUE(scrollTo("Adresa serveru", "nastaveni"));
    const std::optional<Text> label = waitText("Adresa serveru", "nastaveni");
    ASSERT_TRUE(label);
    ASSERT_TRUE(clickAt(label->x0 - 60, label->cy()));
    ASSERT_TRUE(type("server"));
    ASSERT_TRUE(scrollTo("Přihlásit k Emby", "nastaveni"));
    ASSERT_TRUE(clickText("Přihlásit k Emby", "nastaveni"));
    EXPECT_TRUE(waitText("Adresa serveru musí začínat http:// nebo https://", "nastaveni"));
    EXPECT_TRUE(screen().find("Přihlašování k serveru Emby…", "nastaveni").empty());
    EXPECT_EQ(log().find("emby: prihlaseni"), std::string::npos) << "no sign-in was attempted";
}

// "stáhnout..." runs the installation script beside the program (here with stand-ins for id, pkexec and apt-get
// first on the program's search path): its window shows what the script wrote and how it ended, and the media
// options then name the FFmpeg that the stand-in apt-get left.
TEST_F(Settings, FfmpegDownloadShowsTheInstallationInAWindowOfItsOwn) {
    const std::filesystem::path bin = media().path() / "bin";
    std::filesystem::create_directories(bin);
    auto program = [&](const char* name, const std::string& body) {
        testsupport::WriteFile(bin / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    };
    program("id", "echo 1000\n");
    program("pkexec", "echo \"pkexec: $*\"\nexec \"$@\"\n");
    program("apt-get", "echo \"apt-get: $*\"\nprintf '#!/bin/sh\\necho \"ffmpeg version 9.9-standin\"\\n' > \"" +
                           (bin / "ffmpeg").string() + "\"\n/bin/chmod 755 \"" + (bin / "ffmpeg").string() + "\"\n");
    programEnv("PATH", bin.string() + ":/usr/bin:/bin");
    playlistState({{"Sal", {tone("prvni.wav")}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Přehrávání", "Ruční start a konec skladby"));
    ASSERT_TRUE(scrollTo("stáhnout...", "nastaveni"));
    ASSERT_TRUE(clickText("stáhnout...", "nastaveni"));
    const std::string title = "Ulvo — FFmpeg";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    EXPECT_TRUE(waitText("pkexec: /bin/sh -c apt-get update; apt-get install -y ffmpeg", title));
    EXPECT_TRUE(waitText("apt-get: install -y ffmpeg", title));
    EXPECT_TRUE(waitText("Instalace skončila.", title, 20000));
    EXPECT_TRUE(waitText("Nalezen: ffmpeg version 9.9-standin", title));
    EXPECT_TRUE(waitText("ffmpeg version 9.9-standin", "nastaveni"));
    ASSERT_TRUE(clickText("Zavřít", title));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(running());
}

// The FFmpeg path of the media options: "najít" finds the stand-in ffmpeg first on the program's search path and puts
// it into the path field, "zkusit" names its version below, "procházet..." takes another stand-in from the desktop's
// file chooser, whose version "zkusit" then names. The chosen path is stored.
TEST_F(Settings, FfmpegPathIsFoundChosenAndTried) {
    programEnv("GSETTINGS_BACKEND", "memory");
    programEnv("NO_AT_BRIDGE", "1");
    auto program = [&](const std::filesystem::path& path, const std::string& version) {
        std::filesystem::create_directories(path.parent_path());
        testsupport::WriteFile(path, "#!/bin/sh\necho \"ffmpeg version " + version + "\"\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    };
    const std::string onPath = program(media().path() / "bin" / "ffmpeg", "7.7-nalezeny");
    const std::string chosen = program(media().path() / "jine" / "ffmpeg-vlastni", "8.8-vybrany");
    programEnv("PATH", (media().path() / "bin").string() + ":/usr/bin:/bin");
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Přehrávání", "Ruční start a konec skladby"));
    ASSERT_TRUE(scrollTo("najít", "nastaveni"));
    ASSERT_TRUE(clickText("najít", "nastaveni"));
    EXPECT_TRUE(waitText(onPath, "nastaveni")) << "the ffmpeg on the search path was not put into the field";
    ASSERT_TRUE(clickText("zkusit", "nastaveni"));
    EXPECT_TRUE(waitText("ffmpeg version 7.7-nalezeny", "nastaveni")) << "the found ffmpeg's version is not shown";

    ASSERT_TRUE(clickText("procházet...", "nastaveni"));
    ASSERT_TRUE(answerFileDialog(chosen));
    EXPECT_TRUE(waitText(chosen, "nastaveni")) << "the chosen program is not in the field";
    ASSERT_TRUE(clickText("zkusit", "nastaveni"));
    EXPECT_TRUE(waitText("ffmpeg version 8.8-vybrany", "nastaveni")) << "the chosen ffmpeg's version is not shown";

    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["ffmpegPath"], chosen);
}

// The media server's sign-in typed into its fields against a loopback server: signed in, the sign-in is saved and
// named with the user's full name the server gives; "odhlásit" signs out and the saved sign-in is gone.
TEST_F(Settings, MediaServerSignInIsSavedAndSignOutRemovesIt) {
    testsupport::EmbyTestServer server;
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Přehrávání", "Ruční start a konec skladby"));
    ASSERT_TRUE(scrollTo("Přihlásit k Emby", "nastaveni"));
    const auto typeInto = [&](const std::string& label, const std::string& text) {
        const std::optional<Text> name = steadyText(label, "nastaveni");
        return name && clickAt(name->x0 - 60, name->cy()) && key("a", {"ctrl"}) && type(text);
    };
    ASSERT_TRUE(typeInto("Adresa serveru", server.baseUrl()));
    ASSERT_TRUE(typeInto("Uživatel", testsupport::EmbyTestServer::kUserName));
    ASSERT_TRUE(typeInto("Heslo", testsupport::EmbyTestServer::kPassword));
    ASSERT_TRUE(clickText("Přihlásit k Emby", "nastaveni"));
    EXPECT_TRUE(waitTextStarting("Přihlášen jako Divadlo Na Zábradlí na serveru " + server.baseUrl(), "nastaveni"))
        << "not signed in; log:\n"
        << log();
    std::string token, userId;
    EXPECT_TRUE(Poll([&] { return net::LoadSavedEmbyLogin(token, userId, server.baseUrl()); }, 5000))
        << "the sign-in was not saved";
    EXPECT_EQ(token, testsupport::EmbyTestServer::kToken);
    EXPECT_EQ(userId, testsupport::EmbyTestServer::kUserId);
    EXPECT_TRUE(server.authProblems().empty()) << server.authProblems().front();
    // The server's name and version are read whole, on one line, however wide the window (the line wraps at
    // another place at each width).
    const auto infoWhole = [&] {
        for (const Text& t : screen().texts)
            if (t.in("nastaveni") && t.text.find("Emby 4.8.0.80 (Sklep)") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(Poll(infoWhole, 10000)) << screen().describe();
    const std::optional<Window> settings = waitWindow("nastaveni");
    ASSERT_TRUE(settings);
    for (int width = settings->width - 20; width >= 480; width -= 20) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::string size = std::to_string(width) + " " + std::to_string(settings->height);
        ASSERT_EQ(std::system(("xdotool windowsize " + std::to_string(settings->xid) + " " + size).c_str()), 0);
        ASSERT_TRUE(Poll(
            [&] {
                const Window* w = screen().window("nastaveni");
                return w && w->width == width;
            },
            8000));
        ASSERT_TRUE(scrollTo("odhlásit", "nastaveni"));
        EXPECT_TRUE(Poll(infoWhole, 3000)) << screen().describe();
    }

    ASSERT_TRUE(clickText("odhlásit", "nastaveni"));
    EXPECT_TRUE(waitText("Přihlásit k Emby", "nastaveni")) << "still signed in";
    EXPECT_TRUE(Poll([&] { return !net::LoadSavedEmbyLogin(token, userId, server.baseUrl()); }, 5000))
        << "the saved sign-in stayed";
    EXPECT_TRUE(running());
}

// "Obecné": the load switch seen in the main window's title, the tooltip switch hiding its sliders, the settings
// exported through the desktop's save dialog and imported back through its open dialog, the language switched to
// English and back, and the restoring of defaults, refused once and then confirmed: what it covers comes back, what
// it does not cover (the tooltips) stays, and both are stored.
TEST_F(Settings, GeneralSectionExportsImportsSwitchesLanguageAndRestoresDefaults) {
    programEnv("GSETTINGS_BACKEND", "memory");
    programEnv("NO_AT_BRIDGE", "1");
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitMainTitle([](const std::string& t) { return Has(t, "CPU:"); })) << mainTitle();
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Obecné", "Průhlednost bubliny"));
    ASSERT_TRUE(clickText("Zobrazovat vytížení (CPU / RAM)", "nastaveni"));
    EXPECT_TRUE(waitMainTitle([](const std::string& t) { return !Has(t, "CPU:"); })) << mainTitle();
    ASSERT_TRUE(clickText("Kontextová nápověda (bubliny při najetí myší)", "nastaveni"));
    EXPECT_TRUE(waitTextGone("Průhlednost bubliny", "nastaveni")) << "the tooltip sliders stayed";

    const std::string saved = (media().path() / "zaloha").string();
    ASSERT_TRUE(scrollTo("Exportovat nastavení…", "nastaveni"));
    ASSERT_TRUE(clickText("Exportovat nastavení…", "nastaveni"));
    ASSERT_TRUE(answerFileDialog(saved));
    const std::string file = saved + ".ulvosettings";
    ASSERT_TRUE(Poll([&] { return std::filesystem::exists(file); }, 10000)) << "nothing exported to " << file;
    const json exported = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(file));
    ASSERT_FALSE(exported.is_discarded());
    EXPECT_EQ(exported["settings"]["tipsEnabled"], false) << exported.dump().substr(0, 400);
    EXPECT_EQ(exported["settings"]["showCpuRam"], false);

    // Switched back on by hand, then the exported settings imported: off again.
    ASSERT_TRUE(scrollTo("Zobrazovat vytížení (CPU / RAM)", "nastaveni", true));
    ASSERT_TRUE(clickText("Zobrazovat vytížení (CPU / RAM)", "nastaveni"));
    ASSERT_TRUE(waitMainTitle([](const std::string& t) { return Has(t, "CPU:"); })) << mainTitle();
    ASSERT_TRUE(scrollTo("Importovat nastavení…", "nastaveni"));
    ASSERT_TRUE(clickText("Importovat nastavení…", "nastaveni"));
    ASSERT_TRUE(answerFileDialog(file));
    ASSERT_TRUE(answerMessageBox("Import nastavení"));
    EXPECT_TRUE(waitMainTitle([](const std::string& t) { return !Has(t, "CPU:"); }))
        << "the import did not switch the load off: " << mainTitle();

    // English and back: every text of the window follows.
    ASSERT_TRUE(scrollTo("Čeština", "nastaveni"));
    ASSERT_TRUE(clickText("Čeština", "nastaveni"));
    ASSERT_TRUE(clickText("English", "nastaveni"));
    EXPECT_TRUE(waitText("General", "nastaveni")) << "the sidebar stayed Czech";
    ASSERT_TRUE(scrollTo("English", "nastaveni"));
    ASSERT_TRUE(clickText("English", "nastaveni"));
    ASSERT_TRUE(clickText("Čeština", "nastaveni"));
    ASSERT_TRUE(waitText("Obecné", "nastaveni"));

    // Restoring the defaults asks first; "Zrušit" keeps everything.
    ASSERT_TRUE(scrollTo("Obnovit výchozí nastavení", "nastaveni"));
    ASSERT_TRUE(clickText("Obnovit výchozí nastavení", "nastaveni"));
    ASSERT_TRUE(waitText("Ano, obnovit výchozí", "nastaveni"));
    ASSERT_TRUE(clickText("Zrušit", "nastaveni"));
    EXPECT_TRUE(waitTextGone("Ano, obnovit výchozí", "nastaveni"));
    EXPECT_FALSE(Has(mainTitle(), "CPU:")) << "cancelling restored the defaults";
    ASSERT_TRUE(clickText("Obnovit výchozí nastavení", "nastaveni"));
    ASSERT_TRUE(clickText("Ano, obnovit výchozí", "nastaveni"));
    EXPECT_TRUE(waitTextGone("Ano, obnovit výchozí", "nastaveni"));
    EXPECT_TRUE(waitMainTitle([](const std::string& t) { return Has(t, "CPU:"); })) << mainTitle();
    ASSERT_TRUE(scrollTo("Kontextová nápověda (bubliny při najetí myší)", "nastaveni", true));
    EXPECT_TRUE(screen().find("Průhlednost bubliny", "nastaveni").empty()) << "the tooltips are no default to restore";

    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["showCpuRam"], true);
    EXPECT_EQ(state()["tipsEnabled"], false);
}

// "Téma", "Vzhled" and "Playlist": a player skin, a built-in palette saved under a name of the user's, a tab colour
// added, the icon style; a font slider moved and the clock switched off (gone from the main window); the lengths with
// hours (shown so in the track table) and the parallel marker typed. All of it stored.
TEST_F(Settings, AppearanceSectionsChangeWhatTheMainWindowShowsAndStoreIt) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Téma", "Skin přehrávače"));
    ASSERT_TRUE(clickText("Graphite", "nastaveni"));
    ASSERT_TRUE(clickText("Vyx", "nastaveni"));
    ASSERT_TRUE(clickText("Světlá (slunečný den)", "nastaveni"));
    EXPECT_TRUE(waitTextGone("Vyx", "nastaveni")) << "the palette choice stayed";
    ASSERT_TRUE(scrollTo("Název palety…", "nastaveni"));
    ASSERT_TRUE(clickText("Název palety…", "nastaveni"));
    ASSERT_TRUE(type("Koncert"));
    ASSERT_TRUE(waitText("Koncert", "nastaveni"));
    ASSERT_TRUE(clickText("Uložit jako novou", "nastaveni"));
    EXPECT_TRUE(waitText("Smazat vybranou", "nastaveni")) << "the saved palette is not the chosen one";
    ASSERT_TRUE(clickText("Přidat barvu", "nastaveni"));
    EXPECT_TRUE(waitText("Nová barva", "nastaveni"));
    ASSERT_TRUE(scrollTo("Alternativní ikony přehrávání", "nastaveni"));
    ASSERT_TRUE(clickText("Alternativní ikony přehrávání", "nastaveni"));

    ASSERT_TRUE(chooseSection("Vzhled", "Velikost písma skladeb"));
    ASSERT_TRUE(scrollTo("Přehrávač a playlist", "nastaveni", true));
    ASSERT_TRUE(clickSlider("Velikost písma skladeb", "21 px", 0.0));
    EXPECT_TRUE(waitText("12 px", "nastaveni")) << "the slider did not move to its left end";
    const auto clockShown = [&] {
        for (const Text& t : screen().texts)
            if (t.window == "hlavni" && t.text.size() == 8 && t.text[2] == ':' && t.text[5] == ':') return true;
        return false;
    };
    EXPECT_TRUE(Poll(clockShown, 5000)) << "no clock in the main window to switch off";
    ASSERT_TRUE(scrollTo("Zobrazovat aktuální čas (hodiny)", "nastaveni"));
    ASSERT_TRUE(clickText("Zobrazovat aktuální čas (hodiny)", "nastaveni"));
    EXPECT_TRUE(Poll([&] { return !clockShown(); }, 5000)) << "the clock stayed in the main window";

    ASSERT_TRUE(chooseSection("Playlist", "Délky s hodinami (h:mm:ss)"));
    ASSERT_TRUE(clickText("Délky s hodinami (h:mm:ss)", "nastaveni"));
    EXPECT_TRUE(waitText("0:00:05", "hlavni")) << "the track table kept its lengths without hours";
    ASSERT_TRUE(clickText("#", "nastaveni"));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("P:"));
    ASSERT_TRUE(waitText("P:", "nastaveni"));

    EXPECT_EQ(quit(), 0);
    const json s = state();
    EXPECT_EQ(s["playerSkin"], 2);
    ASSERT_EQ(s["savedPalettes"].size(), 1u) << s["savedPalettes"].dump();
    EXPECT_EQ(s["savedPalettes"][0]["name"], "Koncert");
    EXPECT_GT(s["palette"]["windowBg"][0].get<double>(), 0.7) << "not the light palette: " << s["palette"].dump();
    EXPECT_EQ(s["tabColorPresets"].back()["name"], "Nová barva");
    EXPECT_EQ(s["altTransportIcons"], true);
    EXPECT_EQ(s["trackFontSize"], 12);
    EXPECT_EQ(s["showTopClock"], false);
    EXPECT_EQ(s["lengthsWithHours"], true);
    EXPECT_EQ(s["parallelTabMarker"], "P:");
}

// "Klávesové zkratky": a slot takes the key pressed after its button; the same key pressed into another function's
// slot asks before it moves, and moves; Escape ends a capture without taking anything; "x" switches a slot off; the
// arrow switch. Stored as set.
TEST_F(Settings, ShortcutSlotsTakeAKeyMoveItAfterAskingAndSwitchOff) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Klávesové zkratky", "Zkratka 1 (hlavní)"));
    ASSERT_TRUE(clickOnRow("Stop", "-", 0));
    ASSERT_TRUE(waitText("Stiskni...", "nastaveni"));
    ASSERT_TRUE(key("F7"));
    EXPECT_TRUE(waitTextGone("Stiskni...", "nastaveni"));
    EXPECT_TRUE(Poll([&] { return onRow("Stop", "F7", 0).has_value(); }, 5000)) << "Stop did not take F7";

    ASSERT_TRUE(clickOnRow("Další", "-", 1));
    ASSERT_TRUE(waitText("Stiskni...", "nastaveni"));
    ASSERT_TRUE(key("F7"));
    EXPECT_TRUE(waitText("Klávesa \"F7\" je už použita pro funkci \"Stop\".", "nastaveni"));
    ASSERT_TRUE(clickText("Ano, presunout", "nastaveni"));
    EXPECT_TRUE(waitTextGone("Ano, presunout", "nastaveni"));
    EXPECT_TRUE(Poll([&] { return onRow("Další", "F7", 0).has_value(); }, 5000)) << "Další did not take F7";
    EXPECT_TRUE(onRow("Stop", "-", 0).has_value()) << "Stop kept F7";

    ASSERT_TRUE(clickOnRow("Opakovat", "-", 0));
    ASSERT_TRUE(waitText("Stiskni...", "nastaveni"));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitTextGone("Stiskni...", "nastaveni"));
    EXPECT_TRUE(onRow("Opakovat", "-", 0).has_value());

    ASSERT_TRUE(clickOnRow("Přehrát / pauza", "x", 0));
    EXPECT_TRUE(Poll([&] { return screen().find("Space", "nastaveni").empty(); }, 5000)) << "Space stayed";
    ASSERT_TRUE(scrollTo("Sipky Up/Down navigujuji vyber v playlistu", "nastaveni"));
    ASSERT_TRUE(clickText("Sipky Up/Down navigujuji vyber v playlistu", "nastaveni"));

    EXPECT_EQ(quit(), 0);
    const json shortcuts = state()["shortcuts"];
    EXPECT_EQ(shortcuts["next"][1]["key"], platform::key::F7) << shortcuts["next"].dump();
    EXPECT_EQ(shortcuts["stop"][0]["key"], -1) << shortcuts["stop"].dump();
    EXPECT_EQ(shortcuts["loop"][0]["key"], -1);
    EXPECT_EQ(shortcuts["playPause"][0]["key"], -1);
    EXPECT_EQ(shortcuts["arrowsNavigatePlaylist"], false);
}

// "Měření", "Waveform" and "Osvětlovač", with SDL's disk driver as the sound card (a tone on each of two inputs):
// the Smaart source tried on a port one up, the direct input then measuring the tone and offering its channels, the
// colouring of the thresholds; the band crossovers moved and reset; the lighting window's font and clock. Stored.
TEST_F(Settings, MeasurementWaveformAndLightingSectionsTakeTheirControls) {
    diskSoundCard({{0.5, 1000.0}, {0.1, 1000.0}});
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Měření", "Zdroj"));
    ASSERT_TRUE(clickText("Vypnuto", "nastaveni"));
    ASSERT_TRUE(clickText("Smaart API", "nastaveni"));
    EXPECT_TRUE(waitText("Smaart: nelze se pripojit (bezi Smaart/Sound Meter Live?)", "nastaveni"));
    ASSERT_TRUE(clickOnRow("26000", "+", 0));
    ASSERT_TRUE(waitText("26001", "nastaveni"));
    ASSERT_TRUE(clickText("Připojit", "nastaveni"));
    ASSERT_TRUE(clickText("Smaart API", "nastaveni"));
    ASSERT_TRUE(clickText("Přímé měření (vstup zvukové karty)", "nastaveni"));
    EXPECT_TRUE(waitText("Signál na vstupech (klikni na kanál pro výběr):", "nastaveni")) << "the input did not run";
    const auto measured = [&] {
        for (const Text& t : screen().texts)
            if (t.window == "nastaveni" && t.text.rfind("Změřeno teď: -", 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(Poll(measured, 10000)) << "no level measured; on screen:\n" << screen().describe();
    ASSERT_TRUE(clickText("Všechny", "nastaveni"));
    ASSERT_TRUE(clickText("Kanál 2", "nastaveni"));
    EXPECT_TRUE(waitTextGone("Všechny", "nastaveni"));
    ASSERT_TRUE(scrollTo("pozadí polička", "nastaveni"));
    ASSERT_TRUE(clickText("pozadí polička", "nastaveni"));
    ASSERT_TRUE(clickText("naměřená hodnota", "nastaveni"));
    EXPECT_TRUE(waitTextGone("pozadí polička", "nastaveni"));

    ASSERT_TRUE(chooseSection("Waveform", "Zarovnání vlnovky se zvukem"));
    ASSERT_TRUE(scrollTo("Hraniční frekvence pásem", "nastaveni", true));
    ASSERT_TRUE(clickSlider("Bas / střed (Hz)", "250 Hz", 0.0));
    EXPECT_TRUE(waitText("60 Hz", "nastaveni")) << "the crossover did not move to its left end";
    ASSERT_TRUE(scrollTo("Výchozí nastavení waveformy", "nastaveni"));
    ASSERT_TRUE(clickText("Výchozí nastavení waveformy", "nastaveni"));
    ASSERT_TRUE(scrollTo("Hraniční frekvence pásem", "nastaveni", true));
    EXPECT_TRUE(waitText("250 Hz", "nastaveni")) << "the defaults did not come back";
    ASSERT_TRUE(clickSlider("Střed / výšky (Hz)", "4000 Hz", 1.0));
    EXPECT_TRUE(waitText("10000 Hz", "nastaveni"));

    ASSERT_TRUE(chooseSection("Osvětlovač", "Hrající skladba"));
    ASSERT_TRUE(scrollTo("Hrající skladba", "nastaveni", true));
    ASSERT_TRUE(clickSlider("Velikost písma", "51 px", 0.0));
    EXPECT_TRUE(waitText("16 px", "nastaveni"));
    ASSERT_TRUE(scrollTo("Zobrazovat aktuální čas (hodiny)", "nastaveni"));
    ASSERT_TRUE(clickText("Zobrazovat aktuální čas (hodiny)", "nastaveni"));

    EXPECT_EQ(quit(), 0);
    const json s = state();
    EXPECT_EQ(s["measurement"]["source"], 1) << s["measurement"].dump();
    EXPECT_EQ(s["measurement"]["inputChannel"], 1);
    EXPECT_EQ(s["measurement"]["smaartPort"], 26001);
    EXPECT_EQ(s["measurement"]["colorTarget"], 1);
    EXPECT_EQ(s["waveform"]["bassHz"], 250.0) << s["waveform"].dump();
    EXPECT_EQ(s["waveform"]["midHz"], 10000.0);
    EXPECT_EQ(s["lighting"]["currentTrackFontSize"], 16.0);
    EXPECT_EQ(s["lighting"]["showClock"], false);
}

// "Přehrávání" below the media options: the start and end mode, the subtitle language and offset and their place,
// the process priority, the end-of-track choice and the quality of the media server's streams. Stored.
TEST_F(Settings, PlaybackSectionStoresEveryKindOfControl) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Přehrávání", "Ruční start a konec skladby"));
    ASSERT_TRUE(clickText("Tvrdý ořez (start–konec = nová skladba)", "nastaveni"));
    ASSERT_TRUE(scrollTo("čeština", "nastaveni"));
    ASSERT_TRUE(clickText("čeština", "nastaveni"));
    // The map parts the field's text at its commas.
    EXPECT_TRUE(waitText("ces", "nastaveni")) << "the subtitle languages were not filled in";
    ASSERT_TRUE(scrollTo("+0,1 s", "nastaveni"));
    ASSERT_TRUE(clickText("+0,1 s", "nastaveni"));
    EXPECT_TRUE(waitText("+0.10 s", "nastaveni"));
    ASSERT_TRUE(scrollTo("nahoře", "nastaveni"));
    ASSERT_TRUE(clickText("nahoře", "nastaveni"));
    ASSERT_TRUE(scrollTo("1080p – 20 Mb/s", "nastaveni"));
    ASSERT_TRUE(clickText("1080p – 20 Mb/s", "nastaveni"));
    ASSERT_TRUE(clickText("4K – 100 Mb/s", "nastaveni"));
    EXPECT_TRUE(waitTextGone("1080p – 20 Mb/s", "nastaveni"));
    ASSERT_TRUE(scrollTo("Nabízet i volbu zůstat na aktuální skladbě", "nastaveni"));
    ASSERT_TRUE(clickText("Vyšší priorita procesu", "nastaveni"));
    ASSERT_TRUE(clickText("Nabízet i volbu zůstat na aktuální skladbě", "nastaveni"));

    EXPECT_EQ(quit(), 0);
    const json s = state();
    EXPECT_EQ(s["trackStartMode"], 1);
    EXPECT_EQ(s["subtitleLangs"], "cze,cs,ces,cz");
    EXPECT_NEAR(s["subtitleOffsetSec"].get<double>(), 0.1, 1e-6);
    EXPECT_EQ(s["subtitleStyle"]["atTop"], true) << s["subtitleStyle"].dump();
    EXPECT_EQ(s["embyMaxBitrateKbps"], 100000);
    EXPECT_EQ(s["embyMaxHeight"], 2160);
    EXPECT_EQ(s["raiseProcessPriority"], true);
    EXPECT_EQ(s["allowStayOnTrack"], false);
}

// Playlists left on "stay on the track" while that choice is off go back to "continue" (also the one whose pane is
// not shown), so ticking the choice on again does not bring "stay" back.
TEST_F(Settings, StayOnTrackDoesNotComeBackWhenItsChoiceIsSwitchedOnAgain) {
    json document = {{"version", 1}, {"selected", 0}, {"allowStayOnTrack", false}, {"playlists", json::array()}};
    for (const char* name : {"Sal", "Vedle"})
        document["playlists"].push_back({{"name", name},
                                         {"endOfTrackAction", 2},
                                         {"tracks", json::array({{{"path", tone(std::string(name) + ".wav", 5)}}})}});
    writeState(document.dump());
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Přehrávání", "Ruční start a konec skladby"));
    ASSERT_TRUE(scrollTo("Nabízet i volbu zůstat na aktuální skladbě", "nastaveni"));
    ASSERT_TRUE(clickText("Nabízet i volbu zůstat na aktuální skladbě", "nastaveni"));
    EXPECT_TRUE(waitState([](const json& s) { return s.value("allowStayOnTrack", false); }));
    EXPECT_EQ(quit(), 0);
    const json s = state();
    EXPECT_EQ(s["allowStayOnTrack"], true);
    for (const json& playlist : s["playlists"])
        EXPECT_EQ(playlist["endOfTrackAction"], 0) << playlist["name"];
}

// "Pluginy": a folder removed with its "x", the standard ones added back, a folder chosen in the desktop's folder
// chooser, a scan run; the list is stored as the user left it.
TEST_F(Settings, PluginFoldersAreRemovedAddedAndScanned) {
    programEnv("GSETTINGS_BACKEND", "memory");
    programEnv("NO_AT_BRIDGE", "1");
    const std::filesystem::path own = media().path() / "pluginy";
    std::filesystem::create_directories(own);
    standardPluginFolders();
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Pluginy", "Skenované složky:"));
    const std::optional<Text> folder = steadyText("/usr/lib/vst3", "nastaveni");
    ASSERT_TRUE(folder);
    std::optional<Text> remove;
    for (const Text& t : screen().find("x", "nastaveni"))
        if (std::abs(t.cy() - folder->cy()) <= 6 && t.x1 <= folder->x0) remove = t;
    ASSERT_TRUE(remove) << "no 'x' before the folder";
    ASSERT_TRUE(clickAt(remove->cx(), remove->cy()));
    EXPECT_TRUE(waitTextGone("/usr/lib/vst3", "nastaveni")) << "the folder stayed in the list";
    ASSERT_TRUE(clickText("Přidat standardní", "nastaveni"));
    EXPECT_TRUE(waitText("/usr/lib/vst3", "nastaveni")) << "the standard folder did not come back";
    ASSERT_TRUE(clickText("Přidat složku...", "nastaveni"));
    ASSERT_TRUE(answerFileDialog(own.string()));
    EXPECT_TRUE(waitText(own.string(), "nastaveni")) << "the chosen folder is not listed";
    // The start-up scan ends first; the user's scan describes every file again (minutes on a busy machine).
    ASSERT_TRUE(waitText("Skenovat", "nastaveni", 240000)) << "the start-up scan did not end";
    ASSERT_TRUE(clickText("Skenovat", "nastaveni"));
    EXPECT_TRUE(waitTextGone("V katalogu: 0 pluginů", "nastaveni", 240000)) << screen().describe();
    EXPECT_TRUE(waitText("Skenovat", "nastaveni", 240000)) << "the scan did not end";

    EXPECT_EQ(quit(), 0);
    const json folders = state()["vstScanFolders"];
    EXPECT_NE(std::find(folders.begin(), folders.end(), own.string()), folders.end()) << folders.dump();
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/lib/vst3"), folders.end());
    EXPECT_EQ(std::count(folders.begin(), folders.end(), "/usr/lib/vst3"), 1) << folders.dump();
}

// "Skenovat" describes every plug-in file again: our gain plug-in, whose record in the catalogue says it crashed while
// being described (its file unchanged since), stays out after the start-up scan and comes in with the user's scan.
// With its folder taken away, a scan empties the catalogue.
TEST_F(Settings, ScanDescribesAgainAPluginThatOnceCrashedAndNoFolderEmptiesTheCatalogue) {
    const std::filesystem::path folder = media().path() / "vst";
    std::filesystem::create_directories(folder);
    const std::string gain = (folder / "test_gain.so").string();
    std::filesystem::copy_file(ulvo_test_gain_plugin, gain);
    struct stat st {};
    ASSERT_EQ(stat(gain.c_str(), &st), 0);
    // Modification time as the catalogue keeps it: 100 ns units since 1601.
    const uint64_t mtime = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
    const std::filesystem::path index = folders_->configFolder() / "vst_index.json";
    std::filesystem::create_directories(index.parent_path());
    const json crashed = {{"path", gain},
                          {"mtime", mtime},
                          {"size", static_cast<uint64_t>(st.st_size)},
                          {"entries", json::array()},
                          {"crashed", true}};
    testsupport::WriteFile(index, json{{"version", 1}, {"files", json::array({crashed})}}.dump());
    playlistState({{"Sal", {tone("prvni.wav", 5)}}}, R"("vstScanFolders": [)" + json(folder.string()).dump() + "]");
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Pluginy", "Skenované složky:"));
    ASSERT_TRUE(waitText("Skenovat", "nastaveni", 30000)) << "the start-up scan did not end";
    EXPECT_TRUE(textStays("V katalogu: 0 pluginů", "nastaveni", 500)) << screen().describe();

    ASSERT_TRUE(clickText("Skenovat", "nastaveni"));
    EXPECT_TRUE(waitText("V katalogu: 1 pluginů", "nastaveni", 30000)) << screen().describe();
    const auto cached = [&] {
        const json doc = testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(index));
        if (!doc.is_object() || !doc.contains("files") || doc["files"].size() != 1) return json();
        return doc["files"][0];
    };
    EXPECT_TRUE(Poll([&] { return cached().value("entries", json::array()).size() == 1; }, 10000)) << cached().dump();
    EXPECT_FALSE(cached().value("crashed", false)) << cached().dump();

    ASSERT_TRUE(clickInRow(folder.string(), "x", "nastaveni"));
    ASSERT_TRUE(waitText("(žádná složka — přidej alespoň jednu)", "nastaveni"));
    ASSERT_TRUE(waitText("Skenovat", "nastaveni", 30000));
    ASSERT_TRUE(clickText("Skenovat", "nastaveni"));
    EXPECT_TRUE(waitText("V katalogu: 0 pluginů", "nastaveni", 30000)) << screen().describe();
    EXPECT_TRUE(Poll(
        [&] {
            return testsupport::ParseJsonOrDiscarded(testsupport::ReadFile(index)) ==
                   testsupport::ParseJson(R"({"files":[],"version":1})");
        },
        10000))
        << testsupport::ReadFile(index);
    EXPECT_EQ(quit(), 0);
}

// "Vývojář" and "O aplikaci": the log's tail handed over as a file, the local copies measured and cleared, the two
// documents shown in their viewer and closed with its button and with Escape, and the build time put into the
// titles (and stored).
TEST_F(Settings, DeveloperAndAboutSectionsCopyTheLogShowTheDocumentsAndTheBuildTime) {
    playlistState({{"Sal", {tone("prvni.wav", 5)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(chooseSection("Vývojář", "Log aplikace"));
    ASSERT_TRUE(clickText("Zkopírovat konec logu", "nastaveni"));
    const auto copied = [&] {
        for (const Text& t : screen().texts)
            if (t.window == "nastaveni" && t.text.rfind("Ve schránce je soubor ulvo-log-konec.txt (", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(Poll(copied, 10000)) << screen().describe();
    EXPECT_TRUE(std::filesystem::exists(folders_->dataFolder() / "ulvo-log-konec.txt"));
    ASSERT_TRUE(clickText("Vymazat cache waveformy", "nastaveni"));
    ASSERT_TRUE(scrollTo("Vyčistit cache síťových kopií", "nastaveni"));
    ASSERT_TRUE(clickText("Vyčistit cache síťových kopií", "nastaveni"));
    EXPECT_TRUE(waitText("Smazáno 0 kopií (0.0 MB)", "nastaveni"));
    ASSERT_TRUE(clickText("Zjistit velikost", "nastaveni"));
    EXPECT_TRUE(waitText("Zabráno: 0.0 MB", "nastaveni"));

    ASSERT_TRUE(chooseSection("O aplikaci", "Verze 1.0.0"));
    ASSERT_TRUE(scrollTo("Licenční ujednání (EULA)", "nastaveni"));
    ASSERT_TRUE(clickText("Licenční ujednání (EULA)", "nastaveni"));
    ASSERT_TRUE(waitText("Kopírovat vše", "nastaveni")) << "the agreement's viewer did not open";
    EXPECT_TRUE(staysOpen("nastaveni", 500));
    ASSERT_TRUE(clickText("Zavřít", "nastaveni"));
    EXPECT_TRUE(waitTextGone("Kopírovat vše", "nastaveni"));
    ASSERT_TRUE(clickText("Software třetích stran", "nastaveni"));
    ASSERT_TRUE(waitText("Kopírovat vše", "nastaveni")) << "the notices' viewer did not open";
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitTextGone("Kopírovat vše", "nastaveni"));
    EXPECT_TRUE(running());

    ASSERT_TRUE(scrollTo("Ukazovat čas sestavení v titulcích oken", "nastaveni", true));
    const std::string before = mainTitle();
    ASSERT_TRUE(clickText("Ukazovat čas sestavení v titulcích oken", "nastaveni"));
    EXPECT_TRUE(waitMainTitle([&](const std::string& t) { return t.size() > before.size() && Has(t, "("); }))
        << "the title stayed " << mainTitle();
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["showBuildTime"], true);
}

} // namespace
} // namespace clickthrough
