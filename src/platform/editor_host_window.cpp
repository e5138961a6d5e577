/*
 * Runs top-level X11 windows over one Xlib connection that every call shares and the first call
 * opens. Creation queues its requests under a temporary error handler and waits for the server, so
 * a refusal becomes a return value. Close requests reach the shared event queue for whichever
 * window they concern; they are gathered in a set and handed out when that window is asked about.
 * Show, hide and destroy wait for the server before returning, while a resize is only sent.
 */
#include "platform/editor_host_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cerrno>
#include <set>

namespace platform {
namespace {

struct Connection {
    Display* display = nullptr;
    Atom deleteWindow = 0;
    std::set<Window> closeRequests;
};

// A failed open is tried again by the next call, since display stays null. openError is written
// only when the open fails.
Connection& Conn(int* openError = nullptr) {
    static Connection c;
    if (c.display == nullptr) {
        // Cleared first, so that a value left by some earlier call is not reported as the cause.
        errno = 0;
        c.display = XOpenDisplay(nullptr);
        if (c.display != nullptr)
            c.deleteWindow = XInternAtom(c.display, "WM_DELETE_WINDOW", False);
        else if (openError)
            *openError = errno != 0 ? errno : ENXIO;
    }
    return c;
}

// Errors the server reports for requests on this connection while a window is being made. Xlib's error handler
// is process-wide; errors of other connections (SDL's) go on to the handler that was there before.
Display* gTrapDisplay = nullptr;
unsigned long gTrappedError = 0;
XErrorHandler gPreviousHandler = nullptr;

int TrapError(Display* display, XErrorEvent* event) {
    if (display == gTrapDisplay) {
        // Only the first error is kept: later ones often just follow from it, such as requests on
        // a window that was never made.
        if (gTrappedError == 0) gTrappedError = event->error_code;
        return 0;
    }
    return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

// XNextEvent blocks on an empty queue, hence the XPending test. Requests for other windows stay in
// the set until asked for; two for one window count once. DestroyNotify drops a request whose
// window is gone.
void Pump(Connection& c) {
    while (XPending(c.display) > 0) {
        XEvent e;
        XNextEvent(c.display, &e);
        if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == c.deleteWindow)
            c.closeRequests.insert(e.xclient.window);
        else if (e.type == DestroyNotify)
            c.closeRequests.erase(e.xdestroywindow.window);
    }
}

void FixSize(Display* display, Window window, int width, int height) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    // Equal minimum and maximum sizes tell the window manager that the window cannot be resized.
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

} // namespace

EditorHostWindow CreateEditorHostWindow(const std::string& title, int width, int height, unsigned long* error) {
    if (error) *error = 0;
    int openError = 0;
    Connection& c = Conn(&openError);
    if (c.display == nullptr) {
        if (error) *error = static_cast<unsigned long>(openError != 0 ? openError : ENXIO);
        return 0;
    }
    const int screen = DefaultScreen(c.display);
    // X refuses a zero size, and a negative one would become huge in the unsigned casts below.
    width = std::max(width, 1);
    height = std::max(height, 1);
    XSync(c.display, False); // earlier requests' errors are not this window's
    gTrapDisplay = c.display;
    gTrappedError = 0;
    gPreviousHandler = XSetErrorHandler(TrapError);
    // Xlib picks the id itself without waiting for the server, so a non-zero w does not prove the
    // window exists; gTrappedError decides.
    Window w = XCreateSimpleWindow(c.display, RootWindow(c.display, screen), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, BlackPixel(c.display, screen),
                                   BlackPixel(c.display, screen));
    XStoreName(c.display, w, title.c_str());
    // Without this protocol a window manager may cut the whole connection on close, taking all its
    // windows along.
    XSetWMProtocols(c.display, w, &c.deleteWindow, 1);
    // Needed for the DestroyNotify that Pump handles; the close message arrives without any mask.
    XSelectInput(c.display, w, StructureNotifyMask);
    FixSize(c.display, w, width, height);
    // Must come before the handler is restored: requests are buffered, and their errors arrive
    // only once the server has answered.
    XSync(c.display, False);
    XSetErrorHandler(gPreviousHandler);
    gTrapDisplay = nullptr;
    const unsigned long refused = gTrappedError;
    if (refused != 0) {
        // A window the server refused cannot host an editor; what exists of it goes.
        if (w != 0) XDestroyWindow(c.display, w);
        XSync(c.display, False);
        if (error) *error = refused;
        return 0;
    }
    return w;
}

void ShowEditorHostWindow(EditorHostWindow window) {
    Connection& c = Conn();
    if (c.display == nullptr || window == 0) return;
    XMapRaised(c.display, window);
    XSync(c.display, False);
}

void HideEditorHostWindow(EditorHostWindow window) {
    Connection& c = Conn();
    if (c.display == nullptr || window == 0) return;
    XUnmapWindow(c.display, window);
    XSync(c.display, False);
}

bool EditorHostWindowVisible(EditorHostWindow window) {
    Connection& c = Conn();
    if (c.display == nullptr || window == 0) return false;
    XWindowAttributes a;
    if (XGetWindowAttributes(c.display, window, &a) == 0) return false;
    // IsViewable also requires every ancestor to be mapped, so a window inside an unmapped frame
    // counts as not visible.
    return a.map_state == IsViewable;
}

void ResizeEditorHostWindow(EditorHostWindow window, int width, int height) {
    Connection& c = Conn();
    if (c.display == nullptr || window == 0) return;
    width = std::max(width, 1);
    height = std::max(height, 1);
    // The limits change first, since the old ones would still pin the window to its former size.
    FixSize(c.display, window, width, height);
    XResizeWindow(c.display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(c.display);
}

bool EditorHostCloseRequested(EditorHostWindow window) {
    Connection& c = Conn();
    if (c.display == nullptr || window == 0) return false;
    Pump(c);
    // Asking consumes the request: a second call gives false until the user closes again.
    return c.closeRequests.erase(window) > 0;
}

void DestroyEditorHostWindow(EditorHostWindow window) {
    Connection& c = Conn();
    if (c.display == nullptr || window == 0) return;
    XDestroyWindow(c.display, window);
    XSync(c.display, False);
    c.closeRequests.erase(window);
}

bool EditorHostWindowSize(EditorHostWindow window, int& width, int& height) {
    Connection& c = Conn();
    if (c.display == nullptr || window == 0) return false;
    XWindowAttributes a;
    // On failure width and height keep the caller's values.
    if (XGetWindowAttributes(c.display, window, &a) == 0) return false;
    width = a.width;
    height = a.height;
    return true;
}

} // namespace platform
