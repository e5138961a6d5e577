/*
 * Turns file paths into the two clipboard text formats and back, and carries them to other
 * programs over X11. The builders and parsers share one pair of helpers that encode and decode a
 * single URI, so both formats escape names alike. Copying hands the finished texts to a background
 * thread, which takes the selection and answers requests; the caller and that thread meet through
 * a mutex, a condition variable and an eventfd. Reading the clipboard and dragging out each open a
 * connection for that one call and run to the end on the caller's thread. A drag takes its own
 * selection first, then follows the pointer, and serves the data itself until the target reports
 * that it has finished.
 */
#include "platform/file_transfer.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/text_convert.h"
#include "platform/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Answers 0 to 15, or -1 for a character that is no hex digit; callers test for the -1 before they
// combine two digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsThisHost(const std::string& host) {
    if (host.empty() || host == "localhost" || host == "127.0.0.1") return true;
    // The buffer is zero-filled and gethostname gets one byte less than its size, so the name
    // stays terminated even when it fills the rest.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    return host == name;
}

// Splits at LF and drops one CR before it, so "a\r\nb\n" gives "a" and "b". A final line end adds
// no empty line, while blank lines in the middle are kept for the caller to skip.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Without a last LF, end is the text size, so start lands one past it and the loop ends.
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string FileUriFromPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char c : path) {
        // The byte must be unsigned before the shift: 0xC3 gives indexes 12 and 3, hence "%C3",
        // while a negative char would index in front of kHex.
        const unsigned char u = static_cast<unsigned char>(c);
        if (IsUnreserved(u) || c == '/') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[u >> 4];
            uri += kHex[u & 15];
        }
    }
    return uri;
}

