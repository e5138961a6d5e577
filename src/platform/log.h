#pragma once

#include <cstdint>
#include <string>

// The application log: one process-wide text file, ulvo.log in the data
// folder, one line per call. Every function may be called from any thread;
// before OpenLog and after CloseLog lines are dropped. Writing never fails
// visibly.
namespace platform {

// printf-style; one line, cut to 1023 bytes. Formatting happens before the
// log's lock is taken.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
