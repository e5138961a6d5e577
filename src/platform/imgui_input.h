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
    uint64_t order = 0;     // place among the window's key and pointer events
};

// A pointer event of the window not yet handed to its context: a move, a button going down or up (at the pointer
// position of the event), or all buttons let go (the window lost the keyboard).
struct PendingMouseEvent {
    enum class Kind : uint8_t { Move, Down, Up, AllUp };
    Kind kind = Kind::Move;
    uint8_t button = 0;
    float x = 0, y = 0;
    uint64_t order = 0; // place among the window's key and pointer events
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
    // before a click is held at the click.
    uint64_t nextOrder = 0;
    int heldModifiers = -1;   // SDL's modifier state with the last key event taken (-1 none yet)
    uint64_t lastCounter = 0; // performance counter of the previous frame
};

// Sets up key map, clipboard hooks and back-end flags of the current context.
void InitImGuiInput(ImGuiIO& io);

// Feeds one event that belongs to the window of this context.
void FeedImGuiEvent(ImGuiIO& io, ImGuiInputState& state, const SDL_Event& event);

// Per-frame input: display size, time step, mouse buttons, the keys, text and
// focus changes that belong to this frame, and the modifiers. With no key
// event left waiting the modifiers are read back from SDL, because key-up
// events can be lost while another window or a dialog has the focus; while
// events wait they are those held at the last key event taken.
void NewImGuiInputFrame(ImGuiIO& io, ImGuiInputState& state, int width, int height, int drawableWidth,
                        int drawableHeight);

} // namespace platform
