#include "platform/gui_window.h"

#include "platform/crash_guard.h"
#include "platform/draw_batches.h"
#include "platform/drawn_text.h"
#include "platform/gl_driver_defaults.h"
#include "platform/log.h"
#include "platform/plain_colour_program.h"
#include "platform/single_instance.h"
#include "platform/splash_window.h"
#include "platform/texture_cache.h"
#include "platform/typed_keys.h"
#include "platform/window_rules.h"
#include "platform/x11_window_loss.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <algorithm>
#include <atomic>
#include <backends/imgui_impl_opengl3.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <imgui_internal.h>
#include <optional>
#include <thread>

// X11 last: its macros (None, Bool, Status) must not reach the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

namespace platform {

namespace {

struct WindowSystem {
    bool started = false;
    uint64_t generation = 0; // counts the starts; names the share group
    SDL_Window* rootWindow = nullptr;
    SDL_GLContext rootContext = nullptr;
    std::vector<GuiWindow*> windows; // every created window, for event routing
};

WindowSystem& System() {
    static WindowSystem system;
    return system;
}

void Register(GuiWindow* w) {
    auto& list = System().windows;
    if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
}

void Unregister(GuiWindow* w) {
    auto& list = System().windows;
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

GuiWindow* FindWindow(uint32_t id) {
    for (GuiWindow* w : System().windows)
        if (w->window && SDL_GetWindowID(w->window) == id) return w;
    return nullptr;
}

uint32_t EventWindowId(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT:
        return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return e.key.windowID;
    case SDL_TEXTINPUT:
        return e.text.windowID;
    case SDL_TEXTEDITING:
        return e.edit.windowID;
    case SDL_MOUSEMOTION:
        return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return e.button.windowID;
    case SDL_MOUSEWHEEL:
        return e.wheel.windowID;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
        return e.drop.windowID;
    default:
        return 0;
    }
}

// The drag-and-drop messages of the desktop (XDND) that SDL hands on as
// system events: they tell whether files hover over a window and where the
// pointer is, which SDL's drop events do not.
struct XdndAtoms {
    Display* display = nullptr;
    Atom enter = 0, position = 0, leave = 0, drop = 0, typeList = 0, uriList = 0;
};

const XdndAtoms& XdndAtomsOf(Display* display) {
    static XdndAtoms atoms;
    if (atoms.display != display) {
        atoms.display = display;
        atoms.enter = XInternAtom(display, "XdndEnter", False);
        atoms.position = XInternAtom(display, "XdndPosition", False);
        atoms.leave = XInternAtom(display, "XdndLeave", False);
        atoms.drop = XInternAtom(display, "XdndDrop", False);
        atoms.typeList = XInternAtom(display, "XdndTypeList", False);
        atoms.uriList = XInternAtom(display, "text/uri-list", False);
    }
    return atoms;
}

// Whether the drag that enters offers a file list: the first three types ride
// in the message, a longer list sits on the source window.
bool DragOffersFiles(Display* display, const XClientMessageEvent& enter, const XdndAtoms& atoms) {
    for (int i = 2; i <= 4; ++i)
        if (static_cast<Atom>(enter.data.l[i]) == atoms.uriList) return true;
    if (!(enter.data.l[1] & 1)) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, static_cast<Window>(enter.data.l[0]), atoms.typeList, 0, 1024, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32 && data) {
        const long* list = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = static_cast<Atom>(list[i]) == atoms.uriList;
    }
    if (data) XFree(data);
    return found;
}

void RouteDragMessage(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11 || msg.msg.x11.event.type != ClientMessage) return;
    const XClientMessageEvent& message = msg.msg.x11.event.xclient;
    Display* display = message.display;
    if (!display || message.format != 32) return;
    const XdndAtoms& atoms = XdndAtomsOf(display);
    GuiWindow::DragHover kind;
    if (message.message_type == atoms.enter)
        kind = GuiWindow::DragHover::Enter;
    else if (message.message_type == atoms.position)
        kind = GuiWindow::DragHover::Position;
    else if (message.message_type == atoms.leave)
        kind = GuiWindow::DragHover::Leave;
    else if (message.message_type == atoms.drop)
        kind = GuiWindow::DragHover::Drop;
    else
        return;
    for (GuiWindow* w : System().windows) {
        if (!w->window) continue;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(w->window, &info) || info.subsystem != SDL_SYSWM_X11 ||
            info.info.x11.window != message.window)
            continue;
        const bool acceptable = kind == GuiWindow::DragHover::Enter && DragOffersFiles(display, message, atoms);
        const int screenX = static_cast<int>((message.data.l[2] >> 16) & 0xFFFF);
        const int screenY = static_cast<int>(message.data.l[2] & 0xFFFF);
        w->handleDragHover(kind, acceptable, screenX, screenY);
        return;
    }
}

struct X11Handles {
    Display* display = nullptr;
    Window window = 0;
};

X11Handles X11Of(SDL_Window* window) {
    X11Handles h;
    if (!window) return h;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return h;
    h.display = info.info.x11.display;
    h.window = info.info.x11.window;
    return h;
}

// The server time of the user's last key or button event: activation
// requests carry it, so that the window manager's focus-stealing rules see
// them as answers to the user.
unsigned long g_lastUserTime = 0;

// The last button press the server sent, until SDL's event for it is handed to a window (button 0: none waiting): the
// press is counted toward a double click by this time, not by when a frame takes it.
struct ServerPress {
    unsigned button = 0; // SDL's number
    uint32_t ms = 0;
};
ServerPress g_serverPress;

// The window system's own focus changes, in the order it made them, for the windows that close when they lose the
// keyboard (see GuiWindow::noteFocusChange).
void RouteFocusMessage(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11) return;
    const XEvent& e = msg.msg.x11.event;
    if (e.type != FocusIn && e.type != FocusOut) return;
    // A keyboard grab (a desktop's hot key) takes the keys for a moment without taking the focus; a child window of
    // ours having it, or the focus moving under the pointer, leaves the window where it was.
    if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab) return;
    if (e.xfocus.detail == NotifyInferior || e.xfocus.detail == NotifyPointer) return;
    for (GuiWindow* w : System().windows)
        if (w->isPopup && X11Of(w->window).window == e.xfocus.window) {
            w->noteFocusChange(e.type == FocusIn, e.xfocus.serial);
            return;
        }
}

void NoteUserTime(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11) return;
    const XEvent& e = msg.msg.x11.event;
    if (e.type == KeyPress || e.type == KeyRelease) g_lastUserTime = e.xkey.time;
    if (e.type == ButtonPress || e.type == ButtonRelease) g_lastUserTime = e.xbutton.time;
    // SDL's button numbers: X's first three, then its 8 and 9 as SDL's fourth and fifth (4 to 7 are the wheel's).
    if (e.type == ButtonPress && (e.xbutton.button < 4 || e.xbutton.button > 7))
        g_serverPress = {e.xbutton.button > 7 ? e.xbutton.button - 4 : e.xbutton.button,
                         static_cast<uint32_t>(e.xbutton.time)};
}

// A window of ours destroyed by another client (the window manager's kill, a
// stray program): it counts as closed by the user.
void NoteDestroyedFromOutside(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11 || msg.msg.x11.event.type != DestroyNotify) return;
    const Window gone = msg.msg.x11.event.xdestroywindow.window;
    for (GuiWindow* w : System().windows) {
        if (X11Of(w->window).window != gone) continue;
        NoteWindowGone(gone);
        Log("okno: '%s' bylo zniceno zvenku - beru ho jako zavrene", w->title.c_str());
        w->closeRequested = true;
    }
}

// The size the server gave one of our windows: SDL passes a configure notice on only when its size differs from the
// notice before, which misses a window manager keeping a window at the size it had. True when the window's size
// differs from the one its last frame was drawn for.
bool NoteConfigure(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11 || msg.msg.x11.event.type != ConfigureNotify) return false;
    const XConfigureEvent& c = msg.msg.x11.event.xconfigure;
    for (GuiWindow* w : System().windows)
        if (X11Of(w->window).window == c.window) return w->noteServerSize(c.width, c.height);
    return false;
}

// Keys held for a text field on its way (HoldKeysForTextField).
TextFieldHold g_textFieldHold;
// The window whose text field took the held keys, while it waits for the keyboard from the window manager: keys
// typed into our other windows meanwhile are its own too.
struct KeysFollow {
    GuiWindow* window = nullptr;
    TextFieldHold limit; // as long as keys are held for a field, counted from the field's arrival
};
KeysFollow g_keysFollow;

bool Registered(const GuiWindow* w) {
    const auto& list = System().windows;
    return w && std::find(list.begin(), list.end(), w) != list.end();
}

// The window a key or text event of w belongs to: the window whose text field took the held keys. Keys reach our
// other windows afterwards only as typed before the window system moved the keyboard (events come in the order they
// happened, and on a busy machine the field may be there before the last keys of a burst are read), or after the
// user went back to one of them, which ends the following.
GuiWindow* KeyTarget(GuiWindow* w, const SDL_Event& event) {
    if (!w || (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP && event.type != SDL_TEXTINPUT)) return w;
    GuiWindow* target = g_keysFollow.window;
    if (!target || target == w) return w;
    if (!Registered(target) || !target->textFieldActive || !g_keysFollow.limit.holding(NowMicros())) {
        g_keysFollow.window = nullptr;
        return w;
    }
    // A key let go that this window saw pressed stays with it.
    if (event.type == SDL_KEYUP && w->imguiContext) {
        const int key = event.key.keysym.scancode;
        const ImGuiIO& io = w->imguiContext->IO;
        if (key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[key]) return w;
    }
    return target;
}

// SDL takes a key's release as auto-repeat when a press of the same key waits
// in the queue within 2 ms, and reports that press as a repeat. A macro pad or
// a remote keyboard sends L, then Ctrl+Shift+L that fast: SDL would make the
// two one held L. The server's auto-repeat sends the release and the press
// back to back; with another key's event between them the press is a new
// one, and the key event SDL makes of it right after is handed on as a
// release and a fresh press.
struct RawKeys {
    bool released[256] = {};    // the key's last event was its release
    bool interleaved[256] = {}; // another key's event came after that release
    bool pressFollows = false;  // the next key-down SDL reports is a new press
};
RawKeys g_rawKeys;

void NoteRawKey(const SDL_SysWMmsg& msg) {
    if (msg.subsystem != SDL_SYSWM_X11) return;
    const XEvent& e = msg.msg.x11.event;
    if (e.type == MappingNotify && e.xmapping.request == MappingKeyboard) NoteKeyboardMappingChanged();
    if (e.type != KeyPress && e.type != KeyRelease) return;
    const unsigned code = e.xkey.keycode & 0xFF;
    for (unsigned k = 0; k < 256; ++k)
        if (k != code && g_rawKeys.released[k]) g_rawKeys.interleaved[k] = true;
    if (e.type == KeyRelease) {
        g_rawKeys.released[code] = true;
        g_rawKeys.interleaved[code] = false;
    } else {
        g_rawKeys.pressFollows = g_rawKeys.released[code] && g_rawKeys.interleaved[code];
        g_rawKeys.released[code] = false;
    }
}

// Events handed on a moment late, in the order they came: a key press whose binding the watcher has not read yet
// (see typed_keys.h) waits for it, and everything after it waits behind the press, so that a character typed on a
// passing binding neither goes missing nor comes after the keys typed after it (a Return that ends the field, say).
// A press waits at most kPressWaitMicros from when it was read; after that it goes on as SDL typed it.
struct HeldEvent {
    SDL_Event event{};
    SDL_SysWMmsg msg{}; // the raw event's own copy (SDL's is good only until the next poll)
    int64_t readMicros = 0;
};
struct HeldEvents {
    std::deque<HeldEvent> events;
    bool waiting = false; // the first event is a press waiting for its binding
    HeldEvent current;    // the one handed on last (its raw event lives here while it is handled)
};
HeldEvents g_held;
constexpr int64_t kPressWaitMicros = 1000000;

void HoldEvent(const SDL_Event& event, int64_t readMicros, bool front) {
    HeldEvent held;
    held.event = event;
    held.readMicros = readMicros;
    if (event.type == SDL_SYSWMEVENT && event.syswm.msg) held.msg = *event.syswm.msg;
    if (front) {
        g_held.events.push_front(held);
    } else {
        g_held.events.push_back(held);
    }
}

