/*
 * Reads the steady clock in microseconds and derives milliseconds from that.
 */
#include "platform/clock.h"

#include <chrono>

namespace platform {

int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Division drops the remainder: 1999 microseconds give 1.
int64_t NowMs() {
    return NowMicros() / 1000;
}

} // namespace platform
