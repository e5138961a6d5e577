#include "platform/x11_window_loss.h"

#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <poll.h>
#include <setjmp.h>
#include <vector>

// X11 last: its macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace platform {

namespace {

std::atomic<Display*> g_watched{nullptr};
XErrorHandler g_previousError = nullptr;
std::atomic<bool> g_connectionLost{false};
// Other connections found broken (a file dialog's, a plug-in editor's); errors arrive on any thread.
std::mutex g_otherLostMutex;
std::vector<Display*> g_otherLost;
std::vector<unsigned long> g_goneWindows; // the UI thread's; errors arrive on the thread that made the call
int g_ignoredErrors = 0;
// Where the work of UnlessConnectionLost on this thread is left when the connection goes.
thread_local sigjmp_buf* t_leavePoint = nullptr;
// The next connection opened is watched at once (the window system's, while it starts).
std::atomic<bool> g_watchNextOpened{false};

// Set while this thread hands an error on to the handler that was there before ours.
thread_local bool t_handingOn = false;

// The handler before ours may hand the error back: SDL's keeps the handler it found when the window system started,
// and ours was already there (it then went back in front). Met again on the way, the error counts as handled
// instead of going round between the two for ever.
int HandOn(Display* display, XErrorEvent* error) {
    if (g_previousError == nullptr || t_handingOn) return 0;
    t_handingOn = true;
    const int result = g_previousError(display, error);
    t_handingOn = false;
    return result;
}

int OnError(Display* display, XErrorEvent* error) {
    if (t_handingOn) return 0;
    // Errors of other connections (a plug-in editor's, on a thread of its own) go on to the handler before ours
    // without touching the UI thread's list.
    if (display != g_watched.load()) return HandOn(display, error);
    const bool gone = WindowGone(error->resourceid);
    // A window destroyed from outside is named by requests already on their way before its destroy notice is read:
    // any request about a window or drawable that no longer exists is harmless.
    const bool missing = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (gone || missing) {
        if (++g_ignoredErrors <= 20)
            Log("okno: X chyba %d (pozadavek %d.%d) pro okno 0x%lx, ktere uz neexistuje - ignoruji", error->error_code,
                error->request_code, error->minor_code, error->resourceid);
        return 0;
    }
    return HandOn(display, error);
}

// Xlib's own handler, GTK's and SDL's all end the process (exit, which runs the library destructors under threads
// still working, or _exit, which writes nothing): none of them is called. The connection is noted as lost; the
// program ends through its own shutdown, with its state saved.
int OnIoError(Display* display) {
    if (display == g_watched.load()) {
        if (!g_connectionLost.exchange(true))
            Log("okno: spojeni s X serverem bylo ukonceno zvenku (xkill?) - okna jsou pryc, koncim s ulozenim stavu");
        // Inside work that must not go on over the closed connection: left here, before the library that asked
        // reads the empty answer. Xlib has let go of the display's lock before calling this handler.
        if (sigjmp_buf* leave = t_leavePoint) {
            t_leavePoint = nullptr;
            siglongjmp(*leave, 1);
        }
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_otherLostMutex);
    if (std::find(g_otherLost.begin(), g_otherLost.end(), display) == g_otherLost.end()) {
        g_otherLost.push_back(display);
        Log("okno: dalsi spojeni s X serverem (dialog, editor pluginu) bylo ukonceno - uz se nepouzije");
    }
    return 0;
}

// Called by Xlib after the handler above, in place of its own exit: the program goes on without that connection.
void OnIoErrorExit(Display*, void*) {}

bool ConnectionBroken(Display* display);

// A wait for an event (below) on a connection found broken: inside work that must not go on over the closed
// connection it is left there, as the handler above leaves it; anywhere else the wait ends with an empty event.
void LeaveEventWait(Display* display, XEvent* event) {
    if (display == g_watched.load())
        if (sigjmp_buf* leave = t_leavePoint) {
            t_leavePoint = nullptr;
            siglongjmp(*leave, 1);
        }
    std::memset(event, 0, sizeof *event);
}

// Waits until the connection has something to read, for a short while at most: another thread of the process may
// read the connection's events into its queue meanwhile, and a broken connection is looked at again.
void WaitForConnection(Display* display) {
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    poll(&readable, 1, 50);
}

// A write to a connection the server has closed raises SIGPIPE, which would end the process before Xlib sees the
// broken connection. Caught rather than ignored, so that programs the player starts get the default back at exec.
void OnBrokenPipe(int) {}

} // namespace

void WatchForLostWindows(void* display) {
    Display* dpy = static_cast<Display*>(display);
    if (!dpy) return;
    // The window system's start (SDL) and the file dialogs (GTK) put in handlers of their own: ours goes back in
    // front of whatever is there, which keeps every error it does not take.
    if (XErrorHandler before = XSetErrorHandler(OnError); before != OnError) g_previousError = before;
    XSetIOErrorHandler(OnIoError);
    if (dpy == g_watched) return;
    // Any connection opened from here on is for the window system already watched.
    g_watchNextOpened = false;
    static bool pipeCaught = false;
    if (!pipeCaught) {
        pipeCaught = true;
        struct sigaction previous {};
        if (sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
            struct sigaction action {};
            action.sa_handler = OnBrokenPipe;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGPIPE, &action, nullptr);
        }
    }
    g_watched = dpy;
    g_goneWindows.clear();
    g_connectionLost = false;
    XSetIOErrorExitHandler(dpy, OnIoErrorExit, nullptr);
}