// The next event to handle: those held come first once the press at their head may go on; while it waits, what
// comes meanwhile is read and put behind it. False when there is none (or the connection was lost).
bool NextEvent(SDL_Event& event, int64_t& readMicros) {
    if (g_held.waiting) {
        const HeldEvent& press = g_held.events.front();
        const XKeyEvent& key = press.msg.msg.x11.event.xkey;
        if (PressBindingKnown(static_cast<int>(key.keycode), static_cast<uint32_t>(key.time)) ||
            NowMicros() >= press.readMicros + kPressWaitMicros)
            g_held.waiting = false;
    }
    if (!g_held.waiting && !g_held.events.empty()) {
        g_held.current = g_held.events.front();
        g_held.events.pop_front();
        event = g_held.current.event;
        if (event.type == SDL_SYSWMEVENT && event.syswm.msg) event.syswm.msg = &g_held.current.msg;
        readMicros = g_held.current.readMicros;
        return true;
    }
    for (;;) {
        int polled = 0;
        if (!UnlessConnectionLost([&] { polled = SDL_PollEvent(&event); }) || !polled) return false;
        readMicros = NowMicros();
        if (!g_held.waiting) return true;
        HoldEvent(event, readMicros, false);
    }
}

// A key press typed into a text field before the watcher read the binding it came with: it waits, at the head of
// the held events, and true is returned. Handle it when the event is next handed on.
bool HeldForItsBinding(const SDL_Event& event, int64_t readMicros) {
    if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11 ||
        event.syswm.msg->msg.x11.event.type != KeyPress || !SDL_IsTextInputActive() ||
        NowMicros() >= readMicros + kPressWaitMicros)
        return false;
    const XKeyEvent& key = event.syswm.msg->msg.x11.event.xkey;
    if (PressBindingKnown(static_cast<int>(key.keycode), static_cast<uint32_t>(key.time))) return false;
    HoldEvent(event, readMicros, true);
    g_held.waiting = true;
    return true;
}

// The event that comes next, without taking it.
bool PeekNextEvent(SDL_Event& event) {
    if (!g_held.events.empty()) {
        event = g_held.events.front().event;
        return true;
    }
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

// Drops the event that comes next (seen with PeekNextEvent).
void DropNextEvent() {
    if (!g_held.events.empty()) {
        g_held.events.pop_front();
        return;
    }
    SDL_Event dropped;
    SDL_PeepEvents(&dropped, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// A key press on a key bound to its character only for that moment (see typed_keys.h): the text event of the
// binding the press came with, for the window with the keyboard, when SDL typed nothing (the binding was undone
// before SDL looked the key up) or typed what the key was bound to later (the next character's binding). SDL's own
// text for such a press comes right after the press's raw event (both are made as it handles the press).
bool TypedOnPassingBinding(const SDL_SysWMmsg& msg, SDL_Event& text) {
    if (msg.subsystem != SDL_SYSWM_X11 || msg.msg.x11.event.type != KeyPress) return false;
    // Every press takes its binding, also one SDL typed itself: the next press of the key takes the next binding.
    const XKeyEvent& key = msg.msg.x11.event.xkey;
    const std::string typed =
        TextOfPressedKey(static_cast<int>(key.keycode), key.state, static_cast<uint32_t>(key.time));
    SDL_Window* focus = SDL_GetKeyboardFocus();
    if (!SDL_IsTextInputActive() || typed.empty() || !focus || (key.state & (ControlMask | Mod1Mask))) return false;
    SDL_Event next;
    if (PeekNextEvent(next) && next.type == SDL_TEXTINPUT) {
        if (typed == next.text.text) return false;
        DropNextEvent();
    }
    text = SDL_Event{};
    text.type = SDL_TEXTINPUT;
    text.text.timestamp = SDL_GetTicks();
    text.text.windowID = SDL_GetWindowID(focus);
    SDL_strlcpy(text.text.text, typed.c_str(), sizeof text.text.text);
    return true;
}

// Asked of the window system itself: SDL's answer may be a moment old while no events were pumped.
bool LeftButtonHeld(SDL_Window* window) {
    if (X11Handles h = X11Of(window); h.display) {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (XQueryPointer(h.display, DefaultRootWindow(h.display), &root, &child, &rx, &ry, &wx, &wy, &mask))
            return (mask & Button1Mask) != 0;
    }
    return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
}

bool ManagerRunsOn(Display* display) {
    char name[32];
    std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name, False)) != 0;
}

bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The input hint tells the window manager that the window wants the keyboard
// handed to it; SDL sets it, but only a set hint is a promise.
void SetInputHint(Display* display, Window window) {
    XWMHints* hints = XGetWMHints(display, window);
    XWMHints fresh{};
    XWMHints* use = hints ? hints : &fresh;
    use->flags |= InputHint;
    use->input = True;
    XSetWMHints(display, window, use);
    if (hints) XFree(hints);
}

// The title as UTF-8 under every name a desktop reads it by (_NET_WM_NAME
// first, WM_NAME for older readers, each typed UTF8_STRING). SDL goes through
// the process's locale and loses letters the C locale cannot hold, so a
// Czech title would never arrive whole.
void WriteTitle(SDL_Window* window, const std::string& utf8) {
    X11Handles x = X11Of(window);
    if (!x.display) return;
    const Atom utf8String = XInternAtom(x.display, "UTF8_STRING", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const int length = static_cast<int>(utf8.size());
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME", "WM_NAME", "WM_ICON_NAME"})
        XChangeProperty(x.display, x.window, XInternAtom(x.display, name, False), utf8String, 8, PropModeReplace, bytes,
                        length);
    XFlush(x.display);
}

} // namespace

namespace {

// Before a window is made over the window system's connection: one round trip, so that a connection the server
// closed since the last reply is found lost now. SDL makes a window over a closed connection from the empty replies
// it gets and crashes on them.
bool ConnectionAnswers(SDL_Window* rootWindow) {
    if (DisplayConnectionLost()) return false;
    if (X11Handles x = X11Of(rootWindow); x.display) XSync(x.display, False);
    return !DisplayConnectionLost();
}

} // namespace

bool InitWindowSystem() {
    WindowSystem& sys = System();
    // No new window over a connection the server closed: the program is on its way out.
    if (sys.started) return !DisplayConnectionLost();
    // A start left because the connection was closed under it is not tried again: the program is on its way out.
    if (DisplayConnectionLost()) return false;
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A window painted from memory (the start-up picture) gets its pixels to the server as an X image. SDL would
    // otherwise make it a GL renderer of its own, a second GL context with its shaders built at start-up (a fifth of
    // a second under a software driver) before the main window has one.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The connection may be closed from the first request on (the X server ending, xkill on the splash): the
    // connection SDL opens is watched at once, and its start, the hidden window and its context below are left as
    // soon as the connection is found closed. What SDL made up to there is left to the end of the process, which
    // follows: no window can be made any more.
    WatchNextConnectionOpened(true);
    int started = -1;
    const bool answered = UnlessConnectionLost([&] { started = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); });
    WatchNextConnectionOpened(false);
    if (!answered) {
        Log("okno: spojeni s X serverem skoncilo behem startu okenniho systemu - okna nejdou vytvorit");
        return false;
    }
    if (started != 0) {
        Log("okno: SDL video se nepodarilo spustit: %s", SDL_GetError());
        return false;
    }
    // Without an X server SDL falls back to a driver that shows nothing (offscreen, dummy): the program would run
    // with no window a user could see or close, and hold the single-instance lock against every later start.
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver == nullptr || std::strcmp(driver, "x11") != 0) {
        Log("okno: neni k dispozici zadny displej (X server, promenna DISPLAY) - SDL nabizi jen ovladac \"%s\", okna "
            "nejdou zobrazit",
            driver ? driver : "");
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    // No stencil either: nothing draws with one, and with none a software driver may draw upright rectangles as
    // such instead of as two triangles each (draw_batches.h).
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    // The software driver's settings, where the program did not set them at its start.
    SetGlDriverDefaults();
    // The root context only exists so all window contexts land in one share group.
    const bool made = UnlessConnectionLost([&] {
        sys.rootWindow = SDL_CreateWindow("ulvo-root", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!sys.rootWindow) return;
        // Back in front of the handlers SDL put in while it started.
        if (X11Handles x = X11Of(sys.rootWindow); x.display) WatchForLostWindows(x.display);
        if (!DisplayConnectionLost()) sys.rootContext = SDL_GL_CreateContext(sys.rootWindow);
    });
    if (!made) {
        Log("okno: spojeni s X serverem skoncilo behem vytvareni skryteho korenoveho okna - okna nejdou vytvorit");
        sys.rootContext = nullptr;
        sys.rootWindow = nullptr;
        return false;
    }
    if (!sys.rootWindow) {
        Log("okno: skryte korenove okno nejde vytvorit: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    if (!sys.rootContext) {
        Log("okno: OpenGL 3.3 kontext nejde vytvorit: %s", SDL_GetError());
        SDL_DestroyWindow(sys.rootWindow);
        sys.rootWindow = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    if (X11Handles x = X11Of(sys.rootWindow); x.display) WatchForLostWindows(x.display);
    // The desktop's drag messages show a file drag hovering over a window.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    if (X11Handles x = X11Of(sys.rootWindow); x.display && !StartKeyBindingWatch(DisplayString(x.display)))
        Log("klavesnice: hlidani docasnych vazeb klaves nejde spustit");
    sys.started = true;
    ++sys.generation;
    return true;
}

uint64_t CurrentShareGroup() {
    const WindowSystem& sys = System();
    return sys.started ? sys.generation : 0;
}

void ShutdownWindowSystem() {
    WindowSystem& sys = System();
    if (!sys.started) return;
    for (GuiWindow* w : std::vector<GuiWindow*>(sys.windows))
        w->destroy();
    // Over a connection the server closed, SDL's own ending (contexts, windows, its connections closed with a
    // round trip each) would talk to a server that is gone: what it holds is left to the end of the process.
    if (!DisplayConnectionLost()) {
        if (sys.rootContext) SDL_GL_DeleteContext(sys.rootContext);
        if (sys.rootWindow) SDL_DestroyWindow(sys.rootWindow);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    sys.rootContext = nullptr;
    sys.rootWindow = nullptr;
    StopWatchingForLostWindows();
    StopKeyBindingWatch();
    // Input held behind a key press belonged to the windows just closed.
    g_held.events.clear();
    g_held.waiting = false;
    sys.started = false;
}

namespace {
int64_t g_lastEventMicros = 0;

bool PacingEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ULVO_FRAME_PACING");
        return !(value && std::strcmp(value, "0") == 0);
    }();
    return enabled;
}
} // namespace

namespace {
int64_t g_lastWakeMicros = 0;

void WaitForInputOrFrame(Activity activity, int limitMs) {
    if (!PacingEnabled() || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (DisplayConnectionLost()) {
        // No events can come any more; the program is on its way out.
        SDL_Delay(10);
        return;
    }
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    int waitMs = IdleWaitMs(NowMicros(), g_lastEventMicros, activity, static_cast<int>(wall.tv_nsec / 1000000),
                            g_lastWakeMicros);
    // Keys held for a text field that does not come go on at the end of the hold, not at the next event.
    if (g_textFieldHold.holding(NowMicros()))
        waitMs = static_cast<int>(
            std::min<int64_t>(waitMs, (g_textFieldHold.until(NowMicros()) - NowMicros() + 999) / 1000));
    if (limitMs >= 0) waitMs = std::min(waitMs, limitMs);
    // Events held behind a key press go on as soon as its binding is read, which no event of ours announces; the
    // events after them stay where they are, in order.
    if (!g_held.events.empty()) waitMs = std::min(waitMs, 1);
    if (waitMs <= 0) return;
    if (!g_held.events.empty()) {
        SDL_Delay(static_cast<Uint32>(waitMs));
        return;
    }
    const int64_t deadline = NowMicros() + int64_t(waitMs) * 1000;
    for (;;) {
        const int64_t left = deadline - NowMicros();
        if (left <= 0) return;
        // The wait reads the connection: a server that goes away meanwhile leaves it there (see the pump below).
        const int timeoutMs = static_cast<int>((left + 999) / 1000);
        int woken = 0;
        if (!UnlessConnectionLost([&] { woken = SDL_WaitEventTimeout(nullptr, timeoutMs); }) || !woken) return;
        // The window system's own traffic (a title change coming back as a
        // property notice, say) is no reason to draw: it is handled here and
        // the wait goes on. A drag message over a window, or any other event,
        // ends the wait (it stays queued for the pump).
        SDL_Event event;
        if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 ||
            event.type != SDL_SYSWMEVENT)
            return;
        // A key press is input, and may type a character the pump has to hand on in its place among the events.
        if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
            event.syswm.msg->msg.x11.event.type == KeyPress)
            return;
        SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_SYSWMEVENT, SDL_SYSWMEVENT);
        if (!event.syswm.msg) continue;
        NoteRawKey(*event.syswm.msg);
        NoteUserTime(*event.syswm.msg);
        RouteFocusMessage(*event.syswm.msg);
        RouteDragMessage(*event.syswm.msg);
        NoteDestroyedFromOutside(*event.syswm.msg);
        // A window whose size changed without SDL noticing is drawn again for its new size.
        if (NoteConfigure(*event.syswm.msg)) return;
        if (event.syswm.msg->subsystem == SDL_SYSWM_X11 && (event.syswm.msg->msg.x11.event.type == ClientMessage ||
                                                            event.syswm.msg->msg.x11.event.type == DestroyNotify))
            return;
    }
}
} // namespace

