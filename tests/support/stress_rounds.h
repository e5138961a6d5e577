#pragma once

#include <cstdlib>

namespace testsupport {

// Rounds of a test that repeats a rare fault's conditions: the given count for the ordinary run, or the count in
// ULVO_STRESS_ROUNDS when that asks for more (a stress run, e.g. scripts/stress-tests.sh -r 500).
inline int StressRounds(int ordinary) {
    const char* asked = std::getenv("ULVO_STRESS_ROUNDS");
    const int rounds = asked ? std::atoi(asked) : 0;
    return rounds > ordinary ? rounds : ordinary;
}

// Seconds of a test that runs the program for a while to see it stay up: the given time for the ordinary run, or
// ULVO_STRESS_SECONDS when that asks for longer.
inline int StressSeconds(int ordinary) {
    const char* asked = std::getenv("ULVO_STRESS_SECONDS");
    const int seconds = asked ? std::atoi(asked) : 0;
    return seconds > ordinary ? seconds : ordinary;
}

} // namespace testsupport
