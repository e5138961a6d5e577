#include "platform/typed_keys.h"

#include "platform/text_convert.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The legacy symbols with a character of their own: symbol, Unicode code point (sorted by symbol).
constexpr std::pair<uint32_t, uint32_t> kLegacySymbols[] = {
    {0x1a1, 0x104},  {0x1a2, 0x2d8},  {0x1a3, 0x141},  {0x1a5, 0x13d},  {0x1a6, 0x15a}, {0x1a9, 0x160}, {0x1aa, 0x15e},
    {0x1ab, 0x164},  {0x1ac, 0x179},  {0x1ae, 0x17d},  {0x1af, 0x17b},  {0x1b1, 0x105}, {0x1b2, 0x2db}, {0x1b3, 0x142},
    {0x1b5, 0x13e},  {0x1b6, 0x15b},  {0x1b7, 0x2c7},  {0x1b9, 0x161},  {0x1ba, 0x15f}, {0x1bb, 0x165}, {0x1bc, 0x17a},
    {0x1bd, 0x2dd},  {0x1be, 0x17e},  {0x1bf, 0x17c},  {0x1c0, 0x154},  {0x1c3, 0x102}, {0x1c5, 0x139}, {0x1c6, 0x106},
    {0x1c8, 0x10c},  {0x1ca, 0x118},  {0x1cc, 0x11a},  {0x1cf, 0x10e},  {0x1d0, 0x110}, {0x1d1, 0x143}, {0x1d2, 0x147},
    {0x1d5, 0x150},  {0x1d8, 0x158},  {0x1d9, 0x16e},  {0x1db, 0x170},  {0x1de, 0x162}, {0x1e0, 0x155}, {0x1e3, 0x103},
    {0x1e5, 0x13a},  {0x1e6, 0x107},  {0x1e8, 0x10d},  {0x1ea, 0x119},  {0x1ec, 0x11b}, {0x1ef, 0x10f}, {0x1f0, 0x111},
    {0x1f1, 0x144},  {0x1f2, 0x148},  {0x1f5, 0x151},  {0x1f8, 0x159},  {0x1f9, 0x16f}, {0x1fb, 0x171}, {0x1fe, 0x163},
    {0x1ff, 0x2d9},  {0x2a1, 0x126},  {0x2a6, 0x124},  {0x2a9, 0x130},  {0x2ab, 0x11e}, {0x2ac, 0x134}, {0x2b1, 0x127},
    {0x2b6, 0x125},  {0x2b9, 0x131},  {0x2bb, 0x11f},  {0x2bc, 0x135},  {0x2c5, 0x10a}, {0x2c6, 0x108}, {0x2d5, 0x120},
    {0x2d8, 0x11c},  {0x2dd, 0x16c},  {0x2de, 0x15c},  {0x2e5, 0x10b},  {0x2e6, 0x109}, {0x2f5, 0x121}, {0x2f8, 0x11d},
    {0x2fd, 0x16d},  {0x2fe, 0x15d},  {0x3a2, 0x138},  {0x3a3, 0x156},  {0x3a5, 0x128}, {0x3a6, 0x13b}, {0x3aa, 0x112},
    {0x3ab, 0x122},  {0x3ac, 0x166},  {0x3b3, 0x157},  {0x3b5, 0x129},  {0x3b6, 0x13c}, {0x3ba, 0x113}, {0x3bb, 0x123},
    {0x3bc, 0x167},  {0x3bd, 0x14a},  {0x3bf, 0x14b},  {0x3c0, 0x100},  {0x3c7, 0x12e}, {0x3cc, 0x116}, {0x3cf, 0x12a},
    {0x3d1, 0x145},  {0x3d2, 0x14c},  {0x3d3, 0x136},  {0x3d9, 0x172},  {0x3dd, 0x168}, {0x3de, 0x16a}, {0x3e0, 0x101},
    {0x3e7, 0x12f},  {0x3ec, 0x117},  {0x3ef, 0x12b},  {0x3f1, 0x146},  {0x3f2, 0x14d}, {0x3f3, 0x137}, {0x3f9, 0x173},
    {0x3fd, 0x169},  {0x3fe, 0x16b},  {0x6a1, 0x452},  {0x6a2, 0x453},  {0x6a3, 0x451}, {0x6a4, 0x454}, {0x6a5, 0x455},
    {0x6a6, 0x456},  {0x6a7, 0x457},  {0x6a8, 0x458},  {0x6a9, 0x459},  {0x6aa, 0x45a}, {0x6ab, 0x45b}, {0x6ac, 0x45c},
    {0x6ad, 0x491},  {0x6ae, 0x45e},  {0x6af, 0x45f},  {0x6b0, 0x2116}, {0x6b1, 0x402}, {0x6b2, 0x403}, {0x6b3, 0x401},
    {0x6b4, 0x404},  {0x6b5, 0x405},  {0x6b6, 0x406},  {0x6b7, 0x407},  {0x6b8, 0x408}, {0x6b9, 0x409}, {0x6ba, 0x40a},
    {0x6bb, 0x40b},  {0x6bc, 0x40c},  {0x6bd, 0x490},  {0x6be, 0x40e},  {0x6bf, 0x40f}, {0x6c0, 0x44e}, {0x6c1, 0x430},
    {0x6c2, 0x431},  {0x6c3, 0x446},  {0x6c4, 0x434},  {0x6c5, 0x435},  {0x6c6, 0x444}, {0x6c7, 0x433}, {0x6c8, 0x445},
    {0x6c9, 0x438},  {0x6ca, 0x439},  {0x6cb, 0x43a},  {0x6cc, 0x43b},  {0x6cd, 0x43c}, {0x6ce, 0x43d}, {0x6cf, 0x43e},
    {0x6d0, 0x43f},  {0x6d1, 0x44f},  {0x6d2, 0x440},  {0x6d3, 0x441},  {0x6d4, 0x442}, {0x6d5, 0x443}, {0x6d6, 0x436},
    {0x6d7, 0x432},  {0x6d8, 0x44c},  {0x6d9, 0x44b},  {0x6da, 0x437},  {0x6db, 0x448}, {0x6dc, 0x44d}, {0x6dd, 0x449},
    {0x6de, 0x447},  {0x6df, 0x44a},  {0x6e0, 0x42e},  {0x6e1, 0x410},  {0x6e2, 0x411}, {0x6e3, 0x426}, {0x6e4, 0x414},
    {0x6e5, 0x415},  {0x6e6, 0x424},  {0x6e7, 0x413},  {0x6e8, 0x425},  {0x6e9, 0x418}, {0x6ea, 0x419}, {0x6eb, 0x41a},
    {0x6ec, 0x41b},  {0x6ed, 0x41c},  {0x6ee, 0x41d},  {0x6ef, 0x41e},  {0x6f0, 0x41f}, {0x6f1, 0x42f}, {0x6f2, 0x420},
    {0x6f3, 0x421},  {0x6f4, 0x422},  {0x6f5, 0x423},  {0x6f6, 0x416},  {0x6f7, 0x412}, {0x6f8, 0x42c}, {0x6f9, 0x42b},
    {0x6fa, 0x417},  {0x6fb, 0x428},  {0x6fc, 0x42d},  {0x6fd, 0x429},  {0x6fe, 0x427}, {0x6ff, 0x42a}, {0x7a1, 0x386},
    {0x7a2, 0x388},  {0x7a3, 0x389},  {0x7a4, 0x38a},  {0x7a5, 0x3aa},  {0x7a7, 0x38c}, {0x7a8, 0x38e}, {0x7a9, 0x3ab},
    {0x7ab, 0x38f},  {0x7ae, 0x385},  {0x7af, 0x2015}, {0x7b1, 0x3ac},  {0x7b2, 0x3ad}, {0x7b3, 0x3ae}, {0x7b4, 0x3af},
    {0x7b5, 0x3ca},  {0x7b6, 0x390},  {0x7b7, 0x3cc},  {0x7b8, 0x3cd},  {0x7b9, 0x3cb}, {0x7ba, 0x3b0}, {0x7bb, 0x3ce},
    {0x7c1, 0x391},  {0x7c2, 0x392},  {0x7c3, 0x393},  {0x7c4, 0x394},  {0x7c5, 0x395}, {0x7c6, 0x396}, {0x7c7, 0x397},
    {0x7c8, 0x398},  {0x7c9, 0x399},  {0x7ca, 0x39a},  {0x7cb, 0x39b},  {0x7cc, 0x39c}, {0x7cd, 0x39d}, {0x7ce, 0x39e},
    {0x7cf, 0x39f},  {0x7d0, 0x3a0},  {0x7d1, 0x3a1},  {0x7d2, 0x3a3},  {0x7d4, 0x3a4}, {0x7d5, 0x3a5}, {0x7d6, 0x3a6},
    {0x7d7, 0x3a7},  {0x7d8, 0x3a8},  {0x7d9, 0x3a9},  {0x7e1, 0x3b1},  {0x7e2, 0x3b2}, {0x7e3, 0x3b3}, {0x7e4, 0x3b4},
    {0x7e5, 0x3b5},  {0x7e6, 0x3b6},  {0x7e7, 0x3b7},  {0x7e8, 0x3b8},  {0x7e9, 0x3b9}, {0x7ea, 0x3ba}, {0x7eb, 0x3bb},
    {0x7ec, 0x3bc},  {0x7ed, 0x3bd},  {0x7ee, 0x3be},  {0x7ef, 0x3bf},  {0x7f0, 0x3c0}, {0x7f1, 0x3c1}, {0x7f2, 0x3c3},
    {0x7f3, 0x3c2},  {0x7f4, 0x3c4},  {0x7f5, 0x3c5},  {0x7f6, 0x3c6},  {0x7f7, 0x3c7}, {0x7f8, 0x3c8}, {0x7f9, 0x3c9},
    {0x13bc, 0x152}, {0x13bd, 0x153}, {0x13be, 0x178},
};

} // namespace

