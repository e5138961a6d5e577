#pragma once

// What the click-through harness asks the X server itself, on a connection of its own: when the user last did
// something to what the screen shows, and where a window shows a colour.

#include <array>
#include <chrono>
#include <optional>

namespace clickthrough {

class XServer {
public:
    XServer(); // on $DISPLAY
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // The moment of the latest change a user makes or sees outside the windows' own drawing: a key, button or
    // pointer motion, from a device or sent as the user's through XTest (by this process or another, such as xdotool),
    // as the server counts the time since (its IDLETIME counter); a window shown, hidden, moved or made active, as
    // this connection hears of it (a change heard only now counts as now). None when the server does not count
    // input.
    std::optional<std::chrono::system_clock::time_point> lastChange();
    // Takes note of the window changes the server has reported so far, without asking it (call it often: a change is
    // dated when it is noted).
    void noteWindowChanges();
    // The box {x0, y0, x1, y1} (x1, y1 past the last pixel) of the window's pixels within tolerance of the colour,
    // looked at every second pixel of every second row; none when no pixel is, or the window cannot be read.
    std::optional<std::array<int, 4>> colourBox(unsigned long window, int r, int g, int b, int tolerance);

private:
    void* display_ = nullptr;
    unsigned long idleCounter_ = 0;
    std::chrono::system_clock::time_point windowChange_{};
};

} // namespace clickthrough
