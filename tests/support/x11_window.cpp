/*
 * Lets tests look at and operate real windows. X11Display talks to the server that DISPLAY names:
 * it finds window ids by title, reads pixels, positions and stacking, fakes input through XTEST,
 * and closes windows or cuts off their programs. PrivateDisplay starts an Xvfb, with openbox if
 * asked, and points DISPLAY at it, so it must exist before the X11Display or the program that is
 * to use it. Window ids belong to other programs and can go stale at any time, which is why many
 * requests run under IgnoreXErrors, and XSync is used where a request must have taken effect
 * before the next step.
 */
#include "support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

Display* D(void* p) {
    return static_cast<Display*>(p);
}

// Windows of other programs come and go while a test looks at them: a request on one that has just gone fails with
// BadWindow, which Xlib's default handler answers by ending the whole test process (leaving its children behind).
// While one of these lives, such errors only make the request fail.
class IgnoreXErrors {
public:
    // Xlib has one error handler for the whole process, so objects of this class must end in the
    // reverse order of their making; otherwise an outdated handler is put back.
    explicit IgnoreXErrors(Display* dpy) : dpy_(dpy), previous_(XSetErrorHandler(Ignore)) {}
    ~IgnoreXErrors() {
        XSync(dpy_, False); // errors of this scope's requests arrive before the handler goes back
        XSetErrorHandler(previous_);
    }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

private:
    static int Ignore(Display*, XErrorEvent*) { return 0; }
    Display* dpy_;
    XErrorHandler previous_;
};

// Searches depth first and returns 0 when nothing matches. Skipping a window that is not viewable
// skips its subtree too, which loses nothing, since no descendant of an unmapped window can be
// viewable. Siblings come bottom first, so of two with the same title the lower one is found.
Window FindByTitle(Display* dpy, Window root, const std::string& title, bool prefix) {
    Window rootRet, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &rootRet, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
        // The UTF-8 name where the window has one (GTK writes WM_NAME in another encoding for names beyond ASCII).
        const auto matches = [&](const std::string& name) {
            // With prefix set, the title "Player" also matches "Player - Song"; without it the
            // names must be equal.
            return name == title || (prefix && name.compare(0, title.size(), title) == 0);
        };
        XTextProperty prop;
        if (XGetWMName(dpy, children[i], &prop) && prop.value) {
            std::string name(reinterpret_cast<char*>(prop.value), prop.nitems);
            XFree(prop.value);
            if (matches(name)) found = children[i];
        }
        if (!found) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            // The length counts units of 4 bytes, so up to 4096 bytes of the name are read.
            if (XGetWindowProperty(dpy, children[i], XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                                   XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &items, &after,
                                   &value) == Success &&
                value) {
                if (format == 8 && matches(std::string(reinterpret_cast<char*>(value), items))) found = children[i];
                XFree(value);
            }
        }
        if (!found) found = FindByTitle(dpy, children[i], title, prefix);
    }
    if (children) XFree(children);
    return found;
}

// Openbox can enter its event loop with events it has already read off the
// connection and then sleep until the next one arrives; a window mapped at
// that moment waits for ever for the manager to show it (SDL_CreateWindow
// blocks on it). A probe window is mapped and a property of the root window
// changed every few milliseconds, which wakes the manager, until the manager
// has framed the probe: from then on it handles events as they come.
bool ManagerTakesWindows(Display* dpy, std::chrono::steady_clock::time_point deadline) {
    const Window root = DefaultRootWindow(dpy);
    const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 8, 8, 0, 0, 0);
    XMapWindow(dpy, probe);
    const Atom poke = XInternAtom(dpy, "_ULVO_TEST_WAKE", False);
    bool framed = false;
    // Xlib takes property data of format 32 as an array of long whatever the size of long, so n
    // has to be a long.
    for (long n = 0; !framed && std::chrono::steady_clock::now() < deadline; ++n) {
        XChangeProperty(dpy, root, poke, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&n), 1);
        XSync(dpy, False);
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A reparenting manager puts the probe inside a frame of its own; a parent other than the
        // root is the sign that it has handled the window.
        if (XQueryTree(dpy, probe, &rootRet, &parent, &children, &count)) framed = parent != root;
        if (children) XFree(children);
        if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Removes both traces, and syncs so that they are gone before the caller goes on.
    XDestroyWindow(dpy, probe);
    XDeleteProperty(dpy, root, poke);
    XSync(dpy, False);
    return framed;
}

} // namespace

