#pragma once

// A program of ours started by a test as a child process of its own: it is killed when the test process ends, however
// that ends, so that it never holds the runner's output or a display after a failed test.

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Starts `binary` without arguments in the test's environment, its standard error written to `errorsPath` (created
// 0600; "/dev/null" drops it). Returns the child's id, or -1 when it could not be started; the caller waits for it.
pid_t StartChildProgram(const char* binary, const std::string& errorsPath);

// Starts this test executable again on one of its cases (`testCase`, a --gtest_filter), with `variable` set to
// `value` in the child's environment only: for a case that must run in a process of its own, which the parent then
// watches (its display taken away, its exit code read). Returns the child's id, or -1.
pid_t StartOwnCase(const std::string& testCase, const char* variable, const std::string& value);

// Waits up to ms for the child to end; true once it has, with its wait status in `status`.
bool WaitForChild(pid_t pid, int ms, int& status);

// Kills and reaps a child when the test leaves its scope (a failed assertion included), unless the test has waited
// for it already (`done`).
struct ChildReaper {
    pid_t pid;
    bool done = false;
    ~ChildReaper();
};

// The running children of this process whose command line holds every one of `words`, by process number.
std::vector<pid_t> ChildProcessesWith(std::initializer_list<std::string> words);

// Live watchdog processes of the player `pid` (their command line ends in "--hlidac <pid>", or the process is named
// "hlidac <pid>"); zombies count as ended.
std::vector<pid_t> WatchdogsOf(pid_t pid);

} // namespace testsupport
