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

// The running children of this process whose command line holds every one of `words`, by process number.
std::vector<pid_t> ChildProcessesWith(std::initializer_list<std::string> words);

// Live watchdog processes of the player `pid` (their command line ends in "--hlidac <pid>", or the process is named
// "hlidac <pid>"); zombies count as ended.
std::vector<pid_t> WatchdogsOf(pid_t pid);

} // namespace testsupport