// One segment is kept from grab to grab and replaced only when an image needs more than capacity.
// A segment made for 800x600 at 4 bytes a pixel holds 1,920,000 bytes and also serves 640x480.
struct X11Display::SharedImage {
    XShmSegmentInfo segment{};
    size_t capacity = 0; // bytes
};

X11Display::X11Display() {
    // DISPLAY is read at this moment; changing it later does not move this object to another
    // server. When no server answers, display_ stays null.
    display_ = XOpenDisplay(nullptr);
}

X11Display::~X11Display() {
    if (shared_) {
        if (display_) {
            // The server lets go of the segment first, and the sync makes sure of it, before this
            // process unmaps the memory. Both need the connection, which is therefore closed last.
            XShmDetach(D(display_), &shared_->segment);
            XSync(D(display_), False);
        }
        shmdt(shared_->segment.shmaddr);
        delete shared_;
    }
    if (display_) XCloseDisplay(D(display_));
}

unsigned long X11Display::waitForWindow(const std::string& title, int timeoutMs, bool prefix) {
    if (!display_) return 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each round searches from the root again, since windows are mapped, renamed and moved into
    // frames while the test waits. A timeout of 0 returns 0 without looking.
    while (std::chrono::steady_clock::now() < deadline) {
        XSync(D(display_), False);
        IgnoreXErrors ignore(D(display_));
        if (Window w = FindByTitle(D(display_), DefaultRootWindow(D(display_)), title, prefix)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Returns an XImage whose pixels lie in shared_, or null, on which grab falls back to XGetImage.
// The caller must clear data and obdata before destroying the image, because the segment belongs
// to this object. Once the extension is missing or a segment cannot be set up, noSharedImages_
// spares later grabs the attempt.
void* X11Display::grabShared(unsigned long window, void* visual, int depth, int width, int height) {
    Display* dpy = D(display_);
    if (noSharedImages_) return nullptr;
    if (!shared_ && !XShmQueryExtension(dpy)) {
        noSharedImages_ = true;
        return nullptr;
    }
    // The image is made without pixels to learn bytes_per_line, which includes the padding of a
    // row. This local segment info only stands in until the real one is put into obdata below.
    XShmSegmentInfo probe{};
    XImage* image = XShmCreateImage(dpy, static_cast<Visual*>(visual), static_cast<unsigned>(depth), ZPixmap, nullptr,
                                    &probe, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return nullptr;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    if (shared_ && shared_->capacity < bytes) {
        XShmDetach(dpy, &shared_->segment);
        XSync(dpy, False);
        shmdt(shared_->segment.shmaddr);
        delete shared_;
        shared_ = nullptr;
    }
    if (!shared_) {
        auto* made = new SharedImage;
        made->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        void* address = made->segment.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(made->segment.shmid, nullptr, 0);
        bool attached = false;
        if (address != reinterpret_cast<void*>(-1)) {
            made->segment.shmaddr = static_cast<char*>(address);
            made->segment.readOnly = False;
            made->capacity = bytes;
            // A server on another machine, or one that may not reach this process's memory, refuses the segment.
            attached = XShmAttach(dpy, &made->segment);
            // Waits until the server has handled the attach, so that the segment is not marked for
            // removal before the server had its chance to map it.
            XSync(dpy, False);
        }
        // Gone with the last process that lets go of it, however this one ends.
        if (made->segment.shmid >= 0) shmctl(made->segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (address != reinterpret_cast<void*>(-1)) shmdt(address);
            delete made;
            image->obdata = nullptr;
            XDestroyImage(image);
            noSharedImages_ = true;
            return nullptr;
        }
        shared_ = made;
    }
    image->data = shared_->segment.shmaddr;
    image->obdata = reinterpret_cast<char*>(&shared_->segment);
    if (!XShmGetImage(dpy, window, image, 0, 0, AllPlanes)) {
        image->data = nullptr;
        image->obdata = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

// The result holds three bytes a pixel, red first, row after row without padding: pixel (x, y)
// starts at (y * width + x) * 3. It is empty on failure. Width and height are set as soon as the
// window's attributes are known, so they can be set although the result is empty.
std::vector<uint8_t> X11Display::grab(unsigned long window, int& width, int& height) {
    std::vector<uint8_t> rgb;
    if (!display_) return rgb;
    IgnoreXErrors ignore(D(display_));
    XWindowAttributes attrs;
    if (!display_ || !XGetWindowAttributes(D(display_), window, &attrs)) return rgb;
    width = attrs.width;
    height = attrs.height;
    // Through shared memory where the server offers it: the pixels are not copied through the connection.
    XImage* image = static_cast<XImage*>(grabShared(window, attrs.visual, attrs.depth, width, height));
    const bool inShared = image != nullptr;
    if (!image) image = XGetImage(D(display_), window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return rgb;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    // The pixels straight from the image where they are 32 bits each (a 24-bit screen), through Xlib otherwise.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < height; ++y) {
        const char* row = image->data + static_cast<size_t>(y) * image->bytes_per_line;
        uint8_t* out = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, out += 3) {
            unsigned long p = 0;
            if (direct) {
                // Copied instead of read through a cast pointer, which would need the row to be
                // aligned for uint32_t.
                uint32_t v;
                std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
                p = v;
            } else {
                p = XGetPixel(image, x, y);
            }
            // The shifts fit the masks ff0000, ff00 and ff: a pixel 0x123456 becomes 0x12, 0x34,
            // 0x56.
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
            out[2] = static_cast<uint8_t>(p & image->blue_mask);
        }
    }
    if (inShared) {
        // The segment stays for the next grab.
        image->data = nullptr;
        image->obdata = nullptr;
    }
    XDestroyImage(image);
    return rgb;
}

// Reads from the root window, so the answer is what shows on the screen at that point, whichever
// window it belongs to. A failure, such as a point off the screen, gives -1 three times, which no
// real colour can equal.
std::array<int, 3> X11Display::screenPixel(int x, int y) {
    if (!display_) return {-1, -1, -1};
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    const std::array<int, 3> rgb = {static_cast<int>((p & image->red_mask) >> 16),
                                    static_cast<int>((p & image->green_mask) >> 8),
                                    static_cast<int>(p & image->blue_mask)};
    XDestroyImage(image);
    return rgb;
}

// True means only that the request was sent. A window manager may handle it later or place the
// window elsewhere, so a test should wait for the result through geometry.
bool X11Display::move(unsigned long window, int x, int y) {
    if (!display_) return false;
    Display* dpy = D(display_);
    XMoveWindow(dpy, window, x, y);
    XFlush(dpy);
    return true;
}

bool X11Display::limitSize(unsigned long window, int maxWidth, int maxHeight) {
    if (!display_) return false;
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return false;
    // The window's present hints are read first, because setting them replaces the whole property:
    // a minimum size given by the program would otherwise be lost. If it has none, the structure
    // is still all zero from its allocation.
    long supplied = 0;
    XGetWMNormalHints(dpy, window, hints, &supplied);
    hints->max_width = maxWidth;
    hints->max_height = maxHeight;
    hints->flags |= PMaxSize;
    XSetWMNormalHints(dpy, window, hints);
    XFree(hints);
    XSync(dpy, False);
    return true;
}

bool X11Display::click(int x, int y, int button) {
    if (!display_) return false;
    Display* dpy = D(display_);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor)) return false;
    // The pointer is moved and synced before the press, because a button event goes to whatever
    // lies under the pointer at that time. Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XSync(dpy, False);
    XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), False, CurrentTime);
    XSync(dpy, False);
    return true;
}

bool X11Display::movePointer(int x, int y) {
    if (!display_) return false;
    Display* dpy = D(display_);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor)) return false;
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XSync(dpy, False);
    return true;
}

