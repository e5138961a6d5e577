#include "platform/splash_window.h"

#include "platform/drawn_text.h"
#include "platform/gui_window.h"
#include "platform/images.h"
#include "platform/log.h"
#include "platform/x11_window_loss.h"

#include <SDL.h>
#include <vector>

namespace platform {

namespace {

struct Splash {
    SDL_Window* window = nullptr;
    SDL_Surface* picture = nullptr;
    std::vector<uint8_t> pixels;
    // The buttons pressed on it whose release has not come yet.
    uint32_t held = 0;
};

Splash g_splash;

void Paint() {
    SDL_Surface* target = SDL_GetWindowSurface(g_splash.window);
    if (!target) return;
    SDL_BlitSurface(g_splash.picture, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(g_splash.window);
}

} // namespace

bool ShowSplash(const std::string& resourceName) {
    if (g_splash.window) return true;
    int w = 0, h = 0;
    std::string error;
    if (!DecodeImageResource(resourceName, 0, g_splash.pixels, w, h, &error) || w <= 0 || h <= 0) {
        Log("splash: obrazek nejde nacist (%s)", error.c_str());
        return false;
    }
    // The picture's own transparency is dropped: the splash is a plain rectangle.
    for (size_t i = 3; i < g_splash.pixels.size(); i += 4)
        g_splash.pixels[i] = 255;
    if (!InitWindowSystem()) return false;
    g_splash.picture =
        SDL_CreateRGBSurfaceWithFormatFrom(g_splash.pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    // The connection may be closed while the window is made and first painted: both are left at once.
    const bool made = UnlessConnectionLost([&] {
        SDL_Rect screen{0, 0, 1280, 800};
        SDL_GetDisplayBounds(0, &screen);
        g_splash.window = SDL_CreateWindow("", screen.x + (screen.w - w) / 2, screen.y + (screen.h - h) / 2, w, h,
                                           SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR |
                                               SDL_WINDOW_UTILITY);
        if (g_splash.window && g_splash.picture) Paint();
    });
    if (!made) {
        DestroySplash();
        return false;
    }
    if (!g_splash.window || !g_splash.picture) {
        Log("splash: okno nejde vytvorit: %s", SDL_GetError());
        DestroySplash();
        return false;
    }
    if (DrawnTextMapEnabled()) {
        // The splash lies over the other windows while it lasts: a test waits until it is gone.
        int x = 0, y = 0;
        SDL_GetWindowPosition(g_splash.window, &x, &y);
        PublishDrawnText(&g_splash, "splash", NativeWindowId(g_splash.window), x, y, w, h, "", {});
    }
    return true;
}

bool SplashAlive() {
    return g_splash.window != nullptr;
}

void DestroySplash() {
    ForgetDrawnText(&g_splash);
    if (g_splash.picture) SDL_FreeSurface(g_splash.picture);
    // A window of a connection the server closed is not destroyed through it.
    if (g_splash.window && !DisplayConnectionLost()) SDL_DestroyWindow(g_splash.window);
    g_splash = Splash{};
}

bool HandleSplashEvent(const SDL_Event& event) {
    if (!g_splash.window) return false;
    const uint32_t id = SDL_GetWindowID(g_splash.window);
    // A click closes it as the button comes back up. Gone while the button is held, the window could not receive the
    // release (with no other window of ours under the pointer yet, nobody does), and SDL would take the button for
    // still held and drop the user's next press of it.
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.windowID == id) {
        g_splash.held |= SDL_BUTTON(event.button.button);
        return true;
    }
    if (event.type == SDL_MOUSEBUTTONUP && event.button.windowID == id) {
        g_splash.held &= ~SDL_BUTTON(event.button.button);
        if (g_splash.held == 0) DestroySplash();
        return true;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.windowID == id) {
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN) Paint();
        return true;
    }
    return false;
}

} // namespace platform
