#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A small X11 client for window tests: finds a top-level window by its title
// on the test's display, grabs its pixels and asks it to close the way a
// window manager would (WM_DELETE_WINDOW).
class X11Display {
public:
    X11Display(); // opens $DISPLAY; ok() tells whether that worked
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Waits up to timeoutMs for a mapped window whose title equals title (or,
    // with prefix, starts with it); 0 when none.
    unsigned long waitForWindow(const std::string& title, int timeoutMs, bool prefix = false);
    // RGB pixels of the window (width * height * 3); empty on failure.
    std::vector<uint8_t> grab(unsigned long window, int& width, int& height);
    bool requestClose(unsigned long window);
    // Moves the window as a window manager or the user would (not through the program).
    bool move(unsigned long window, int x, int y);

private:
    void* display_ = nullptr;
};

// Number of distinct colours in an RGB image (capped at limit).
int CountColours(const std::vector<uint8_t>& rgb, int limit = 64);

} // namespace testsupport
