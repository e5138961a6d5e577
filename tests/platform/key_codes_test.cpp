/*
 * Checks that stored key numbers and SDL scancodes convert both ways: fixed pairs first, then each
 * number from Tab to KeypadEqual by a round trip, then values with no partner, which must give -1.
 */
#include "platform/key_codes.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

namespace k = platform::key;

TEST(KeyCodes, StoredNumbersMapToScancodesBothWays) {
    const std::pair<int, SDL_Scancode> cases[] = {
        {k::Tab, SDL_SCANCODE_TAB},
        {k::Space, SDL_SCANCODE_SPACE},
        {k::A, SDL_SCANCODE_A},
        {k::V, SDL_SCANCODE_V},
        {k::F2, SDL_SCANCODE_F2},
        {k::F24, SDL_SCANCODE_F24},
        {k::Keypad0, SDL_SCANCODE_KP_0},
        {k::KeypadMultiply, SDL_SCANCODE_KP_MULTIPLY},
        {k::Menu, SDL_SCANCODE_APPLICATION},
        {k::KeypadEqual, SDL_SCANCODE_KP_EQUALS},
    };
    for (const auto& [code, scancode] : cases) {
        EXPECT_EQ(k::ToSdlScancode(code), scancode) << code;
        EXPECT_EQ(k::FromSdlScancode(scancode), code) << code;
    }
    // Every named key has its own scancode.
    for (int code = k::Tab; code <= k::KeypadEqual; ++code)
        EXPECT_EQ(k::FromSdlScancode(k::ToSdlScancode(code)), code) << code;
    // KeypadEqual + 1 pins the upper end of the range; -1 and 0 must be refused too.
    for (int outside : {-1, 0, 511, k::KeypadEqual + 1, 9999})
        EXPECT_EQ(k::ToSdlScancode(outside), -1) << outside;
    EXPECT_EQ(k::FromSdlScancode(SDL_SCANCODE_UNKNOWN), -1);
    // Volume up is a real SDL key without a stored number, so it must end like UNKNOWN.
    EXPECT_EQ(k::FromSdlScancode(SDL_SCANCODE_VOLUMEUP), -1);
}

} // namespace
