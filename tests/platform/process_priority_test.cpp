#include "platform/processes.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child process, so the test runner keeps its own priority.
TEST(ProcessPriority, RaisedWherePermittedAndBackToNormal) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool raised = platform::SetProcessPriorityRaised(true);
        errno = 0;
        const int during = getpriority(PRIO_PROCESS, 0);
        // Raising needs the right to; without it the priority stays normal.
        if (raised ? during != -5 : during != 0) _exit(1);
        // Back down to normal is always allowed after raising it.
        const bool normal = platform::SetProcessPriorityRaised(false);
        if (normal && getpriority(PRIO_PROCESS, 0) != 0) _exit(2);
        if (raised && !normal) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
