#include "support/child_program.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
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

std::vector<pid_t> ChildProcessesWith(std::initializer_list<std::string> words) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        const std::string stat = ReadFile(entry.path() / "stat");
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
        if ((cmdline.size() < tail.size() || cmdline.compare(cmdline.size() - tail.size(), tail.size(), tail) != 0) &&
            ReadFile(entry.path() / "comm") != comm)
            continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

} // namespace testsupport
