#include "platform/eyedropper.h"

#include "platform/log.h"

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

} // namespace

bool PickScreenColor(float& red, float& green, float& blue, const std::function<void()>& render) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const Window root = DefaultRootWindow(dpy);
    Cursor cross = XCreateFontCursor(dpy, XC_crosshair);
    const bool pointer = XGrabPointer(dpy, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, cross,
                                      CurrentTime) == GrabSuccess;
    const bool keyboard =
        pointer && XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    bool picked = false, done = !pointer;
    int r = 0, g = 0, b = 0;
    if (!pointer) Log("kapatko: ukazatel nejde zachytit - vyber barvy zrusen");
    while (!done) {
        // The program's own events stay queued for its main loop; a quit request ends the pick.
        if (SDL_WasInit(SDL_INIT_EVENTS)) {
            SDL_PumpEvents();
            if (SDL_HasEvent(SDL_QUIT)) done = true;
        }
        while (!done && XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == ButtonPress) {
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
