#pragma once

namespace platform {

// Keeps the system (and with display, the screen) awake while sound plays.
// Call only when the wanted state changes. UI thread.
void SetKeepAwake(bool busy, bool display);

} // namespace platform
