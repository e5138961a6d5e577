/*
 * Speaks both sides of the X selection protocol over a private connection: it answers other
 * clients' requests for a file list and fetches what another owner offers. open() has to succeed
 * before any request is made, since the requests use the connection and window unchecked. A fetch
 * goes through requestAndWait and then readProperty, while waitFor does the blocking by polling
 * the socket up to a deadline. Property changes on the window serve both to read the server's
 * clock and to receive long contents in pieces. The list of own connections, shared by all objects
 * under a mutex, decides which X errors are swallowed.
 */
#include "platform/x11_selection.h"

#include "platform/log.h"

#include <X11/Xatom.h>
#include <algorithm>
#include <mutex>
#include <poll.h>

namespace platform {

namespace {

// The process-wide X error handler sees the errors of every connection. Ours
// are ignored; the others go on to the handler that was there before.
// Never destroyed: the clipboard thread closes its connection while static
// objects are being torn down at exit.
std::mutex& TrapMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::vector<Display*>& OwnDisplays() {
    static std::vector<Display*>* list = new std::vector<Display*>;
    return *list;
}
XErrorHandler g_previousHandler = nullptr;

// The lock covers only the lookup and is released before the previous handler runs, so foreign
// code is never called with the mutex held.
int OwnErrorHandler(Display* display, XErrorEvent* error) {
    {
        std::lock_guard<std::mutex> lock(TrapMutex());
        const auto& own = OwnDisplays();
        if (std::find(own.begin(), own.end(), display) != own.end()) return 0;
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

// The handler goes in once per process: installing it again would record OwnErrorHandler as its
// own predecessor, and a foreign error would then recurse without end.
void TrapErrorsOf(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousHandler = XSetErrorHandler(OwnErrorHandler); });
    std::lock_guard<std::mutex> lock(TrapMutex());
    OwnDisplays().push_back(display);
}

void ReleaseErrorsOf(Display* display) {
    std::lock_guard<std::mutex> lock(TrapMutex());
    auto& own = OwnDisplays();
    own.erase(std::remove(own.begin(), own.end(), display), own.end());
}

// arg points to the caller's std::function, which must outlive the call. Xlib runs this in the
// middle of its queue search, where calling Xlib again is not allowed, so the callers look up
// atoms before they build the function.
Bool MatchEvent(Display*, XEvent* event, XPointer arg) {
    return (*reinterpret_cast<const std::function<bool(const XEvent&)>*>(arg))(*event) ? True : False;
}

} // namespace

X11Selection::~X11Selection() {
    if (!display_) return;
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    // Delisted only after the close: XCloseDisplay syncs with the server and can still deliver
    // errors of earlier requests, which must find the display in the list.
    ReleaseErrorsOf(display_);
}

bool X11Selection::open() {
    if (display_) return true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    TrapErrorsOf(display_);
    XSetWindowAttributes attributes{};
    // Without this mask the server would send no PropertyNotify, and both serverTime and the
    // transfer in pieces would run into their timeouts.
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
    return window_ != 0;
}

Atom X11Selection::atom(const char* name) const {
    return XInternAtom(display_, name, False);
}

// The queue is searched before the clock is read, so an event that is already there is found even
// when the deadline has passed.
bool X11Selection::waitFor(const std::function<bool(const XEvent&)>& match, XEvent& event,
                           std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        XPending(display_); // flushes our requests and reads what has arrived
        if (XCheckIfEvent(display_, &event, MatchEvent,
                          reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&match))))
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // The cast above drops fractions, so 0.4 ms left becomes 0; the added 1 makes poll sleep
        // instead of spinning until the deadline. The cap of 50 ms has the queue looked at again
        // regularly.
        poll(&fd, 1, static_cast<int>(std::min<long long>(left + 1, 50)));
    }
}

Time X11Selection::serverTime() {
    const Atom stamp = atom("ULVO_TIMESTAMP");
    // Appending nothing leaves the property's contents as they are, yet the server still reports a
    // change stamped with its time.
    XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const Window self = window_;
    if (!waitFor(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == self && e.xproperty.atom == stamp;
            },
            event, std::chrono::steady_clock::now() + std::chrono::seconds(1)))
        return CurrentTime;
    return event.xproperty.time;
}

void X11Selection::answer(const XSelectionRequestEvent& request, const std::string* uriList,
                          const std::string* gnomeList, Time ownedSince) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None means refused. Only a branch that has stored its data replaces it, so unknown targets,
    // null lists and oversized lists all end as a refusal, and the requestor still gets its reply.
    reply.property = None;
    // Clients of the oldest protocol name no property: the target stands in.
    const Atom property = request.property != None ? request.property : request.target;
    const Atom uriAtom = atom("text/uri-list");
    const Atom gnomeAtom = atom("x-special/gnome-copied-files");
    const long maxRequest =
        XExtendedMaxRequestSize(display_) ? XExtendedMaxRequestSize(display_) : XMaxRequestSize(display_);
    // The limit counts units of 4 bytes, and 1024 bytes are kept back for the request's own
    // header. A limit of 65535 units leaves 262140 - 1024 = 261116 bytes for the list.
    const size_t maxBytes = static_cast<size_t>(maxRequest) * 4 - 1024;
    if (uriList && gnomeList) {
        if (request.target == atom("TARGETS")) {
            const Atom offered[] = {atom("TARGETS"), atom("TIMESTAMP"), uriAtom, gnomeAtom};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 4);
            reply.property = property;
        } else if (request.target == atom("TIMESTAMP")) {
            // Xlib takes format 32 data as an array of longs, even where a long has 64 bits, hence
            // the widening to long.
            const long when = static_cast<long>(ownedSince);
            XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&when), 1);
            reply.property = property;
        } else if (request.target == uriAtom || request.target == gnomeAtom) {
            const std::string& list = request.target == uriAtom ? *uriList : *gnomeList;
            if (list.size() <= maxBytes) {
                XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                reply.property = property;
            } else {
                Log("schranka: seznam souboru (%zu B) je vetsi, nez displej prenese najednou", list.size());
            }
        }
    }
    // Sent after the property is written on the same connection, so the requestor finds the data
    // in place when the notice arrives.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
}

