#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// Characters typed as keys the keyboard layout does not have. A program that types text (an on-screen keyboard,
// xdotool type) sends such a character by binding its symbol to a spare key for a moment: the binding is announced
// to every client, the key goes down, and a few milliseconds later the binding is undone. Xlib reads a new binding
// only when it next looks a key up: a program that gets to the press after the binding was undone finds no symbol
// on the key and loses the character. A watcher on a connection of its own reads each binding the moment it is
// announced; the press, when the program gets to it, takes the character its key had then.
namespace platform {

// The text (UTF-8) the X key symbol types: Latin-1, the legacy Latin-2/3/4/9, Cyrillic and Greek symbols and the
// Unicode ones; empty for function keys, modifiers, control characters and symbols without a character.
std::string KeysymText(uint32_t keysym);

// The bindings the watcher read, in the order they were announced, for the program's own connection to match its
// key presses with. Announcements are counted from 1 on each connection: every client gets every one, in the same
// order, so the n-th on the watcher's is the n-th on the program's. Thread-safe (the watcher adds, the UI reads).
class KeyBindingHistory {
public:
    // The n-th announcement covered the keys first .. first + symbols.size() - 1, each with its two symbols
    // (unshifted, shifted; 0 none). certain: read before any later announcement came (else what was read may
    // already be a later binding, and the keys count as unknown at n).
    void record(uint64_t n, int first, const std::vector<std::pair<uint32_t, uint32_t>>& symbols, bool certain);
    // The symbol the key was last bound to by the n-th announcement or one shortly before it (shifted: with Shift
    // or Caps Lock held); 0 when none of them bound it to one, as far as they were read for certain. The binding
    // undone is passed over: the server hands a typed key on a moment after it takes the requests that follow it,
    // so a press may come after the announcements that undo its binding (or even after the next binding's).
    uint32_t symbolAt(uint64_t n, int keycode, bool shifted) const;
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
};

// Starts the watcher on its own connection to the display (its name as Xlib gives it). False when it cannot
// connect. Once per process; further calls do nothing. UI thread.
bool StartKeyBindingWatch(const std::string& displayName);
// Ends the watcher and closes its connection. UI thread.
void StopKeyBindingWatch();
// UI thread, for each announcement of a changed keyboard mapping the program's own connection delivers, in order
// with its key events.
void NoteKeyboardMappingChanged();
// UI thread: the text a key press typed according to the binding its key had at the press (the announcements
// counted so far), for a key whose symbol the program's connection no longer knows. Empty when unknown.
std::string TextOfPressedKey(int keycode, unsigned state);

} // namespace platform
