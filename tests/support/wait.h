#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls pred every 2 ms until it holds or ms milliseconds have passed; the
// last answer counts. Tests wait with this instead of sleeping a fixed time.
template <typename Pred> bool WaitFor(Pred pred, int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Waits until pred() holds for as long as progress() keeps moving: gives up only when progress has stood still for
// stillMs. For a clock that runs slower than the wall clock on a busy machine (a JACK dummy server that does not get
// the processor), where a fixed deadline would judge the machine instead of the program.
template <typename Pred, typename Progress> bool WaitWhileMoving(Pred pred, Progress progress, int stillMs = 20000) {
    auto last = progress();
    auto movedAt = std::chrono::steady_clock::now();
    for (;;) {
        if (pred()) return true;
        const auto now = progress();
        if (now != last) {
            last = now;
            movedAt = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - movedAt > std::chrono::milliseconds(stillMs)) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits until value() reaches target for as long as it keeps moving.
template <typename Value> bool WaitWhileAdvancing(Value value, double target, int stillMs = 20000) {
    return WaitWhileMoving([&] { return value() >= target; }, value, stillMs);
}

} // namespace testsupport