// Works in a fixed order: scheme, host, cut at a query or fragment, then decoding. Since the cut
// comes before the decoding, a name holding '?' survives as "%3F", whereas a bare '?' ends the
// path.
std::string PathFromFileUri(const std::string& uri) {
    if (!platform::StartsWithAsciiNoCase(uri, "file:")) return {};
    std::string rest = uri.substr(5);
    if (rest.rfind("//", 0) == 0) {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return {};
        if (!IsThisHost(rest.substr(2, slash - 2))) return {};
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') return {};
    // A query or fragment is not part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // A '%' without two hex digits after it is kept as an ordinary character, so "/50%" stays
        // "/50%" instead of failing the whole URI.
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            const char decoded = static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            // A zero byte would end the path early in calls that take C strings, so the file
            // opened would differ from the one named.
            if (decoded == '\0') return {};
            path += decoded;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

std::string BuildUriList(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        list += FileUriFromPath(path);
        list += "\r\n";
    }
    return list;
}

std::vector<std::string> ParseUriList(const std::string& text) {
    std::vector<std::string> paths;
    for (std::string& line : SplitLines(text)) {
        const std::string trimmed = platform::Trim(line, " \t");
        if (trimmed.empty() || trimmed[0] == '#') continue;
        std::string path = PathFromFileUri(trimmed);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

std::string BuildGnomeCopiedFiles(const std::vector<std::string>& paths) {
    std::string list = "copy";
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        list += '\n';
        list += FileUriFromPath(path);
    }
    return list;
}

// Skips the first line without looking at it, so "cut" and "copy" lists give the same paths. The
// remainder is parsed as a URI list; a text with no LF has no files.
std::vector<std::string> ParseGnomeCopiedFiles(const std::string& text) {
    const size_t end = text.find('\n');
    if (end == std::string::npos) return {};
    return ParseUriList(text.substr(end + 1));
}

std::vector<std::string> ExistingPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> existing;
    for (const std::string& path : paths) {
        struct stat info {};
        // stat follows links, so a link whose target is gone counts as missing.
        if (!path.empty() && ::stat(path.c_str(), &info) == 0) existing.push_back(path);
    }
    return existing;
}

// ---------------------------------------------------------------------------
// The clipboard: one thread with its own connection owns CLIPBOARD and
// answers every request for the list until another program takes it.

namespace {

// The caller's side is offer(); the thread's side is run(). The thread starts with the first offer
// and then keeps its connection until the destructor stops it. Its X connection is a local of
// run(), so no other thread touches it.
class ClipboardServer {
public:
    static ClipboardServer& Instance() {
        static ClipboardServer server;
        return server;
    }

    ~ClipboardServer() { stop(); }

    // Leaves both texts under the mutex, wakes the thread and waits until its serial is reported
    // done. False after the timeout means that no answer came in time; the offer is not withdrawn.
    bool offer(std::string uriList, std::string gnomeList) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!startLocked(lock)) return false;
        pendingUriList_ = std::move(uriList);
        pendingGnomeList_ = std::move(gnomeList);
        const uint64_t serial = ++offerSerial_;
        wake();
        // The thread answers within a round trip to the display server.
        if (!answered_.wait_for(lock, std::chrono::seconds(3), [&] { return doneSerial_ >= serial || !running_; }))
            return false;
        return doneSerial_ >= serial && offerResult_;
    }

private:
    ClipboardServer() = default;

    // Needs the mutex held through the given lock. The wait at the end releases it, which lets the
    // new thread enter its first locked section and report whether the display opened.
    bool startLocked(std::unique_lock<std::mutex>& lock) {
        if (running_) return true;
        // Joining with the mutex held cannot deadlock, because run() does not lock it again once
        // it has cleared running_. Keep that order when changing run().
        if (thread_.joinable()) thread_.join(); // an earlier start that found no display
        if (wakeFd_ >= 0) close(wakeFd_);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) return false;
        started_ = false;
        // Set before the thread exists, so that a failed open, which clears it, has the last word.
        running_ = true;
        thread_ = std::thread([this] { run(); });
        answered_.wait(lock, [&] { return started_ || !running_; });
        return running_;
    }

    // The lock must be released before the join, since run() takes the mutex to see stopping_ and
    // again on its way out. The descriptor is closed after the join because the thread polls it
    // until then.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake();
        }
        if (thread_.joinable()) thread_.join();
        if (wakeFd_ >= 0) close(wakeFd_);
        wakeFd_ = -1;
    }

    // An eventfd keeps its count, so a wake sent before the thread reaches poll() is not lost, and
    // several wakes in a row are cleared by one read.
    void wake() {
        if (wakeFd_ < 0) return;
        const uint64_t one = 1;
        ssize_t written = write(wakeFd_, &one, sizeof one);
        (void)written;
    }

    void run() {
        X11Selection x;
        const bool opened = x.open();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
            if (!opened) running_ = false;
        }
        answered_.notify_all();
        if (!opened) {
            Log("schranka: displej nejde otevrit - soubory nejdou dat do schranky");
            return;
        }
        const Atom clipboard = x.atom("CLIPBOARD");
        Time ownedSince = CurrentTime;
        bool owner = false;
        std::string uriList, gnomeList;
        for (;;) {
            bool haveOffer = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) break;
                if (offerSerial_ != doneSerial_) {
                    uriList = std::move(pendingUriList_);
                    gnomeList = std::move(pendingGnomeList_);
                    haveOffer = true;
                }
            }
            if (haveOffer) {
                // A real server time instead of CurrentTime gives the ownership a definite start,
                // which is also passed along with each answer.
                ownedSince = x.serverTime();
                XSetSelectionOwner(x.display(), clipboard, x.window(), ownedSince);
                // XSetSelectionOwner does not report a refusal, so the owner is read back.
                owner = XGetSelectionOwner(x.display(), clipboard) == x.window();
                if (!owner) Log("schranka: schranku se nepodarilo prevzit");
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    offerResult_ = owner;
                    doneSerial_ = offerSerial_;
                }
                answered_.notify_all();
            }
            // The queue must be empty before poll(): events that Xlib has already read from the
            // socket no longer make it readable, and a request among them would wait for the
            // timeout.
            while (XPending(x.display())) {
                XEvent event;
                XNextEvent(x.display(), &event);
                if (event.type == SelectionRequest && event.xselectionrequest.selection == clipboard) {
                    x.answer(event.xselectionrequest, owner ? &uriList : nullptr, owner ? &gnomeList : nullptr,
                             ownedSince);
                } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard &&
                           XGetSelectionOwner(x.display(), clipboard) != x.window()) {
                    // Another program holds the clipboard now; our list is gone.
                    // (A notice that predates our newest copy changes nothing.)
                    owner = false;
                    uriList.clear();
                    gnomeList.clear();
                }
            }
            pollfd fds[2] = {{ConnectionNumber(x.display()), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            poll(fds, 2, 1000);
            if (fds[1].revents & POLLIN) {
                // Reading resets the count to zero; otherwise the descriptor would stay readable
                // and poll() would return at once on each pass.
                uint64_t count = 0;
                ssize_t got = read(wakeFd_, &count, sizeof count);
                (void)got;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }

    // Guards the flags, serials, result and pending texts below. The lists being served are locals
    // of run() and need no lock.
    std::mutex mutex_;
    std::condition_variable answered_;
    std::thread thread_;
    int wakeFd_ = -1;
    // started_ means that the attempt to open the display is over, whatever came of it; running_
    // tells whether the thread is serving. stopping_ is never cleared again.
    bool running_ = false, started_ = false, stopping_ = false;
    // The first offer raises offerSerial_ to 1; the thread sees 1 against 0, takes the texts and
    // sets doneSerial_ to 1, which releases the waiting caller.
    uint64_t offerSerial_ = 0, doneSerial_ = 0;
    bool offerResult_ = false;
    std::string pendingUriList_, pendingGnomeList_;
};

} // namespace