std::string KeysymText(uint32_t keysym) {
    uint32_t cp = 0;
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        cp = keysym;
    } else if (keysym >= 0x20A0 && keysym <= 0x20AC) {
        cp = keysym; // the currency signs have their code points as symbols
    } else if (keysym >= 0x01000000 && keysym <= 0x0110FFFF) {
        cp = keysym - 0x01000000;
    } else {
        const auto* end = std::end(kLegacySymbols);
        const auto* it =
            std::lower_bound(std::begin(kLegacySymbols), end, keysym,
                             [](const std::pair<uint32_t, uint32_t>& e, uint32_t k) { return e.first < k; });
        if (it != end && it->first == keysym) cp = it->second;
    }
    // Control characters and the surrogates type nothing.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    std::string out;
    AppendUtf8(out, cp);
    return out;
}

uint32_t SymbolTyped(std::pair<uint32_t, uint32_t> symbols, bool shifted) {
    const auto [plain, shift] = symbols;
    if (!shifted) return plain;
    if (shift) return shift;
    KeySym lower = 0, upper = 0;
    XConvertCase(plain, &lower, &upper);
    return static_cast<uint32_t>(upper);
}

namespace {
// Server times wrap after 49 days: a time is before another when it is less than half the range behind it.
bool Before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
} // namespace