void WaitWhileIdle(Activity activity, int limitMs) {
    WaitForInputOrFrame(activity, limitMs);
    g_lastWakeMicros = NowMicros();
}

namespace {

// A close waits at most this many passes of the loop for the input before it: a window that draws no frames (hidden
// with the main window) keeps its input waiting for good.
constexpr int kCloseWaitPasses = 8;

} // namespace

bool GuiWindow::InputWaitsInAnyWindow(uint64_t order) {
    for (const GuiWindow* w : System().windows)
        if (InputWaitsUpTo(w->input_, order)) return true;
    return false;
}

void GuiWindow::requestCloseAfterInput() {
    const uint64_t order = LastInputOrder();
    if (!InputWaitsInAnyWindow(order)) {
        closeRequested = true;
        return;
    }
    if (closeAfterInput_) return; // the first close asked for waits for the input before it
    closeAfterInput_ = true;
    closeAfterOrder_ = order;
    closeAfterPasses_ = 0;
}

// At each pass, before the new events: a close that waited for input earlier than it goes through once every window
// has taken that input in a frame (a click's release included), or once it has waited long enough.
void GuiWindow::SettleCloseRequests() {
    for (GuiWindow* w : System().windows) {
        if (!w->closeAfterInput_) continue;
        if (++w->closeAfterPasses_ <= kCloseWaitPasses && GuiWindow::InputWaitsInAnyWindow(w->closeAfterOrder_))
            continue;
        w->closeAfterInput_ = false;
        w->closeRequested = true;
    }
}

int PumpWindowEvents() {
    // A connection the server closed (xkill) is dead: SDL would read events from it through Xlib and its extensions,
    // which do not all survive that. The program ends through its own shutdown without asking it again.
    if (DisplayConnectionLost()) return 0;
    if (X11Handles x = X11Of(System().rootWindow); x.display) WatchForLostWindows(x.display);
    // Held and following keys count the loop's passes (one pump each).
    g_textFieldHold.notePass();
    g_keysFollow.limit.notePass();
    GuiWindow::SettleCloseRequests();
    int count = 0;
    SDL_Event event;
    int64_t readMicros = 0;
    // Each poll reads the connection, and the server may close it during any of them: SDL would go on over Xlib's
    // empty answers and crash. The poll is left at once instead, and so is the pump.
    while (NextEvent(event, readMicros)) {
        if (HeldForItsBinding(event, readMicros)) continue;
        ++count;
        if (event.type == SDL_SYSWMEVENT) {
            if (event.syswm.msg) {
                NoteRawKey(*event.syswm.msg);
                NoteUserTime(*event.syswm.msg);
                RouteFocusMessage(*event.syswm.msg);
                RouteDragMessage(*event.syswm.msg);
                NoteDestroyedFromOutside(*event.syswm.msg);
                NoteConfigure(*event.syswm.msg);
            }
            // A character typed on a key bound to it only for that moment, which SDL found unbound already: it goes
            // on as the text SDL would have made of it, in its place among the events.
            if (!event.syswm.msg || !TypedOnPassingBinding(*event.syswm.msg, event)) continue;
        }
        if (event.type == SDL_QUIT) {
            for (GuiWindow* w : System().windows)
                if (w->acceptsShowExisting) w->closeRequested = true;
            continue;
        }
        // Input and window changes keep the loop at full rate for a while;
        // the wake-ups of timers and audio devices do not.
        if (event.type != SDL_AUDIODEVICEADDED && event.type != SDL_AUDIODEVICEREMOVED) g_lastEventMicros = NowMicros();
        uint32_t id = EventWindowId(event);
        GuiWindow* w = id != 0 ? FindWindow(id) : nullptr;
        // The popup is an override-redirect window: under a window manager it
        // may never get the keyboard or lose it, so focus events alone cannot
        // close it. A click in another of our windows closes it, and so does
        // Escape pressed in whichever of our windows has the keyboard (the
        // popup's own included: a quick press would not last until its frame).
        const bool escape = event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE;
        if (w && (escape || (event.type == SDL_MOUSEBUTTONDOWN && !w->isPopup))) {
            bool closedOne = false;
            for (GuiWindow* popup : System().windows)
                if (popup->isPopup && popup->isVisible() && !popup->closeRequested) {
                    popup->closeRequested = true;
                    closedOne = true;
                }
            if (closedOne && escape) continue; // the Escape was the popup's
        }
        if (event.type == SDL_KEYDOWN) {
            const bool newPress = event.key.repeat && g_rawKeys.pressFollows;
            g_rawKeys.pressFollows = false;
            if (newPress && w) {
                SDL_Event up = event;
                up.type = SDL_KEYUP;
                up.key.state = SDL_RELEASED;
                up.key.repeat = 0;
                w->handleEvent(up);
                event.key.repeat = 0;
            }
        }
        // The keyboard came to another of our windows than the one following keys go to: keys typed from here on
        // are that window's own.
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && w &&
            w != g_keysFollow.window)
            g_keysFollow.window = nullptr;
        w = KeyTarget(w, event);
        if (w) {
            // A failure in one window's event handling drops that event only: it is recorded and the remaining
            // events and the frame go on.
            try {
                w->handleEvent(event);
            } catch (...) {
                LogCallbackException("WndProc");
            }
        } else if (HandleSplashEvent(event)) {
            continue;
        } else if ((event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) && event.drop.file) {
            // The dropped text belongs to whoever takes the event; nobody does.
            SDL_free(event.drop.file);
        }
    }
    // A second start of the player asked this one to show itself.
    while (TakeShowExistingRequest())
        for (GuiWindow* w : System().windows)
            if (w->acceptsShowExisting) w->showExistingRequested = true;
    return count;
}

GuiWindow::GuiWindow() = default;

GuiWindow::~GuiWindow() {
    destroy();
}

bool GuiWindow::create(const std::string& titleUtf8, int width, int height, bool show) {
    if (!InitWindowSystem()) return false;
    WindowSystem& sys = System();
    if (!ConnectionAnswers(sys.rootWindow)) return false;
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!show) flags |= SDL_WINDOW_HIDDEN;
    // The connection may be closed while the window and its context are made.
    const bool made = UnlessConnectionLost([&] {
        SDL_GL_MakeCurrent(sys.rootWindow, sys.rootContext);
        window = SDL_CreateWindow(titleUtf8.c_str(), 100, 100, width, height, flags);
        if (!window) return;
        WriteTitle(window, titleUtf8);
        if (X11Handles x = X11Of(window); x.display) SetInputHint(x.display, x.window);
        readServerSize();
        if (!DisplayConnectionLost()) glContext = SDL_GL_CreateContext(window);
    });
    if (!window) {
        if (made) Log("okno: SDL_CreateWindow selhal: %s", SDL_GetError());
        return false;
    }
    title = titleUtf8;
    if (!made || !glContext) {
        if (made) Log("okno: OpenGL kontext okna nejde vytvorit: %s", SDL_GetError());
        destroy();
        return false;
    }
    Register(this);
    // A window created shown on a display without a window manager takes the keyboard now.
    if (show && takesFocusWhenMapped) activate();
    return initImGui();
}

bool GuiWindow::createPopup(GuiWindow* owner, int x, int y, int width, int height) {
    if (!InitWindowSystem()) return false;
    WindowSystem& sys = System();
    if (!ConnectionAnswers(sys.rootWindow)) return false;
    // A managed window (not override-redirect): the window manager hands it
    // the keyboard, so a name or a number can be typed into it. It belongs to
    // its owner (transient), which gets the keyboard back when it closes.
    // The connection may be closed while the window and its context are made.
    const bool made = UnlessConnectionLost([&] {
        SDL_GL_MakeCurrent(sys.rootWindow, sys.rootContext);
        window =
            SDL_CreateWindow("", x, y, width, height,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR);
        if (!window) return;
        if (X11Handles own = X11Of(window); own.display) {
            SetInputHint(own.display, own.window);
            if (X11Handles o = X11Of(owner ? owner->window : nullptr); o.display)
                XSetTransientForHint(own.display, own.window, o.window);
            XFlush(own.display);
        }
        readServerSize();
        if (!DisplayConnectionLost()) glContext = SDL_GL_CreateContext(window);
    });
    if (!window) {
        if (made) Log("okno: popup SDL_CreateWindow selhal: %s", SDL_GetError());
        return false;
    }
    focusOwner = owner;
    takesFocusWhenMapped = false;
    if (!made || !glContext) {
        destroy();
        return false;
    }
    Register(this);
    isPopup = true;
    pacesFrames = false;
    borderless = true;
    return initImGui();
}

bool GuiWindow::initImGui() {
    if (!makeGlCurrent()) return false;
    imguiContext = ImGui::CreateContext();
    ImGui::SetCurrentContext(imguiContext);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // Drawing code finds the OS window of its context here (client-to-screen conversions).
    io.UserData = this;
    InitImGuiInput(io);
    if (!ImGui_ImplOpenGL3_Init("#version 330")) {
        Log("okno: ImGui OpenGL3 renderer se nepodarilo spustit - okno nebude kreslit");
        ImGui::DestroyContext(imguiContext);
        imguiContext = nullptr;
        return false;
    }
    ready = true;
    return true;
}

bool GuiWindow::makeGlCurrent() {
    // Over a connection the server closed no context is made current: GLX would talk to the server.
    if (!window || !glContext || DisplayConnectionLost()) return false;
    // A window destroyed from outside has nothing to draw on: its context is let go on the hidden root window.
    SDL_Window* target = window;
    if (X11Handles x = X11Of(window); x.display && WindowGone(x.window) && System().rootWindow)
        target = System().rootWindow;
    if (SDL_GL_GetCurrentContext() == glContext && SDL_GL_GetCurrentWindow() == target) return true;
    int result = -1;
    return UnlessConnectionLost([&] { result = SDL_GL_MakeCurrent(target, glContext); }) && result == 0;
}

void GuiWindow::makeCurrent() {
    if (imguiContext) ImGui::SetCurrentContext(imguiContext);
}

bool GuiWindow::changeFonts(const std::function<void(ImFontAtlas&)>& change) {
    if (!window || !ready || inFrame || !imguiContext || !makeGlCurrent()) return false;
    makeCurrent();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    change(atlas);
    atlas.Build();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    return ImGui_ImplOpenGL3_CreateFontsTexture();
}