bool CopyFilesToClipboard(const std::vector<std::string>& utf8Paths) {
    const std::vector<std::string> files = ExistingPaths(utf8Paths);
    if (files.empty()) return false;
    return ClipboardServer::Instance().offer(BuildUriList(files), BuildGnomeCopiedFiles(files));
}

// Asks the owner over a fresh connection, so files copied by this program come back the same way,
// answered by the clipboard thread.
std::vector<std::string> ReadClipboardFiles() {
    X11Selection x;
    if (!x.open()) return {};
    const Atom clipboard = x.atom("CLIPBOARD");
    if (XGetSelectionOwner(x.display(), clipboard) == None) return {};
    const Atom uriList = x.atom("text/uri-list");
    const Atom gnome = x.atom("x-special/gnome-copied-files");
    std::vector<Atom> offered;
    const bool knowTargets = x.targets(clipboard, offered);
    // When the owner gives no list of its formats, both are tried instead of giving up.
    auto has = [&](Atom a) { return !knowTargets || std::find(offered.begin(), offered.end(), a) != offered.end(); };
    std::string data;
    if (has(uriList) && x.convert(clipboard, uriList, data)) return ParseUriList(data);
    if (has(gnome) && x.convert(clipboard, gnome, data)) return ParseGnomeCopiedFiles(data);
    return {};
}

// ---------------------------------------------------------------------------
// Dragging out: the source side of the desktop's drag-and-drop protocol
// (XDND), driven by polling the pointer. The windows keep their own pointer
// grab from the button press, so nothing else sees the pointer meanwhile.

