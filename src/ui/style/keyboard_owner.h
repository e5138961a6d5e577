#pragma once

// Who the keys of a frame belong to. Every shortcut path of the program (the
// global shortcuts, the main window's and the track table's keys, the
// sampler's pad keys, the show keys of the player pane) asks ShortcutsBlocked
// before it acts, so that typing into a field never starts, pauses or skips
// anything. UI thread only; the current ImGui context is the window drawn.
namespace ui {

// True when this frame's keys are not shortcuts: a text field of the current
// window has the keyboard, a text field of another of the program's windows
// that has the keyboard does, a text field is on its way (ExpectTextField), or
// a dialog of the current window has already answered this frame's Enter or
// Escape (TakeFrameKeys).
bool ShortcutsBlocked();

// A text field is on its way (a rename field, the search box, a dialog's
// field), asked for by a key or a click: the keys and text typed from now on
// wait until it has the keyboard and then reach it in order, and no shortcut
// acts meanwhile (platform::HoldKeysForTextField). Call where the field is
// asked for; FocusTextFieldHere calls it where the field is drawn.
void ExpectTextField();
// The field expected will not come after all: keys held for it go on as typed.
void DropExpectedTextField();
// ImGui::SetKeyboardFocusHere for the text field drawn next, with the keys
// held for it (ExpectTextField) unless a field of the current window has the
// keyboard already.
void FocusTextFieldHere();

// A dialog that answered with a key takes the frame's keys of the current
// window: nothing drawn after it in the same frame reacts to the same press.
void TakeFrameKeys();
// True when a dialog of the current window took this frame's keys.
bool FrameKeysTaken();

// Escape (alone) closes the topmost open popup of the current context that is
// not a modal dialog (a combo's list, a context menu) and takes the frame's
// keys, so that nothing else answers the same Escape. Modal dialogs answer
// Escape themselves. True when it closed one. Call before drawing anything
// that reacts to Escape.
bool CloseOpenListOnEscape();

// True when the key (an ImGui key index of the current context) went down in
// this frame, or repeats with repeat set, while no Ctrl, Shift or Alt is held.
// The program's single-key reactions (L for a loop, Enter to play) use it, so
// that a chord such as Ctrl+Shift+L belongs to the shortcut bound to it alone.
// Blocking is left to the caller.
bool PlainKeyPressed(int keyIndex, bool repeat);

} // namespace ui
