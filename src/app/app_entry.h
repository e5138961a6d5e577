#pragma once

// The process entry of the player: the watchdog mode, the fixed start-up, the
// guarded main loop, finish mode and the fixed shutdown. Returns the exit
// code only on the early paths (0 after the watchdog mode or when another
// instance runs); every other path ends the process itself, with code 1 when
// the main window cannot be created and 0 otherwise.
int RunPlayer(int argc, char** argv);
