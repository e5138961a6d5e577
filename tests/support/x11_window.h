#pragma once

#include <array>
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
    // The colour the screen shows at a point (whichever window is there); {-1, -1, -1} on failure.
    std::array<int, 3> screenPixel(int x, int y);
    bool requestClose(unsigned long window);
    // Pings the window as a window manager does to tell a program that hangs (_NET_WM_PING): true once the program
    // answered within timeoutMs, which it does from its event handling.
    bool answersPing(unsigned long window, int timeoutMs);
    // Moves the window as a window manager or the user would (not through the program).
    bool move(unsigned long window, int x, int y);
    // Sets the largest size the window manager gives the window (its size hints, the others kept), as a rule of
    // the desktop's or another program could.
    bool limitSize(unsigned long window, int maxWidth, int maxHeight);
    // The user's own input through the XTest extension: a click (button 1
    // left, 3 right) at a screen point (the pointer stays there), and a key
    // press and release (a keysym name such as "Escape") for whichever window
    // has the keyboard.
    bool click(int x, int y, int button = 1);
    bool pressKey(const char* keysymName);
    // A chord as a user plays it: the keys (keysym names, modifiers first) pressed in order, held for holdMs,
    // released in the opposite order.
    bool pressChord(const std::vector<std::string>& keysymNames, int holdMs = 40);
    // One key (a keysym name) pressed or let go, for keys held while the pointer clicks (Ctrl-click).
    bool setKey(const std::string& keysymName, bool down);
    // The window is mapped and viewable (its parents too).
    bool viewable(unsigned long window);
    // The pointer moved to a screen point, and the left button pressed or
    // released where the pointer is (a drag is made of these, with frames of
    // the program drawn in between).
    bool movePointer(int x, int y);
    bool setLeftButton(bool down);
    bool setButton(int button, bool down); // 1 left, 2 middle, 3 right
    // The pointer moved to a screen point and the button pressed there, only when the window is the one a user sees
    // there (windowAt) as the press comes: no other client is served in between, so a window going away at that
    // moment cannot leave the press to the one under it. False, with nothing pressed, when the window is not there.
    bool pressOn(unsigned long window, int x, int y, int button = 1);
    // The window destroyed by another client, as a stray program could do it;
    // and the connection of the program that made it closed by the server, as
    // xkill does (every window of that program goes with it).
    bool destroyWindow(unsigned long window);
    bool killClient(unsigned long window);
    // From now on, notes every top-level window made on the display (the server reports them as they are made).
    void watchWindowsMade();
    // Waits up to timeoutMs for the next top-level window made, since watchWindowsMade, by the program that made
    // sibling, and closes that program's connection delayMicros after the server made the window: while the
    // program is still making it (its properties, its GL context). True once the connection was closed. A sibling
    // of 0 stands for a program that had no window yet when the watch began: one starting up, whose first window
    // is taken.
    bool killClientWhileItMakesWindow(unsigned long sibling, int delayMicros, int timeoutMs);
    // The window a user sees at a screen point: the top-most client window there (the one the window manager
    // manages, not its frame), or a window of its own such as a menu; 0 when there is none but the desktop.
    unsigned long windowAt(int x, int y);
    // The window on top of all others that show on the screen, as the X server stacks them: the client window inside
    // the top-most frame (or a window of its own such as a menu); 0 when nothing shows.
    unsigned long topWindow();
    // The window the window manager gave the keyboard (its _NET_ACTIVE_WINDOW), 0 when none.
    unsigned long activeWindow();
    // The window's position on the screen and its size; false on failure.
    bool geometry(unsigned long window, int& x, int& y, int& width, int& height);
    // The rectangles of the window's bounding shape (x, y, width, height in
    // window pixels); one rectangle of the whole window when it has no shape.
    std::vector<std::array<int, 4>> shape(unsigned long window);

private:
    void* display_ = nullptr;
    // A shared memory segment the server writes grabbed pixels into (MIT-SHM), kept for the next grab; none when the
    // server cannot share memory with this process.
    struct SharedImage;
    SharedImage* shared_ = nullptr;
    bool noSharedImages_ = false;
    // The window's pixels as the server wrote them into the segment (an XImage whose data is the segment's), or none
    // when it could not (grab() then has them sent through the connection).
    void* grabShared(unsigned long window, void* visual, int depth, int width, int height);
    // The programs (the id base of their windows) that had windows when watchWindowsMade began.
    std::vector<unsigned long> watchedBefore_;
};

// An X server of the test's own (Xvfb on a free display number, one screen
// of width x height pixels), optionally with a real window manager (openbox)
// on it, which is handling events by the time ok() is true; DISPLAY points at
// it for the life of the object and is restored afterwards.
class PrivateDisplay {
public:
    explicit PrivateDisplay(bool withWindowManager, int width = 1280, int height = 800);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    bool ok() const { return ok_; }
    // Ends the X server now, as a desktop session that crashed (SIGKILL) or restarted (SIGTERM) takes it away from
    // under its clients (the window manager goes with it); true once it has ended.
    bool endServer(bool crash);
    // For the next of several tests that share the display: waits up to ms until no window of the earlier ones is
    // shown any more, lets go of every key and button still held and puts the pointer in the middle of the screen,
    // where a fresh server has it. False when a window stayed, or the server or the window manager has ended: the
    // display cannot be taken for a fresh one.
    bool clean(int ms);

private:
    int server_ = -1, manager_ = -1; // process ids
    int width_ = 0, height_ = 0;
    std::string oldDisplay_;
    bool hadDisplay_ = false, ok_ = false;
};

// Number of distinct colours in an RGB image (capped at limit).
int CountColours(const std::vector<uint8_t>& rgb, int limit = 64);

} // namespace testsupport