bool GuiWindow::beginFrame(bool takeInput) {
    if (!window || !ready) return false;
    // Nothing can be drawn over a connection the server closed: GLX would talk to it.
    if (DisplayConnectionLost()) return false;
    TimingScope timing(beginFrameStep);
    MarkStep("GuiWindow::beginFrame: start");
    if (!makeGlCurrent()) {
        deviceLost = true;
        return false;
    }
    makeCurrent();
    if (inFrame) {
        // The previous frame never reached endFrame (something threw between the two): close it
        // with its stacks repaired, so the new frame does not trip ImGui's frame checks.
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        ImGui::EndFrame();
        inFrame = false;
    }
    if (moveDragActive_) {
        // The window follows the pointer; a button let go since the last frame ends the move where the pointer is.
        int mx = 0, my = 0;
        const bool held = SDL_GetGlobalMouseState(&mx, &my) & SDL_BUTTON(SDL_BUTTON_LEFT);
        SDL_SetWindowPosition(window, moveStartX_ + mx - moveStartMouseX_, moveStartY_ + my - moveStartMouseY_);
        if (!held) moveDragActive_ = false;
    }
    followServerSize();
    applySizeRules();
    // Laid out, drawn and hit-tested for the size the window has: the pointer's positions and the GL back buffer
    // are the server's.
    int w = 0, h = 0, dw = 0, dh = 0;
    drawnSize(w, h);
    if (serverWidth_ > 0) {
        dw = w;
        dh = h;
    } else {
        SDL_GL_GetDrawableSize(window, &dw, &dh);
    }
    drawnWidth_ = w;
    drawnHeight_ = h;
    pendingWidth = pendingHeight = 0; // the GL back buffer follows the window by itself
    ImGuiIO& io = ImGui::GetIO();
    NewImGuiInputFrame(io, input_, w, h, dw, dh, g_textFieldHold.holding(NowMicros()), !takeInput);
    MarkStep("GuiWindow::beginFrame: ImGui_ImplOpenGL3_NewFrame");
    ImGui_ImplOpenGL3_NewFrame();
    MarkStep("GuiWindow::beginFrame: ImGui::NewFrame");
    ImGui::NewFrame();
    MarkStep("GuiWindow::beginFrame: hotovo");
    inFrame = true;
    return true;
}

void GuiWindow::discardFrame() {
    makeCurrent();
    inFrame = false;
    if (!window) return;
    ImGui::EndFrame();
}

void GuiWindow::endFrame(const float clearColor[4]) {
    makeCurrent();
    inFrame = false;
    if (!window) return;
    // Read before the frame ends: an InputText that holds the keyboard asks for text input in the next frame.
    const unsigned lastField = textFieldId_;
    textFieldId_ = TextFieldWithKeyboard();
    textFieldActive = textFieldId_ != 0;
    if (g_textFieldHold.fieldArrived(textFieldId_, lastField, NowMicros())) {
        // The field the keys were held for has the keyboard: they are its own, wherever they were typed.
        g_keysFollow.window = this;
        g_keysFollow.limit.expect(NowMicros());
        for (GuiWindow* other : System().windows)
            if (other != this && other->imguiContext)
                MoveHeldKeys(other->input_, other->imguiContext->IO.KeysDown, input_);
        // Asked for from another of our windows (F3 in the main window opening the rename field of the playlist in
        // its own window): the field's window comes in front with the keyboard, or keys typed after the hold would
        // go on to the window asked from and act there as shortcuts. A window not shown yet (a dialog drawn before
        // it is mapped) takes the keyboard as it is shown.
        if (isVisible() && !isMinimized() && !hasFocus()) activate();
    }
    if (isMinimized() || !isVisible()) {
        ForgetDrawnText(this);
        ImGui::EndFrame();
        if (pacesFrames) std::this_thread::sleep_for(std::chrono::milliseconds(16));
        return;
    }
    if (!makeGlCurrent()) {
        ImGui::EndFrame();
        deviceLost = true;
        return;
    }
    {
        TimingScope timing(renderStep);
        ImGui::Render();
        ImDrawData* data = ImGui::GetDrawData();
        if (DrawnTextMapEnabled()) publishDrawnText(*data);
        // The size the frame was laid out for (the renderer sets its viewport from it, too).
        const int dw = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
        const int dh = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
        const bool clearChanged = std::memcmp(shownClear_, clearColor, sizeof shownClear_) != 0;
        // While a window manager moves and sizes the window, the server may drop part of the shown picture after
        // the frame that followed the change was shown, without saying so: a frame copied in parts would leave
        // that part stale until it changes. Frames stay whole until the window has settled.
        if (settlingUntil_ != 0 && NowMicros() < settlingUntil_) forcePresent_ = true;
        const bool wholeNeeded = forcePresent_ || afterRender || TextureUploads() != shownUploads_ || clearChanged;
        bool parts = false, settled = false;
        PixelRect shownExtra; // shown with the drawn parts
        if (partialDrawAvailable()) {
            settled = sizeSettled(dw, dh);
            // The diff finds unchanged frames as well (no parts to draw), and follows every frame drawn so that
            // the next one compares with what is shown.
            forcePresent_ = false;
            FrameDiff::Move move;
            const bool scrolled = scrolls_.find(*ImGui::GetCurrentContext(), move) && !wholeNeeded;
            diff_.watchMoves(scrolls_.any());
            diff_.opaqueTexel(ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel);
            bool moved = false;
            parts = diff_.update(*data, dw, dh, dirtyRects_, scrolled ? &move : nullptr, &moved) && !wholeNeeded;
            if (parts && moved) {
                // The parts assume the move: without it the frame is drawn whole.
                parts = moveRegion(move, dh);
                if (parts) {
                    ++movedFrames_;
                    // The region is shown whole: the window still has it where it was.
                    shownExtra = PixelRect{static_cast<int>(move.region.x), static_cast<int>(move.region.y),
                                           static_cast<int>(move.region.z), static_cast<int>(move.region.w)};
                }
            }
            if (parts && dirtyRects_.empty()) {
                ++framesUnchanged_;
                if (pacesFrames) paceUnchangedFrame();
                return;
            }
        } else if (sameAsShown(clearColor, dw, dh)) {
            ++framesUnchanged_;
            if (pacesFrames) paceUnchangedFrame();
            return;
        }
        shownUploads_ = TextureUploads();
        std::memcpy(shownClear_, clearColor, sizeof shownClear_);
        if (parts) {
            renderParts(data, clearColor, dw, dh);
            ++partialFrames_;
        } else {
            glViewport(0, 0, dw, dh);
            glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            if (partialDraw_ == 1) {
                plainDraws_ += SplitIntoBatches(*data, batchStyle(), savedCommands_);
                ImGui_ImplOpenGL3_RenderDrawData(data);
                RestoreCommands(*data, savedCommands_);
            } else {
                ImGui_ImplOpenGL3_RenderDrawData(data);
            }
        }
        if (afterRender) afterRender();
        if (partialDraw_ == 1 && settled) {
            TimingScope timing(presentStep);
            if (!parts) dirtyRects_.assign(1, PixelRect{0, 0, dw, dh});
            if (parts && shownExtra.area() > 0) dirtyRects_.push_back(shownExtra);
            // A few thousand pixels copied again cost the server less than another round trip costs both sides.
            constexpr long kShowSlack = 8192;
            showRects(JoinForShowing(dirtyRects_, kShowSlack), dh);
            ++framesPresented_;
            if (pacesFrames) paceAfterPresent();
            return;
        }
    }
    TimingScope timing(presentStep);

    // Only the pacing window waits for the vertical blank; the others present at once.
    int interval = pacesFrames ? 1 : 0;
    if (interval != appliedSwapInterval_) {
        bool refused = false;
        if (!UnlessConnectionLost([&] {
                refused = SDL_GL_SetSwapInterval(interval) != 0 && interval == 1;
                if (refused) SDL_GL_SetSwapInterval(0);
            }))
            return;
        if (refused) pacer_.noteSyncRefused();
        appliedSwapInterval_ = interval;
    }
    if (!UnlessConnectionLost([&] { SDL_GL_SwapWindow(window); })) return;
    if (swapsAtSize_ < 2) ++swapsAtSize_;
    ++framesPresented_;
    if (pacesFrames) paceAfterPresent();
}

namespace {
std::atomic<uint64_t> g_textureUploads{0};

template <typename T> void Put(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}
} // namespace

void NoteTextureUpload() {
    ++g_textureUploads;
}

uint64_t TextureUploads() {
    return g_textureUploads.load();
}

bool GuiWindow::sameAsShown(const float clearColor[4], int dw, int dh) {
    // Everything that decides the picture, written out and compared byte for byte with the shown frame's: a
    // copy and a compare of the draw lists cost far less than rendering them in a software GL driver.
    const ImDrawData* data = ImGui::GetDrawData();
    std::vector<unsigned char>& out = nextFrame_;
    out.clear();
    bool comparable = data != nullptr && !afterRender;
    Put(out, dw);
    Put(out, dh);
    for (int k = 0; k < 4; ++k)
        Put(out, clearColor[k]);
    Put(out, g_textureUploads.load());
    if (data != nullptr) {
        Put(out, data->DisplayPos);
        Put(out, data->DisplaySize);
        Put(out, data->FramebufferScale);
        Put(out, data->CmdListsCount);
        for (int n = 0; n < data->CmdListsCount && comparable; ++n) {
            const ImDrawList* list = data->CmdLists[n];
            Put(out, list->VtxBuffer.Size);
            const auto* vtx = reinterpret_cast<const unsigned char*>(list->VtxBuffer.Data);
            out.insert(out.end(), vtx, vtx + list->VtxBuffer.size_in_bytes());
            Put(out, list->IdxBuffer.Size);
            const auto* idx = reinterpret_cast<const unsigned char*>(list->IdxBuffer.Data);
            out.insert(out.end(), idx, idx + list->IdxBuffer.size_in_bytes());
            Put(out, list->CmdBuffer.Size);
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                // A callback draws what the lists do not show.
                if (cmd.UserCallback != nullptr) comparable = false;
                Put(out, cmd.ClipRect);
                Put(out, cmd.TextureId);
                Put(out, cmd.VtxOffset);
                Put(out, cmd.IdxOffset);
                Put(out, cmd.ElemCount);
            }
        }
    }
    const bool same = comparable && !forcePresent_ && out == shownFrame_;
    if (!same) {
        shownFrame_.swap(out);
        if (!comparable) shownFrame_.clear();
    }
    forcePresent_ = false;
    return same;
}

