// The splash window on the display: centred, closed by a click on it.
#include "platform/gui_window.h"
#include "platform/images.h"
#include "platform/splash_window.h"
#include "support/wait.h"
#include "support/x11_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

TEST(SplashWindow, CentredOnTheScreenAndClosedByAClickOnIt) {
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    ASSERT_TRUE(platform::ShowSplash(platform::kSplashResource));
    EXPECT_TRUE(platform::SplashAlive());
    SDL_Rect screen;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    const int left = screen.x + (screen.w - 480) / 2, top = screen.y + (screen.h - 270) / 2;

    // A click outside changes nothing; a click on it closes it.
    ASSERT_TRUE(x11.click(left - 20, top - 20));
    for (int i = 0; i < 20; ++i)
        platform::PumpWindowEvents();
    EXPECT_TRUE(platform::SplashAlive());
    ASSERT_TRUE(x11.click(left + 240, top + 135));
    EXPECT_TRUE(testsupport::WaitFor([] {
        platform::PumpWindowEvents();
        return !platform::SplashAlive();
    }));
    platform::DestroySplash(); // nothing left to close: harmless
    platform::ShutdownWindowSystem();
}

// A hand slower than the program: the press is taken while the button is still down, and the button comes up a moment
// later (during a busy start, with no other window of the program under the pointer yet). The splash still goes with
// the click, and the program does not take the button for held afterwards, which would cost the user the next press.
TEST(SplashWindow, AClickLetGoAfterTheProgramTookThePressLeavesNoButtonHeld) {
    testsupport::X11Display x11;
    ASSERT_TRUE(x11.ok());
    ASSERT_TRUE(platform::ShowSplash(platform::kSplashResource));
    SDL_Rect screen;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    const int x = screen.x + screen.w / 2, y = screen.y + screen.h / 2;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        platform::PumpWindowEvents();
        return x11.windowAt(x, y) != 0;
    }));
    ASSERT_TRUE(x11.movePointer(x, y));
    ASSERT_TRUE(x11.setButton(1, true));
    // The program takes the press: every event the server has sent by now is handled.
    for (int i = 0; i < 10; ++i) {
        platform::PumpWindowEvents();
        SDL_Delay(10);
    }
    ASSERT_TRUE(x11.setButton(1, false));
    EXPECT_TRUE(testsupport::WaitFor([] {
        platform::PumpWindowEvents();
        return !platform::SplashAlive();
    }));
    for (int i = 0; i < 10; ++i) {
        platform::PumpWindowEvents();
        SDL_Delay(10);
    }
    EXPECT_EQ(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK, 0u) << "the left button is taken for held";
    platform::DestroySplash();
    platform::ShutdownWindowSystem();
}

TEST(SplashWindow, AMissingPictureShowsNothing) {
    EXPECT_FALSE(platform::ShowSplash("chybi.png"));
    EXPECT_FALSE(platform::SplashAlive());
}

} // namespace