bool X11Display::setLeftButton(bool down) {
    return setButton(1, down);
}

// Does not move the pointer, and a button pressed here stays down until a call with down set to
// false. Calls to movePointer between the two make a drag.
bool X11Display::setButton(int button, bool down) {
    if (!display_) return false;
    Display* dpy = D(display_);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor)) return false;
    XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XSync(dpy, False);
    return true;
}

// Presses only if window is the one windowAt reports, so window must be the client and not its
// frame. The button stays down after a true result and has to be released with setButton.
bool X11Display::pressOn(unsigned long window, int x, int y, int button) {
    if (!display_ || !window || !movePointer(x, y)) return false;
    Display* dpy = D(display_);
    // While the server is grabbed, no other connection can raise, move or map a window, so nothing
    // can slip over the point between the check and the press. The requests of windowAt still get
    // through because they use this same connection.
    XGrabServer(dpy);
    const bool there = windowAt(x, y) == window;
    if (there) XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), True, CurrentTime);
    XUngrabServer(dpy);
    XSync(dpy, False);
    return there;
}

bool X11Display::geometry(unsigned long window, int& x, int& y, int& width, int& height) {
    if (!display_ || !window) return false;
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window, &attributes)) return false;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be the manager's frame.
    // Translating the window's own origin gives screen coordinates: a client at (0, 20) inside a
    // borderless frame at (100, 50) is reported at (100, 70).
    if (!XTranslateCoordinates(dpy, window, attributes.root, 0, 0, &x, &y, &child)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

unsigned long X11Display::windowAt(int x, int y) {
    if (!display_) return 0;
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    const Window root = DefaultRootWindow(dpy);
    const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    Window at = root;
    // Down from the root through the top-most mapped child under the point (the window manager's frame, its
    // parts) until a window that carries WM_STATE: the client itself.
    for (int depth = 0; depth < 16; ++depth) {
        Window child = 0;
        int wx = 0, wy = 0;
        // No child means that the point lies in the window reached so far, so the descent ends
        // there.
        if (!XTranslateCoordinates(dpy, root, at, x, y, &wx, &wy, &child) || child == 0) break;
        at = child;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for zero bytes of the property, since only its existence matters: the type comes
        // back as None when the window does not have it.
        const int got =
            XGetWindowProperty(dpy, at, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data);
        if (data) XFree(data);
        if (got == Success && type != None) return at;
    }
    // Without a WM_STATE on the way, as with a menu the manager does not handle, the deepest
    // window reached is the answer; over the bare root it is 0.
    return at == root ? 0 : at;
}

namespace {

// The client window (the one with WM_STATE) in window's tree, window itself first; 0 when there is none.
Window ClientIn(Display* dpy, Window window, Atom wmState, int depth) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int got =
        XGetWindowProperty(dpy, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    if (got == Success && type != None) return window;
    // Limits the search to four levels below the starting window, so a toolkit's deep tree of
    // child windows is not walked to its end.
    if (depth >= 4) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(dpy, window, &root, &parent, &children, &count))
        for (unsigned int i = count; i-- > 0 && !found;)
            found = ClientIn(dpy, children[i], wmState, depth + 1);
    if (children) XFree(children);
    return found;
}

} // namespace

