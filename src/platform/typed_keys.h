#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Characters typed as keys the keyboard layout does not have. A program that types text (an on-screen keyboard,
// xdotool type) sends such a character by binding its symbol to a spare key for a moment: the binding is announced
// to every client, the key goes down, and a few milliseconds later the binding is undone. Xlib reads a new binding
// only when it next looks a key up: a program that gets to the press after the binding was undone finds no symbol
// on the key and loses the character. A watcher on connections of its own records, through the server's RECORD
// extension, each program's change of a binding and each key press in the order the server handles them, which no
// load can reorder; the press, when the program gets to it, takes the character its key had then. Without RECORD the
// watcher reads each binding when it is announced, which it may do too late on a busy machine.
namespace platform {

// The text (UTF-8) the X key symbol types: Latin-1, the legacy Latin-2/3/4/9, Cyrillic and Greek symbols and the
// Unicode ones; empty for function keys, modifiers, control characters and symbols without a character.
std::string KeysymText(uint32_t keysym);

// The key presses the server handled, in its order, each with the binding its key had then when a program changed
// that binding (xdotool, an on-screen keyboard): the watcher records them as the server handles them, which no
// later binding can overtake. The program matches each of its presses by key and server time. Thread-safe (the
// watcher adds, the UI reads).
class RecordedPresses {
public:
    // A press of the key at the server time (milliseconds, wrapping); symbols: the key's binding (unshifted,
    // shifted) when a recorded change made it, else none.
    void add(int keycode, uint32_t time, std::optional<std::pair<uint32_t, uint32_t>> symbols);
    void clear();
    enum class Found { Binding, Unchanged, NotYet, Missed };
    // What became of the press of the key at the time: recorded with a binding a program made (symbols), recorded on
    // a key no recorded change touched, not recorded yet (nothing as late as it arrived), or missed (later presses
    // were recorded but not it).
    Found find(int keycode, uint32_t time, std::pair<uint32_t, uint32_t>* symbols = nullptr) const;
    // find, then forgets the press and every press before it.
    Found take(int keycode, uint32_t time, std::pair<uint32_t, uint32_t>* symbols = nullptr);

private:
    struct Press {
        int keycode = 0;
        uint32_t time = 0;
        bool bound = false;
        std::pair<uint32_t, uint32_t> symbols;
    };
    // The presses to be matched; more than a burst of typing can leave waiting.
    static constexpr size_t kKept = 1024;
    Found findLocked(int keycode, uint32_t time, size_t* index) const;
    mutable std::mutex mutex_;
    std::deque<Press> presses_;
};

// The symbol a key bound to (unshifted, shifted) types: the shifted one with Shift or Caps Lock held, or the
// capital of a one-symbol key, as X's rule for such keys says.
uint32_t SymbolTyped(std::pair<uint32_t, uint32_t> symbols, bool shifted);

// The bindings the watcher read, in the order they were announced, for the program's own connection to match its
// key presses with. Announcements are counted from 1 on each connection: every client gets every one, in the same
// order, so the n-th on the watcher's is the n-th on the program's. Thread-safe (the watcher adds, the UI reads).
class KeyBindingHistory {
public:
    // The n-th announcement covered the keys first .. first + symbols.size() - 1, each with its two symbols
    // (unshifted, shifted; 0 none). certain: read before any later announcement came (else what was read may
    // already be a later binding, and the keys count as unknown at n).
    void record(uint64_t n, int first, const std::vector<std::pair<uint32_t, uint32_t>>& symbols, bool certain);
    // Forgets everything: the watcher counts anew on a new connection.
    void clear();
    // The symbol a press of the key typed, the announcements counted to n having come before it (shifted: with Shift
    // or Caps Lock held); 0 when none of them bound the key to one, as far as they were read for certain. Each press
    // takes the binding after the one the key's previous press took: the oldest of the last kRecent announcements
    // that bound the key to a symbol. The order is what holds: the server hands a typed key on a moment after it
    // takes the requests that follow it, so a press may come after the announcements that undo its binding, or even
    // after the next character's binding of the same key. One binding announced by several keyboards is one binding.
    // A press that comes before the watcher has read the announcements it came after gives 0 and leaves its binding
    // to itself (the key's next press takes the one after it).
    uint32_t take(uint64_t n, int keycode, bool shifted);
    // How many announcements before a press its binding may lie (each keyboard device of the server announces a
    // change of its own, and a typed character is two bindings and two undoings).
    static constexpr uint64_t kRecent = 32;

private:
    struct Entry {
        uint64_t n = 0;
        int first = 0;
        std::vector<std::pair<uint32_t, uint32_t>> symbols;
        bool certain = false;
    };
    // The latest announcements only: a press is matched with the one just before it.
    static constexpr size_t kKept = 256;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    struct Taken {
        uint64_t n = 0; // the announcement of the binding the key's latest press took
        std::pair<uint32_t, uint32_t> symbols;
        int owed = 0; // presses that came before the watcher read their bindings
    };
    Taken taken_[256];
};

// Makes the watcher's process, while the program is still one thread (it is forked). The watcher reads the
// bindings in a process and session of its own: a thread of the program waits for a processor whenever the
// program's other threads have used their share, and under load it would read a binding only after the next
// character had replaced it. False when it cannot be made (the watcher is then a thread of the program).
bool PrepareKeyBindingWatch();
// Starts watching the display (its name as Xlib gives it) on a connection of the watcher's own; counting starts
// anew. False when it cannot connect. Further calls before StopKeyBindingWatch do nothing. UI thread.
bool StartKeyBindingWatch(const std::string& displayName);
// Stops using the watcher (the window system ends; a thread watcher closes its connection, the process stays for
// the next start and ends with the program). UI thread.
void StopKeyBindingWatch();
// UI thread, for each announcement of a changed keyboard mapping the program's own connection delivers, in order
// with its key events.
void NoteKeyboardMappingChanged();
// UI thread, for every key press the program's connection delivers, in order: the text the press typed according
// to the binding it came with (see KeyBindingHistory::take), which the program's connection may no longer know.
// Empty when unknown.
std::string TextOfPressedKey(int keycode, unsigned state, uint32_t time);
// UI thread: whether the key press (its key and server time) delivered now would find the binding it came with
// among what the watcher has recorded (always true without a recording watcher, and for presses long after any
// binding changed).
// A press that would not is best handed on a moment later, with what comes after it.
bool PressBindingKnown(int keycode, uint32_t time);

} // namespace platform
