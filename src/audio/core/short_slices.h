#pragma once
// Short time slices for a thread that must answer a sound server's cycle but may not run real-time.

#include <cerrno>
#include <cstdint>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace audio::core {

// Asks the kernel's fair scheduler to give the calling thread its shortest time slice (0.1 ms; honoured from Linux
// 6.12, ignored before). Woken, such a thread takes the processor at once from a thread with the ordinary slice of
// a few milliseconds, instead of waiting until that thread has used its slice, which is how an ordinary thread
// misses a short cycle. Its share of the processor does not change: same policy, same nice level. For threads that
// only ever run briefly per wake-up. False when the kernel refused.
inline bool AskForShortTimeSlices() {
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    attr.nice = errno == 0 ? nice : 0;
    attr.runtime = 100000; // ns
    return syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
}

} // namespace audio::core