namespace {

constexpr long kXdndVersion = 5;

struct XdndAtoms {
    Atom aware, proxy, selection, enter, position, status, leave, drop, finished, actionCopy, uriList, pid;
    explicit XdndAtoms(const X11Selection& x)
        : aware(x.atom("XdndAware")), proxy(x.atom("XdndProxy")), selection(x.atom("XdndSelection")),
          enter(x.atom("XdndEnter")), position(x.atom("XdndPosition")), status(x.atom("XdndStatus")),
          leave(x.atom("XdndLeave")), drop(x.atom("XdndDrop")), finished(x.atom("XdndFinished")),
          actionCopy(x.atom("XdndActionCopy")), uriList(x.atom("text/uri-list")), pid(x.atom("_NET_WM_PID")) {}
};

// Reads one 32-bit item and checks its type, format and count. Xlib hands format 32 data over as C
// longs, even where a long has 64 bits, hence the cast. On failure value keeps what it had.
bool ReadCardinal(Display* d, Window w, Atom property, Atom type, long& value) {
    Atom gotType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok =
        XGetWindowProperty(d, w, property, 0, 1, False, type, &gotType, &format, &items, &after, &data) == Success &&
        gotType == type && format == 32 && items == 1 && data;
    if (ok) value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return ok;
}

// A drop target under the root point: the first window on the way down the
// stack that declares itself aware. Windows of this process are skipped (they
// cannot answer while the drag runs on their thread).
struct DropTarget {
    Window window = None; // the window the messages are about
    Window sendTo = None; // where they go (its proxy, when it names one)
    long version = 0;
};

// Starts at the root and steps into the child under the point until a window declares itself
// aware. Window manager frames usually do not, so the walk passes through them to the program's
// window. No aware window gives a target of None; the depth limit bounds the loop.
DropTarget FindDropTarget(Display* d, const XdndAtoms& a, int rootX, int rootY) {
    DropTarget found;
    const Window root = DefaultRootWindow(d);
    Window current = root;
    for (int depth = 0; depth < 64; ++depth) {
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, root, current, rootX, rootY, &x, &y, &child) || child == None) break;
        current = child;
        long version = 0;
        if (!ReadCardinal(d, current, a.aware, XA_ATOM, version)) continue;
        long pid = 0;
        if (ReadCardinal(d, current, a.pid, XA_CARDINAL, pid) && pid == static_cast<long>(getpid())) return {};
        found.window = current;
        found.sendTo = current;
        // Both sides speak the lower version: a target announcing 4 gets 4, one announcing 7 gets
        // 5.
        found.version = std::min(version, kXdndVersion);
        long proxy = 0;
        if (ReadCardinal(d, current, a.proxy, XA_WINDOW, proxy) && proxy != 0) {
            long proxySelf = 0;
            // A proxy counts when its own property names itself. This rules out a leftover
            // property pointing to a window that is gone or whose id has been reused.
            if (ReadCardinal(d, static_cast<Window>(proxy), a.proxy, XA_WINDOW, proxySelf) && proxySelf == proxy)
                found.sendTo = static_cast<Window>(proxy);
        }
        return found;
    }
    return found;
}

void SendXdnd(Display* d, const DropTarget& target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = d;
    // The message names the real target even when it is sent to the proxy, so the proxy knows
    // which window is meant.
    event.xclient.window = target.window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(d, target.sendTo, False, NoEventMask, &event);
    XFlush(d);
}

// Reads the key state directly, since the drag's own connection receives no key events. The map
// has one bit per key code: code 9 would be bit 1 of byte 1.
bool EscapeHeld(Display* d) {
    static KeyCode escape = 0;
    if (!escape) escape = XKeysymToKeycode(d, XK_Escape);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    return escape && (keys[escape / 8] & (1 << (escape % 8)));
}

} // namespace

