#pragma once

// Stop requests for the player and command-line tools: SIGINT (Ctrl+C), SIGTERM and SIGHUP become a flag that the tool's main loop polls,
// so that it stops its sound, closes its devices and files and exits normally. Without this the sound system's own
// handlers take the signals and queue a quit event that a tool without an event loop never reads, so the tool
// would play on.
//
// Each signal is taken once: after it, that signal has its default action again, so a second Ctrl+C ends a tool
// that hangs on its way out. Install from main() before the sound system starts; StopSignalReceived may be read from
// any thread.
namespace platform {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP. False when the system refused (the tool then keeps the defaults).
bool InstallStopSignalHandlers();

// 0 until a stop was requested, then the number of the first signal received.
int StopSignalReceived();

} // namespace platform