void RecordedPresses::add(int keycode, uint32_t time, std::optional<std::pair<uint32_t, uint32_t>> symbols) {
    std::lock_guard<std::mutex> lock(mutex_);
    presses_.push_back(Press{keycode, time, symbols.has_value(), symbols.value_or(std::pair<uint32_t, uint32_t>{})});
    while (presses_.size() > kKept)
        presses_.pop_front();
}

void RecordedPresses::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    presses_.clear();
}

RecordedPresses::Found RecordedPresses::findLocked(int keycode, uint32_t time, size_t* index) const {
    for (size_t i = 0; i < presses_.size(); ++i) {
        const Press& p = presses_[i];
        if (Before(p.time, time)) continue;
        if (Before(time, p.time)) {
            *index = i;
            return Found::Missed;
        }
        if (p.keycode == keycode) {
            *index = i;
            return p.bound ? Found::Binding : Found::Unchanged;
        }
    }
    *index = presses_.size();
    return Found::NotYet;
}

RecordedPresses::Found RecordedPresses::find(int keycode, uint32_t time, std::pair<uint32_t, uint32_t>* symbols) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t index = 0;
    const Found found = findLocked(keycode, time, &index);
    if (found == Found::Binding && symbols) *symbols = presses_[index].symbols;
    return found;
}

