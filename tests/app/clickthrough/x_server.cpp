#include "x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace clickthrough {

namespace {

Display* D(void* p) {
    return static_cast<Display*>(p);
}

// A window that went while it was asked about fails the request instead of ending the test process.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// One colour channel of a pixel, as the image's mask for it selects it, scaled to eight bits.
struct Channel {
    explicit Channel(unsigned long mask) : mask(mask) {
        while (mask != 0 && !((mask >> shift) & 1))
            ++shift;
        max = mask == 0 ? 1 : mask >> shift;
    }
    int operator()(unsigned long pixel) const { return static_cast<int>(((pixel & mask) >> shift) * 255 / max); }
    unsigned long mask;
    int shift = 0;
    unsigned long max = 1;
};

} // namespace

XServer::XServer() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    display_ = dpy;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(dpy, &eventBase, &errorBase) || !XSyncInitialize(dpy, &major, &minor)) return;
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(dpy, &count);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(counters[i].name, "IDLETIME") == 0) idleCounter_ = counters[i].counter;
    if (counters) XSyncFreeSystemCounterList(counters);
    // Windows mapped, unmapped, moved or stacked at the top level, and the root's properties (the active window).
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask | PropertyChangeMask);
    XSync(dpy, False);
    windowChange_ = std::chrono::system_clock::now();
}

void XServer::noteWindowChanges() {
    if (!display_) return;
    Display* dpy = D(display_);
    bool changed = false;
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        changed = true;
    }
    if (changed) windowChange_ = std::chrono::system_clock::now();
}

XServer::~XServer() {
    if (display_) XCloseDisplay(D(display_));
}

std::optional<std::chrono::system_clock::time_point> XServer::lastChange() {
    if (!display_ || idleCounter_ == 0) return std::nullopt;
    const auto asked = std::chrono::system_clock::now();
    XSyncValue idle;
    // A round trip: every window change the server made before it is in this connection's queue afterwards.
    if (!XSyncQueryCounter(D(display_), idleCounter_, &idle)) return std::nullopt;
    noteWindowChanges();
    const int64_t ms = (static_cast<int64_t>(XSyncValueHigh32(idle)) << 32) | XSyncValueLow32(idle);
    // The counter counts whole milliseconds: the input may have come up to one more before.
    return std::max(asked - std::chrono::milliseconds(ms + 1), windowChange_);
}

std::optional<std::array<int, 4>> XServer::colourBox(unsigned long window, int r, int g, int b, int tolerance) {
    if (!display_) return std::nullopt;
    Display* dpy = D(display_);
    XSync(dpy, False);
    const XErrorHandler previous = XSetErrorHandler(IgnoreError);
    XWindowAttributes attrs;
    XImage* image = nullptr;
    if (XGetWindowAttributes(dpy, window, &attrs))
        image = XGetImage(dpy, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!image) return std::nullopt;
    std::array<int, 4> box = {image->width, image->height, 0, 0};
    bool any = false;
    // The pixels straight from the image where they are 32 bits each (a 24-bit screen), through Xlib otherwise.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    for (int y = 0; y < image->height; y += 2) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
        for (int x = 0; x < image->width; x += 2) {
            const unsigned long p = direct ? row[x] : XGetPixel(image, x, y);
            if (std::abs(red(p) - r) > tolerance || std::abs(green(p) - g) > tolerance ||
                std::abs(blue(p) - b) > tolerance)
                continue;
            any = true;
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x + 2);
            box[3] = std::max(box[3], y + 2);
        }
    }
    XDestroyImage(image);
    if (!any) return std::nullopt;
    return box;
}

} // namespace clickthrough
