#pragma once

// The process entry of the player: the watchdog mode, the fixed start-up, the
// guarded main loop, finish mode and the fixed shutdown. Returns the exit
// code only on the early paths (0 after the watchdog mode or when another
// instance runs, 1 when the main window cannot be created); every other path
// ends the process itself with code 0.
int RunPlayer(int argc, char** argv);
