#pragma once
// A short time slice for a thread that runs briefly and must start soon after it is woken, where real-time
// scheduling was refused. The fair scheduler takes a short slice as the thread's own latency request: woken, the
// thread gets an earlier deadline and takes a processor ahead of threads that run long, and is less often pushed off
// one in the microseconds it then needs, while its share of processor time stays what it was. No right is needed;
// kernels before 6.12 ignore the request (reported as false). Header only, for the JACK helper as well as the
// program.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// The kernel's struct sched_attr (linux/sched/types.h), first version with the utilisation fields.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
    uint32_t utilMin, utilMax;
};

// The slice of thread `tid` (0: the calling thread) in microseconds as the kernel reports it; -2 when the thread runs
// real-time, -1 when the kernel does not answer.
inline long long TimeSliceMicros(pid_t tid = 0) {
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, tid, &attr, static_cast<unsigned>(sizeof attr), 0u) != 0) return -1;
    if (attr.policy == SCHED_FIFO || attr.policy == SCHED_RR) return -2;
    return static_cast<long long>(attr.runtime / 1000);
}

// Asks for a slice of `microseconds` (the kernel keeps it between 100 us and 100 ms) for the calling thread, keeping
// its ordinary scheduling and its nice value. True once the kernel reports the slice back; false, with the reason in
// `why` (optional), where it refused or does not know slices. A thread under real-time scheduling is left as it is.
inline bool AskShortTimeSlice(unsigned microseconds, std::string* why = nullptr) {
    const int policy = sched_getscheduler(0);
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        if (why != nullptr) *why = "real-time already";
        return false;
    }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = static_cast<uint32_t>(policy < 0 ? SCHED_OTHER : policy);
    attr.nice = errno == 0 ? nice : 0;
    attr.runtime = static_cast<uint64_t>(microseconds) * 1000u;
    if (syscall(SYS_sched_setattr, 0, &attr, 0u) != 0) {
        if (why != nullptr) *why = std::strerror(errno);
        return false;
    }
    SchedAttr now{};
    if (syscall(SYS_sched_getattr, 0, &now, static_cast<unsigned>(sizeof now), 0u) != 0 || now.runtime == 0) {
        if (why != nullptr) *why = "the kernel keeps no slice per thread";
        return false;
    }
    return true;
}

} // namespace platform