bool X11Selection::requestAndWait(Atom selection, Atom target, int timeoutMs, XEvent& notify) {
    const Atom property = atom("ULVO_SELECTION");
    // Clears what an earlier transfer may have left, so that old contents cannot be taken for this
    // answer.
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, selection, target, property, window_, CurrentTime);
    const Window self = window_;
    if (!waitFor(
            [&](const XEvent& e) {
                // Selection and target are compared as well, so a late answer to an earlier
                // request for another target is not mistaken for this one.
                return e.type == SelectionNotify && e.xselection.requestor == self &&
                       e.xselection.selection == selection && e.xselection.target == target;
            },
            notify, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)))
        return false;
    return notify.xselection.property != None;
}

// Collects the whole property in chunks of up to 65536 four-byte units (256 KiB). False when the
// property does not exist; an existing but empty one gives true with no bytes, which convert
// relies on to see the end of a transfer.
bool X11Selection::readProperty(Atom property, std::string& bytes, Atom& type, int& format, bool remove) {
    bytes.clear();
    type = None;
    format = 0;
    long offset = 0;
    for (;;) {
        Atom gotType = None;
        int gotFormat = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, property, offset, 1 << 16, False, AnyPropertyType, &gotType,
                               &gotFormat, &items, &after, &data) != Success)
            return false;
        type = gotType;
        format = gotFormat;
        // Items of format 32 arrive as longs, whatever their size on the wire.
        const size_t itemSize = gotFormat == 32 ? sizeof(long) : static_cast<size_t>(gotFormat / 8);
        if (data && items > 0) bytes.append(reinterpret_cast<const char*>(data), items * itemSize);
        if (data) XFree(data);
        if (gotType == None) return false;
        if (after == 0) break;
        // The offset counts 4-byte units on the wire, not bytes in memory: 262144 items of format
        // 8 advance it by 262144 * 1 / 4 = 65536.
        offset += static_cast<long>(items * (gotFormat / 8) / 4);
    }
    // Deleted only once everything is read; during a transfer in pieces this deletion asks the
    // owner for the next one.
    if (remove) XDeleteProperty(display_, window_, property);
    return true;
}

bool X11Selection::targets(Atom selection, std::vector<Atom>& out, int timeoutMs) {
    out.clear();
    XEvent notify;
    if (!requestAndWait(selection, atom("TARGETS"), timeoutMs, notify)) return false;
    std::string bytes;
    Atom type = None;
    int format = 0;
    if (!readProperty(notify.xselection.property, bytes, type, format, true) || format != 32) return false;
    // readProperty stored each atom as a full long, so with 8-byte longs 32 bytes hold 4 atoms.
    const size_t count = bytes.size() / sizeof(long);
    for (size_t i = 0; i < count; ++i) {
        long value = 0;
        std::copy_n(bytes.data() + i * sizeof(long), sizeof(long), reinterpret_cast<char*>(&value));
        out.push_back(static_cast<Atom>(value));
    }
    return true;
}

// The timeout applies to the first answer and then to each piece anew, so a long transfer may take
// longer in total. If a later piece fails, out keeps the pieces received so far.
bool X11Selection::convert(Atom selection, Atom target, std::string& out, int timeoutMs) {
    out.clear();
    XEvent notify;
    if (!requestAndWait(selection, target, timeoutMs, notify)) return false;
    const Atom property = notify.xselection.property;
    std::string bytes;
    Atom type = None;
    int format = 0;
    // Not removed yet: for an INCR answer the deletion starts the transfer, and the old notices
    // have to be dropped before that.
    if (!readProperty(property, bytes, type, format, false)) return false;
    if (type != atom("INCR")) {
        XDeleteProperty(display_, window_, property);
        out = std::move(bytes);
        return true;
    }
    // The contents come in pieces. Drop the notice of the announcement itself,
    // then delete it: that asks the owner for the first piece.
    const Window self = window_;
    // Deleting the property raises a PropertyNotify too; the test for PropertyNewValue keeps our
    // own deletions from passing as pieces.
    const std::function<bool(const XEvent&)> isPiece = [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == self && e.xproperty.atom == property &&
               e.xproperty.state == PropertyNewValue;
    };
    // The round trip brings every notice the server has sent so far into the queue, so the loop
    // below can find the announcement's.
    XSync(display_, False);
    XEvent stale;
    while (XCheckIfEvent(display_, &stale, MatchEvent,
                         reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&isPiece))))
        ;
    XDeleteProperty(display_, window_, property);
    XFlush(display_);
    for (;;) {
        XEvent event;
        if (!waitFor(isPiece, event, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)))
            return false;
        if (!readProperty(property, bytes, type, format, true)) return false;
        // A piece of length zero is the owner's mark for the end; reading it has already deleted
        // the property.
        if (bytes.empty()) return true;
        out += bytes;
    }
}

} // namespace platform
