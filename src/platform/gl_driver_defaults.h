#pragma once

namespace platform {

// Puts the software GL driver's settings that suit the program's drawing into the environment, unless the user set
// them. The driver reads them when the window system starts, which sets them too; a program that starts threads
// before that (the player reads its fonts on one) calls this at its first instant instead, while it is still one
// thread: the environment changed under a thread that reads it can crash that thread.
void SetGlDriverDefaults();

} // namespace platform