unsigned long X11Display::topWindow() {
    if (!display_) return 0;
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long top = 0;
    // The root's children come bottom first: the last one that shows is on top of every other.
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        for (unsigned int i = count; i-- > 0 && top == 0;) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
                continue;
            // Windows kept off the screen (a window manager's own, a toolkit's) show nothing.
            const Screen* screen = DefaultScreenOfDisplay(dpy);
            if (a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= WidthOfScreen(screen) ||
                a.y >= HeightOfScreen(screen))
                continue;
            // A frame is answered by the client inside it, so the result can be compared with ids
            // from waitForWindow. A window that has no client in it is reported as itself.
            const Window client = ClientIn(dpy, children[i], wmState, 0);
            top = client != 0 ? client : children[i];
        }
    if (children) XFree(children);
    return top;
}

unsigned long X11Display::activeWindow() {
    if (!display_) return 0;
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;
    // The window manager keeps this property on the root window, so the result is 0 when no
    // manager sets it. Data of format 32 arrives as long values, hence the cast below.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32)
        active = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return active;
}

// Rectangles are relative to the window, not the screen. A window without a shape of its own gives
// one rectangle covering all of it; an empty list means that the query failed or that the bounding
// shape is empty.
std::vector<std::array<int, 4>> X11Display::shape(unsigned long window) {
    std::vector<std::array<int, 4>> out;
    if (!display_ || !window) return out;
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i)
        out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    return out;
}