// Three stages: follow the pointer until release or cancel, settle the target's answer for the
// last position, then drop and serve the data until the target finishes. Each stage after the
// first has a deadline, so a silent target cannot block the caller for good.
void DragFilesOut(const std::vector<std::string>& utf8Paths) {
    const std::vector<std::string> files = ExistingPaths(utf8Paths);
    if (files.empty()) return;
    const std::string uriList = BuildUriList(files);
    X11Selection x;
    if (!x.open()) return;
    Display* d = x.display();
    const XdndAtoms a(x);
    const Window source = x.window();
    const Time since = x.serverTime();
    XSetSelectionOwner(d, a.selection, source, since);
    if (XGetSelectionOwner(d, a.selection) != source) {
        Log("tazeni ven: vyber pro tazeni se nepodarilo prevzit");
        return;
    }

    DropTarget target;
    // accepted is the target's latest answer, awaitingStatus means a position is still unanswered,
    // and positionDirty means the pointer has moved since the last one sent. All belong to the
    // current target and start over when it changes.
    bool accepted = false, awaitingStatus = false, positionDirty = false;
    int lastX = INT_MIN, lastY = INT_MIN;
    enum class End { Drop, Cancel } end = End::Cancel;

    // Answers requests for the data and takes the target's status replies.
    auto serve = [&](XEvent& event) {
        if (event.type == SelectionRequest && event.xselectionrequest.selection == a.selection) {
            x.answer(event.xselectionrequest, &uriList, &uriList, since);
        } else if (event.type == ClientMessage && event.xclient.message_type == a.status &&
                   static_cast<Window>(event.xclient.data.l[0]) == target.window) {
            accepted = (event.xclient.data.l[1] & 1) != 0;
            awaitingStatus = false;
        }
    };
    auto drain = [&] {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            serve(event);
        }
    };

    for (;;) {
        drain();
        Window rootReturn = None, childReturn = None;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(d, DefaultRootWindow(d), &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask))
            break;
        if (EscapeHeld(d)) break;

        const DropTarget under = FindDropTarget(d, a, rootX, rootY);
        if (under.window != target.window) {
            if (target.window != None) SendXdnd(d, target, a.leave, static_cast<long>(source), 0, 0, 0, 0);
            target = under;
            accepted = false;
            awaitingStatus = false;
            if (target.window != None) {
                // The version goes into the top byte: 5 << 24 is 0x05000000. The low bit stays
                // clear, which tells the target that its types are listed in the message itself,
                // here just one.
                SendXdnd(d, target, a.enter, static_cast<long>(source), target.version << 24,
                         static_cast<long>(a.uriList), 0, 0);
                positionDirty = true;
            }
        }
        if (rootX != lastX || rootY != lastY) positionDirty = true;
        lastX = rootX;
        lastY = rootY;
        // One position at a time: the next one waits for the target's status.
        if (target.window != None && positionDirty && !awaitingStatus) {
            // Both coordinates share one value, x in the upper half: 300 and 200 give 300 * 65536
            // + 200 = 19661000.
            SendXdnd(d, target, a.position, static_cast<long>(source), 0, (static_cast<long>(rootX) << 16) | rootY,
                     static_cast<long>(since), static_cast<long>(a.actionCopy));
            awaitingStatus = true;
            positionDirty = false;
        }

        // Tested after the target and position are updated, so the place of release is the one
        // that counts.
        if (!(mask & Button1Mask)) {
            end = End::Drop;
            break;
        }
        // A right button pressed while the left one is still held cancels.
        if (mask & Button3Mask) break;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // Waits at most 10 ms, less when an event arrives; this sets the pace of the pointer
        // polling.
        poll(&fd, 1, 10);
    }

    if (target.window == None) return;
    if (end == End::Drop) {
        // The target decides on the last position it has seen.
        XEvent event;
        const auto statusDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // If the button is released at (20,20) while (10,10) is still unanswered, the first reply
        // clears awaitingStatus, the next pass sends (20,20), and the loop ends with the reply to
        // that.
        while ((awaitingStatus || positionDirty) && std::chrono::steady_clock::now() < statusDeadline) {
            if (!awaitingStatus) {
                SendXdnd(d, target, a.position, static_cast<long>(source), 0, (static_cast<long>(lastX) << 16) | lastY,
                         static_cast<long>(since), static_cast<long>(a.actionCopy));
                awaitingStatus = true;
                positionDirty = false;
            }
            if (x.waitFor([](const XEvent&) { return true; }, event, statusDeadline)) serve(event);
        }
    }
    // A target that has been entered must get either a leave or a drop, or it would go on showing
    // the drag. No answer in time counts as a refusal.
    if (end != End::Drop || !accepted || awaitingStatus) {
        SendXdnd(d, target, a.leave, static_cast<long>(source), 0, 0, 0, 0);
        return;
    }
    SendXdnd(d, target, a.drop, static_cast<long>(source), 0, static_cast<long>(since), 0, 0);
    // The target fetches the list and says when it is done; a target that
    // never answers does not hold the player for more than a few seconds.
    const auto finishDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const Window targetWindow = target.window;
    for (;;) {
        XEvent event;
        if (!x.waitFor([](const XEvent&) { return true; }, event, finishDeadline)) {
            Log("tazeni ven: cil pusteni neodpovedel");
            return;
        }
        if (event.type == ClientMessage && event.xclient.message_type == a.finished &&
            static_cast<Window>(event.xclient.data.l[0]) == targetWindow)
            return;
        // Targets usually ask for the data only after the drop, so requests must still be answered
        // here; returning earlier would leave them without the list.
        serve(event);
    }
}

} // namespace platform
