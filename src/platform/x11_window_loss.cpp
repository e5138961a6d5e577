#include "platform/x11_window_loss.h"

#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <vector>

// X11 last: its macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace platform {

namespace {

std::atomic<Display*> g_watched{nullptr};
XErrorHandler g_previousError = nullptr;
XIOErrorHandler g_previousIoError = nullptr;
std::atomic<bool> g_connectionLost{false};
std::vector<unsigned long> g_goneWindows; // the UI thread's; errors arrive on the thread that made the call
int g_ignoredErrors = 0;

int OnError(Display* display, XErrorEvent* error) {
    // Errors of other connections (a plug-in editor's, on a thread of its own) go on to the handler before ours
    // without touching the UI thread's list.
    if (display != g_watched.load()) return g_previousError ? g_previousError(display, error) : 0;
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
    return g_previousError ? g_previousError(display, error) : 0;
}

int OnIoError(Display* display) {
    if (display != g_watched.load()) return g_previousIoError ? g_previousIoError(display) : 0;
    if (!g_connectionLost.exchange(true))
        Log("okno: spojeni s X serverem bylo ukonceno zvenku (xkill?) - okna jsou pryc, koncim s ulozenim stavu");
    return 0;
}

// Called by Xlib after the handler above, in place of its own exit: the program goes on without windows and ends
// through its shutdown.
void OnIoErrorExit(Display*, void*) {}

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
    if (XIOErrorHandler before = XSetIOErrorHandler(OnIoError); before != OnIoError) g_previousIoError = before;
    if (dpy == g_watched) return;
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

} // namespace platform
