#include "platform/gl_driver_defaults.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The window system's start sets the driver's settings too, after the player has started threads that read the
// environment (its fonts are read on one). Once the player set them at its start, that later call must leave the
// environment alone: a variable added then may move the environment's table under a reading thread.
TEST(GlDriverDefaults, AreSetOnceAndASecondCallLeavesTheEnvironmentAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("LP_PERF");
            setenv("LP_NUM_THREADS", "3", 1); // the user's own
            platform::SetGlDriverDefaults();
            const char* perf = std::getenv("LP_PERF");
            const char* threads = std::getenv("LP_NUM_THREADS");
            bool ok = perf != nullptr && std::strcmp(perf, "no_rast_linear") == 0 && threads != nullptr &&
                      std::strcmp(threads, "3") == 0;
            char** const table = environ;
            platform::SetGlDriverDefaults();
            ok = ok && environ == table && std::getenv("LP_PERF") == perf && std::getenv("LP_NUM_THREADS") == threads;
            unsetenv("LP_NUM_THREADS");
            platform::SetGlDriverDefaults();
            threads = std::getenv("LP_NUM_THREADS");
            ok = ok && threads != nullptr && std::strcmp(threads, "0") == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
