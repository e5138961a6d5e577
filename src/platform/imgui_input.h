#pragma once

#include <cstdint>

struct ImGuiIO;
union SDL_Event;

// Our SDL-to-ImGui input layer. Unlike a global back-end it feeds one ImGui
// context only the events that were routed to its window, so with several
// windows open a click in one window is never seen by another.
// UI thread only.
namespace platform {

struct ImGuiInputState {
    bool mousePressed[5] = {};  // pressed since the last frame, so a quick click is not lost
    bool mouseHeld[5] = {};     // down according to this window's own events
    bool mouseInside = false;
    // Keys (by scancode) pressed since the last frame, and keys whose release
    // waits one frame because they went down and up between two frames: a
    // quick tap during a slow frame is still seen as a press. The modifiers
    // held at such a press count for that frame.
    bool keyPressedSinceFrame[512] = {};
    bool keyReleaseDeferred[512] = {};
    uint16_t tapModifiers = 0;
    uint64_t lastCounter = 0;   // performance counter of the previous frame
};

// Sets up key map, clipboard hooks and back-end flags of the current context.
void InitImGuiInput(ImGuiIO& io);

// Feeds one event that belongs to the window of this context.
void FeedImGuiEvent(ImGuiIO& io, ImGuiInputState& state, const SDL_Event& event);

// Per-frame input: display size, time step, mouse buttons and modifiers.
// Modifiers are read back from SDL every frame because key-up events can be
// lost while another window or a dialog has the focus.
void NewImGuiInputFrame(ImGuiIO& io, ImGuiInputState& state, int width, int height, int drawableWidth,
                        int drawableHeight);

} // namespace platform
