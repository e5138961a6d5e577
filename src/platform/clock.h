#pragma once

#include <cstdint>

// The program's one monotonic clock (steady, unaffected by changes of the
// wall-clock time). Every timer, deadline and "how long ago" in the program
// reads it from here. Any thread; never fails.
namespace platform {

// Microseconds since an arbitrary fixed point (boot).
int64_t NowMicros();
// Milliseconds on the same clock.
int64_t NowMs();

} // namespace platform