bool GuiWindow::partialDrawAvailable() {
    if (partialDraw_ >= 0) return partialDraw_ == 1;
    partialDraw_ = 0;
    if (const char* v = std::getenv("ULVO_PARTIAL_DRAW"); v && std::strcmp(v, "0") == 0) return false;
    // A software driver rasterises every pixel on the processor: there drawing and showing only what changed is
    // what saves time. Hardware drivers draw whole frames faster than the comparison would pay back.
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer || !(std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"))) return false;
    // The parts' triangles go to the driver with their own vertices, which the renderer finds at an offset.
    if (!(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset)) return false;
    // Parts are shown by copying them from the back buffer to the window, never by swapping: GL leaves the back
    // buffer's content open after a swap, but a copy keeps it, so it always holds the whole last frame.
    using CurrentContextFn = void* (*)();
    using ExtensionsFn = const char* (*)(Display*, int);
    const auto current = reinterpret_cast<CurrentContextFn>(SDL_GL_GetProcAddress("glXGetCurrentContext"));
    const auto extensions = reinterpret_cast<ExtensionsFn>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    const X11Handles x = X11Of(window);
    if (!current || !extensions || !x.display || current() == nullptr) return false; // not a GLX context
    const char* list = extensions(x.display, DefaultScreen(x.display));
    if (!list || !std::strstr(list, "GLX_MESA_copy_sub_buffer")) return false;
    copySubBuffer_ = SDL_GL_GetProcAddress("glXCopySubBufferMESA");
    if (!copySubBuffer_) return false;
    partialDraw_ = 1;
    diff_.reset();
    return true;
}

namespace {
// The last configure notice of a window still waiting in the display connection's queue, if any.
struct QueuedConfigure {
    ::Window window;
    int width, height;
};

Bool LatestQueuedConfigure(Display*, XEvent* event, XPointer arg) {
    auto* queued = reinterpret_cast<QueuedConfigure*>(arg);
    if (event->type == ConfigureNotify && event->xconfigure.window == queued->window) {
        queued->width = event->xconfigure.width;
        queued->height = event->xconfigure.height;
    }
    return False; // every event stays for the pump
}
} // namespace

bool GuiWindow::sizeSettled(int dw, int dh) {
    // The driver sizes its back buffer from the window as the server has it; a copy larger than that buffer is
    // refused by the server. While the window's size is changing (or the server's differs from ours), frames are
    // swapped whole, and drawing in parts starts again from a whole frame once the size holds.
    // The server's size is the one its configure notices gave (the pump keeps it): asked for every frame, it would
    // cost a round trip to the server each time. Notices the pump has not taken yet are looked at where they wait,
    // without asking the server.
    const X11Handles x = X11Of(window);
    int sw = serverWidth_, sh = serverHeight_;
    bool known = x.display && sw > 0 && sh > 0;
    if (known) {
        QueuedConfigure queued{x.window, sw, sh};
        XEvent unused;
        // What has come in since the pump is read without waiting; the queue is looked through only when it holds
        // something (most frames it is empty, and a look through an empty queue reads and flushes the connection
        // once more).
        if (XEventsQueued(x.display, QueuedAfterReading) > 0)
            XCheckIfEvent(x.display, &unused, &LatestQueuedConfigure, reinterpret_cast<XPointer>(&queued));
        sw = queued.width;
        sh = queued.height;
    } else if (x.display) {
        ::Window root = 0;
        int gx = 0, gy = 0;
        unsigned int gw = 0, gh = 0, border = 0, depth = 0;
        known = XGetGeometry(x.display, x.window, &root, &gx, &gy, &gw, &gh, &border, &depth);
        sw = static_cast<int>(gw);
        sh = static_cast<int>(gh);
    }
    const bool held = known && sw == dw && sh == dh && dw == settledWidth_ && dh == settledHeight_;
    // The driver takes the window's size for its back buffer only when it next draws after a swap, and makes the
    // buffer anew (empty) when the size differs: the first frame swapped after a change may still go into the old
    // buffer (a window made at one size and sized before it was first shown), and the next one fills a new buffer.
    // Only once a second whole frame was swapped at the size does the buffer hold the whole last frame that frames
    // drawn in parts build on.
    if (!held) swapsAtSize_ = 0;
    const bool same = held && swapsAtSize_ >= 2;
    settledWidth_ = dw;
    settledHeight_ = dh;
    if (!same) diff_.reset();
    return same;
}

bool GuiWindow::moveRegion(const FrameDiff::Move& move, int dh) {
    using GenFn = void(APIENTRY*)(GLsizei, GLuint*);
    using BindFn = void(APIENTRY*)(GLenum, GLuint);
    using AttachFn = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint, GLint);
    using BlitFn = void(APIENTRY*)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
    static const auto genFramebuffers = reinterpret_cast<GenFn>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    static const auto bindFramebuffer = reinterpret_cast<BindFn>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    static const auto attach = reinterpret_cast<AttachFn>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    static const auto blit = reinterpret_cast<BlitFn>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
    const int x0 = static_cast<int>(move.region.x), x1 = static_cast<int>(move.region.z);
    const int y0 = static_cast<int>(move.region.y), y1 = static_cast<int>(move.region.w);
    const int dy = static_cast<int>(move.dy);
    // The rows that stay in view, top-down (GL counts rows from the bottom).
    const int from = y0 + std::max(-dy, 0);
    const int w = x1 - x0, h = (y1 - y0) - std::abs(dy);
    if (w <= 0 || h <= 0 || !genFramebuffers || !bindFramebuffer || !attach || !blit) return false;
    if (dy == 0) return true;
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    // A framebuffer cannot be copied onto itself where source and target overlap. Bands as tall as the move
    // never overlap their own target, and taken from the side the rows move towards, none is overwritten before
    // it is copied: the software driver copies them in memory, where a copy through another buffer is drawn
    // twice with a shader. A move of a few rows would take too many bands; it goes through a texture.
    const int step = std::abs(dy);
    constexpr int kMostBands = 24;
    if (const int bands = (h + step - 1) / step; bands <= kMostBands) {
        bindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int k = 0; k < bands; ++k) {
            const int i = dy < 0 ? k : bands - 1 - k;
            const int top = from + i * step, bottom = std::min(from + h, top + step);
            blit(x0, dh - bottom, x1, dh - top, x0, dh - (bottom + dy), x1, dh - (top + dy), GL_COLOR_BUFFER_BIT,
                 GL_NEAREST);
        }
        if (scissor) glEnable(GL_SCISSOR_TEST);
        return true;
    }
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    if (!moveFramebuffer_) {
        genFramebuffers(1, &moveFramebuffer_);
        glGenTextures(1, &moveTexture_);
    }
    glBindTexture(GL_TEXTURE_2D, moveTexture_);
    if (w > moveWidth_ || h > moveHeight_) {
        moveWidth_ = std::max(w, moveWidth_);
        moveHeight_ = std::max(h, moveHeight_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, moveWidth_, moveHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        bindFramebuffer(GL_FRAMEBUFFER, moveFramebuffer_);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, moveTexture_, 0);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    bindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    bindFramebuffer(GL_DRAW_FRAMEBUFFER, moveFramebuffer_);
    blit(x0, dh - (from + h), x1, dh - from, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindFramebuffer(GL_READ_FRAMEBUFFER, moveFramebuffer_);
    bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    blit(0, 0, w, h, x0, dh - (from + dy + h), x1, dh - (from + dy), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindFramebuffer(GL_FRAMEBUFFER, 0);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return true;
}

void GuiWindow::releaseMoveBuffers() {
    if (moveFramebuffer_ != 0 && glContext && makeGlCurrent()) {
        using DeleteFn = void(APIENTRY*)(GLsizei, const GLuint*);
        const auto deleteFramebuffers = reinterpret_cast<DeleteFn>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
        if (deleteFramebuffers) deleteFramebuffers(1, &moveFramebuffer_);
        glDeleteTextures(1, &moveTexture_);
    }
    moveFramebuffer_ = moveTexture_ = 0;
    moveWidth_ = moveHeight_ = 0;
    scrolls_.clear();
}

void GuiWindow::showRects(const std::vector<PixelRect>& rects, int dh) {
    using CopySubBufferFn = void (*)(Display*, XID, int, int, int, int);
    const auto copy = reinterpret_cast<CopySubBufferFn>(copySubBuffer_);
    const X11Handles x = X11Of(window);
    if (!x.display) return;
    // GLX counts rows from the bottom.
    UnlessConnectionLost([&] {
        for (const PixelRect& r : rects)
            copy(x.display, x.window, r.x0, dh - r.y1, r.x1 - r.x0, r.y1 - r.y0);
        XFlush(x.display);
    });
}

namespace {

// Adds the runs of cmd's triangles that reach into its clip rectangle, as commands of their own: the driver then
// transforms and sets up only the triangles of the part, not those of a whole window that one command may hold.
// Runs a few triangles apart are joined (the clip rectangle cuts the rest away) to keep the commands few.
void AddTrianglesInside(const ImDrawList& list, const ImDrawCmd& cmd, ImVector<ImDrawCmd>& out) {
    constexpr unsigned int kJoinGap = 3 * 16;
    const ImVec4& clip = cmd.ClipRect;
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    bool open = false;
    unsigned int runStart = 0, runEnd = 0;
    auto close = [&] {
        ImDrawCmd run = cmd;
        run.IdxOffset = cmd.IdxOffset + runStart;
        run.ElemCount = runEnd - runStart;
        out.push_back(run);
    };
    for (unsigned int k = 0; k + 2 < cmd.ElemCount; k += 3) {
        const ImVec2& a = vtx[idx[k]].pos;
        const ImVec2& b = vtx[idx[k + 1]].pos;
        const ImVec2& c = vtx[idx[k + 2]].pos;
        const bool inside = std::max({a.x, b.x, c.x}) >= clip.x && std::min({a.x, b.x, c.x}) <= clip.z &&
                            std::max({a.y, b.y, c.y}) >= clip.y && std::min({a.y, b.y, c.y}) <= clip.w;
        if (!inside) continue;
        if (open && k - runEnd <= kJoinGap) {
            runEnd = k + 3;
            continue;
        }
        if (open) close();
        open = true;
        runStart = k;
        runEnd = k + 3;
    }
    if (open) close();
}

} // namespace

void GuiWindow::renderParts(ImDrawData* data, const float clearColor[4], int dw, int dh) {
    // A part under an opaque fill (a window's or a list's background) is cleared to the fill's colour and drawn
    // from the end of that fill: what lies under it would be painted over, and the software driver pays for every
    // pixel of every layer, where a clear costs next to nothing. What the fill leaves around it is drawn up to the
    // fill's end, and the whole part from there on.
    drawn_.clear();
    passes_.clear();
    for (const PixelRect& r : dirtyRects_) {
        FrameDiff::Cover cover;
        PixelRect covered;
        // A small part gains little and would cost a pass over the draw data for each strip around it.
        constexpr long kWorthCovering = 128 * 128;
        if (r.area() < kWorthCovering || !diff_.coverOf(r, cover, covered)) {
            drawn_.push_back({r, {}});
            passes_.push_back({r, {}, {}});
            continue;
        }
        ++coveredParts_;
        drawn_.push_back({covered, cover});
        const PixelRect& c = covered;
        for (const PixelRect& rest : {PixelRect{r.x0, r.y0, r.x1, c.y0}, PixelRect{r.x0, c.y1, r.x1, r.y1},
                                      PixelRect{r.x0, c.y0, c.x0, c.y1}, PixelRect{c.x1, c.y0, r.x1, c.y1}})
            if (rest.area() > 0) {
                drawn_.push_back({rest, {}});
                passes_.push_back({rest, {}, cover});
            }
        passes_.push_back({r, cover, {}});
    }
    glViewport(0, 0, dw, dh);
    // The parts' backgrounds come first, as a list of their own drawn with the frame's: the renderer sets its
    // state up once.
    buildBackgrounds(*data, clearColor);
    // One pass over the draw data whose commands are repeated for each part, clipped to it: each list of the frame
    // becomes a list of the runs of triangles its parts draw, with the vertices those runs use. The parts do not
    // overlap, so every pixel is drawn in the frame's own order, and each list's draws are regrouped to switch
    // programs less where that keeps the order of every pixel's draws.
    const float sx = data->FramebufferScale.x, sy = data->FramebufferScale.y;
    DrawBatcher batcher(batchStyle());
    // Draws are regrouped by their bounds in whole pixels, which are the frame's units at a scale of one.
    const bool regroup = sx == 1.0f && sy == 1.0f;
    // The runs of every list go into one list of their own: the renderer hands the driver each list's vertices and
    // indices as buffers of their own, and a frame's few parts reach only some of the lists.
    if (partLists_.empty()) partLists_.push_back(IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData()));
    ImDrawList& part = *partLists_.front();
    part.CmdBuffer.resize(0);
    part.IdxBuffer.resize(0);
    part.VtxBuffer.resize(0);
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList& list = *data->CmdLists[n];
        const ImVector<ImDrawCmd>& saved = list.CmdBuffer;
        for (const DrawPass& d : passes_) {
            const PixelRect& r = d.rect;
            const FrameDiff::Cover &from = d.from, &until = d.until;
            if (n < from.list || (until.list >= 0 && n > until.list)) continue;
            const ImVec4 part(data->DisplayPos.x + r.x0 / sx, data->DisplayPos.y + r.y0 / sy,
                              data->DisplayPos.x + r.x1 / sx, data->DisplayPos.y + r.y1 / sy);
            const int last = n == until.list ? std::min(until.command, saved.Size - 1) : saved.Size - 1;
            for (int at = n == from.list ? from.command : 0; at <= last; ++at) {
                const ImDrawCmd& cmd = saved[at];
                ImDrawCmd clipped = cmd;
                const unsigned int begin = n == from.list && at == from.command ? from.end : 0;
                const unsigned int end = n == until.list && at == until.command ? until.end : cmd.ElemCount;
                if (end <= begin) continue;
                clipped.IdxOffset += begin;
                clipped.ElemCount = end - begin;
                const ImVec4& c = cmd.ClipRect;
                const ImVec4 box(std::max(c.x, part.x), std::max(c.y, part.y), std::min(c.z, part.z),
                                 std::min(c.w, part.w));
                if (box.z <= box.x || box.w <= box.y) continue;
                clipped.ClipRect = box;
                AddTrianglesInside(list, clipped, runs_);
            }
        }
        // Each run with the vertices it uses, its indices counted from the first of them.
        batcher.beginGroup(part.CmdBuffer);
        for (const ImDrawCmd& run : runs_) {
            const ImDrawIdx* idx = list.IdxBuffer.Data + run.IdxOffset;
            if (run.ElemCount == 0) continue;
            const auto [low, high] = std::minmax_element(idx, idx + run.ElemCount);
            ImDrawCmd moved = run;
            moved.VtxOffset = static_cast<unsigned int>(part.VtxBuffer.Size);
            moved.IdxOffset = static_cast<unsigned int>(part.IdxBuffer.Size);
            const ImDrawVert* from = list.VtxBuffer.Data + run.VtxOffset + *low;
            const int vertices = *high - *low + 1;
            part.VtxBuffer.resize(part.VtxBuffer.Size + vertices);
            std::memcpy(part.VtxBuffer.Data + moved.VtxOffset, from,
                        static_cast<size_t>(vertices) * sizeof(ImDrawVert));
            part.IdxBuffer.resize(part.IdxBuffer.Size + static_cast<int>(run.ElemCount));
            ImDrawIdx* to = part.IdxBuffer.Data + moved.IdxOffset;
            const ImDrawIdx first = *low;
            for (unsigned int k = 0; k < run.ElemCount; ++k)
                to[k] = static_cast<ImDrawIdx>(idx[k] - first);
            // A list's row backgrounds become one box a run of rows.
            moved.ElemCount = JoinRowRectangles(to, run.ElemCount, part.VtxBuffer.Data + moved.VtxOffset);
            part.IdxBuffer.resize(static_cast<int>(moved.IdxOffset + moved.ElemCount));
            batcher.append(part, moved, part.CmdBuffer);
        }
        runs_.resize(0);
        if (regroup) batcher.endGroup(part, part.CmdBuffer);
    }
    batcher.finish(part.CmdBuffer);
    drawLists_.assign(1, backgrounds_);
    if (part.CmdBuffer.Size > 0) drawLists_.push_back(&part);
    ImDrawData withBackgrounds = *data;
    withBackgrounds.TotalVtxCount = backgrounds_->VtxBuffer.Size + part.VtxBuffer.Size;
    withBackgrounds.TotalIdxCount = backgrounds_->IdxBuffer.Size + part.IdxBuffer.Size;
    withBackgrounds.CmdLists = drawLists_.data();
    withBackgrounds.CmdListsCount = static_cast<int>(drawLists_.size());
    ImGui_ImplOpenGL3_RenderDrawData(&withBackgrounds);
    plainDraws_ += batcher.plainDraws();
}

