// The video window's menu clicked through in the running player: a film playing in a playlist, its picture window
// opened from the track menu, a right click in the picture and an entry, and what the user then sees (the window
// full screen and back, the picture placed as the fit says, the subtitles switched, a control copy opened and
// closed) and what the program keeps (the settings stored).

#include "net/emby/emby_login_store.h"
#include "platform/fonts.h"
#include "support/emby_test_server.h"
#include "video_window.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace clickthrough {
namespace {

using nlohmann::json;

class VideoWindow : public VideoWindowCase {};

TEST_F(VideoWindow, ItsMenuKeepsItOnTopAndClosesIt) {
    playlistState({{"Sal", {tone("prvni.wav", 10)}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(openMenu("prvni.wav", "Otevřít okno s obrazem"));
    ASSERT_TRUE(clickText("Otevřít okno s obrazem", "popup"));
    std::optional<Window> video = waitWindow("video");
    ASSERT_TRUE(video) << screen().describe();
    // Its menu, a right click anywhere in the picture.
    auto openVideoMenu = [&](const std::string& entry) {
        video = waitWindow("video");
        return video && clickAt(video->x + video->width / 2, video->y + video->height / 2, 3) &&
               waitText(entry, "video").has_value();
    };
    ASSERT_TRUE(openVideoMenu("Vždy navrchu"));
    ASSERT_TRUE(clickText("Vždy navrchu", "video"));
    EXPECT_TRUE(waitTextGone("Vždy navrchu", "video"));
    // The setting takes effect at the next save of the state (every 10 s).
    EXPECT_TRUE(Poll([&] { return wmState(video->xid).find("_NET_WM_STATE_ABOVE") != std::string::npos; }, 16000))
        << "the window manager was not asked to keep the window above: " << wmState(video->xid);
    ASSERT_TRUE(openVideoMenu("Zavřít obraz"));
    ASSERT_TRUE(clickText("Zavřít obraz", "video"));
    EXPECT_TRUE(waitWindowGone("video"));
    EXPECT_TRUE(running());
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(state()["windowGeom"]["videoAlwaysOnTop"], true);
}

// A WMV film without a sound track, in the layout the program starts with: it plays for its pictures' length as
// silence, and its picture window shows it.
TEST_F(VideoWindow, AWmvFilmWithoutSoundPlaysAndShowsItsPicture) {
    const std::string path =
        ffmpeg("film.wmv", {"-nostdin", "-f", "lavfi", "-i", "color=c=0x3070c0:size=320x240:rate=25:duration=60",
                            "-c:v", "wmv2", "-q:v", "2", "-an"});
    playlistState({{"Sal", {path}}});
    const std::optional<Window> video = (start() ? playAndOpenPicture("film.wmv") : std::nullopt);
    ASSERT_TRUE(video);
    // Playing with the film's length: the top bar shows the time left of the 60 s (" / -0:5x").
    EXPECT_TRUE(Poll(
        [&] {
            for (const Text& t : screen().texts)
                if (t.in("hlavni") && t.text.rfind("/ -0:5", 0) == 0) return true;
            return false;
        },
        15000))
        << screen().describe();
    EXPECT_EQ(quitWhilePlaying(), 0);
}

// A recording whose MPEG clock wraps to 0 three seconds in plays like any film: its picture shows, its length is
// known, and the picture goes on past the wrap.
TEST_F(VideoWindow, ARecordingWhoseClockWrapsPlaysOnPastTheWrap) {
    const std::string path =
        ffmpeg("wrap.ts", {"-nostdin", "-f", "lavfi", "-i", "color=c=0x3070c0:size=320x240:rate=25:duration=60", "-f",
                           "lavfi", "-i", "sine=frequency=440:duration=60", "-c:v", "mpeg2video", "-q:v", "4", "-c:a",
                           "mp2", "-output_ts_offset", "95440.7"});
    playlistState({{"Sal", {path}}});
    const std::optional<Window> video = (start() ? playAndOpenPicture("wrap.ts") : std::nullopt);
    ASSERT_TRUE(video);
    auto barShows = [&](const std::string& prefix) {
        return Poll(
            [&] {
                for (const Text& t : screen().texts)
                    if (t.in("hlavni") && t.text.rfind(prefix, 0) == 0) return true;
                return false;
            },
            20000);
    };
    // The time left of the 60 s, and the playing time past the wrap.
    EXPECT_TRUE(barShows("/ -0:5")) << screen().describe();
    ASSERT_TRUE(barShows("0:05")) << screen().describe();
    EXPECT_TRUE(picture(video->xid).has_value()) << "no picture after the wrap:\n" << screen().describe();
    EXPECT_TRUE(screen().find("Načítám obraz…", video->title).empty()) << screen().describe();
    EXPECT_EQ(quitWhilePlaying(), 0);
}

// Full screen from the menu, back with Escape; again with a double click, back from the menu's ticked entry. Frame
// blending is switched on and stored.
TEST_F(VideoWindow, FullScreenEntryEscapeAndDoubleClickAndFrameBlending) {
    playlistState({{"Sal", {colourFilm("film.mp4")}}});
    const std::optional<Window> video = (start() ? playAndOpenPicture("film.mp4") : std::nullopt);
    ASSERT_TRUE(video);
    const std::string title = video->title;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(x11_->geometry(video->xid, x, y, w, h));
    ASSERT_FALSE(x == 0 && y == 0 && w == kScreenW) << "the window opened full screen";

    ASSERT_TRUE(chooseFullScreen(title));
    ASSERT_TRUE(fullScreen(video->xid)) << geometryText(video->xid);
    EXPECT_TRUE(staysOpen(title, 1000));
    EXPECT_TRUE(fullScreen(video->xid)) << "full screen did not last: " << geometryText(video->xid);
    EXPECT_TRUE(pictureIs(title, kScreenW, kScreenH));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitGeometry(video->xid, x, y, w, h, 8000, 1000))
        << "Escape did not bring the window back: " << geometryText(video->xid);

    ASSERT_TRUE(clickAt(x + w / 2, y + h / 2));
    ASSERT_TRUE(clickAt(x + w / 2, y + h / 2));
    ASSERT_TRUE(fullScreen(video->xid)) << "a double click did not make it full screen: " << geometryText(video->xid);
    ASSERT_TRUE(chooseFullScreen(title));
    EXPECT_TRUE(waitGeometry(video->xid, x, y, w, h, 8000, 1000))
        << "the ticked entry did not bring the window back: " << geometryText(video->xid);

    ASSERT_TRUE(chooseInMenu(title, "plynulý pohyb (prolínat snímky)"));
    EXPECT_TRUE(waitTextGone("plynulý pohyb (prolínat snímky)", title)) << "the menu stayed after the click";
    EXPECT_TRUE(pictureIs(title, w, h));
    EXPECT_EQ(quitWhilePlaying(), 0);
    EXPECT_EQ(state().value("videoFrameBlend", false), true)
        << "frame blending is off; on top: " << state()["windowGeom"].value("videoAlwaysOnTop", false);
}

// The fit submenu: the film's aspect kept, then each fit and a typed width, back to 100 %, and the film's settings
// made the default; the picture is where each says, and the film's settings are stored under its path.
TEST_F(VideoWindow, PictureFitEntriesPlaceThePictureAndAreStoredForTheFilm) {
    const std::string path = colourFilm("film.mp4");
    playlistState({{"Sal", {path}}});
    const std::optional<Window> video = (start() ? playAndOpenPicture("film.mp4") : std::nullopt);
    ASSERT_TRUE(video);
    const std::string title = video->title;
    const int W = video->width, H = video->height;
    ASSERT_GT(W * 3, H * 4) << "the window is to be wider than the film";
    const std::string fit = "Přizpůsobení obrazu";
    EXPECT_TRUE(pictureIs(title, W, H)) << "without the film's aspect the picture fills the window";
    // The fits need the film's aspect: without it they are greyed out, a click leaves the menu open and changes
    // nothing, and the user closes the menu.
    ASSERT_TRUE(chooseInMenu(title, "Bez zvětšení", fit));
    EXPECT_TRUE(staysOpen(title, 300));
    EXPECT_FALSE(screen().find("Bez zvětšení", title).empty()) << "a greyed-out fit closed the menu";
    ASSERT_TRUE(clickAt(video->x + W - 10, video->y + H - 10)); // a click on the picture, away from the menu
    ASSERT_TRUE(waitTextGone(fit, title));
    EXPECT_TRUE(pictureIs(title, W, H));

    const int aspectW = H * 4 / 3;
    ASSERT_TRUE(chooseInMenu(title, "Poměr stran podle filmu", fit));
    EXPECT_TRUE(pictureIs(title, aspectW, H)) << "the film's 4:3 with bars at the sides";
    ASSERT_TRUE(chooseInMenu(title, "Bez zvětšení", fit));
    EXPECT_TRUE(pictureIs(title, 320, 240)) << "one film pixel for one screen pixel";
    ASSERT_TRUE(chooseInMenu(title, "Vyplnit plochu", fit));
    EXPECT_TRUE(pictureIs(title, W, W * 3 / 4)) << "the width filled, top and bottom cut off";
    ASSERT_TRUE(chooseInMenu(title, "Vejít se celý", fit));
    EXPECT_TRUE(pictureIs(title, aspectW, H));

    // The width field takes a typed percentage (a double click makes it a text field).
    ASSERT_TRUE(windowMenu(title, fit) && hoverText(fit, title, "Šířka"));
    const std::optional<Text> label = steadyText("Šířka", title);
    ASSERT_TRUE(label);
    std::optional<Text> field;
    for (const Text& t : screen().find("100 %", title))
        if (std::abs(t.cy() - label->cy()) < 4 && t.x1 < label->x0) field = t;
    ASSERT_TRUE(field) << screen().describe();
    ASSERT_TRUE(clickAt(field->cx(), field->cy()));
    ASSERT_TRUE(clickAt(field->cx(), field->cy()));
    ASSERT_TRUE(key("a", {"ctrl"}));
    ASSERT_TRUE(type("50"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(clickAt(video->x + W - 10, video->y + H - 10)); // the menu closes, the picture shows whole
    ASSERT_TRUE(waitTextGone(fit, title));
    EXPECT_TRUE(pictureIs(title, aspectW / 2, H)) << "half the width";
    ASSERT_TRUE(chooseInMenu(title, "Zpět na 100 %", fit));
    EXPECT_TRUE(pictureIs(title, aspectW, H));

    ASSERT_TRUE(chooseInMenu(title, "Použít jako výchozí pro ostatní filmy", fit));
    EXPECT_TRUE(waitTextGone("Použít jako výchozí pro ostatní filmy", title));
    EXPECT_EQ(quitWhilePlaying(), 0);
    const json s = state();
    ASSERT_TRUE(s["videoPicture"].contains(path)) << s["videoPicture"].dump();
    const json& own = s["videoPicture"][path];
    EXPECT_EQ(own["keepAspect"], true) << own.dump();
    EXPECT_EQ(own["fit"], 0) << own.dump();
    EXPECT_EQ(own["zoomX"], 1.0) << own.dump();
    EXPECT_EQ(s.value("videoKeepAspect", false), true) << "the film's settings did not become the default";
    EXPECT_EQ(s.value("videoFit", -1), 0);
}

// The subtitles submenu: the Czech file beside the film is chosen by itself; off, the file by name and automatic
// again; each choice is the row's and is stored with it.
TEST_F(VideoWindow, SubtitleEntriesSwitchTheRowsSubtitles) {
    playlistState({{"Sal", {colourFilm("film.mp4", true)}}});
    const std::optional<Window> video = (start() ? playAndOpenPicture("film.mp4") : std::nullopt);
    ASSERT_TRUE(video);
    const std::string title = video->title;
    EXPECT_TRUE(waitText("Titulek", title)) << "the Czech subtitles were not chosen by themselves";

    ASSERT_TRUE(chooseInMenu(title, "Vypnuto", "Titulky"));
    EXPECT_TRUE(waitTextGone("Titulek", title)) << "the subtitles stayed on";
    EXPECT_TRUE(waitState([](const json& s) {
        return s["playlists"][0]["tracks"][0].value("subtitleSel", "") == "off";
    })) << state()["playlists"].dump();

    ASSERT_TRUE(chooseInMenu(title, "cze (srt)", "Titulky"));
    EXPECT_TRUE(waitText("Titulek", title));
    ASSERT_TRUE(chooseInMenu(title, "Automaticky (podle jazyka)", "Titulky"));
    EXPECT_TRUE(staysOpen(title, 500));
    EXPECT_FALSE(screen().find("Titulek", title).empty());
    EXPECT_EQ(quitWhilePlaying(), 0);
    EXPECT_FALSE(state()["playlists"][0]["tracks"][0].contains("subtitleSel")) << state()["playlists"].dump();
}

// The subtitle track inside a Matroska film: the picture's read-ahead has read the whole small film before the
// track is chosen, and still its first cue (from 2 s) shows, taken from the engine that reads the film.
TEST_F(VideoWindow, SubtitlesInsideAMatroskaFilmShowFromTheFirstCue) {
    const std::string cues = (media() / "cues.srt").string();
    std::ofstream(cues) << "1\n00:00:02,000 --> 00:00:50,000\nPrvni titulek\n";
    // A minute of the colour film (its ten seconds six times over), the cues as its subtitle track.
    const std::string path =
        ffmpeg("film.mkv", {"-nostdin", "-stream_loop", "5", "-i", colourPiece(), "-i", cues, "-map", "0", "-map", "1",
                            "-c", "copy", "-c:s", "srt", "-metadata:s:s:0", "language=cze"});
    playlistState({{"Sal", {path}}});
    const std::optional<Window> video = (start() ? playAndOpenPicture("film.mkv") : std::nullopt);
    ASSERT_TRUE(video);
    EXPECT_TRUE(waitText("Prvni titulek", video->title, 30000)) << log();
    EXPECT_NE(log().find("titulky: berou se PRI CTENI OBRAZU"), std::string::npos) << log();
    EXPECT_EQ(quitWhilePlaying(), 0);
}

// The subtitle font: the full path of a font file, as the settings' font list stores it, draws the film's subtitles
// in that font (a monospaced line is wider than the program's own font makes it); "Písmo aplikace" chosen in the
// settings narrows the line, the family chosen there again widens it back.
TEST_F(VideoWindow, SubtitlesAreDrawnInTheFontChosenInTheSettings) {
    const std::vector<platform::InstalledFont> fonts = platform::ListInstalledFonts();
    const auto mono =
        std::find_if(fonts.begin(), fonts.end(), [](const auto& f) { return f.name == "DejaVu Sans Mono"; });
    ASSERT_NE(mono, fonts.end());
    // Yellow letters without an outline: the yellow pixels in the picture are the subtitle line.
    const json style = {{"fontFile", mono->regularFile}, {"outline", false}, {"color", 0xFF00FFFFu}};
    playlistState({{"Sal", {colourFilm("film.mp4", true)}}}, R"("subtitleStyle": )" + style.dump());
    const std::optional<Window> video = (start() ? playAndOpenPicture("film.mp4") : std::nullopt);
    ASSERT_TRUE(video);
    const std::string title = video->title;
    // The width of the line once it has held still for a moment.
    const auto lineWidth = [&](const std::function<bool(int)>& wanted) {
        int last = -1, still = 0;
        Poll(
            [&] {
                const std::optional<Box> line = colourBox(video->xid, 255, 255, 0);
                const int width = line ? line->width() : -1;
                still = width == last ? still + 1 : 0;
                last = width;
                return width > 0 && still >= 3 && wanted(width);
            },
            15000);
        return last;
    };
    const int inMono = lineWidth([](int) { return true; });
    ASSERT_GT(inMono, 0) << "no subtitle line in the picture";

    // A family chosen in the settings' list (the main window brought over the picture for its gear, as the task bar
    // does): the list opens from the combo's shown name, the entry is the lower one.
    const auto chooseFont = [&](const std::string& shown, const std::string& entry) {
        const std::optional<Window> main = waitWindow("hlavni");
        if (!main || !bringForward(main->xid) || !openSettings()) return false;
        // The section stays chosen, scrolled where it was left.
        if (!Poll([&] { return !screen().find("písmo titulků", "nastaveni").empty(); }, 2000) &&
            !chooseSection("Přehrávání", "Ruční start a konec skladby"))
            return false;
        if (!scrollTo("písmo titulků", "nastaveni") || !clickText(shown, "nastaveni")) return false;
        if (!Poll([&] { return screen().find(entry, "nastaveni").size() >= (shown == entry ? 2u : 1u); }, 5000))
            return false;
        const std::vector<Text> found = screen().find(entry, "nastaveni");
        const Text lowest =
            *std::max_element(found.begin(), found.end(), [](const Text& a, const Text& b) { return a.y0 < b.y0; });
        return clickAt(lowest.cx(), lowest.cy()) && waitTextCount(entry, "nastaveni", 1) && bringForward(video->xid);
    };
    ASSERT_TRUE(chooseFont("DejaVu Sans Mono", "Písmo aplikace")) << screen().describe();
    const int inAppFont = lineWidth([&](int width) { return width < inMono * 9 / 10; });
    EXPECT_LT(inAppFont, inMono * 9 / 10) << "the line kept its width in the program's font";
    ASSERT_TRUE(chooseFont("Písmo aplikace", "DejaVu Sans Mono")) << screen().describe();
    const int again = lineWidth([&](int width) { return std::abs(width - inMono) <= 3; });
    EXPECT_NEAR(again, inMono, 3) << "the family chosen in the list did not draw the line";
    EXPECT_EQ(quitWhilePlaying(), 0);
    EXPECT_EQ(state()["subtitleStyle"].value("fontFile", ""), mono->regularFile);
}

// The control copy: a second window with the same picture, whose menu offers no further copy and whose own close
// entry closes only it; the window's entry, chosen again while the copy is open, leaves it open. (The film has no
// subtitles, and the subtitles submenu says so.)
TEST_F(VideoWindow, ControlCopyShowsThePictureAndClosesAlone) {
    playlistState({{"Sal", {colourFilm("film.mp4")}}});
    const std::optional<Window> video = (start() ? playAndOpenPicture("film.mp4") : std::nullopt);
    ASSERT_TRUE(video);
    const std::string title = video->title;
    // A film without subtitles says so in the subtitles submenu.
    ASSERT_TRUE(windowMenu(title, "Titulky"));
    EXPECT_TRUE(hoverText("Titulky", title, "Žádné titulky k tomuto souboru"));
    ASSERT_TRUE(clickAt(video->x + video->width - 10, video->y + video->height - 10));
    ASSERT_TRUE(waitTextGone("Titulky", title));
    ASSERT_TRUE(chooseInMenu(title, "Kontrolní okno s týmž obrazem"));
    const std::string copy = title + " (kontrola)";
    const std::optional<Window> control = waitPictureWindow(copy);
    ASSERT_TRUE(control);
    EXPECT_TRUE(staysOpen(copy, 1000));
    ASSERT_TRUE(windowMenu(copy, "Zavřít obraz"));
    EXPECT_TRUE(screen().find("Kontrolní okno s týmž obrazem", copy).empty()) << "the copy offers another copy";
    ASSERT_TRUE(clickText("Zavřít obraz", copy));
    EXPECT_TRUE(waitWindowGone(copy));
    EXPECT_TRUE(staysOpen(title, 500)) << "closing the copy closed the window too";
    // The window bared by the closed copy shows the film again once it is drawn, which a busy machine does late.
    EXPECT_TRUE(Poll([&] { return picture(video->xid).has_value(); }, 15000)) << screen().describe();
    // The window's entry stands ticked while the copy is open: chosen again, it only asks for the copy again.
    ASSERT_TRUE(chooseInMenu(title, "Kontrolní okno s týmž obrazem"));
    ASSERT_TRUE(waitPictureWindow(copy));
    ASSERT_TRUE(chooseInMenu(title, "Kontrolní okno s týmž obrazem"));
    EXPECT_TRUE(staysOpen(copy, 1000)) << "the ticked entry closed the copy";
    EXPECT_TRUE(staysOpen(title, 500));
    EXPECT_EQ(quitWhilePlaying(), 0);
}

// A picture item wider than the picture decoder takes (16384 pixels a side) shows the reason in its window instead
// of the picture.
TEST_F(VideoWindow, APictureOverTheSideLimitSaysWhyInItsWindow) {
    const std::string wide =
        ffmpeg("wide.png", {"-f", "lavfi", "-i", "color=c=red:s=16385x16,format=rgb24", "-frames:v", "1"});
    // Shown for ten minutes: the case ends it while it is still the current item.
    writeState(R"({"version": 1, "selected": 0, "playlists": [{"name": "Sal", "tracks": [{"path": ")" + wide +
               R"(", "imageSeconds": 600}]}]})");
    ASSERT_TRUE(start());
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(openMenu("wide.png", "Otevřít okno s obrazem") && clickText("Otevřít okno s obrazem", "popup"));
    const std::string title = "Ulvo — wide.png";
    ASSERT_TRUE(waitWindow(title)) << screen().describe();
    // The reason is wider than the window's first size: the whole screen shows all of it.
    ASSERT_TRUE(chooseFullScreen(title));
    const std::string reason = "Obrázek se nepodařilo načíst: Obrazek je prilis velky (max 16384 px na stranu)";
    EXPECT_TRUE(waitText(reason, title, 20000)) << screen().describe();
    EXPECT_EQ(quitWhilePlaying(), 0);
}