bool X11Display::pressKey(const char* keysymName) {
    if (!display_) return false;
    Display* dpy = D(display_);
    // An unknown name becomes NoSymbol, which has no key code, so nothing is pressed. The code
    // names a key and not a character: "A" and "a" usually share one key, and no Shift is added
    // here.
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysymName));
    if (code == 0) return false;
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

bool X11Display::pressChord(const std::vector<std::string>& keysymNames, int holdMs) {
    if (!display_) return false;
    Display* dpy = D(display_);
    std::vector<KeyCode> codes;
    for (const std::string& name : keysymNames) {
        // All names are resolved before the first press, so an unknown one cannot leave the
        // earlier keys held down.
        const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(name.c_str()));
        if (code == 0) return false;
        codes.push_back(code);
    }
    for (KeyCode code : codes) {
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XSync(dpy, False);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    // Released in reverse order, as a hand would do it: for Control_L and s, the s goes up while
    // Control is still down, so the program never sees a bare s.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

// The key stays down on the server until a call with down set to false, even across other windows;
// PrivateDisplay::clean releases keys left this way.
bool X11Display::setKey(const std::string& keysymName, bool down) {
    if (!display_) return false;
    Display* dpy = D(display_);
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysymName.c_str()));
    if (code == 0) return false;
    XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    XSync(dpy, False);
    return true;
}

// Viewable means that the window and all its ancestors are mapped. A window that is covered by
// another or lies off the screen still counts.
bool X11Display::viewable(unsigned long window) {
    if (!display_ || !window) return false;
    Display* dpy = D(display_);
    IgnoreXErrors ignore(dpy);
    XWindowAttributes attributes{};
    return XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable;
}

// Every step that fails returns with ok_ still false. What has been started by then is recorded in
// server_ and manager_, so the destructor ends it in each case.
PrivateDisplay::PrivateDisplay(bool withWindowManager, int width, int height) : width_(width), height_(height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Xvfb gets the pipe's write end by number and picks a free display itself, so tests running
    // side by side do not compete for a fixed one.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const char* serverArgs[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                screen.c_str(), "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Nothing of the server's holds the test's output open should the test end without stopping it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(serverArgs), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its copy of the write end: with it open, the read below would wait
    // for ever if Xvfb ended without writing a number.
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return;
    }
    server_ = pid;
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) return;
    if (const char* old = std::getenv("DISPLAY")) oldDisplay_ = old, hadDisplay_ = true;
    // Set before openbox is started, because the manager finds its server through the inherited
    // environment.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    if (withWindowManager) {
        const char* managerArgs[] = {"openbox", "--sm-disable", nullptr};
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "openbox", &actions, nullptr, const_cast<char**>(managerArgs), environ) == 0)
            manager_ = pid;
        posix_spawn_file_actions_destroy(&actions);
        if (manager_ < 0) return;
        // The manager is up once it owns the screen's manager selection and
        // takes over a window that is mapped.
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        const Atom selection = XInternAtom(dpy, "WM_S0", False);
        // One deadline covers both waits, for the selection owner and for the probe window, so
        // together they are given about 10 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        while (!(up = XGetSelectionOwner(dpy, selection) != 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        up = up && ManagerTakesWindows(dpy, deadline);
        XCloseDisplay(dpy);
        if (!up) return;
    }
    ok_ = true;
}

// Waits until the server has ended and been reaped. Setting server_ to -1 makes a second call
// return false and keeps the destructor from signalling a process id that may by then belong to
// another process.
bool PrivateDisplay::endServer(bool crash) {
    if (server_ <= 0) return false;
    kill(server_, crash ? SIGKILL : SIGTERM);
    const bool ended = waitpid(server_, nullptr, 0) == server_;
    server_ = -1;
    return ended;
}

