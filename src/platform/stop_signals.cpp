#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Written by the handler only; a lock-free atomic is safe to store to from a signal handler.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, sig);
}

} // namespace

bool InstallStopSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // One request each: the default action is back for the next signal. SA_RESTART keeps the tool's own reads and
    // waits from failing with EINTR.
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    bool ok = sigaction(SIGINT, &sa, nullptr) == 0;
    ok = sigaction(SIGTERM, &sa, nullptr) == 0 && ok;
    ok = sigaction(SIGHUP, &sa, nullptr) == 0 && ok;
    return ok;
}

int StopSignalReceived() {
    return gStopSignal.load(std::memory_order_relaxed);
}

} // namespace platform