// A film from the media server playing in the picture window: the window's menu offers the server's quality list
// (only the heights the film's width allows), its audio streams and its versions; each choice reopens the stream
// on the server and the picture comes back.
TEST_F(VideoWindow, MediaServerFilmsMenusSwitchQualityAudioStreamAndVersion) {
    testsupport::EmbyTestServer server;
    const std::string token = testsupport::EmbyTestServer::kTokenEncoded;
    // The transcode as the server sends it: a master list, a media list and two-second segments of a film.
    ffmpeg("index.m3u8", {"-f",
                          "lavfi",
                          "-i",
                          "color=c=0x3070c0:size=320x240:rate=25:duration=60",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:duration=60",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-pix_fmt",
                          "yuv420p",
                          "-g",
                          "50",
                          "-c:a",
                          "aac",
                          "-f",
                          "hls",
                          "-hls_time",
                          "2",
                          "-hls_list_size",
                          "0",
                          "-hls_segment_filename",
                          (media() / "seg%d.ts").string()});
    std::string list;
    {
        std::istringstream lines(testsupport::ReadFile(media() / "index.m3u8"));
        for (std::string line; std::getline(lines, line);)
            list += line + (line.empty() || line[0] == '#' ? "" : "?api_key=" + token) + "\n";
    }
    testsupport::HttpScript master, mediaList;
    master.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x240\nmain.m3u8?api_key=" + token + "\n";
    server.answer("/videos/film1/master.m3u8", master);
    mediaList.body = list;
    server.answer("/videos/film1/main.m3u8", mediaList);
    for (int i = 0; std::filesystem::exists(media() / ("seg" + std::to_string(i) + ".ts")); ++i) {
        testsupport::HttpScript segment;
        segment.body = testsupport::ReadFile(media() / ("seg" + std::to_string(i) + ".ts"));
        server.answer("/videos/film1/seg" + std::to_string(i) + ".ts", segment);
    }
    const json stream = {{"Type", "Audio"}, {"Codec", "aac"}, {"Channels", 2}};
    json cze = stream, eng = stream;
    cze.update({{"Language", "cze"}, {"Index", 1}});
    eng.update({{"Language", "eng"}, {"Index", 2}});
    json info = {{"PlaySessionId", "ps-fresh"}, {"MediaSources", json::array()}};
    for (const char* id : {"ms1", "ms2"}) {
        info["MediaSources"].push_back(
            {{"Id", id},
             {"Name", std::string(id) == "ms1" ? "Kino" : "Rezijni verze"},
             {"Container", "ts"},
             {"Width", 320},
             {"SupportsTranscoding", true},
             {"TranscodingUrl", std::string("/videos/film1/master.m3u8?MediaSourceId=") + id +
                                    "&PlaySessionId=ps-fresh&api_key=" + token},
             {"MediaStreams", {{{"Type", "Video"}, {"Codec", "h264"}, {"Width", 320}, {"Index", 0}}, cze, eng}}});
    }
    testsupport::HttpScript playbackInfo;
    playbackInfo.headers.emplace_back("Content-Type", "application/json");
    playbackInfo.body = info.dump();
    server.answer("/Items/film1/PlaybackInfo", playbackInfo);
    ASSERT_TRUE(net::SaveEmbyLogin(testsupport::EmbyTestServer::kToken, testsupport::EmbyTestServer::kUserId,
                                   server.baseUrl()));
    const json row = {{"path", server.baseUrl() + "/emby/videos/film1/master.m3u8?MediaSourceId=ms1&PlaySessionId=old"},
                      {"stream", true},
                      {"streamSource", "EMBY"},
                      {"streamItemId", "film1"},
                      {"streamLive", false},
                      {"title", "Pelisky"},
                      {"length", 60.0}};
    writeState(json{{"version", 1},
                    {"selected", 0},
                    {"embyServerUrl", server.baseUrl()},
                    {"embyUserName", testsupport::EmbyTestServer::kUserName},
                    {"embyMaxBitrateKbps", 8000},
                    {"playlists", json::array({{{"name", "Sal"}, {"tracks", json::array({row})}}})}}
                   .dump());
    ASSERT_TRUE(start());
    const std::string name = "[EMBY] Pelisky";
    ASSERT_TRUE(Poll([&] { return log().find("emby: stopy toku zapsany") != std::string::npos; }, 15000)) << log();
    ASSERT_TRUE(clickText(name, "hlavni"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(openMenu(name, "Otevřít okno s obrazem"));
    ASSERT_TRUE(clickText("Otevřít okno s obrazem", "popup"));
    std::optional<Window> video = waitWindow("video");
    ASSERT_TRUE(video) << screen().describe();
    const std::string title = video->title;
    ASSERT_TRUE(waitPictureWindow(title));
    const auto logged = [&](const std::string& line) {
        return Poll([&] { return log().find(line) != std::string::npos; }, 20000);
    };

    const std::string quality = "Kvalita streamu z Emby";
    // The rows go by the version that plays, not by the stream: this one is a transcode 320 pixels wide, and the
    // versions the server's playback answer lists say no width, so every row is offered to step up to.
    ASSERT_TRUE(windowMenu(title, quality) && hoverText(quality, title, "4K – 200 Mb/s")) << screen().describe();
    // The list is longer than the picture window is high: it scrolls under the pointer.
    const std::optional<Text> top = steadyText("4K – 200 Mb/s", title);
    ASSERT_TRUE(top && pointAt(top->cx(), top->cy()));
    for (int turn = 0; turn < 40 && screen().find("720p – 2 Mb/s", title).empty(); ++turn) {
        x11_->setButton(5, true);
        x11_->setButton(5, false);
        Poll([&] { return !screen().find("720p – 2 Mb/s", title).empty(); }, 150);
    }
    ASSERT_TRUE(clickText("720p – 2 Mb/s", title)) << screen().describe();
    EXPECT_TRUE(logged("emby: kvalita prepnuta na 2000 kbps")) << "the stream was not reopened in that quality";
    EXPECT_TRUE(waitPictureWindow(title));

    ASSERT_TRUE(chooseInMenu(title, "eng — AAC 2 ch", "Zvuková stopa (Emby)"));
    EXPECT_TRUE(logged("emby: zvukova stopa prepnuta na 2 (tok znovuotevren)"));
    EXPECT_TRUE(waitPictureWindow(title));

    ASSERT_TRUE(chooseInMenu(title, "Rezijni verze — TS", "Verze filmu (Emby)"));
    EXPECT_TRUE(logged("emby: verze prepnuta na ms2")) << "the version was not switched";
    EXPECT_TRUE(waitPictureWindow(title));
    EXPECT_EQ(quitWhilePlaying(), 0);
    const json s = state();
    EXPECT_EQ(s.value("embyMaxBitrateKbps", 0), 2000);
    EXPECT_EQ(s.value("embyMaxHeight", 0), 720);
}

} // namespace
} // namespace clickthrough