// Tells whether the display can serve another test, and brings it to a known state if so: both
// processes alive, no window showing, no key or button held, and the pointer in the middle.
bool PrivateDisplay::clean(int ms) {
    if (!ok_ || server_ <= 0) return false;
    for (int* pid : {&server_, &manager_})
        if (*pid > 0 && waitpid(*pid, nullptr, WNOHANG) != 0) {
            *pid = -1; // ended (and reaped): nothing of it left to end
            return false;
        }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    bool clean = false;
    {
        // The enclosing block ends before XCloseDisplay, because this object's destructor still
        // syncs on the connection.
        IgnoreXErrors ignore(dpy);
        const Window root = DefaultRootWindow(dpy);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // A program that has ended takes its windows with it; the window manager keeps only a window of its own
        // off the screen (openbox's 1x1 at -100,-100) viewable while no client is shown.
        do {
            Window rootRet = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            bool shown = false;
            if (XQueryTree(dpy, root, &rootRet, &parent, &children, &count))
                for (unsigned int i = 0; i < count && !shown; ++i) {
                    XWindowAttributes attrs;
                    shown = XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable &&
                            attrs.x + attrs.width > 0 && attrs.y + attrs.height > 0 && attrs.x < width_ &&
                            attrs.y < height_;
                }
            if (children) XFree(children);
            clean = !shown;
            if (!clean) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (!clean && std::chrono::steady_clock::now() < deadline);
        // A manager that is running but has lost its selection would not frame the next test's
        // windows.
        clean = clean && (manager_ <= 0 || XGetSelectionOwner(dpy, XInternAtom(dpy, "WM_S0", False)) != 0);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (clean && XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor)) {
            char keys[32] = {};
            XQueryKeymap(dpy, keys);
            // The key map has one bit for each key code, and codes start at 8. Code 38 is bit 6 of
            // byte 4.
            for (int code = 8; code < 256; ++code)
                if (keys[code / 8] & (1 << (code % 8)))
                    XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), False, CurrentTime);
            Window rootRet = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            XQueryPointer(dpy, root, &rootRet, &child, &rx, &ry, &wx, &wy, &mask);
            // The button masks are neighbouring bits, so shifting Button1Mask by 2 tests button 3.
            for (unsigned int button = 1; button <= 5; ++button)
                if (mask & (Button1Mask << (button - 1))) XTestFakeButtonEvent(dpy, button, False, CurrentTime);
            XTestFakeMotionEvent(dpy, -1, width_ / 2, height_ / 2, CurrentTime);
        } else {
            // Without XTEST, held keys and buttons cannot be released, so the display does not
            // count as clean.
            clean = false;
        }
    }
    XCloseDisplay(dpy);
    return clean;
}