namespace {
void UsePlainColour(const ImDrawList*, const ImDrawCmd* cmd);
void UseOpaqueColour(const ImDrawList*, const ImDrawCmd* cmd);
void UseTextured(const ImDrawList*, const ImDrawCmd* cmd);

// A clear colour as the software driver stores it in a pixel of eight bits a channel (its own rounding, which a
// colour of the draw data must match for parts to show what whole frames cleared do).
ImU32 ClearColourAsStored(const float colour[4]) {
    auto channel = [](float f) -> ImU32 {
        if (!(f > 0.0f)) return 0;
        if (f >= 1.0f) return 255;
        const float shifted = f * (255.0f / 256.0f) + 32768.0f;
        uint32_t bits = 0;
        std::memcpy(&bits, &shifted, sizeof bits);
        return bits & 0xFF;
    };
    return IM_COL32(channel(colour[0]), channel(colour[1]), channel(colour[2]), channel(colour[3]));
}
} // namespace

namespace {
// Takes `cut` out of the rectangles in `pieces` (each loses up to four pieces around it). False, leaving them as
// they were, when that would make them too many to be worth it.
bool CutOut(std::vector<PixelRect>& pieces, const PixelRect& cut) {
    constexpr size_t kMostPieces = 32;
    std::vector<PixelRect> next;
    next.reserve(pieces.size() + 4);
    for (const PixelRect& r : pieces) {
        if (cut.x1 <= r.x0 || cut.x0 >= r.x1 || cut.y1 <= r.y0 || cut.y0 >= r.y1) {
            next.push_back(r);
            continue;
        }
        const int y0 = std::max(r.y0, cut.y0), y1 = std::min(r.y1, cut.y1);
        for (const PixelRect& p : {PixelRect{r.x0, r.y0, r.x1, cut.y0}, PixelRect{r.x0, cut.y1, r.x1, r.y1},
                                   PixelRect{r.x0, y0, cut.x0, y1}, PixelRect{cut.x1, y0, r.x1, y1}})
            if (p.x1 > p.x0 && p.y1 > p.y0) next.push_back(p);
    }
    if (next.size() > kMostPieces) return false;
    pieces.swap(next);
    return true;
}
} // namespace

void GuiWindow::buildBackgrounds(const ImDrawData& data, const float clearColor[4]) {
    // Each part starts from its background: the clear colour, or the colour of the opaque fill it is drawn from.
    // One draw of opaque rectangles in place of a scissored clear per part, which the software driver carries out
    // as a draw of its own with its whole pipeline set up and taken down again, a millisecond a scrolled frame.
    if (backgrounds_ == nullptr) backgrounds_ = IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData());
    ImDrawList& bg = *backgrounds_;
    bg._ResetForNewFrame();
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    bg.PushTextureID(atlas.TexID);
    bg.PushClipRect(data.DisplayPos,
                    ImVec2(data.DisplayPos.x + data.DisplaySize.x, data.DisplayPos.y + data.DisplaySize.y));
    bg.AddCallback(&UseOpaqueColour, &plainProgram_);
    const float sx = data.FramebufferScale.x, sy = data.FramebufferScale.y;
    const ImU32 clear = ClearColourAsStored(clearColor);
    for (const DrawnPart& d : drawn_) {
        // Where an opaque rectangle of the part's own drawing paints over every pixel (a list's rows), the
        // background would not show: the software driver pays for every pixel of every layer.
        backgroundPieces_.assign(1, d.rect);
        hidden_.clear();
        constexpr long kWorthLeavingOut = 256;
        diff_.opaqueRectsIn(d.rect, d.cover, kWorthLeavingOut, hidden_);
        for (const PixelRect& h : hidden_)
            if (!CutOut(backgroundPieces_, h)) break;
        bg.PrimReserve(6 * static_cast<int>(backgroundPieces_.size()), 4 * static_cast<int>(backgroundPieces_.size()));
        for (const PixelRect& r : backgroundPieces_)
            bg.PrimRectUV(ImVec2(data.DisplayPos.x + r.x0 / sx, data.DisplayPos.y + r.y0 / sy),
                          ImVec2(data.DisplayPos.x + r.x1 / sx, data.DisplayPos.y + r.y1 / sy), atlas.TexUvWhitePixel,
                          atlas.TexUvWhitePixel, d.cover.list >= 0 ? d.cover.colour : clear);
    }
    bg.AddCallback(&UseTextured, &plainProgram_);
}

namespace {
void UsePlainColour(const ImDrawList*, const ImDrawCmd* cmd) {
    static_cast<PlainColourProgram*>(cmd->UserCallbackData)->use(true);
}
void UseOpaqueColour(const ImDrawList*, const ImDrawCmd* cmd) {
    static_cast<PlainColourProgram*>(cmd->UserCallbackData)->use(false);
}
void UseTextured(const ImDrawList*, const ImDrawCmd* cmd) {
    static_cast<PlainColourProgram*>(cmd->UserCallbackData)->restore();
}
} // namespace

BatchStyle GuiWindow::batchStyle() {
    BatchStyle style;
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    style.whiteTexture = atlas.TexID;
    style.whiteUv = atlas.TexUvWhitePixel;
    style.plainColour = &UsePlainColour;
    style.opaqueColour = &UseOpaqueColour;
    style.textured = &UseTextured;
    style.data = &plainProgram_;
    return style;
}

void GuiWindow::paceUnchangedFrame() {
    if (!PacingEnabled()) return;
    const int64_t now = NowMicros();
    pacer_.setRate(DisplayRefreshRate(SDL_GetWindowDisplayIndex(window)));
    // No present to wait on: the frame's time passes here.
    const int64_t delay = pacer_.presentWaits() ? 1000000 / std::max(1, pacer_.rate()) : pacer_.delayAfterPresent(now);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
}

