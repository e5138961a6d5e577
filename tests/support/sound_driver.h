#pragma once

// Chooses SDL's silent sound driver for a test. Make it the first member (or
// base) of a fixture, ahead of the player, sampler or server it holds: the
// environment must be written before SDL starts its threads, because a
// thread reading the environment while it is written can crash.

#include <cstdlib>

namespace testsupport {

struct SilentSoundDriver {
    SilentSoundDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

} // namespace testsupport
