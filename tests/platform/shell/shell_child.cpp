// Child process of the shell-service tests.
//   shell_child instance <seconds>: takes the single-instance lock; prints
//     "first" or "second". The first waits up to <seconds> for a "show" from
//     another start and prints "show" when one came; the second signals the
//     first and exits with 0 when that reached it, 2 when not.
//   shell_child hold: takes the lock, prints "first" and waits to be killed.
#include "platform/single_instance.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const bool hold = std::strcmp(argv[1], "hold") == 0;
    if (!platform::AcquireSingleInstance()) {
        std::printf("second\n");
        std::fflush(stdout);
        return platform::SignalExistingInstance() ? 0 : 2;
    }
    std::printf("first\n");
    std::fflush(stdout);
    if (hold) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::TakeShowExistingRequest()) {
            std::printf("show\n");
            std::fflush(stdout);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