RecordedPresses::Found RecordedPresses::take(int keycode, uint32_t time, std::pair<uint32_t, uint32_t>* symbols) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t index = 0;
    const Found found = findLocked(keycode, time, &index);
    if (found == Found::Binding && symbols) *symbols = presses_[index].symbols;
    // The presses before this one (our earlier ones and other programs') are done with; this one too when found.
    size_t done = 0;
    while (done < presses_.size() && Before(presses_[done].time, time))
        ++done;
    if (found == Found::Binding || found == Found::Unchanged) done = index + 1;
    presses_.erase(presses_.begin(), presses_.begin() + static_cast<ptrdiff_t>(done));
    return found;
}

void KeyBindingHistory::record(uint64_t n, int first, const std::vector<std::pair<uint32_t, uint32_t>>& symbols,
                               bool certain) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(Entry{n, first, symbols, certain});
    while (entries_.size() > kKept)
        entries_.pop_front();
}

void KeyBindingHistory::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    for (Taken& t : taken_)
        t = Taken{};
}

uint32_t KeyBindingHistory::take(uint64_t n, int keycode, bool shifted) {
    if (keycode < 0 || keycode > 255) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto covers = [&](const Entry& e) {
        return keycode >= e.first && keycode < e.first + static_cast<int>(e.symbols.size());
    };
    const auto symbols = [&](const Entry& e) { return e.symbols[static_cast<size_t>(keycode - e.first)]; };
    Taken& taken = taken_[keycode];
    // The same binding announced by the other keyboards after the previous press belongs to that press.
    bool sameBinding = taken.n != 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->n <= taken.n) continue;
        if (it->n > n) break;
        if (!covers(*it)) continue;
        const auto bound = symbols(*it);
        if (sameBinding && bound == taken.symbols) continue;
        sameBinding = false;
        if (it->n + kRecent <= n || !it->certain || !bound.first) continue;
        taken = Taken{it->n, bound, taken.owed};
        if (taken.owed > 0) {
            // The binding of an earlier press that came before the watcher had read it.
            --taken.owed;
            sameBinding = true;
            continue;
        }
        return SymbolTyped(bound, shifted);
    }
    // The watcher has not read every announcement the press came after yet: the binding the press took is among
    // those still to come, and the key's next press takes the one after it.
    if ((entries_.empty() ? 0 : entries_.back().n) < n) ++taken.owed;
    return 0;
}

