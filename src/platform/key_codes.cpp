/*
 * Translates between stored key numbers and SDL scancodes with a single array, so the two
 * directions cannot disagree. ToSdlScancode indexes the array by the distance from Tab, and
 * FromSdlScancode searches it and turns the position back into a key number. Both depend on the
 * enum running without gaps from Tab to KeypadEqual and on the array keeping the same order.
 */
#include "platform/key_codes.h"

#include <SDL.h>

namespace platform::key {

namespace {

// Indexed by code - Tab, in the order of the enum.
constexpr SDL_Scancode kScancodes[] = {
    SDL_SCANCODE_TAB,         SDL_SCANCODE_LEFT,
    SDL_SCANCODE_RIGHT,       SDL_SCANCODE_UP,
    SDL_SCANCODE_DOWN,        SDL_SCANCODE_PAGEUP,
    SDL_SCANCODE_PAGEDOWN,    SDL_SCANCODE_HOME,
    SDL_SCANCODE_END,         SDL_SCANCODE_INSERT,
    SDL_SCANCODE_DELETE,      SDL_SCANCODE_BACKSPACE,
    SDL_SCANCODE_SPACE,       SDL_SCANCODE_RETURN,
    SDL_SCANCODE_ESCAPE,      SDL_SCANCODE_LCTRL,
    SDL_SCANCODE_LSHIFT,      SDL_SCANCODE_LALT,
    SDL_SCANCODE_LGUI,        SDL_SCANCODE_RCTRL,
    SDL_SCANCODE_RSHIFT,      SDL_SCANCODE_RALT,
    SDL_SCANCODE_RGUI,        SDL_SCANCODE_APPLICATION,
    SDL_SCANCODE_0,           SDL_SCANCODE_1,
    SDL_SCANCODE_2,           SDL_SCANCODE_3,
    SDL_SCANCODE_4,           SDL_SCANCODE_5,
    SDL_SCANCODE_6,           SDL_SCANCODE_7,
    SDL_SCANCODE_8,           SDL_SCANCODE_9,
    SDL_SCANCODE_A,           SDL_SCANCODE_B,
    SDL_SCANCODE_C,           SDL_SCANCODE_D,
    SDL_SCANCODE_E,           SDL_SCANCODE_F,
    SDL_SCANCODE_G,           SDL_SCANCODE_H,
    SDL_SCANCODE_I,           SDL_SCANCODE_J,
    SDL_SCANCODE_K,           SDL_SCANCODE_L,
    SDL_SCANCODE_M,           SDL_SCANCODE_N,
    SDL_SCANCODE_O,           SDL_SCANCODE_P,
    SDL_SCANCODE_Q,           SDL_SCANCODE_R,
    SDL_SCANCODE_S,           SDL_SCANCODE_T,
    SDL_SCANCODE_U,           SDL_SCANCODE_V,
    SDL_SCANCODE_W,           SDL_SCANCODE_X,
    SDL_SCANCODE_Y,           SDL_SCANCODE_Z,
    SDL_SCANCODE_F1,          SDL_SCANCODE_F2,
    SDL_SCANCODE_F3,          SDL_SCANCODE_F4,
    SDL_SCANCODE_F5,          SDL_SCANCODE_F6,
    SDL_SCANCODE_F7,          SDL_SCANCODE_F8,
    SDL_SCANCODE_F9,          SDL_SCANCODE_F10,
    SDL_SCANCODE_F11,         SDL_SCANCODE_F12,
    SDL_SCANCODE_F13,         SDL_SCANCODE_F14,
    SDL_SCANCODE_F15,         SDL_SCANCODE_F16,
    SDL_SCANCODE_F17,         SDL_SCANCODE_F18,
    SDL_SCANCODE_F19,         SDL_SCANCODE_F20,
    SDL_SCANCODE_F21,         SDL_SCANCODE_F22,
    SDL_SCANCODE_F23,         SDL_SCANCODE_F24,
    SDL_SCANCODE_APOSTROPHE,  SDL_SCANCODE_COMMA,
    SDL_SCANCODE_MINUS,       SDL_SCANCODE_PERIOD,
    SDL_SCANCODE_SLASH,       SDL_SCANCODE_SEMICOLON,
    SDL_SCANCODE_EQUALS,      SDL_SCANCODE_LEFTBRACKET,
    SDL_SCANCODE_BACKSLASH,   SDL_SCANCODE_RIGHTBRACKET,
    SDL_SCANCODE_GRAVE,       SDL_SCANCODE_CAPSLOCK,
    SDL_SCANCODE_SCROLLLOCK,  SDL_SCANCODE_NUMLOCKCLEAR,
    SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_PAUSE,
    SDL_SCANCODE_KP_0,        SDL_SCANCODE_KP_1,
    SDL_SCANCODE_KP_2,        SDL_SCANCODE_KP_3,
    SDL_SCANCODE_KP_4,        SDL_SCANCODE_KP_5,
    SDL_SCANCODE_KP_6,        SDL_SCANCODE_KP_7,
    SDL_SCANCODE_KP_8,        SDL_SCANCODE_KP_9,
    SDL_SCANCODE_KP_PERIOD,   SDL_SCANCODE_KP_DIVIDE,
    SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_KP_MINUS,
    SDL_SCANCODE_KP_PLUS,     SDL_SCANCODE_KP_ENTER,
    SDL_SCANCODE_KP_EQUALS,
};
// This checks the count only: 628 - 512 + 1 = 117 entries. Two swapped scancodes would still
// compile and silently map both keys wrongly, so a new key needs its scancode at the matching
// position.
static_assert(sizeof(kScancodes) / sizeof(kScancodes[0]) == KeypadEqual - Tab + 1, "one scancode per key");

} // namespace

int ToSdlScancode(int code) {
    // Keeps the index below within the array; None (-1) ends here too.
    if (!IsNamedKey(code)) return -1;
    // For example, A is 546, so index 34 gives SDL_SCANCODE_A.
    return static_cast<int>(kScancodes[code - Tab]);
}

int FromSdlScancode(int scancode) {
    // SDL reports a key it cannot identify as SDL_SCANCODE_UNKNOWN, which is 0. The test also
    // turns away negative values, so a -1 from ToSdlScancode comes back as -1.
    if (scancode <= SDL_SCANCODE_UNKNOWN) return -1;
    // A linear search is enough for a table this small. Each scancode stands in it once, so the
    // first match is the only one and a named key survives the round trip: SDL_SCANCODE_F1 is
    // found at index 60 and gives 572.
    for (int i = 0; i <= KeypadEqual - Tab; ++i)
        if (static_cast<int>(kScancodes[i]) == scancode) return Tab + i;
    return -1;
}

} // namespace platform::key
