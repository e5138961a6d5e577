#pragma once

#include <string>

union SDL_Event;

// The start-up picture: a borderless window on top of the others, centred on
// the primary screen, showing a picture resource with its transparency
// dropped (shown opaque). A click on it closes it (as the button comes up);
// otherwise the program closes it after its minimum time. UI thread only.
namespace platform {

// Shows the splash of a picture resource; false (and no window) when the
// picture cannot be decoded or the window cannot be made.
bool ShowSplash(const std::string& resourceName);
bool SplashAlive();
// Closes the splash when it is still there.
void DestroySplash();

// Called by the event pump for events of windows that are not GuiWindows;
// true when the event was the splash's (a click closes it, an exposure redraws it).
bool HandleSplashEvent(const SDL_Event& event);

} // namespace platform