namespace {

struct Watch {
    KeyBindingHistory history;
    RecordedPresses presses;
    std::atomic<bool> recording{false}; // the watcher records presses (else only the announced bindings are read)
    int64_t lastChangeMicros = -1;      // when the program's connection last announced a change (UI thread)
    std::thread thread;
    int wake = -1;        // eventfd that ends the thread
    uint64_t seen = 0;    // announcements the program's own connection delivered (UI thread)
    bool started = false; // UI thread
    // The watcher process made ahead (PrepareKeyBindingWatch): the pipe it takes display names from, the pipe it
    // writes the bindings to, and the thread that reads them into the history.
    pid_t process = -1;
    int names = -1;
    int records = -1;
    std::thread reader;
};

Watch& TheWatch() {
    static Watch* watch = new Watch; // lives to the end of the process: the thread may outlast static destruction
    return *watch;
}

int g_xkbEventBase = -1; // the watcher's connection's (watcher thread)

// The keys whose symbols the event announces as changed: a core announcement, or the keyboard extension's (a
// connection that uses the extension gets only those).
bool AnnouncedKeys(const XEvent& e, int& first, int& count) {
    if (e.type == MappingNotify && e.xmapping.request == MappingKeyboard) {
        first = e.xmapping.first_keycode;
        count = e.xmapping.count;
        return true;
    }
    if (g_xkbEventBase < 0 || e.type != g_xkbEventBase) return false;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(e);
    if (xkb.any.xkb_type != XkbMapNotify || !(xkb.map.changed & XkbKeySymsMask)) return false;
    first = xkb.map.first_key_sym;
    count = xkb.map.num_key_syms;
    return true;
}

// Whether Xlib already holds another keyboard mapping announcement (looked at without taking it).
Bool IsKeyboardMapping(Display*, XEvent* e, XPointer found) {
    int first = 0, count = 0;
    if (AnnouncedKeys(*e, first, count)) *reinterpret_cast<bool*>(found) = true;
    return False;
}

using BindingSink =
    std::function<void(uint64_t n, int first, const std::vector<std::pair<uint32_t, uint32_t>>& symbols, bool certain)>;

// Reads each announcement of changed bindings on the connection and the bindings it made, until `wake` has
// something to read (or was closed) or the connection ends. True when woken. recording: the connection the recorded
// presses come in on, whose replies are handled as they come (null: none).
bool WatchBindings(Display* display, int wake, const BindingSink& sink, Display* recording = nullptr) {
    int opcode = 0, xkbError = 0, major = XkbMajorVersion, minor = XkbMinorVersion, xkbEvent = 0;
    g_xkbEventBase = -1;
    if (XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &major, &minor) &&
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask))
        g_xkbEventBase = xkbEvent;
    uint64_t n = 0;
    for (;;) {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            int first = 0, count = 0;
            if (!AnnouncedKeys(e, first, count)) continue;
            ++n;
            int perKey = 0;
            KeySym* syms =
                count > 0 ? XGetKeyboardMapping(display, static_cast<KeyCode>(first), count, &perKey) : nullptr;
            // The reply comes after every announcement made before it: with none among them, what it holds is
            // this announcement's binding.
            bool later = false;
            XEvent peek;
            XCheckIfEvent(display, &peek, IsKeyboardMapping, reinterpret_cast<XPointer>(&later));
            std::vector<std::pair<uint32_t, uint32_t>> symbols(static_cast<size_t>(std::max(count, 0)));
            for (int k = 0; syms && k < count; ++k) {
                const KeySym* row = syms + static_cast<ptrdiff_t>(k) * perKey;
                symbols[static_cast<size_t>(k)] = {perKey > 0 ? static_cast<uint32_t>(row[0]) : 0,
                                                   perKey > 1 ? static_cast<uint32_t>(row[1]) : 0};
            }
            if (syms) XFree(syms);
            sink(n, first, symbols, syms && !later);
        }
        if (recording) XRecordProcessReplies(recording);
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0},
                         {wake, POLLIN, 0},
                         {recording ? ConnectionNumber(recording) : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[1].revents) return true;
        if ((fds[0].revents | fds[2].revents) & (POLLERR | POLLHUP)) return false;
    }
}

void RunWatch(Display* display, int wake) {
    Watch& watch = TheWatch();
    WatchBindings(display, wake, [&](uint64_t n, int first, const auto& symbols, bool certain) {
        watch.history.record(n, first, symbols, certain);
    });
    XCloseDisplay(display);
}