void GuiWindow::paceAfterPresent() {
    // ULVO_FRAME_PACING=0 turns the sleep off; only the idle benchmark sets
    // it, to measure the loop without pacing in the same run.
    const bool enabled = PacingEnabled();
    const int64_t now = NowMicros();
    if (lastPresentMicros_ != 0) pacer_.noteFrameInterval(now - lastPresentMicros_);
    lastPresentMicros_ = now;
    if (!enabled || pacer_.presentWaits()) return;
    pacer_.setRate(DisplayRefreshRate(SDL_GetWindowDisplayIndex(window)));
    if (int64_t delay = pacer_.delayAfterPresent(now); delay > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
}

void GuiWindow::destroy() {
    // The window, its context and its GL objects went with a connection the server closed: only the program's own
    // records of them are let go, without a call that would reach the server (makeGlCurrent refuses then; the
    // renderer's shutdown deletes GL objects; SDL would destroy the window and the context over the connection).
    const bool connectionLost = DisplayConnectionLost();
    if (glContext && makeGlCurrent()) plainProgram_.release();
    if (backgrounds_ != nullptr) IM_DELETE(backgrounds_);
    backgrounds_ = nullptr;
    for (ImDrawList* list : partLists_)
        IM_DELETE(list);
    partLists_.clear();
    releaseMoveBuffers();
    if (imguiContext && connectionLost) {
        if (ImGui::GetCurrentContext() == imguiContext) ImGui::SetCurrentContext(nullptr);
        imguiContext = nullptr;
    } else if (imguiContext) {
        makeGlCurrent();
        ImGui::SetCurrentContext(imguiContext);
        ready = false;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(imguiContext);
        imguiContext = nullptr;
    }
    Unregister(this);
    ForgetDrawnText(this);
    for (GuiWindow* w : System().windows)
        if (w->focusOwner == this) w->focusOwner = nullptr;
    if (connectionLost) {
        glContext = nullptr;
        window = nullptr;
    }
    // The connection may be closed while they go: what is left then goes with the process.
    if (glContext) {
        WindowSystem& sys = System();
        UnlessConnectionLost([&] {
            if (sys.rootContext) SDL_GL_MakeCurrent(sys.rootWindow, sys.rootContext);
            SDL_GL_DeleteContext(glContext);
        });
        glContext = nullptr;
    }
    if (window) {
        if (!DisplayConnectionLost()) handBackFocus();
        UnlessConnectionLost([&] {
            if (X11Handles x = X11Of(window); x.display) QueueUnmapNoticeForGoneWindow(x.display, x.window);
            SDL_DestroyWindow(window);
        });
        window = nullptr;
    }
    focusWhenViewable_ = false;
    textFieldActive = false;
    textFieldId_ = 0;
    if (g_keysFollow.window == this) g_keysFollow.window = nullptr;
    ready = false;
    inFrame = false;
    closeRequested = false;
    closeAfterInput_ = false;
    appliedSwapInterval_ = -2;
    appliedMinWidth_ = appliedMinHeight_ = -1;
    lockedHeight_ = 0;
    serverWidth_ = serverHeight_ = drawnWidth_ = drawnHeight_ = 0;
    askedWidth_ = askedHeight_ = 0;
    sizeAsked_ = false;
    userMove_ = userMoveFromDock_ = restKnown_ = false;
    lastPresentMicros_ = 0;
    settlingUntil_ = 0;
    shownFrame_.clear();
    forcePresent_ = true;
    partialDraw_ = -1;
    diff_.reset();
    pacer_.reset();
    input_ = ImGuiInputState{};
}

void GuiWindow::setAlwaysOnTop(bool on) {
    if (!window || appliedOnTop_ == int(on) || DisplayConnectionLost()) return;
    appliedOnTop_ = int(on);
    SDL_SetWindowAlwaysOnTop(window, on ? SDL_TRUE : SDL_FALSE);
}

void GuiWindow::setTitle(const std::string& utf8) {
    if (utf8 == title) return;
    title = utf8;
    if (!window) return;
    SDL_SetWindowTitle(window, utf8.c_str());
    WriteTitle(window, utf8);
}

void GuiWindow::publishDrawnText(const ImDrawData& data) {
    int x = 0, y = 0, w = 0, h = 0;
    if (!clientRect(x, y, w, h)) return;
    // The map lists the window as large as the frame was drawn.
    w = static_cast<int>(data.DisplaySize.x);
    h = static_cast<int>(data.DisplaySize.y);
    std::string name = beginFrameStep;
    name.erase(std::min(name.size(), name.find(": beginFrame")));
    PublishDrawnText(this, name, X11Of(window).window, x, y, w, h, title, ReadDrawnText(data, *ImGui::GetIO().Fonts));
}

void GuiWindow::setStepNames(const char* name) {
    const char* n = (name && *name) ? name : "okno";
    snprintf(beginFrameStep, sizeof beginFrameStep, "%s: beginFrame", n);
    snprintf(renderStep, sizeof renderStep, "%s: Render", n);
    snprintf(presentStep, sizeof presentStep, "%s: Present", n);
}

void GuiWindow::setClientSize(int width, int height) {
    if (!window || width <= 0 || height <= 0) return;
    if (lockHeight) lockedHeight_ = height;
    askSize(width, height);
}

void GuiWindow::askSize(int width, int height) {
    if (!window) return;
    // The window manager is told the minimum first when it changed: it would hold the window to the old one.
    applyMinimumSize();
    askedWidth_ = width;
    askedHeight_ = height;
    sizeAsked_ = serverWidth_ > 0 && (width != serverWidth_ || height != serverHeight_);
    sizeActivityMicros_ = NowMicros();
    SDL_SetWindowSize(window, width, height);
}

void GuiWindow::readServerSize() {
    if (DisplayConnectionLost()) return;
    const X11Handles x = X11Of(window);
    ::Window root = 0;
    int gx = 0, gy = 0;
    unsigned int gw = 0, gh = 0, border = 0, depth = 0;
    if (x.display && XGetGeometry(x.display, x.window, &root, &gx, &gy, &gw, &gh, &border, &depth) && gw > 0 &&
        gh > 0) {
        serverWidth_ = static_cast<int>(gw);
        serverHeight_ = static_cast<int>(gh);
    }
}

bool GuiWindow::noteServerSize(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    serverWidth_ = width;
    serverHeight_ = height;
    sizeActivityMicros_ = NowMicros();
    if (width == askedWidth_ && height == askedHeight_) sizeAsked_ = false;
    if (width == drawnWidth_ && height == drawnHeight_) return false;
    forcePresent_ = true;
    settlingUntil_ = NowMicros() + kSettleMicros;
    return true;
}

void GuiWindow::followServerSize() {
    if (serverWidth_ <= 0 || isMinimized()) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (w == serverWidth_ && h == serverHeight_) {
        sizeAsked_ = false;
        return;
    }
    // A size asked for a moment ago may still be on its way through the window manager.
    constexpr int64_t kAnswerMicros = 1000000;
    if (sizeAsked_ && NowMicros() - sizeActivityMicros_ < kAnswerMicros) return;
    // The server's own answer decides (a notice may still wait in the queue).
    readServerSize();
    if (w == serverWidth_ && h == serverHeight_) return;
    sizeAsked_ = false;
    Log("okno '%s': ma %dx%d, ne %dx%d - velikost okna srovnana", title.c_str(), serverWidth_, serverHeight_, w, h);
    // Asking for the size the window has changes nothing on the screen; SDL then holds the real size, which it
    // limits the pointer's positions to.
    askedWidth_ = serverWidth_;
    askedHeight_ = serverHeight_;
    SDL_SetWindowSize(window, serverWidth_, serverHeight_);
}

bool GuiWindow::drawnSize(int& width, int& height) const {
    if (!window) return false;
    if (serverWidth_ > 0) {
        width = serverWidth_;
        height = serverHeight_;
    } else {
        SDL_GetWindowSize(window, &width, &height);
    }
    return true;
}

void GuiWindow::applySizeRules() {
    if (!window) return;
    applyMinimumSize();
    if (!lockHeight) {
        lockedHeight_ = 0;
    } else if (lockedHeight_ == 0) {
        int w = 0;
        SDL_GetWindowSize(window, &w, &lockedHeight_);
    }
    settlePlacement();
    followUserMove();
}

void GuiWindow::applyMinimumSize() {
    if (minTrackWidth != appliedMinWidth_ || minTrackHeight != appliedMinHeight_) {
        const int minW = std::max(1, minTrackWidth), minH = std::max(1, minTrackHeight);
        // SDL brings a resizable X11 window to the front of every other whenever its minimum size changes (a
        // skin or control size chosen in the settings window put the main window over it): on X11 the window
        // manager is told the minimum in the window's size hints, the rest of them kept.
        if (X11Handles x = X11Of(window); x.display) {
            if (XSizeHints* hints = XAllocSizeHints()) {
                long supplied = 0;
                XGetWMNormalHints(x.display, x.window, hints, &supplied);
                hints->min_width = minW;
                hints->min_height = minH;
                hints->flags |= PMinSize;
                XSetWMNormalHints(x.display, x.window, hints);
                XFree(hints);
                XFlush(x.display);
            }
        } else {
            SDL_SetWindowMinimumSize(window, minW, minH);
        }
        appliedMinWidth_ = minTrackWidth;
        appliedMinHeight_ = minTrackHeight;
    }
}

// Only a move the user makes (the window moving while the left button is held: a drag by the window manager's
// title bar, or beginMoveDrag) may dock the window, when it ends at the anchor and began elsewhere; the window
// manager placing the window, or the program, never does. The position is the window system's own: during a
// window manager's drag it is told to the program only at the end.
void GuiWindow::followUserMove() {
    if (!dockAnchor) {
        userMove_ = false;
        return;
    }
    int x = 0, y = 0;
    if (!livePosition(x, y)) return;
    const bool held = LeftButtonHeld(window);
    if (!userMove_) {
        if (held && restKnown_ && (x != restX_ || y != restY_)) {
            userMove_ = true;
            userMoveFromDock_ = atDock(restX_, restY_);
        } else if (!held) {
            restKnown_ = true;
            restX_ = x;
            restY_ = y;
        }
        return;
    }
    if (held || moveDragActive_) return;
    userMove_ = false;
    if (!userMoveFromDock_ && atDock(x, y)) dockRequested = true;
    restKnown_ = true;
    restX_ = x;
    restY_ = y;
}

bool GuiWindow::livePosition(int& x, int& y) const {
    if (X11Handles h = X11Of(window); h.display) {
        Window child = 0;
        return XTranslateCoordinates(h.display, h.window, DefaultRootWindow(h.display), 0, 0, &x, &y, &child);
    }
    if (!window) return false;
    SDL_GetWindowPosition(window, &x, &y);
    return true;
}

bool GuiWindow::atDock(int x, int y) const {
    int wx = 0, wy = 0, w = 0, h = 0, ax = 0, ay = 0, aw = 0, ah = 0;
    if (!dockAnchor || !clientRect(wx, wy, w, h) || !dockAnchor->clientRect(ax, ay, aw, ah)) return false;
    return ShouldDock(ScreenRect{x, y, x + w, y + h}, ScreenRect{ax, ay, ax + aw, ay + ah});
}

void GuiWindow::sizeChanged(int width, int height) {
    if (isMinimized() || (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED)) return;
    int w = width, h = height;
    if (lockHeight && lockedHeight_ > 0)
        h = lockedHeight_;
    else if (aspectRatio > 0)
        FitAspectRatio(w, h, aspectRatio,
                       sizedWidth_ > 0 ? EdgesOfResize(sizedWidth_, sizedHeight_, width, height) : SizingEdges::Corner);
    sizedWidth_ = w;
    sizedHeight_ = h;
    if (w != width || h != height) askSize(w, h);
}

void GuiWindow::setCaptionColors(const ImVec4& titleBar, const ImVec4& titleBarText) {
    if (!window) return;
    auto toByte = [](float c) { return std::clamp(static_cast<int>(c * 255.0f + 0.5f), 0, 255); };
    int bar = (toByte(titleBar.x) << 16) | (toByte(titleBar.y) << 8) | toByte(titleBar.z);
    int text = (toByte(titleBarText.x) << 16) | (toByte(titleBarText.y) << 8) | toByte(titleBarText.z);
    int dark = (0.2126f * titleBar.x + 0.7152f * titleBar.y + 0.0722f * titleBar.z) < 0.5f ? 1 : 0;
    if (bar == captionColorKey && text == captionTextKey && dark == captionDark) return;
    captionColorKey = bar;
    captionTextKey = text;
    captionDark = dark;
}

void GuiWindow::setBorderless(bool on) {
    if (!window || on == borderless) return;
    SDL_SetWindowBordered(window, on ? SDL_FALSE : SDL_TRUE);
    borderless = on;
}

void GuiWindow::toggleFullWindow() {
    if (!window) {
        fullWindow = false;
        return;
    }
    if (fullWindow) {
        setBorderless(false);
        if (restoreW > 0 && restoreH > 0) placeClient(restoreX, restoreY, restoreW, restoreH);
        fullWindow = false;
        return;
    }
    SDL_GetWindowPosition(window, &restoreX, &restoreY);
    SDL_GetWindowSize(window, &restoreW, &restoreH);
    int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds;
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return;
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(window);
    setBorderless(true);
    placeClient(bounds.x, bounds.y, bounds.w, keepBottomPixel ? bounds.h - 1 : bounds.h);
    SDL_RaiseWindow(window);
    fullWindow = true;
}

void GuiWindow::placeClient(int x, int y, int width, int height) {
    SDL_SetWindowPosition(window, x, y);
    askSize(width, height);
    const auto now = std::chrono::steady_clock::now();
    placement_ = Placement{x, y, width, height, now + std::chrono::seconds(3), now + std::chrono::milliseconds(100)};
}

// For 3 s the move is made again (every 250 ms at most) whenever the window is not where it was put: the window
// manager may have taken the move with the frame the window had before its border changed.
void GuiWindow::settlePlacement() {
    if (!placement_ || !window) return;
    const auto now = std::chrono::steady_clock::now();
    // The window manager may also shift the window after it was there once (when it drops the frame): the place
    // is watched for the whole time.
    if (now >= placement_->until) {
        placement_.reset();
        return;
    }
    // The place is asked of the X server (a round trip) every 50 ms, not every frame.
    if (now < placement_->next) return;
    placement_->next = now + std::chrono::milliseconds(50);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const bool there = livePosition(x, y) && x == placement_->x && y == placement_->y && w == placement_->width &&
                       h == placement_->height;
    if (there) return;
    placement_->next = now + std::chrono::milliseconds(250);
    SDL_SetWindowPosition(window, placement_->x, placement_->y);
    askSize(placement_->width, placement_->height);
}

// Showing and hiding wait for the server's map and unmap notices: over a connection closed meanwhile the wait is
// left at once (and so is SDL, which would go on over the empty answers).
void GuiWindow::showIfHidden() {
    if (window && !isVisible()) UnlessConnectionLost([&] { SDL_ShowWindow(window); });
}

void GuiWindow::showNoActivate() {
    if (!window) return;
    markShown();
    if (!UnlessConnectionLost([&] { SDL_ShowWindow(window); })) return;
    activate();
}

void GuiWindow::markShown() {
    focusSeen_ = false;
    if (X11Handles x = X11Of(window); x.display) shownSerial_ = NextRequest(x.display);
}

void GuiWindow::noteFocusChange(bool gained, unsigned long serial) {
    // Caused by a request made before the window was last shown or hidden: it belongs to an earlier showing (a
    // menu hidden so that the dialog it opened can take its place) and says nothing about this one.
    if (static_cast<long>(serial - shownSerial_) < 0) return;
    if (gained) {
        focusSeen_ = true;
    } else if (focusSeen_) {
        focusSeen_ = false;
        if (isVisible()) closeRequested = true;
    }
}

void GuiWindow::activate() {
    X11Handles x = X11Of(window);
    if (!x.display) {
        if (window) SDL_RaiseWindow(window);
        return;
    }
    XRaiseWindow(x.display, x.window);
    if (!ManagerRunsOn(x.display)) {
        takeInputFocus();
        return;
    }
    // Source 1 (an application) with the time of the user's last input: the
    // window manager grants it when it answers what the user just did.
    Window active = 0;
    for (GuiWindow* w : System().windows)
        if (w != this && w->hasFocus())
            if (X11Handles o = X11Of(w->window); o.display) active = o.window;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.serial = 0;
    e.xclient.send_event = True;
    e.xclient.display = x.display;
    e.xclient.window = x.window;
    e.xclient.message_type = XInternAtom(x.display, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] = static_cast<long>(g_lastUserTime);
    e.xclient.data.l[2] = static_cast<long>(active);
    XSendEvent(x.display, DefaultRootWindow(x.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x.display);
}

void GuiWindow::takeInputFocus() {
    X11Handles x = X11Of(window);
    if (!x.display) return;
    if (!Viewable(x.display, x.window)) {
        focusWhenViewable_ = true; // the map notice takes it
        return;
    }
    focusWhenViewable_ = false;
    XSetInputFocus(x.display, x.window, RevertToParent, CurrentTime);
    XFlush(x.display);
}

void GuiWindow::handBackFocus() {
    if (!window || !focusOwner || !focusOwner->window || !hasFocus()) return;
    if (!focusOwner->isVisible() || focusOwner->isMinimized()) return;
    focusOwner->activate();
}

bool WindowManagerRunning() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    for (GuiWindow* w : System().windows)
        if (X11Handles x = X11Of(w->window); x.display) return ManagerRunsOn(x.display);
    if (X11Handles x = X11Of(System().rootWindow); x.display) return ManagerRunsOn(x.display);
    return false;
}

void HoldKeysForTextField() {
    // Keys are held in the windows' input: without a window (ImGui drawn headless) there is nothing to hold.
    if (System().windows.empty()) return;
    g_textFieldHold.expect(NowMicros());
    g_keysFollow.window = nullptr;
}

void ReleaseKeysForTextField() {
    g_textFieldHold.drop();
}

bool KeysHeldForTextField() {
    return g_textFieldHold.holding(NowMicros());
}

bool FocusedWindowTakesText() {
    for (GuiWindow* w : System().windows)
        if (w->textFieldActive && w->hasFocus()) return true;
    return false;
}

bool GuiWindow::frameExtents(int& left, int& right, int& top, int& bottom) const {
    left = right = top = bottom = 0;
    // Over a connection the server closed no property can be read (Xlib crashes on the empty reply).
    if (!window || borderless || DisplayConnectionLost()) return false;
    X11Handles x = X11Of(window);
    if (!x.display) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x.display, x.window, XInternAtom(x.display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4 && data) {
        const long* v = reinterpret_cast<const long*>(data);
        left = static_cast<int>(v[0]);
        right = static_cast<int>(v[1]);
        top = static_cast<int>(v[2]);
        bottom = static_cast<int>(v[3]);
        found = true;
        if (left != 0 || right != 0 || top != 0 || bottom != 0) lastFrame_ = {left, right, top, bottom};
    }
    if (data) XFree(data);
    return found;
}

bool GuiWindow::outerRect(int& x, int& y, int& width, int& height) const {
    // Over a connection the server closed the frame cannot be read: the rectangle stored last stays.
    if (DisplayConnectionLost() || !clientRect(x, y, width, height)) return false;
    int l = 0, r = 0, t = 0, b = 0;
    if (frameExtents(l, r, t, b)) {
        x -= l;
        y -= t;
        width += l + r;
        height += t + b;
    }
    return true;
}

void GuiWindow::outerFrame(int& l, int& r, int& t, int& b) {
    l = r = t = b = 0;
    if (!window) return;
    X11Handles h = X11Of(window);
    if (!frameExtents(l, r, t, b) && h.display && !borderless && ManagerRunsOn(h.display)) {
        // Before the manager took the window (it may not be mapped yet) the
        // extents are asked for: the manager writes the ones it will give.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.send_event = True;
        e.xclient.display = h.display;
        e.xclient.window = h.window;
        e.xclient.message_type = XInternAtom(h.display, "_NET_REQUEST_FRAME_EXTENTS", False);
        e.xclient.format = 32;
        XSendEvent(h.display, DefaultRootWindow(h.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &e);
        XFlush(h.display);
        for (int i = 0; i < 100 && !frameExtents(l, r, t, b); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    if (borderless) return;
    if (l != 0 || r != 0 || t != 0 || b != 0) return;
    l = lastFrame_[0];
    r = lastFrame_[1];
    t = lastFrame_[2];
    b = lastFrame_[3];
}

void GuiWindow::setOuterSize(int width, int height) {
    if (!window || width <= 0 || height <= 0) return;
    int l = 0, r = 0, t = 0, b = 0;
    outerFrame(l, r, t, b);
    setClientSize(std::max(1, width - l - r), std::max(1, height - t - b));
}

void GuiWindow::setOuterRect(int x, int y, int width, int height) {
    if (!window) return;
    setOuterSize(width, height);
    // A window manager places the frame's corner where the window asks to be (north-west gravity); without one the
    // window itself goes there. SDL takes a position as the client area's and asks for it less the frame it has
    // read from the window manager (none before it has seen the extents): that frame is added back, so that the
    // frame's corner lands at (x, y) either way.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = 0;
    SDL_SetWindowPosition(window, x + left, y + top);
}

void GuiWindow::minimize() {
    if (window) SDL_MinimizeWindow(window);
}

void GuiWindow::hide(bool handBackKeyboard) {
    ForgetDrawnText(this);
    if (window) {
        if (handBackKeyboard) handBackFocus();
        markShown(); // what the focus does from here on belongs to the hiding, not to the showing that ends
        UnlessConnectionLost([&] { SDL_HideWindow(window); });
    }
    closeRequested = false;
    closeAfterInput_ = false;
}

bool GuiWindow::isVisible() const {
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0;
}

bool GuiWindow::isMinimized() const {
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool GuiWindow::isMaximized() const {
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
}

bool GuiWindow::hasFocus() const {
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void GuiWindow::maximize() {
    if (window) SDL_MaximizeWindow(window);
}

void GuiWindow::restore() {
    if (!window) return;
    if (!UnlessConnectionLost([&] {
            SDL_ShowWindow(window);
            SDL_RestoreWindow(window);
        }))
        return;
    activate();
}

bool PointerPosition(int& x, int& y) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_GetGlobalMouseState(&x, &y);
    return true;
}

void GuiWindow::raise() {
    if (!window) return;
    if (!UnlessConnectionLost([&] { SDL_ShowWindow(window); })) return;
    activate();
}

uint32_t GuiWindow::windowId() const {
    return window ? SDL_GetWindowID(window) : 0;
}

bool GuiWindow::clientRect(int& x, int& y, int& width, int& height) const {
    if (!window) return false;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &width, &height);
    return true;
}

void GuiWindow::setPosition(int x, int y) {
    if (!window) return;
    SDL_SetWindowPosition(window, x, y);
}

void GuiWindow::beginMoveDrag() {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    beginMoveDrag(x, y);
}

void GuiWindow::beginMoveDrag(int fromX, int fromY) {
    if (!window) return;
    SDL_CaptureMouse(SDL_FALSE);
    moveStartMouseX_ = fromX;
    moveStartMouseY_ = fromY;
    SDL_GetWindowPosition(window, &moveStartX_, &moveStartY_);
    moveDragActive_ = true;
    // The move begins where the window was put.
    if (dockAnchor) {
        userMove_ = true;
        userMoveFromDock_ = atDock(moveStartX_, moveStartY_);
    }
}

bool GuiWindow::setShape(const std::vector<std::array<int, 4>>& rects) {
    if (!window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* dpy = info.info.x11.display;
    Window xw = info.info.x11.window;
    int eventBase = 0, errorBase = 0;
    if (!XShapeQueryExtension(dpy, &eventBase, &errorBase)) return false;
    if (rects.empty()) {
        XShapeCombineMask(dpy, xw, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> list;
        list.reserve(rects.size());
        for (const auto& r : rects)
            list.push_back(XRectangle{static_cast<short>(r[0]), static_cast<short>(r[1]),
                                      static_cast<unsigned short>(r[2]), static_cast<unsigned short>(r[3])});
        XShapeCombineRectangles(dpy, xw, ShapeBounding, 0, 0, list.data(), static_cast<int>(list.size()), ShapeSet,
                                Unsorted);
    }
    XFlush(dpy);
    return true;
}

unsigned long LastUserInputTime() {
    return g_lastUserTime;
}

bool AnyOwnWindowFocused() {
    return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetKeyboardFocus() != nullptr;
}

unsigned long NativeWindowId(SDL_Window* window) {
    return X11Of(window).window;
}

bool WorkAreaAt(int x, int y, int& left, int& top, int& right, int& bottom) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_Point point{x, y};
    int display = SDL_GetPointDisplayIndex(&point);
    if (display < 0) display = 0;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(display, &r) != 0 && SDL_GetDisplayBounds(display, &r) != 0) return false;
    left = r.x;
    top = r.y;
    right = r.x + r.w;
    bottom = r.y + r.h;
    return true;
}

void GuiWindow::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            requestCloseAfterInput();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            forcePresent_ = true;
            settlingUntil_ = NowMicros() + kSettleMicros;
            if (event.window.data1 > 0 && event.window.data2 > 0) {
                pendingWidth = static_cast<uint32_t>(event.window.data1);
                pendingHeight = static_cast<uint32_t>(event.window.data2);
                sizeChanged(event.window.data1, event.window.data2);
            }
            break;
        case SDL_WINDOWEVENT_MOVED:
            settlingUntil_ = NowMicros() + kSettleMicros;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            if (minimizeToTray) minimizedEvent = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // On X11 the window system's own focus events decide (noteFocusChange): SDL reports a loss a moment
            // late, and cannot tell a loss from before the window was shown again from one that came after.
            if (isPopup && !X11Of(window).display) closeRequested = true;
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            forcePresent_ = true;
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            // The window system may have lost the shown picture.
            forcePresent_ = true;
            if (focusWhenViewable_) {
                takeInputFocus();
            } else if (event.window.event == SDL_WINDOWEVENT_SHOWN && takesFocusWhenMapped && !hasFocus()) {
                if (X11Handles x = X11Of(window); x.display && !ManagerRunsOn(x.display)) takeInputFocus();
            }
            break;
        default:
            break;
        }
        break;
    case SDL_DROPBEGIN:
        dropInProgress_ = true;
        dropBuilding_.clear();
        return;
    case SDL_DROPFILE:
        if (event.drop.file) {
            dropBuilding_.emplace_back(event.drop.file);
            SDL_free(event.drop.file);
        }
        if (!dropInProgress_) break; // a drop without begin/complete: finish it at once
        return;
    case SDL_DROPTEXT:
        // Only files are taken; the text is ours to free.
        if (event.drop.file) SDL_free(event.drop.file);
        return;
    case SDL_DROPCOMPLETE:
        break;
    default:
        break;
    }
    if (event.type == SDL_DROPFILE || event.type == SDL_DROPCOMPLETE) {
        dropInProgress_ = false;
        drop.dragOver = false;
        if (!dropBuilding_.empty()) {
            // The drop point is the last pointer position the drag reported;
            // the pointer may have moved on since the drop was released.
            if (!dragPositionKnown_) {
                int gx = 0, gy = 0, wx = 0, wy = 0;
                SDL_GetGlobalMouseState(&gx, &gy);
                SDL_GetWindowPosition(window, &wx, &wy);
                drop.x = gx - wx;
                drop.y = gy - wy;
            }
            drop.paths = std::move(dropBuilding_); // replaces a list nobody has taken yet
            drop.dropY = drop.y;
            drop.pending = true;
        }
        dropBuilding_.clear();
        dragPositionKnown_ = false;
        dragAccepting_ = false;
        return;
    }
    // Without a window manager a click is what gives a window the keyboard.
    if (event.type == SDL_MOUSEBUTTONDOWN && !hasFocus())
        if (X11Handles x = X11Of(window); x.display && !ManagerRunsOn(x.display)) takeInputFocus();
    if (!imguiContext) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imguiContext);
    // The server's time of a press, noted from its message just before SDL's event for it.
    std::optional<uint32_t> pressMs;
    if (event.type == SDL_MOUSEBUTTONDOWN && g_serverPress.button == event.button.button) pressMs = g_serverPress.ms;
    if (event.type == SDL_MOUSEBUTTONDOWN) g_serverPress = {};
    FeedImGuiEvent(ImGui::GetIO(), input_, event, pressMs ? &*pressMs : nullptr);
    ImGui::SetCurrentContext(previous);
}

void GuiWindow::handleDragHover(DragHover kind, bool acceptable, int screenX, int screenY) {
    switch (kind) {
    case DragHover::Enter:
        dragAccepting_ = acceptable;
        dragPositionKnown_ = false;
        drop.dragOver = acceptable;
        break;
    case DragHover::Position:
        if (!dragAccepting_ || !window) break;
        {
            int wx = 0, wy = 0;
            SDL_GetWindowPosition(window, &wx, &wy);
            drop.x = screenX - wx;
            drop.y = screenY - wy;
        }
        dragPositionKnown_ = true;
        drop.dragOver = true;
        break;
    case DragHover::Leave:
        dragAccepting_ = false;
        dragPositionKnown_ = false;
        drop.dragOver = false;
        break;
    case DragHover::Drop:
        // The files follow as drop events; the position stays for them.
        dragAccepting_ = false;
        drop.dragOver = false;
        break;
    }
}

} // namespace platform
