#pragma once

// A program of ours started by a test as a child process of its own: it is killed when the test process ends, however
// that ends, so that it never holds the runner's output or a display after a failed test.

#include <string>
#include <sys/types.h>

namespace testsupport {

// Starts `binary` without arguments in the test's environment, its standard error written to `errorsPath` (created
// 0600; "/dev/null" drops it). Returns the child's id, or -1 when it could not be started; the caller waits for it.
pid_t StartChildProgram(const char* binary, const std::string& errorsPath);

} // namespace testsupport
