/*
 * Starts and watches helper processes for tests and finds running ones by reading /proc. A start
 * function forks and returns the child's id; WaitForChild polls that id and reaps the child, and
 * ChildReaper kills and reaps one still left at scope end. The two searches read each numeric
 * /proc directory, match its command line or name, and take process state from the stat file.
 */
#include "support/child_program.h"

#include "support/temp_dir.h"
#include "support/wait.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

pid_t StartChildProgram(const char* binary, const std::string& errorsPath) {
    char* argv[] = {const_cast<char*>(binary), nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl. If the parent ended between
        // fork and prctl, the child already has another parent and would never get the signal, so
        // it leaves here.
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

pid_t StartOwnCase(const std::string& testCase, const char* variable, const std::string& value) {
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    std::string filter = "--gtest_filter=" + testCase;
    // The child's environment and arguments are made here: between fork and exec the child of a process with other
    // threads may only make async-signal-safe calls, and setenv is none.
    const std::string own = std::string(variable) + "=" + value;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, own.c_str(), std::strlen(variable) + 1) != 0) envp.push_back(*e);
    envp.push_back(const_cast<char*>(own.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {self, filter.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execve(self, argv, envp.data());
        _exit(127);
    }
    return pid;
}

bool WaitForChild(pid_t pid, int ms, int& status) {
    // Success also reaps the child, so set `done` on its ChildReaper afterwards: the id may by
    // then belong to another process. An id that is no child of ours never matches and uses up the
    // whole wait.
    return WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
}

ChildReaper::~ChildReaper() {
    // kill treats 0 and negative ids as process groups or, for -1, everything it may signal, so a
    // failed start must stop here.
    if (done || pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::vector<pid_t> ChildProcessesWith(std::initializer_list<std::string> words) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        const std::string stat = ReadFile(entry.path() / "stat");
        // The process name stands in parentheses and may itself hold spaces or ")", so fields are
        // counted from the last one: "42 (a) b) S 7" gives state S and parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        if (!std::all_of(words.begin(), words.end(),
                         [&](const std::string& w) { return cmdline.find(w) != std::string::npos; }))
            continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

std::vector<pid_t> WatchdogsOf(pid_t pid) {
    std::vector<pid_t> found;
    // Started as a program of its own ("ulvo --hlidac PID"), or made as a copy of the player named "hlidac PID".
    const std::string tail = std::string("--hlidac") + '\0' + std::to_string(pid) + '\0';
    const std::string comm = "hlidac " + std::to_string(pid) + "\n";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = ReadFile(entry.path() / "cmdline");
        // The size test comes first because the unsigned subtraction would wrap. The closing NUL
        // in `tail` and the newline in `comm` end the number.
        if ((cmdline.size() < tail.size() || cmdline.compare(cmdline.size() - tail.size(), tail.size(), tail) != 0) &&
            ReadFile(entry.path() / "comm") != comm)
            continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        // The state letter follows ") ": in "42 (x) Z 1" the bracket is at 5 and Z at 7.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

} // namespace testsupport
