#pragma once

// What the video window cases share: a film of one colour playing in a playlist, its picture window opened from the
// track menu, and where in a window the film's picture lies.

#include "clickthrough.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace clickthrough {

class VideoWindowCase : public ClickThrough {
protected:
    // The films' colour as the windows show it, and the display's size.
    static constexpr int kFilmR = 0x30, kFilmG = 0x70, kFilmB = 0xc0;
    static constexpr int kScreenW = 1280, kScreenH = 800;

    // Ten seconds of film in the films' colour, with a tone, made once per case: the longer films repeat it.
    std::string colourPiece() {
        const std::filesystem::path piece = media() / "deset-sekund.mp4";
        if (!std::filesystem::exists(piece)) film(piece.filename().string(), 10, "0x3070c0");
        return piece.string();
    }

    // A film of ten minutes, 4:3, in the films' colour; with a Czech subtitle file beside it when asked (Czech is the
    // language subtitles are chosen by). The cases end it while it plays (quitWhilePlaying): it has to outlast a case
    // on a busy machine, where one takes well over a minute. Ten seconds are encoded once and repeated into every
    // such file of the case, so that the long films cost no more to make than those seconds.
    std::string colourFilm(const std::string& name, bool subtitles = false) {
        const std::string path = ffmpeg(name, {"-nostdin", "-stream_loop", "59", "-i", colourPiece(), "-c", "copy"});
        if (subtitles) {
            const std::string stem = name.substr(0, name.rfind('.'));
            std::ofstream((media() / (stem + ".cze.srt")).string()) << "1\n00:00:00,000 --> 00:10:00,000\nTitulek\n";
        }
        return path;
    }

    // Plays the selected playlist and opens the row's picture window from its menu; the window, once it shows the
    // film's picture.
    std::optional<Window> playAndOpenPicture(const std::string& row) {
        if (!key("space")) return std::nullopt;
        if (!openMenu(row, "Otevřít okno s obrazem") || !clickText("Otevřít okno s obrazem", "popup"))
            return std::nullopt;
        return waitPictureWindow("Ulvo — " + row);
    }
    std::optional<Window> waitPictureWindow(const std::string& title) {
        const std::optional<Window> w = waitWindow(title);
        if (!w) {
            ADD_FAILURE() << "no window '" << title << "'; on screen:\n" << screen().describe();
            return std::nullopt;
        }
        if (!Poll([&] { return picture(w->xid).has_value(); }, 15000)) {
            ADD_FAILURE() << "'" << title << "' never showed the film's picture; on screen:\n" << screen().describe();
            return std::nullopt;
        }
        return w;
    }

    std::optional<Box> picture(unsigned long xid) { return colourBox(xid, kFilmR, kFilmG, kFilmB); }
    // Waits until the picture in the window is width x height pixels (cut to the window) and centred in it.
    bool pictureIs(const std::string& title, int width, int height) {
        std::optional<Box> last;
        int ww = 0, wh = 0;
        const bool ok = Poll(
            [&] {
                const std::optional<Window> w = waitWindow(title, 1000);
                if (!w) return false;
                ww = w->width, wh = w->height;
                last = picture(w->xid);
                const int cw = std::min(width, ww), ch = std::min(height, wh);
                return last && std::abs(last->width() - cw) <= 4 && std::abs(last->height() - ch) <= 4 &&
                       std::abs(last->x0 - (ww - cw) / 2) <= 4 && std::abs(last->y0 - (wh - ch) / 2) <= 4;
            },
            8000);
        if (!ok)
            ADD_FAILURE() << "in '" << title << "' (" << ww << "x" << wh << ") the picture is not " << width << "x"
                          << height << " centred: "
                          << (last ? std::to_string(last->width()) + "x" + std::to_string(last->height()) + " at " +
                                         std::to_string(last->x0) + "," + std::to_string(last->y0)
                                   : std::string("none"));
        return ok;
    }

    // The full-screen entry of a window's menu as the map has it: the label alone, or, in a narrow menu, the label
    // and its shortcut text read as one line. Empty when the open menu shows neither.
    std::string fullScreenEntry(const std::string& window) {
        const std::string label = "Celá obrazovka (bez okrajů)";
        for (const std::string& text : {label, label + "  dvojklik / Esc", label + " dvojklik / Esc"})
            if (!screen().find(text, window).empty()) return text;
        return "";
    }
    bool chooseFullScreen(const std::string& window) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::optional<Window> w = waitWindow(window);
            if (!w || !bringForward(w->xid) || !clickAt(w->x + w->width / 2, w->y + w->height / 2, 3)) break;
            std::string entry;
            if (Poll([&] { return !(entry = fullScreenEntry(window)).empty(); }, 3000)) return clickText(entry, window);
        }
        ADD_FAILURE() << "no full-screen entry in the menu of '" << window << "':\n" << screen().describe();
        return false;
    }

    // The window covers the screen, and stays so a moment (the window manager has done with it).
    bool fullScreen(unsigned long xid) { return waitGeometry(xid, 0, 0, kScreenW, kScreenH, 8000, 1000); }

    // Ends the program while a film plays, as the user does: the picture windows and the main window closed, the
    // question whether to end while playing answered "Ukončit". Its exit status.
    int quitWhilePlaying() {
        // The picture windows lie over the main window: closed first, with the window manager's close button.
        for (const Window& w : screen().windows)
            if (w.name == "video") x11_->requestClose(w.xid);
        waitWindowGone("video");
        quit(std::chrono::milliseconds(0));
        if (!clickText("Ukončit", "hlavni")) return -1;
        Poll([&] { return !running(); }, 20000);
        return quit();
    }
};

} // namespace clickthrough
