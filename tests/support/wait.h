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

} // namespace testsupport