// One binding as the watcher process writes it to the program; the keys' symbols follow (two to a key). Small
// enough that each record is written whole at once.
struct RecordHead {
    uint64_t n;    // 0: the watcher (re)connected, counting starts anew; a press: its server time
    int32_t first; // a press: its key
    int32_t count; // a press: 1 with the binding a recorded change gave its key, else 0
    int32_t certain;
    int32_t kind; // RecordKind
};
enum RecordKind : int32_t { kAnnounced = 0, kPressed = 1, kRecording = 2 };
constexpr int kMostKeysARecord = 256;

bool ReadFully(int fd, void* to, size_t size) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t got = read(fd, p, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// What the watcher records of the server's traffic: each program's change of key bindings (the request itself, with
// the symbols it binds) and each key press, in the order the server handles them.
struct Recorder {
    std::function<void(int keycode, uint32_t time, std::optional<std::pair<uint32_t, uint32_t>>)> pressed;
    struct Bound {
        std::pair<uint32_t, uint32_t> symbols;
        std::chrono::steady_clock::time_point when;
    };
    std::optional<Bound> bound[256]; // keys a recorded change bound: their symbols, and when
};
// A binding is made for the press right after it. One older than this may have been changed since by means the
// watcher does not record (a layout switched with the keyboard extension): the key's press is left to the program.
constexpr auto kBindingLife = std::chrono::seconds(5);

uint32_t Card32(const unsigned char* p, bool swapped) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return swapped ? __builtin_bswap32(v) : v;
}

void OnRecorded(XPointer closure, XRecordInterceptData* data) {
    auto& recorder = *reinterpret_cast<Recorder*>(closure);
    const unsigned char* p = data->data;
    const size_t size = static_cast<size_t>(data->data_len) * 4;
    if (data->category == XRecordFromClient && size >= 8 && p[0] == X_ChangeKeyboardMapping) {
        const int count = p[1], first = p[4], perKey = p[5];
        for (int k = 0; k < count && first + k < 256; ++k) {
            const size_t at = 8 + static_cast<size_t>(k) * static_cast<size_t>(perKey) * 4;
            if (perKey < 1 || at + 4 > size) break;
            const uint32_t plain = Card32(p + at, data->client_swapped);
            const uint32_t shift = perKey > 1 && at + 8 <= size ? Card32(p + at + 4, data->client_swapped) : 0;
            recorder.bound[first + k] =
                Recorder::Bound{std::pair<uint32_t, uint32_t>{plain, shift}, std::chrono::steady_clock::now()};
        }
    } else if (data->category == XRecordFromServer && size >= 8 && (p[0] & 0x7F) == KeyPress) {
        const auto& bound = recorder.bound[p[1]];
        std::optional<std::pair<uint32_t, uint32_t>> symbols;
        if (bound && std::chrono::steady_clock::now() - bound->when < kBindingLife) symbols = bound->symbols;
        recorder.pressed(p[1], Card32(p + 4, false), symbols);
    }
    XRecordFreeData(data);
}

// Records, on a connection of its own (returned; null when the server cannot record), every program's change of
// key bindings and every key press.
Display* StartRecording(Display* display, const std::string& name, Recorder& recorder, XRecordContext& context) {
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(display, &major, &minor)) return nullptr;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return nullptr;
    range->core_requests.first = range->core_requests.last = X_ChangeKeyboardMapping;
    range->device_events.first = range->device_events.last = KeyPress;
    XRecordClientSpec clients = XRecordAllClients;
    context = XRecordCreateContext(display, 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context) return nullptr;
    XSync(display, False);
    Display* data = XOpenDisplay(name.c_str());
    if (!data || !XRecordEnableContextAsync(data, context, OnRecorded, reinterpret_cast<XPointer>(&recorder))) {
        if (data) XCloseDisplay(data);
        XRecordFreeContext(display, context);
        return nullptr;
    }
    return data;
}

