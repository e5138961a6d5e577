#include "platform/gl_driver_defaults.h"

#include <cstdlib>

namespace platform {

void SetGlDriverDefaults() {
    // A variable that is already there is left as it is, and the environment is not touched then: a second call
    // changes nothing a thread could be reading.
    //
    // That driver's shortcut for tiles holding only rectangles works out colours in 8 bits, so the same glyph comes
    // out a shade different depending on what shares its tile. A part drawn again must match the pixels around it
    // exactly, and the shortcut saves nothing measurable here: it stays off unless asked for.
    if (std::getenv("LP_PERF") == nullptr) setenv("LP_PERF", "no_rast_linear", 0);
    // It also rasterises on a thread per core and wakes every one of them at each flush, and a frame drawn in parts
    // flushes for every part it shows. A playing window's parts are a few small rectangles (its times, cursor and
    // meters), and a scrolled list's are the rows that came into view. The drawing thread waits for the rasteriser
    // before it shows a part or swaps a frame, so a rasterising thread of the driver's own hardly ever runs beside
    // it and only adds a wake-up, a sleep and a move of the frame's data to another core for every part shown:
    // unless asked for otherwise, the driver rasterises on the drawing thread itself (a thread count of none).
    if (std::getenv("LP_NUM_THREADS") == nullptr) setenv("LP_NUM_THREADS", "0", 0);
}

} // namespace platform