void WatchNextConnectionOpened(bool watch) {
    g_watchNextOpened = watch;
}

void TakeConnectionErrorsFirst() {
    XSetIOErrorHandler(OnIoError);
}

bool XConnectionLost(void* display) {
    Display* dpy = static_cast<Display*>(display);
    if (!dpy) return false;
    if (dpy == g_watched.load()) return g_connectionLost.load();
    std::lock_guard<std::mutex> lock(g_otherLostMutex);
    return std::find(g_otherLost.begin(), g_otherLost.end(), dpy) != g_otherLost.end();
}

void StopWatchingForLostWindows() {
    g_watched = nullptr;
    g_goneWindows.clear();
    g_connectionLost = false;
}

void NoteWindowGone(unsigned long window) {
    if (std::find(g_goneWindows.begin(), g_goneWindows.end(), window) == g_goneWindows.end())
        g_goneWindows.push_back(window);
}

bool WindowGone(unsigned long window) {
    // With the connection every window went.
    return g_connectionLost || std::find(g_goneWindows.begin(), g_goneWindows.end(), window) != g_goneWindows.end();
}

void QueueUnmapNoticeForGoneWindow(void* display, unsigned long window) {
    Display* dpy = static_cast<Display*>(display);
    if (!dpy || !WindowGone(window)) return;
    XEvent notice{};
    notice.xunmap.type = UnmapNotify;
    notice.xunmap.display = dpy;
    notice.xunmap.event = window;
    notice.xunmap.window = window;
    XPutBackEvent(dpy, &notice);
}

bool DisplayConnectionLost() {
    return g_connectionLost.load();
}

namespace detail {

bool RunUnlessConnectionLost(void (*run)(void*), void* work) {
    if (g_connectionLost.load()) return false;
    sigjmp_buf here;
    sigjmp_buf* const outer = t_leavePoint;
    if (sigsetjmp(here, 0) != 0) {
        t_leavePoint = outer;
        Log("okno: prace s oknem prerusena - spojeni s X serverem skoncilo uprostred ni");
        return false;
    }
    t_leavePoint = &here;
    run(work);
    t_leavePoint = outer;
    return !g_connectionLost.load();
}

} // namespace detail

} // namespace platform

// The blocking waits for one particular event that SDL makes (a window's map and unmap notices after it showed or hid
// it) read the connection until that event comes. Over a connection the server closed, Xlib's own versions read on for
// ever: after the broken-connection handler has returned they read nothing, find nothing and read again, and the
// thread never comes back (the program hangs at its start when its display went while the main window showed). Here
// the wait ends as soon as the connection is found broken. The same definitions as above: the program's own come
// before the library's.
extern "C" int XIfEvent(Display* display, XEvent* event, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer arg) {
    for (;;) {
        // Reads what has arrived without blocking; a broken connection found here goes through the handler above.
        if (XCheckIfEvent(display, event, predicate, arg)) return 0;
        if (platform::ConnectionBroken(display)) {
            platform::LeaveEventWait(display, event);
            return 0;
        }
        platform::WaitForConnection(display);
    }
}

extern "C" int XWindowEvent(Display* display, Window window, long mask, XEvent* event) {
    for (;;) {
        if (XCheckWindowEvent(display, window, mask, event)) return 0;
        if (platform::ConnectionBroken(display)) {
            platform::LeaveEventWait(display, event);
            return 0;
        }
        platform::WaitForConnection(display);
    }
}

// Every connection to the X server that anything in the process opens passes here: SDL opens a second one of its
// own for its wake-ups, GTK one for the file dialogs, the plug-in editors and the eyedropper theirs. Xlib's exit on a
// broken connection is a setting of each connection, and it must be off on every one of them before the server can
// go away: a connection found broken first by another thread, or first while SDL closes it, would otherwise end the
// process from inside the library. The program's own definition comes before the library's for every caller, so it
// opens the connection through the library's and turns that exit off.
extern "C" Display* XOpenDisplay(_Xconst char* name) {
    using Open = Display* (*)(const char*);
    static const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    if (!open) return nullptr;
    Display* display = open(name);
    if (!display) return display;
    XSetIOErrorExitHandler(display, platform::OnIoErrorExit, nullptr);
    // The window system's connection, watched from its first request on.
    if (platform::g_watchNextOpened.exchange(false)) platform::WatchForLostWindows(display);
    return display;
}

// Xlib's own record of a broken connection, for any connection (the handlers above may not have been in front when it
// broke). Its private header comes last: its macros would reach everything after it.
#include <X11/Xlibint.h>

namespace platform {
namespace {

bool ConnectionBroken(Display* display) {
    return (display->flags & XlibDisplayIOError) != 0;
}

} // namespace
} // namespace platform