// The watcher process: takes display names from `names` (one a line), watches the latest one and writes what it
// reads to `records`; ends when the program closes `names` or goes.
[[noreturn]] void RunWatchProcess(int names, int records) {
    std::string pending;
    Display* display = nullptr;
    const BindingSink send = [&](uint64_t n, int first, const std::vector<std::pair<uint32_t, uint32_t>>& symbols,
                                 bool certain) {
        const int count = std::min(static_cast<int>(symbols.size()), kMostKeysARecord);
        std::vector<char> out(sizeof(RecordHead) + static_cast<size_t>(count) * 2 * sizeof(uint32_t));
        const RecordHead head{n, first, count, certain ? 1 : 0, kAnnounced};
        std::memcpy(out.data(), &head, sizeof head);
        for (int k = 0; k < count; ++k) {
            const uint32_t pair[2] = {symbols[static_cast<size_t>(k)].first, symbols[static_cast<size_t>(k)].second};
            std::memcpy(out.data() + sizeof head + static_cast<size_t>(k) * sizeof pair, pair, sizeof pair);
        }
        // A program that went away ends the watcher here (the pipe has no reader).
        if (write(records, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(0);
    };
    Recorder recorder;
    recorder.pressed = [&](int keycode, uint32_t time, std::optional<std::pair<uint32_t, uint32_t>> symbols) {
        const uint32_t pair[2] = {symbols ? symbols->first : 0, symbols ? symbols->second : 0};
        char out[sizeof(RecordHead) + sizeof pair];
        const RecordHead head{time, keycode, symbols ? 1 : 0, 1, kPressed};
        std::memcpy(out, &head, sizeof head);
        std::memcpy(out + sizeof head, pair, sizeof pair);
        const size_t size = symbols ? sizeof out : sizeof head;
        if (write(records, out, size) != static_cast<ssize_t>(size)) _exit(0);
    };
    for (;;) {
        // A display name, whole, before anything else.
        char buffer[512];
        const ssize_t got = read(names, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) _exit(0);
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string name = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (display) XCloseDisplay(display);
            display = XOpenDisplay(name.c_str());
            if (!display || !pending.empty()) continue;
            send(0, 0, {}, true);
            for (auto& key : recorder.bound)
                key.reset();
            XRecordContext context = 0;
            Display* recording = StartRecording(display, name, recorder, context);
            if (recording) {
                const RecordHead head{0, 0, 0, 1, kRecording};
                if (write(records, &head, sizeof head) != static_cast<ssize_t>(sizeof head)) _exit(0);
            }
            // Woken: another name came (or the program closed the pipe); the connection ended: wait for one.
            const bool woken = WatchBindings(display, names, send, recording);
            if (recording) {
                XRecordDisableContext(display, context);
                XRecordFreeContext(display, context);
                XSync(display, False);
                XCloseDisplay(recording);
            }
            if (!woken) {
                XCloseDisplay(display);
                display = nullptr;
            }
        }
    }
}

void ReadRecords(int records) {
    Watch& watch = TheWatch();
    for (;;) {
        RecordHead head{};
        if (!ReadFully(records, &head, sizeof head)) break;
        const int count = std::clamp(head.count, 0, kMostKeysARecord);
        std::vector<uint32_t> raw(static_cast<size_t>(count) * 2);
        if (count > 0 && !ReadFully(records, raw.data(), raw.size() * sizeof(uint32_t))) break;
        if (head.kind == kRecording) {
            watch.presses.clear();
            watch.recording = true;
            continue;
        }
        if (head.kind == kPressed) {
            std::optional<std::pair<uint32_t, uint32_t>> symbols;
            if (count > 0) symbols = std::pair<uint32_t, uint32_t>{raw[0], raw[1]};
            watch.presses.add(head.first, static_cast<uint32_t>(head.n), symbols);
            continue;
        }
        if (head.n == 0) {
            watch.history.clear();
            watch.recording = false;
            continue;
        }
        std::vector<std::pair<uint32_t, uint32_t>> symbols(static_cast<size_t>(count));
        for (size_t k = 0; k < symbols.size(); ++k)
            symbols[k] = {raw[2 * k], raw[2 * k + 1]};
        watch.history.record(head.n, head.first, symbols, head.certain != 0);
    }
    // The watcher went (its display was lost): no press waits for a record any more.
    watch.recording = false;
    close(records);
}

} // namespace

