#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

// The application log: one process-wide text file, ulvo.log in the data
// folder, one line per call, each line
//   "YYYY-MM-DD hh:mm:ss.mmm [t<kernel thread id>] <text>"
// flushed at once. The file moves to ulvo.log.1 when it passes 1 MiB (at
// start, or while running by the bytes written since it was opened); after
// each failed move the next attempt waits for one more MiB.
//
// The same unit keeps the hang watchdog (a thread that notices when the main
// loop stops ticking and says in which phase and step it stopped), trace
// scopes, slow-operation reports and the per-pass timing table.
//
// Threads: every logging function may be called from any thread; before
// OpenLog and after CloseLog lines are dropped. The timing table, the font
// texture counters and the main-loop statistics belong to the main thread.
// Nothing here reports an I/O failure to its caller or throws.
namespace platform {

// printf-style; one line, cut to 1023 bytes. Formatting happens before the
// log's lock is taken.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log's lock; held by callers of WriteLogLine.
std::mutex& LogMutex();
// Writes one line and rotates when due. The caller holds LogMutex().
void WriteLogLine(const char* text);

// Opens the log (once; a second call while open does nothing) and makes the
// calling thread the main thread. versionLine goes into the start banner
// "===== start: <versionLine> | <executable> =====".
void OpenLog(const std::string& versionLine);
// Stops the hang watchdog, writes "===== konec =====" and closes the file.
// Also clears the watchdog's tick, held time, phase, step and the main-loop
// statistics, so the log can be opened again with a clean state.
void CloseLog();

// The data folder (see DataFolder in app_folders.h), where ulvo.log lives.
std::string LogFolder();
// The log's path; empty until OpenLog.
std::string LogFilePath();
// Moves path to path + ".1", replacing an older ".1" in one atomic step (the
// older part is never deleted beforehand, so a failed move loses nothing).
// Returns whether the move worked.
bool RotateLogFile(const std::string& path);
// A snapshot of the log's last maxBytes bytes (0: the whole file), cut to
// start at a line start, behind a two-line header naming the file, its size
// and the bytes kept. Empty when the log was never opened or cannot be read.
std::string ReadLogTail(int64_t maxBytes);

// Writes text as one log line (format "%s"); the sink the program installs
// with SetLogSink.
void LogCallback(const char* text);
// A process-wide text sink for code shared with the skin editor: such code
// calls LogToSink, which passes the line on when a sink is installed and
// drops it otherwise.
using LogSink = void (*)(const char* text);
void SetLogSink(LogSink sink);
void LogToSink(const char* text);

// Trace scope: writes "> name" when made and "< name (N ms)" when it ends.
// On the main thread it also names the watchdog's current phase for its
// lifetime (scopes nest). name must outlive the scope (a literal); null
// becomes "?".
class LogScope {
public:
    explicit LogScope(const char* name);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    const char* name_;
    const char* previousPhase_ = nullptr;
    int64_t startMicros_;
    bool mainThread_;
};

// Logs "POMALE: <what> <elapsed> ms - <detail>" when elapsedMs >= thresholdMs.
void LogIfSlow(const char* what, const std::string& detail, double elapsedMs, double thresholdMs);

// Main-loop statistics, fed once per pass (main thread): a pass of 200 ms or
// more is logged at once; every 10 s a summary of the passes at or above
// thresholdMs is logged when there were any.
void LogMainLoopStall(double passMs, double thresholdMs, const std::string& detail);
// The same with the current time given (for tests of the 10 s summary).
void LogMainLoopStallAt(double passMs, double thresholdMs, const std::string& detail, int64_t nowMicros);

// Per-pass timing by name (main thread only). Names are compared by pointer,
// so one literal is one entry; at most 32 distinct names per pass are kept.
class TimingScope {
public:
    explicit TimingScope(const char* name);
    ~TimingScope() { stop(); }
    TimingScope(const TimingScope&) = delete;
    TimingScope& operator=(const TimingScope&) = delete;
    // Adds the elapsed time to the name's total; later calls do nothing.
    void stop();

private:
    const char* name_;
    int64_t startMicros_;
};
void ResetFrameTiming();
void CountFontTextureUpload(bool created, int64_t pixels);
// "name 12.3 ms + name 4.0 ms ..." of the topCount biggest totals (0.5 ms or
// more), then the font texture counters when any; a fixed text when empty.
std::string FrameTimingReport(int topCount);

// Hang watchdog.
// Starts the watchdog thread once and counts a stall from now.
void StartHangWatchdog();
// The main loop calls this once per pass.
void MainLoopTick();
// A sign of life from long start-up work on the main thread that goes on a part at a time (a large state file read
// and parsed): as a new phase is, so that a slow machine is not taken for a hang while the work moves. Work that
// stops moving still is one. Main thread; any other thread is ignored.
void NoteMainThreadProgress();
// Milliseconds since the last tick; -1 when there has been none.
double MsSinceMainLoopTick();
// Names the main thread's current step (a literal; null becomes "?").
void MarkStep(const char* step);
// A window entered (true) or left (false) a move/size loop; while held (for at
// most 120 s) the stall limit is 20 s instead of 5 s.
void SetWindowHeld(bool held);
// The main thread waits inside a modal dialog (a file chooser) for as long as
// this scope lives: the wait is the user's, not a hang, so the watchdog does
// not count it; the stall is measured again from the scope's end. Scopes may
// nest. Main thread.
class ModalWaitScope {
public:
    ModalWaitScope();
    ~ModalWaitScope();
    ModalWaitScope(const ModalWaitScope&) = delete;
    ModalWaitScope& operator=(const ModalWaitScope&) = delete;
};

// Called by the hang watchdog's thread with the stalled main thread and a
// text saying where it stalled; the crash guard installs one that writes the
// thread's stack to crash.log.
using HangDumpCallback = void (*)(pthread_t thread, const char* text);
void SetHangDumpCallback(HangDumpCallback callback);

// The watchdog's timing. The defaults are the program's; tests shorten them.
// Takes effect for the next StartHangWatchdog.
struct HangWatchdogTiming {
    int64_t checkMicros = 1000000;  // pause between checks
    double limitSeconds = 5.0;      // stall limit
    double heldLimitSeconds = 20.0; // stall limit while a window is held
    double heldMaxSeconds = 120.0;  // a hold older than this no longer counts
    int pauseChecksAfterReport = 4; // extra pauses after each report
};
void SetHangWatchdogTiming(const HangWatchdogTiming& timing);

// Process queries, computed once.
// The effective user is root.
bool IsRunningElevated();
// The program runs in a remote login (SSH_CONNECTION, SSH_CLIENT or SSH_TTY set).
bool IsRemoteSession();

} // namespace platform
