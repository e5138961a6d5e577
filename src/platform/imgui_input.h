#pragma once

#include <cstdint>
#include <deque>

struct ImGuiIO;
union SDL_Event;

// Our SDL-to-ImGui input layer. Unlike a global back-end it feeds one ImGui
// context only the events that were routed to its window, so with several
// windows open a click in one window is never seen by another.
// UI thread only.
namespace platform {

// A key, text or focus event of the window not yet handed to its context.
struct PendingKeyEvent {
    enum class Kind : uint8_t { Down, Up, Text, FocusLost, FocusGained };
    Kind kind = Kind::Down;
    uint16_t scancode = 0;
    uint16_t modifiers = 0; // SDL's modifier state with the event (keys)
    char text[32] = {};     // UTF-8 (text)
    uint64_t order = 0;     // place among the key and pointer events of all windows
};

// A pointer event of the window not yet handed to its context: a move, a button going down or up (at the pointer
// position of the event), or all buttons let go (the window lost the keyboard).
struct PendingMouseEvent {
    enum class Kind : uint8_t { Move, Down, Up, AllUp };
    Kind kind = Kind::Move;
    uint8_t button = 0;
    float x = 0, y = 0;
    uint16_t clicks = 0; // a press: how many quick presses in one place it ends (2 for a double click)
    uint64_t order = 0;  // place among the key and pointer events of all windows
};

// A button's last press, timed when it happened: by the window system's clock (server), else by SDL's at the pump.
struct LastPress {
    uint32_t ms = 0;
    int8_t clock = -1; // -1 none yet, 0 SDL's, 1 the window system's
    float x = 0, y = 0;
    uint16_t clicks = 0;
};

struct ImGuiInputState {
    bool mouseHeld[5] = {}; // down as the context last saw it
    // Pointer moves and buttons in the order they came. Each frame takes them up to the first one that would hide a
    // button change of that frame: a second change of the same button, or a move after a change. So a click between
    // two frames is a press in one frame and a release in the next, each where it happened, even when the pointer
    // moved on before the frame came (a loaded machine, a quick hand).
    std::deque<PendingMouseEvent> pendingMouse;
    // Keys, text and focus losses in the order they came. Each frame takes them
    // up to the first one that would hide an earlier one from that frame: the
    // release or second press of a key that went down in it, a press of a key
    // it saw released, a focus loss after a press, a change of the modifiers
    // after a press. So a chord pressed and let go
    // between two frames (a macro pad, a remote keyboard) is one press in one
    // frame, seen with the modifiers held at it, and two such chords are two.
    std::deque<PendingKeyEvent> pending;
    // Between the two lists: a key pressed or let go and a button pressed or let go do not share a frame, and the
    // one that came first has the earlier frame. So a click and the Escape that follows it at once are a click and
    // then Escape (the Escape does not close a menu before the click on its entry is seen), and a Ctrl pressed just
    // before a click is held at the click. The places count across all windows, so that keys moved from one
    // window's list to another's keep their order (MoveHeldKeys).
    int heldModifiers = -1;   // SDL's modifier state with the last key event taken (-1 none yet)
    uint64_t lastCounter = 0; // performance counter of the previous frame
    // Quick presses are counted by when they happened, not by the frames that took them: a loaded machine takes a
    // double click's press, release and press in three frames that may be far apart.
    LastPress lastPress[5];
};

// The place of the last key or pointer event queued in any window (0 before the first).
uint64_t LastInputOrder();

// Whether the window's list still holds a key or pointer event that came at or before the place order.
bool InputWaitsUpTo(const ImGuiInputState& state, uint64_t order);

// Sets up key map, clipboard hooks and back-end flags of the current context.
void InitImGuiInput(ImGuiIO& io);

// Feeds one event that belongs to the window of this context. serverMs: when a button press happened by the window
// system's clock, where the caller knows it; without it SDL's time of the event counts.
void FeedImGuiEvent(ImGuiIO& io, ImGuiInputState& state, const SDL_Event& event, const uint32_t* serverMs = nullptr);

// Per-frame input: display size, time step, mouse buttons (a press with its count of quick presses, for ImGui's
// double clicks), the keys, text and focus changes that belong to this frame, and the modifiers. With no key event
// left waiting the modifiers are read back from SDL, because key-up events can be lost while another window or a
// dialog has the focus; while events wait they are those held at the last key event taken.
// holdKeys: keys are held for a text field on its way (TextFieldHold): the keys, text and focus changes stay
// waiting, and so do the buttons pressed or let go after them.
// holdAll: a frame drawn again before anything was shown (GuiWindow::beginFrame): every event stays waiting for the
// frame that will be shown, which is where the user aimed it; the buttons and keys stay as the frame before had them.
void NewImGuiInputFrame(ImGuiIO& io, ImGuiInputState& state, int width, int height, int drawableWidth,
                        int drawableHeight, bool holdKeys = false, bool holdAll = false);

// The ImGui id of the text field of the current context that has the keyboard (it asks for text in the next
// frame), 0 when none does. Call before the frame ends.
unsigned TextFieldWithKeyboard();

// Hands the keys and text waiting in from to the window of to, in the order they came, for a text field that
// appeared there: key presses, text, and the releases of keys that from's context does not hold down (keysDown,
// its io.KeysDown). A release of a key from's context saw pressed stays with it, and so do its focus changes.
void MoveHeldKeys(ImGuiInputState& from, const bool* keysDown, ImGuiInputState& to);

// Keys typed right after the program asked for a text field (the playlist's rename field, the search box, a
// dialog's name field) belong to that field. ImGui gives a field the keyboard only in the frame after the one that
// asks for it, ignores the text of the frame it takes it in, and a dialog in a window of its own gets the keyboard
// from the window manager later still: keys typed in one burst with the key that opened the field would otherwise
// act as shortcuts (Space pausing the show) or be lost. While the hold is on, every window leaves its keys, text and
// focus changes waiting (NewImGuiInputFrame's holdKeys); it ends when a text field newly has the keyboard in one of
// the windows, which then takes the keys waiting in the others (MoveHeldKeys). It also ends, and the keys go where
// they were typed as without it, when the field is no longer coming (drop) or has not come within kLimitMicros of
// the last expect. It never stops a frame: windows go on drawing while keys wait. Times are microseconds of one
// steady clock. UI thread only.
class TextFieldHold {
public:
    // A dialog in a window of its own is shown and given the keyboard by the window manager, which takes well over
    // a second on a busy machine: the keys must still be waiting then.
    static constexpr int64_t kLimitMicros = 3000000;
    // On a machine so loaded that a frame takes a second, the limit alone would pass before the window with the
    // field is even drawn: the keys also wait for this many passes of the program's loop.
    static constexpr int kMinPasses = 30;
    // A text field was asked for (again: the limit starts anew).
    void expect(int64_t nowMicros);
    // The field asked for will not come.
    void drop() { on_ = false; }
    // One pass of the program's loop (its windows drawn once).
    void notePass() {
        if (on_ && passes_ < kMinPasses) ++passes_;
    }
    // True while keys wait for the field.
    bool holding(int64_t nowMicros) const { return on_ && (nowMicros < until_ || passes_ < kMinPasses); }
    // When keys stop waiting at the earliest (while holding): the time limit, or a little later while passes are
    // still owed.
    int64_t until(int64_t nowMicros) const { return nowMicros < until_ ? until_ : nowMicros + 16000; }
    // At the end of a window's frame: field is the text field that has its keyboard (TextFieldWithKeyboard),
    // lastField the one at the end of its frame before. True when it is the field the keys were held for (one that
    // took the keyboard while they were held): the hold ends and that window is to take the keys.
    bool fieldArrived(unsigned field, unsigned lastField, int64_t nowMicros);

private:
    bool on_ = false;
    int64_t until_ = 0;
    int passes_ = 0;
};

} // namespace platform
