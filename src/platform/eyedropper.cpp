#include "platform/eyedropper.h"

#include "platform/log.h"
#include "platform/x11_window_loss.h"

#include <SDL.h>
#include <chrono>
#include <thread>

// X11 last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

namespace platform {

namespace {

// The colour of one screen pixel as 0..255 components; false when unreadable.
bool ReadPixel(Display* dpy, Window root, int x, int y, int& r, int& g, int& b) {
    XImage* image = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    XColor colour{};
    colour.pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XQueryColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &colour);
    r = colour.red >> 8;
    g = colour.green >> 8;
    b = colour.blue >> 8;
    return true;
}

// The swatch beside the pointer: a square of the colour under the pointer with a black frame, kept off the
// pointer's own pixel so it never shows up in what it samples. Hidden until the pointer first moves.
class Swatch {
public:
    static constexpr int kOffset = 16; // from the pointer to the swatch's top-left corner
    static constexpr int kSize = 48;   // outer size, frame included
    static constexpr int kFrame = 2;

    Swatch(Display* dpy, Window root) : dpy_(dpy) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
        attributes.border_pixel = BlackPixel(dpy, DefaultScreen(dpy));
        attributes.save_under = True;
        window_ = XCreateWindow(dpy, root, -kSize, -kSize, kSize - 2 * kFrame, kSize - 2 * kFrame, kFrame,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWSaveUnder, &attributes);
    }
    ~Swatch() {
        if (window_ != 0) XDestroyWindow(dpy_, window_);
    }
    Swatch(const Swatch&) = delete;
    Swatch& operator=(const Swatch&) = delete;

    // Shows the colour (0..255 components) beside the pointer at (x, y) on the root window.
    void show(int x, int y, int r, int g, int b) {
        if (window_ == 0) return;
        XColor colour{};
        colour.red = static_cast<unsigned short>(r * 257);
        colour.green = static_cast<unsigned short>(g * 257);
        colour.blue = static_cast<unsigned short>(b * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &colour)) {
            if (allocated_) FreeColour();
            pixel_ = colour.pixel;
            allocated_ = true;
            XSetWindowBackground(dpy_, window_, pixel_);
        }
        XMoveWindow(dpy_, window_, x + kOffset, y + kOffset);
        if (!mapped_) {
            XMapRaised(dpy_, window_);
            mapped_ = true;
        } else {
            XRaiseWindow(dpy_, window_);
        }
        XClearWindow(dpy_, window_);
        XFlush(dpy_);
    }

    void destroy() {
        if (allocated_) FreeColour();
        if (window_ != 0) XDestroyWindow(dpy_, window_);
        window_ = 0;
        XSync(dpy_, False);
    }

private:
    void FreeColour() {
        XFreeColors(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &pixel_, 1, 0);
        allocated_ = false;
    }

    Display* dpy_;
    Window window_ = 0;
    unsigned long pixel_ = 0;
    bool allocated_ = false, mapped_ = false;
};

} // namespace

bool PickScreenColor(float& red, float& green, float& blue, const std::function<void()>& render) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const Window root = DefaultRootWindow(dpy);
    Cursor cross = XCreateFontCursor(dpy, XC_crosshair);
    const bool pointer = XGrabPointer(dpy, root, False, ButtonPressMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None, cross,
                                      CurrentTime) == GrabSuccess;
    const bool keyboard =
        pointer && XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    bool picked = false, done = !pointer;
    int r = 0, g = 0, b = 0;
    if (!pointer) Log("kapatko: ukazatel nejde zachytit - vyber barvy zrusen");
    Swatch swatch(dpy, root);
    while (!done) {
        // The program's own events stay queued for its main loop; a quit request ends the pick. The pump reads the
        // window system's connection, which the server may close meanwhile: it is left at once then, as the main
        // loop's is, and so is the pick.
        if (SDL_WasInit(SDL_INIT_EVENTS)) {
            if (!UnlessConnectionLost([] { SDL_PumpEvents(); })) break;
            if (SDL_HasEvent(SDL_QUIT)) done = true;
        }
        // A server that went away sends nothing more: without this the pick would wait for a click for ever.
        if (XConnectionLost(dpy) || DisplayConnectionLost()) {
            Log("kapatko: spojeni s X serverem skoncilo - vyber barvy zrusen");
            break;
        }
        while (!done && XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == MotionNotify) {
                // Only the latest position matters: the motions queued behind this one are skipped.
                while (XCheckTypedEvent(dpy, MotionNotify, &event)) {
                }
                const int x = event.xmotion.x_root, y = event.xmotion.y_root;
                int sr = 0, sg = 0, sb = 0;
                if (ReadPixel(dpy, root, x, y, sr, sg, sb)) swatch.show(x, y, sr, sg, sb);
            } else if (event.type == ButtonPress) {
                if (event.xbutton.button == Button1) {
                    picked = ReadPixel(dpy, root, event.xbutton.x_root, event.xbutton.y_root, r, g, b);
                    done = true;
                } else if (event.xbutton.button == Button3) {
                    done = true;
                }
            } else if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                done = true;
            }
        }
        if (done) break;
        if (render) render();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    swatch.destroy();
    if (keyboard) XUngrabKeyboard(dpy, CurrentTime);
    if (pointer) XUngrabPointer(dpy, CurrentTime);
    XFreeCursor(dpy, cross);
    XCloseDisplay(dpy);
    if (!picked) return false;
    red = r / 255.0f;
    green = g / 255.0f;
    blue = b / 255.0f;
    return true;
}

} // namespace platform
