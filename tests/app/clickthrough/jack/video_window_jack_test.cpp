// An extra video window's menu clicked through in the running player: one playlist plays on the default device and
// shows its film in the main picture window, a second one plays beside it on a JACK server's channels (a playlist
// that plays in parallel has an output of its own) and its track menu opens a window of its own. Its entries: a
// control copy (whose menu is full screen and close), full screen and back, the fit stored for its film, and close.

#include "audio/engine/jack/jack_fixture.h"
#include "video_window.h"

namespace clickthrough {
namespace {

using nlohmann::json;

class ExtraVideoWindow : public VideoWindowCase {};

TEST_F(ExtraVideoWindow, ItsMenuOpensAControlCopyGoesFullScreenFitsAndCloses) {
    jacktest::JackServer server("video");
    ASSERT_TRUE(server.start()) << "jackd did not start";
    const std::string second = colourFilm("druhy.mp4");
    writeState(json{{"version", 1},
                    {"selected", 0},
                    {"playlists",
                     {{{"name", "Sal"}, {"tracks", {{{"path", colourFilm("film.mp4")}}}}},
                      {{"name", "Bar"},
                       {"parallel", true},
                       {"output", {{"kind", "asio"}, {"name", server.name()}, {"startChannel", 0}, {"mono", false}}},
                       {"tracks", {{{"path", second}}}}}}}}
                   .dump());
    ASSERT_TRUE(start());
    const std::optional<Window> main = playAndOpenPicture("film.mp4");
    ASSERT_TRUE(main);
    // The picture window lies over the main window; the user moves it aside, to the lower right.
    ASSERT_TRUE(x11_->move(main->xid, kScreenW - 480, kScreenH - 300));
    // The tab of a playlist that plays in parallel. The top bar names that playlist's track from the start, above the
    // tabs; the track's row is the name that shows below them once the tab is open (a busy machine draws the opened
    // tab a second or more after the click).
    const std::optional<Text> tab = steadyText("#Bar", "hlavni");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(clickText("#Bar", "hlavni"));
    const auto belowTabs = [&] {
        const std::vector<Text> names = screen().find("druhy.mp4", "hlavni");
        return std::any_of(names.begin(), names.end(), [&](const Text& t) { return t.y0 >= tab->y1; });
    };
    ASSERT_TRUE(Poll(belowTabs, 15000)) << "the opened tab never showed its row; on screen:\n" << screen().describe();
    // The row is the name drawn last (the list comes after the top bar), once it stays in its place.
    const std::optional<Text> row = steadyText("druhy.mp4", "hlavni");
    ASSERT_TRUE(row);
    ASSERT_GE(row->y0, tab->y1) << "the name that stayed is the top bar's, not the row's";
    const std::string title = "Ulvo — druhy.mp4";
    // A started playlist keeps the Space key; the other one is started from its row, with a double click.
    ASSERT_TRUE(clickAt(row->cx(), row->cy()));
    ASSERT_TRUE(clickAt(row->cx(), row->cy()));
    ASSERT_TRUE(openMenu("druhy.mp4", "Otevřít okno s obrazem"));
    ASSERT_TRUE(clickText("Otevřít okno s obrazem", "popup"));
    const std::optional<Window> extra = waitPictureWindow(title);
    ASSERT_TRUE(extra);
    EXPECT_NE(extra->xid, main->xid);

    ASSERT_TRUE(windowMenu(title, "Kontrolní okno s týmž obrazem"));
    EXPECT_TRUE(screen().find("Titulky", title).empty()) << "an extra window has no subtitle menu";
    ASSERT_TRUE(clickText("Kontrolní okno s týmž obrazem", title));
    const std::string copy = title + " (kontrola)";
    const std::optional<Window> control = waitPictureWindow(copy);
    ASSERT_TRUE(control);
    EXPECT_TRUE(staysOpen(copy, 1000));
    ASSERT_TRUE(chooseFullScreen(copy));
    EXPECT_TRUE(fullScreen(control->xid)) << geometryText(control->xid);
    ASSERT_TRUE(windowMenu(copy, "Zavřít"));
    EXPECT_TRUE(screen().find("Přizpůsobení obrazu", copy).empty()) << "the copy's menu is full screen and close";
    ASSERT_TRUE(clickText("Zavřít", copy));
    EXPECT_TRUE(waitWindowGone(copy));
    EXPECT_TRUE(staysOpen(title, 500)) << "closing the copy closed the window too";

    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(x11_->geometry(extra->xid, x, y, w, h));
    ASSERT_TRUE(chooseFullScreen(title));
    EXPECT_TRUE(fullScreen(extra->xid)) << geometryText(extra->xid);
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(waitGeometry(extra->xid, x, y, w, h, 8000, 1000)) << geometryText(extra->xid);

    ASSERT_TRUE(chooseInMenu(title, "Poměr stran podle filmu", "Přizpůsobení obrazu"));
    EXPECT_TRUE(pictureIs(title, h * 4 / 3, h));

    ASSERT_TRUE(chooseInMenu(title, "Zavřít obraz"));
    EXPECT_TRUE(waitWindowGone(title));
    EXPECT_TRUE(staysOpen(main->title, 500)) << "the main picture window went with the extra one";
    EXPECT_EQ(quitWhilePlaying(), 0);
    const json s = state();
    ASSERT_TRUE(s["videoPicture"].contains(second)) << s["videoPicture"].dump();
    EXPECT_EQ(s["videoPicture"][second]["keepAspect"], true);
    EXPECT_EQ(s["videoPicture"].size(), 1u) << "the other film's settings changed too: " << s["videoPicture"].dump();
}

} // namespace
} // namespace clickthrough