bool PrepareKeyBindingWatch() {
    Watch& watch = TheWatch();
    if (watch.process > 0) return true;
    int names[2] = {-1, -1}, records[2] = {-1, -1};
    if (pipe2(names, O_CLOEXEC) != 0) return false;
    if (pipe2(records, O_CLOEXEC) != 0) {
        close(names[0]);
        close(names[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A session of its own: the scheduler gives it a share of its own, so that it reads each binding the
        // moment it is announced however busy the program is. It keeps nothing of the program's open but its pipes.
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        const int in = dup(names[0]);
        const int out = dup(records[1]);
        if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(0);
        close_range(5, ~0U, 0);
        signal(SIGPIPE, SIG_DFL);
        RunWatchProcess(3, 4);
    }
    close(names[0]);
    close(records[1]);
    if (pid < 0) {
        close(names[1]);
        close(records[0]);
        return false;
    }
    watch.process = pid;
    watch.names = names[1];
    watch.records = records[0];
    watch.reader = std::thread(ReadRecords, watch.records);
    return true;
}

bool StartKeyBindingWatch(const std::string& displayName) {
    Watch& watch = TheWatch();
    if (watch.started) return true;
    if (watch.names >= 0) {
        const std::string line = displayName + "\n";
        if (write(watch.names, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            watch.started = true;
            watch.seen = 0;
            return true;
        }
    }
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    watch.wake = eventfd(0, EFD_CLOEXEC);
    if (watch.wake < 0) {
        XCloseDisplay(display);
        return false;
    }
    watch.started = true;
    watch.seen = 0;
    watch.history.clear();
    watch.thread = std::thread(RunWatch, display, watch.wake);
    return true;
}

void StopKeyBindingWatch() {
    Watch& watch = TheWatch();
    if (!watch.started) return;
    watch.started = false;
    // The watcher process stays for the next window system (it watches whatever display it is named next).
    if (watch.wake < 0) return;
    const uint64_t one = 1;
    if (write(watch.wake, &one, sizeof one) < 0) {
        watch.thread.detach();
    } else {
        watch.thread.join();
    }
    close(watch.wake);
    watch.wake = -1;
}

namespace {
int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// A key bound for a moment is pressed right after the change is announced; presses this long after the last change
// are of keys whose bindings the program's connection knows.
constexpr int64_t kPassingBindingMicros = 2000000;
} // namespace

void NoteKeyboardMappingChanged() {
    ++TheWatch().seen;
    TheWatch().lastChangeMicros = SteadyMicros();
}

bool PressBindingKnown(int keycode, uint32_t time) {
    Watch& watch = TheWatch();
    // Without the recording only the announcements are read, counted on two connections that may not start at the
    // same announcement: a press is never held for them.
    if (!watch.started || !watch.recording) return true;
    if (watch.lastChangeMicros < 0 || SteadyMicros() - watch.lastChangeMicros > kPassingBindingMicros) return true;
    return watch.presses.find(keycode, time) != RecordedPresses::Found::NotYet;
}

std::string TextOfPressedKey(int keycode, unsigned state, uint32_t time) {
    Watch& watch = TheWatch();
    if (!watch.started) return {};
    const bool shifted = (state & (ShiftMask | LockMask)) != 0;
    if (watch.recording) {
        std::pair<uint32_t, uint32_t> symbols;
        if (watch.presses.take(keycode, time, &symbols) != RecordedPresses::Found::Binding) return {};
        return KeysymText(SymbolTyped(symbols, shifted));
    }
    return KeysymText(watch.history.take(watch.seen, keycode, shifted));
}

} // namespace platform
