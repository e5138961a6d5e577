#include "platform/keep_awake.h"

#include <SDL.h>

namespace platform {

void SetKeepAwake(bool busy, bool display) {
    // The screen saver is the one thing SDL can hold off; sleep inhibition
    // through the session bus comes with the tray and shell helpers.
    if (busy && display) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
}

} // namespace platform
