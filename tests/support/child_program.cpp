#include "support/child_program.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

pid_t StartChildProgram(const char* binary, const std::string& errorsPath) {
    char* argv[] = {const_cast<char*>(binary), nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int fd = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
        execv(binary, argv);
        _exit(127);
    }
    return pid;
}

} // namespace testsupport
