#pragma once

#include <cstdint>
#include <pthread.h>
#include <string>

// The application log: one process-wide text file, ulvo.log in the data
// folder, one line per call. Every function may be called from any thread;
// before OpenLog and after CloseLog lines are dropped. Writing never fails
// visibly.
namespace platform {

// printf-style; one line, cut to 1023 bytes. Formatting happens before the
// log's lock is taken.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called by the hang watchdog's thread with the stalled main thread and a
// text saying where it stalled; the crash guard installs one that writes the
// thread's stack to crash.log.
using HangDumpCallback = void (*)(pthread_t thread, const char* text);
void SetHangDumpCallback(HangDumpCallback callback);

} // namespace platform
