#pragma once

// Key numbers as stored in the settings. They keep the numbering of newer
// Dear ImGui releases (Tab = 512 ...) so stored shortcuts stay valid; the
// input layer maps them to SDL scancodes.
namespace platform::key {

enum Code : int {
    None = -1,
    Tab = 512, LeftArrow, RightArrow, UpArrow, DownArrow, PageUp, PageDown, Home, End, Insert, Delete, Backspace,
    Space, Enter, Escape, LeftCtrl, LeftShift, LeftAlt, LeftSuper, RightCtrl, RightShift, RightAlt, RightSuper, Menu,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash, RightBracket, GraveAccent,
    CapsLock, ScrollLock, NumLock, PrintScreen, Pause,
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadDecimal, KeypadDivide, KeypadMultiply, KeypadSubtract, KeypadAdd, KeypadEnter, KeypadEqual,
};

static_assert(Space == 524 && A == 546 && F1 == 572 && Keypad0 == 612 && KeypadAdd == 626);

// The one table between stored key numbers and SDL scancodes (as plain ints,
// so callers need no SDL header). A number outside the table gives -1, as
// does a scancode that no stored number names. Any thread.
int ToSdlScancode(int code);
int FromSdlScancode(int scancode);
// The key's name as Dear ImGui names its keys ("Tab", "A", "F2", "Keypad0",
// "KeypadMultiply" ...); "" for a number outside the table. Any thread.
const char* KeyName(int code);
// Whether a stored number names a key of the table (Tab .. KeypadEqual).
inline bool IsNamedKey(int code) { return code >= Tab && code <= KeypadEqual; }

} // namespace platform::key
