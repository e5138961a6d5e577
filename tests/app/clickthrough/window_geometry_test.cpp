// Windows come back as they were left: the detached playlist window, the picture window and the lighting window,
// resized (and the last two moved) by the user, are back at the same size to the pixel after each of five restarts,
// the picture and lighting windows at the same place too, and so is the main window. The playlist window hangs below
// the main window at its width wherever it was; its height is the user's.

#include "clickthrough.h"

#include <cstdlib>
#include <string>

namespace clickthrough {
namespace {

class WindowGeometry : public ClickThrough {
protected:
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    static constexpr const char* kVideo = "video";
    static constexpr const char* kLighting = "Ulvo — Osvětlovač";

    // The main window in front with the keyboard, then the keys that open the window; the window, once shown.
    std::optional<Window> openWith(const std::string& title, const std::string& keysym,
                                   const std::vector<std::string>& modifiers) {
        const std::optional<Window> main = waitWindow("hlavni");
        if (!main || !bringForward(main->xid) || !waitInFront(main->xid)) return std::nullopt;
        if (!key(keysym, modifiers)) return std::nullopt;
        const std::optional<Window> w = waitWindow(title);
        if (!w) ADD_FAILURE() << "no window '" << title << "':\n" << screen().describe();
        return w;
    }
    // The client area as the X server has it, once it has stayed put for a moment.
    std::optional<Rect> settled(unsigned long xid) {
        Rect r;
        if (!x11_->geometry(xid, r.x, r.y, r.w, r.h) || !waitGeometry(xid, r.x, r.y, r.w, r.h + 1, 8000, 800)) {
            for (int i = 0; i < 3 && x11_->geometry(xid, r.x, r.y, r.w, r.h); ++i)
                if (waitGeometry(xid, r.x, r.y, r.w, r.h + 1, 8000, 800)) break;
        }
        if (!x11_->geometry(xid, r.x, r.y, r.w, r.h)) return std::nullopt;
        return r;
    }
    // Resizes (and moves, with x >= 0) the window as a user's drag of its frame does, through the window manager.
    bool resize(unsigned long xid, int w, int h, int x = -1, int y = -1) {
        const std::string id = std::to_string(xid);
        if (std::system(("xdotool windowsize " + id + " " + std::to_string(w) + " " + std::to_string(h)).c_str()) != 0)
            return false;
        if (x >= 0 &&
            std::system(("xdotool windowmove " + id + " " + std::to_string(x) + " " + std::to_string(y)).c_str()) != 0)
            return false;
        return Poll(
            [&] {
                int gx = 0, gy = 0, gw = 0, gh = 0;
                return x11_->geometry(xid, gx, gy, gw, gh) && gw == w && gh == h;
            },
            8000);
    }
};

TEST_F(WindowGeometry, ResizedWindowsComeBackAtTheirSizeAfterEachRestart) {
    playlistState({{"Sal", {tone("prvni.wav")}}},
                  "\"windowGeom\": {\"playlistDetached\": true, \"playlistVisible\": true, "
                  "\"playlist\": {\"x\": 100, \"y\": 400, \"w\": 900, \"h\": 300}}");
    ASSERT_TRUE(start());
    std::optional<Window> playlist = waitWindow("playlist");
    ASSERT_TRUE(playlist) << screen().describe();
    std::optional<Window> lighting = openWith(kLighting, "l", {"ctrl", "shift"});
    ASSERT_TRUE(lighting);
    std::optional<Window> video = openWith(kVideo, "v", {});
    ASSERT_TRUE(video);

    // The user's sizes and places. The playlist window keeps the main window's width.
    std::optional<Rect> left = settled(playlist->xid);
    ASSERT_TRUE(left);
    ASSERT_TRUE(resize(playlist->xid, left->w, 236)) << geometryText(playlist->xid);
    ASSERT_TRUE(resize(video->xid, 517, 291, 300, 140)) << geometryText(video->xid);
    ASSERT_TRUE(resize(lighting->xid, 611, 377, 520, 260)) << geometryText(lighting->xid);
    const std::optional<Rect> playlistWas = settled(playlist->xid), videoWas = settled(video->xid),
                              lightingWas = settled(lighting->xid);
    ASSERT_TRUE(playlistWas && videoWas && lightingWas);
    const std::optional<Window> main = waitWindow("hlavni");
    ASSERT_TRUE(main);
    const std::optional<Rect> mainWas = settled(main->xid);
    ASSERT_TRUE(mainWas);
    EXPECT_EQ(playlistWas->h, 236);
    EXPECT_EQ(videoWas->w, 517);
    EXPECT_EQ(lightingWas->h, 377);
    ASSERT_EQ(quit(), 0);

    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        ASSERT_TRUE(start());
        playlist = waitWindow("playlist");
        ASSERT_TRUE(playlist) << screen().describe();
        lighting = openWith(kLighting, "l", {"ctrl", "shift"});
        ASSERT_TRUE(lighting);
        video = openWith(kVideo, "v", {});
        ASSERT_TRUE(video);
        const std::optional<Rect> p = settled(playlist->xid), v = settled(video->xid), l = settled(lighting->xid);
        ASSERT_TRUE(p && v && l);
        const std::optional<Window> mainNow = waitWindow("hlavni");
        ASSERT_TRUE(mainNow);
        const std::optional<Rect> m = settled(mainNow->xid);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->x == mainWas->x && m->y == mainWas->y && m->w == mainWas->w && m->h == mainWas->h)
            << "main window: " << geometryText(mainNow->xid) << ", was " << mainWas->w << "x" << mainWas->h << " at "
            << mainWas->x << "," << mainWas->y;
        EXPECT_EQ(p->h, playlistWas->h) << "playlist window: " << geometryText(playlist->xid);
        EXPECT_EQ(p->w, playlistWas->w) << "playlist window: " << geometryText(playlist->xid);
        EXPECT_TRUE(v->x == videoWas->x && v->y == videoWas->y && v->w == videoWas->w && v->h == videoWas->h)
            << "picture window: " << geometryText(video->xid) << ", was " << videoWas->w << "x" << videoWas->h << " at "
            << videoWas->x << "," << videoWas->y;
        EXPECT_TRUE(l->x == lightingWas->x && l->y == lightingWas->y && l->w == lightingWas->w &&
                    l->h == lightingWas->h)
            << "lighting window: " << geometryText(lighting->xid) << ", was " << lightingWas->w << "x" << lightingWas->h
            << " at " << lightingWas->x << "," << lightingWas->y;
        ASSERT_EQ(quit(), 0);
        if (HasFatalFailure() || HasNonfatalFailure()) break;
    }
}

} // namespace
} // namespace clickthrough