PrivateDisplay::~PrivateDisplay() {
    // The manager goes first, while its server is still there. Waiting for each one leaves no
    // zombie behind.
    for (int pid : {manager_, server_})
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    if (hadDisplay_)
        setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// Sends the message a window manager sends for its close button, so the program goes through its
// normal closing and may also refuse. True says that the message was sent, not that the window
// closed.
bool X11Display::requestClose(unsigned long window) {
    if (!display_) return false;
    Display* dpy = D(display_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
    XFlush(dpy);
    return sent;
}

// Shows whether the program's event loop still runs, since a client answers the ping only when it
// handles its events. Events read on the way are lost, among them the CreateNotify events that
// watchWindowsMade asks for, so this must not be called between that and
// killClientWhileItMakesWindow.
bool X11Display::answersPing(unsigned long window, int timeoutMs) {
    if (!display_) return false;
    Display* dpy = D(display_);
    const Window root = DefaultRootWindow(dpy);
    // The answer goes to the root window, to whoever watches its children.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    static long lastStamp = 0;
    const long stamp = ++lastStamp; // told apart from the window manager's own pings
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(ping);
    ev.xclient.data.l[1] = stamp;
    ev.xclient.data.l[2] = static_cast<long>(window);
    {
        IgnoreXErrors ignore(dpy); // a window that has gone answers nothing
        XSendEvent(dpy, window, False, NoEventMask, &ev);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Everything else the root window's children do is read and dropped on the way.
        while (XPending(dpy) > 0) {
            XEvent answer;
            XNextEvent(dpy, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp &&
                static_cast<Window>(answer.xclient.data.l[2]) == window)
                return true;
        }
        // Xlib's own queue is emptied before this wait, because events already read off the
        // connection no longer make the socket readable. The 20 ms limit lets the loop look at the
        // deadline.
        pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
        poll(&wait, 1, 20);
    }
    return false;
}

// Removes this one window from outside, while its program stays connected; killClient instead cuts
// the owner's whole connection, and all its windows go with it.
bool X11Display::destroyWindow(unsigned long window) {
    if (!display_) return false;
    XDestroyWindow(D(display_), window);
    XSync(D(display_), False);
    return true;
}

bool X11Display::killClient(unsigned long window) {
    if (!display_) return false;
    XKillClient(D(display_), window);
    XSync(D(display_), False);
    return true;
}

namespace {

// Every window id a client makes carries the base the server gave that client; the bits below it are the same for
// every client (Xlib keeps them as the connection's resource mask, its fourth private id).
unsigned long ClientBase(Display* dpy, unsigned long window) {
    // With a mask of 0x1fffff, window 0x2400007 gives the base 0x2400000, and so does every other
    // window of that client.
    return window & ~reinterpret_cast<_XPrivDisplay>(dpy)->private4;
}

} // namespace

void X11Display::watchWindowsMade() {
    if (!display_) return;
    Display* dpy = D(display_);
    // Events are selected before the list is taken, so a window made in between shows up in at
    // least one of the two.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    watchedBefore_.clear();
    Window rootRet, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            watchedBefore_.push_back(ClientBase(dpy, children[i]));
        if (children) XFree(children);
    }
}

namespace {

// Set by the handler below while a kill is asked for: the window named was destroyed again before the kill came.
bool g_killFailed = false;
int NoteKillError(Display*, XErrorEvent*) {
    g_killFailed = true;
    return 0;
}

} // namespace

// With a sibling, waits for the next window of that sibling's client; with 0, for a window of a
// client that watchWindowsMade did not list. That method must have run before in either case,
// since it selects the CreateNotify events read here.
bool X11Display::killClientWhileItMakesWindow(unsigned long sibling, int delayMicros, int timeoutMs) {
    if (!display_) return false;
    Display* dpy = D(display_);
    unsigned long target = sibling != 0 ? ClientBase(dpy, sibling) : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type != CreateNotify) continue;
            const unsigned long base = ClientBase(dpy, event.xcreatewindow.window);
            if (target != 0 ? base != target
                            : std::find(watchedBefore_.begin(), watchedBefore_.end(), base) != watchedBefore_.end())
                continue;
            // From now on only this client counts, so if the kill is refused the wait goes on for
            // its next window and not for another program's.
            target = base;
            if (delayMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
            // A window the program makes only for a moment (a library's probe) may be gone by now, and no longer
            // names the program: the server refuses the kill, and the next window the program makes is taken.
            g_killFailed = false;
            // IgnoreXErrors would hide the refusal that has to be seen here. The sync brings any
            // error in before the flag is read.
            const XErrorHandler previous = XSetErrorHandler(NoteKillError);
            XKillClient(dpy, event.xcreatewindow.window);
            XSync(dpy, False);
            XSetErrorHandler(previous);
            if (!g_killFailed) return true;
        }
        pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
        poll(&wait, 1, 20);
    }
    return false;
}

// Returns the number of different colours, but stops counting at limit: with a limit of 2, one
// colour gives 1 and anything livelier gives 2. That is enough to tell a drawn window from a blank
// one without going through every pixel.
int CountColours(const std::vector<uint8_t>& rgb, int limit) {
    std::set<uint32_t> seen;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        seen.insert((uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2]);
        if (static_cast<int>(seen.size()) >= limit) break;
    }
    return static_cast<int>(seen.size());
}

} // namespace testsupport
