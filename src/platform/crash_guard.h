#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/types.h>

// The crash guard: turns failures of the player into records in crash.log and
// keeps the sound going as long as it can.
//
// - RunGuarded runs one piece of work under a section name; a C++ exception
//   becomes a crash record and a false result, and the program goes on.
// - A processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) or an abort (SIGABRT)
//   on any thread is caught by a signal handler that runs on an alternate
//   stack on the thread that installed the guard. It writes a record (under
//   the name of the guarded section running on the faulting thread, else
//   "neodchycena (pad procesu)"), keeps the process alive while the keep-alive
//   predicate says a track plays (at most 900 s), then ends the process with
//   the same signal. There is no recovery from a processor fault.
// - An uncaught C++ exception (std::terminate) is recorded the same way.
//
// crash.log, bezi.txt and ukonceno.ok live in the crash data folder,
// $XDG_DATA_HOME/ulvo (default ~/.local/share/ulvo; when neither variable
// helps or the folder cannot be made, $TMPDIR/ulvo or /tmp/ulvo). Its paths
// are computed once per process, on first use, and kept.
//
// Record codes: the signal number for a signal (11 = SIGSEGV, 8 = SIGFPE, ...),
// 0 for a C++ exception, 0xCFFFFFFE for a hang dump. Every function here may
// be called from any thread; records from different threads never mix inside
// one record. Nothing here throws.
namespace platform {

// Code of the record written for a stalled main thread.
constexpr uint32_t kHangDumpCode = 0xCFFFFFFEu;
// Most frames written per record; more records than this per process are dropped.
constexpr int kMaxCrashFrames = 62;
constexpr int kMaxCrashRecords = 200;

// Installs the guard: the hang-dump callback of the hang watchdog, the
// keep-alive predicate (replacing an earlier one; it is called from the
// faulting thread while other threads still run), an alternate signal stack
// for the calling thread, the signal handlers, the terminate handler, and
// computes the crash.log path (creating the folder). Call once, on the UI
// thread, early in start-up.
void InstallCrashGuard(std::function<bool()> keepAlive);

// For the player, whose every own end is _exit after its shutdown: an exit()
// or quick_exit() called by anything else (a library that gives up: Xlib on
// a broken connection, GTK, a library's fatal error) is written as a record
// with its back trace and as a log line, and the process ends at once with
// exit code 1 instead of running the exit handlers and destructors under
// threads that still work. Also catches SIGPIPE (a write to a pipe or socket
// whose reader went away fails with EPIPE instead of ending the process
// silently; programs started later get the default back). Call once, on the
// UI thread, early in start-up, never in a process that ends through exit().
void RecordUnexpectedEnds();

// Runs work. True when it returned normally; false after an exception, which
// is recorded under section (a text that outlives the call, usually a
// literal) and reported on standard error. An empty function counts as a
// thrown standard error. While work runs, a fault on this thread is recorded
// under section.
bool RunGuarded(const std::function<void()>& work, const char* section);

// Writes the record of a caught exception: name, code 0, no address, no frames,
// message as detail ("vyjimka" when null). For catch handlers of guarded
// drawing calls.
void LogGuardedException(const char* name, const char* message);

// For catch-all handlers around code that the system calls back (window event
// handlers): records "CALLBACK[where]" with the current stack and reports on
// standard error; the caller then continues.
void LogCallbackException(const char* where);

// The hang watchdog's dump callback: records "zasek" with the stack of the
// stalled thread and detail as detail, or with "vlakno se nepodarilo
// pozastavit - zasobnik neni" when the thread does not answer within about
// half a second. A zero thread does nothing.
void DumpHungThread(pthread_t thread, const char* detail);

// Return addresses of another, live thread of this process, captured by a
// signal the thread answers from its handler. At most maximum addresses, the
// interrupted instruction first. -1 when the thread did not answer in time
// (it blocks the signal, or is stuck where no handler can run).
int WalkThreadStack(pthread_t thread, void** addresses, int maximum);

// Appends one record to crash.log (see the file's format in crash_guard.cpp)
// with one write. Any argument but code may be null or 0; a null faultAddress
// means none. Allocates nothing once the paths are known, but reads the time
// zone: the signal handlers use an internal writer of the same format.
void WriteCrashRecord(const char* what, uint32_t code, const void* faultAddress, void* const* frames,
                      unsigned frameCount, const char* detail);

// "module+0x1a2b" for an address inside a loaded module (file name without
// folder, offset from the module's base), "0x" and 16 hex digits outside
// modules, "-" for null. Always terminated when size > 0.
void FormatCodeAddress(const void* address, char* buffer, size_t size);

std::string CrashDataFolder();
std::string CrashLogPath();
std::string RunMarkerPath();       // bezi.txt
std::string CleanExitMarkerPath(); // ukonceno.ok

// "PID YYYY-MM-DD hh:mm:ss" (local time taken on first use in this process).
std::string MarkerText();
// Replaces the whole file (temporary file, fsync, rename, fsync of the
// folder). Logs and returns false on failure.
bool WriteMarkerFile(const std::string& path, const std::string& text);
// The first at most 255 bytes of the file; empty when it cannot be read.
std::string ReadMarkerFile(const std::string& path);
bool MarkRunning();
bool MarkCleanExit();

// True when the previous run did not end cleanly (bezi.txt exists, is not
// empty and differs from ukonceno.ok); then it also writes the record "pad
// predchoziho behu". Call at start-up before MarkRunning.
bool CheckPreviousRun();

// The process id of the watchdog command line "EXE --hlidac PID" (exactly
// three arguments, PID a non-zero decimal number, parsing stopping at the
// first non-digit); 0 for every other command line.
unsigned long WatchdogProcessId(int argc, const char* const* argv);

// Makes the watchdog ahead, as a copy of this process while it is still one thread (else nothing): a process named
// "hlidac PID" in a session of its own, with no inherited descriptors but 0-2 and stdin from /dev/null, that
// waits to be armed by StartWatchdogProcess and ends without a word when this process ends before. A copy costs
// the start of a new program (loading and linking every library) nothing. Call first thing at start-up.
void PrepareWatchdogProcess();

// Starts the watchdog: arms the one PrepareWatchdogProcess made, else starts this executable as
// "EXE --hlidac PID" in a session of its own (argument array, no shell, no inherited descriptors but 0-2, stdin
// from /dev/null). Returns the watchdog's process id, or -1 when it could not be started (not reported
// otherwise).
pid_t StartWatchdogProcess();

// Body of the watchdog mode: waits until process pid ends, then writes the
// record "hlidac" unless ukonceno.ok names that process. True when it wrote a
// record; false, with nothing written, when the pid is no process id, names
// no process that can be watched (gone already) or the process ended cleanly.
bool RunWatchdog(unsigned long pid);

} // namespace platform
