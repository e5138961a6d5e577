#pragma once

#include <functional>

// The colour eyedropper: the user picks any pixel of any monitor as a colour.
// The pointer (a cross) and the keyboard are grabbed on the whole screen;
// a left click picks the pixel under the pointer, Escape or a right click
// cancels, other keys are ignored. Once the pointer moves, a swatch of the
// colour under it (a 48-pixel square with a black frame) follows it 16 pixels
// to the right and below. It runs its own loop until the user
// picked or cancelled; render (when set) is called once per pass of that
// loop so the program's windows keep drawing. X11 only. UI thread.
namespace platform {

// True with the pixel's components (0..1) when the user clicked a pixel;
// false when cancelled or the screen could not be grabbed (outputs unchanged).
bool PickScreenColor(float& red, float& green, float& blue, const std::function<void()>& render);

} // namespace platform
