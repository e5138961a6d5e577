#pragma once

// Whether the test executable was built under a sanitizer, and the one place where a limit on the program's own
// speed or memory is widened for it. A sanitizer slows every instrumented instruction (ThreadSanitizer about ten
// times, AddressSanitizer about three) and keeps shadow memory that counts in the process's resident size; a limit
// set for the ordinary build would then judge the sanitizer instead of the program. A limit that guards against a
// wait (a hung file, a network answer) is still many times shorter than the wait it guards against after scaling.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULVO_TEST_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define ULVO_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ULVO_TEST_ADDRESS_SANITIZER)
#define ULVO_TEST_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(ULVO_TEST_THREAD_SANITIZER)
#define ULVO_TEST_THREAD_SANITIZER 1
#endif

namespace testsupport {

#if defined(ULVO_TEST_THREAD_SANITIZER)
inline constexpr const char* kSanitizer = "ThreadSanitizer";
inline constexpr double kSanitizerSlowdown = 10.0;
#elif defined(ULVO_TEST_ADDRESS_SANITIZER)
inline constexpr const char* kSanitizer = "AddressSanitizer";
inline constexpr double kSanitizerSlowdown = 3.0;
#else
inline constexpr const char* kSanitizer = nullptr; // an ordinary build
inline constexpr double kSanitizerSlowdown = 1.0;
#endif

inline constexpr bool UnderSanitizer() {
    return kSanitizer != nullptr;
}

// A limit on how long the program's own work may take (a tick, a start latency), as the build runs it.
inline constexpr double SanitizerScaled(double limit) {
    return limit * kSanitizerSlowdown;
}

} // namespace testsupport
